#pragma once

// The task SendBackupReport: the report mail of a plan run. The engine starts
// it without -Mode:
//     StrovikTasks SendBackupReport -ConfigPath SMTP -PayloadPath MAIL -ResultPath R
// Config: host, port, useSSL, userName, password, fromAddress, fromName,
// toAddresses (separated by ";" or ","), popBeforeSmtp, pop3Host, pop3Port.
// Payload: subject, body, isHtml.
//
// Encryption follows useSSL. With it, TLS with a checked certificate or
// nothing: from the first byte on port 465 (SMTP) and 995 (POP3), otherwise
// after STARTTLS / STLS, and a server that offers neither gets no password
// and no mail. Without it, TLS whenever the server offers it, its
// certificate unchecked: better than clear text, as mail servers do among
// themselves.

#include "platform/Clock.h"
#include "tasks/uTaskContract.h"

#include <cstdint>
#include <string>
#include <vector>

namespace strovik::tasks {

struct TMailLimits {
    // A server that does not answer is given up on after this long.
    int64_t AnswerSeconds = 60;
    // The whole report is given up on after this long: a little before the
    // engine ends the program (five minutes), so that the result says why.
    int64_t DeadlineMilliseconds = 270000;
};

// The message as sent: headers and the body, CR LF line ends throughout.
// Raises ETaskError for a header value that would break the header.
std::string BuildReportMessage(const nlohmann::json& config, const nlohmann::json& payload,
                               const std::vector<std::string>& recipients);

// POP before SMTP when configured, then the mail. The result's members on
// success; raises ETaskError with the text of the result otherwise.
TTaskResult SendBackupReport(const nlohmann::json& config, const nlohmann::json& payload,
                             platform::IClock& clock, const TMailLimits& limits = {});

TTaskModes SendBackupReportModes();

}  // namespace strovik::tasks
