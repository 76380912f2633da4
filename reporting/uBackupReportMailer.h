#pragma once

// The HTML report of a plan run, mailed by the task program StrovikTasks
// beside the program. This program never speaks SMTP itself: it writes the
// mail settings and the message as two JSON files into a private folder of
// the run and starts the task program's SendBackupReport on them.

#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace strovik {

struct TSMTPReportConfig {
    bool Enabled = true;
    std::string Host;
    int32_t Port = 587;
    bool UseSSL = false;
    std::string UserName;
    std::string Password;
    std::string FromAddress;
    std::string FromName = "Kovira Cloud Backup";
    std::string ToAddresses;  // the support address by default; the recipients of one mail
    bool PopBeforeSmtp = true;
    std::string Pop3Host;
    int32_t Pop3Port = 110;
};

class TBackupReportMailer {
public:
    // How long the task program may take, counted in the clock's waits. A
    // report takes seconds; the program gives up on a server that stays
    // silent for a minute and on the whole report a little before this
    // limit, so that its result says why; this limit is for a program that
    // hangs all the same: it holds up the plans after this one for five
    // minutes at most.
    static constexpr int64_t kScriptTimeLimitMs = 5 * 60 * 1000;
    // Between asking the task program and what it started to end and
    // ending them.
    static constexpr int64_t kScriptGraceMs = 5 * 1000;

    // programDir is where the task program is looked for; empty means the
    // folder of the running program. The configuration and the clock must
    // outlive the mailer.
    explicit TBackupReportMailer(TAppConfig& config, std::string programDir = {},
                                 platform::IClock& clock = platform::SystemClock());

    // Replaces kScriptTimeLimitMs and kScriptGraceMs.
    void SetScriptTimeLimit(int64_t limitMs, int64_t graceMs);

    // Never raises for a failed delivery or a missing task program (they are
    // logged); errors while writing the two input files reach the caller.
    void SendPlanReportMail(const TBackupPlan& plan, bool success, const std::string& resultMessage,
                            TDateTime startTime, TDateTime endTime, const std::string& backupFilePath);

    TSMTPReportConfig GetDefaultSMTPReportConfig() const;
    bool IsSMTPReportConfigured() const;
    std::string BuildReportRecipients(const std::string& planAddresses) const;
    // The task program in the program folder; raises EStrovikError naming
    // it when it is missing.
    std::string ResolveMailTaskProgramPath() const;

private:
    void RunMailTask(const std::string& smtpPath, const std::string& payloadPath,
                     const std::string& resultPath) const;

    TAppConfig& FConfig;
    std::string FProgramDir;
    platform::IClock& FClock;
    int64_t FScriptTimeLimitMs = kScriptTimeLimitMs;
    int64_t FScriptGraceMs = kScriptGraceMs;
};

std::string BuildReportSubject(const TBackupPlan& plan, bool success);
std::string BuildReportHtml(const TBackupPlan& plan, bool success, const std::string& message,
                            TDateTime startTime, TDateTime endTime, const std::string& backupFilePath);
std::string HtmlEscape(const std::string& text);
std::string FormatReportDateTime(TDateTime value);
std::string FormatReportDuration(TDateTime startTime, TDateTime endTime);
std::string BuildSMTPConfigJson(const TSMTPReportConfig& config);
std::string BuildMailPayloadJson(const std::string& subject, const std::string& body);

}  // namespace strovik
