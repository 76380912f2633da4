/*
 * Mails the outcome of a backup plan by running a Python script that takes its input from JSON
 * files. SendPlanReportMail leads: it checks the settings, picks the recipients, writes the mail
 * settings and the HTML report into a private folder for this run, and lets RunMailScript start
 * the script under a time limit. The script is the one shipped beside the program or, failing
 * that, a copy written from the text built in. Trouble with the script ends in the log, while a
 * failure to prepare the folder or its files reaches the caller.
 */
#include "reporting/uBackupReportMailer.h"

#include "engine/uScriptRunner.h"
#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include "reporting/SendBackupReportScript.h"

#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace strovik {

namespace {

// One less than sizeof, which also counts the terminating zero; the written script must not end
// with it.
constexpr std::string_view kBuiltInScript(kBuiltInMailScript, sizeof(kBuiltInMailScript) - 1);
constexpr const char* kMailScriptName = "SendBackupReport.py";
constexpr const char* kRuntimeScriptName = "SendBackupReport.runtime.py";
// Stem of two folder names under the temporary folder: with "-" the lasting one that holds the
// built-in script, with "-run-" the one made for a single mail.
constexpr const char* kMailFolderName = "KoviraCloudBackupMail";

std::string ShippedScriptPath(const std::string& dir) {
    return platform::JoinPath(platform::JoinPath(dir, "sql"), kMailScriptName);
}

// Pure ASCII after a byte order mark, the form of every file the scripts read.
void WriteScriptInput(const std::string& path, const std::string& json) {
    platform::WriteFilePlain(path, std::string(kUtf8Bom) + json, platform::kPrivateFileMode);
}

// Accepts commas and semicolons alike, skips empty parts and keeps the first spelling of an
// address SameText finds twice. For an empty list and the text "a, b;;a" the parts are "a", " b",
// "" and "a", and the list ends as "a", "b".
void AddRecipients(std::vector<std::string>& list, const std::string& text) {
    for (const std::string& part : SplitString(ReplaceAll(text, ",", ";"), ';')) {
        const std::string address = Trim(part);
        if (address.empty()) continue;
        bool present = false;
        for (const std::string& known : list) present = present || SameText(known, address);
        if (!present) list.push_back(address);
    }
}

// Word and Mark go into the HTML without escaping, so they must already be valid there; Mark is a
// character entity.
struct TStatusLook {
    const char* Word;
    const char* Colour;
    const char* Mark;
};

TStatusLook StatusLook(bool success) {
    if (success) return {"Basarili", "#16a34a", "&#10003;"};
    return {"Basarisiz", "#dc2626", "&#10007;"};
}

// Only blank text becomes a dash; other text is returned untrimmed.
std::string OrDash(const std::string& text) {
    return Trim(text).empty() ? std::string("-") : text;
}

}  // namespace

TBackupReportMailer::TBackupReportMailer(TAppConfig& config, std::string programDir, platform::IClock& clock)
    : FConfig(config), FProgramDir(std::move(programDir)), FClock(clock) {}

// Both are milliseconds and take effect at the next RunMailScript.
void TBackupReportMailer::SetScriptTimeLimit(int64_t limitMs, int64_t graceMs) {
    FScriptTimeLimitMs = limitMs;
    FScriptGraceMs = graceMs;
}

// Reads the settings anew on each call, so a change in the configuration applies to the next mail.
// The recipient set here is the support address alone; SendPlanReportMail replaces it in its own
// copy.
TSMTPReportConfig TBackupReportMailer::GetDefaultSMTPReportConfig() const {
    const TMailSettings mail = FConfig.GetMailSettings();
    TSMTPReportConfig config;
    config.Enabled = mail.Enabled;
    config.Host = Trim(mail.Host);
    config.Port = mail.Port;
    config.UseSSL = mail.UseSSL;
    config.UserName = Trim(mail.UserName);
    config.Password = mail.Password;  // as entered: blanks may belong to it
    config.FromAddress = Trim(mail.FromAddress);
    config.FromName = Trim(mail.FromName);
    config.ToAddresses = Trim(mail.SupportAddress);
    config.PopBeforeSmtp = mail.PopBeforeSmtp;
    config.Pop3Host = Trim(mail.Pop3Host);
    // A blank POP3 host means the SMTP host serves both.
    if (config.Pop3Host.empty()) config.Pop3Host = config.Host;
    config.Pop3Port = mail.Pop3Port;
    return config;
}

// A support address is required for every report, even for a success mail, which goes only to the
// plan's own addresses. The POP3 values matter only when the login before sending is switched on.
bool TBackupReportMailer::IsSMTPReportConfigured() const {
    const TSMTPReportConfig config = GetDefaultSMTPReportConfig();
    if (!config.Enabled || config.Host.empty() || config.Port <= 0) return false;
    if (config.FromAddress.empty() || config.ToAddresses.empty()) return false;
    if (config.PopBeforeSmtp && (config.Pop3Host.empty() || config.Pop3Port <= 0)) return false;
    return true;
}

// The support address comes first, then the plan's addresses that are not in the list yet.
std::string TBackupReportMailer::BuildReportRecipients(const std::string& planAddresses) const {
    std::vector<std::string> list;
    AddRecipients(list, GetDefaultSMTPReportConfig().ToAddresses);
    AddRecipients(list, Trim(planAddresses));
    return JoinStrings(list, ";");
}

// Without a run folder there is nothing to fall back on, so this form throws when the shipped
// script is missing and the account's private folder cannot be used.
std::string TBackupReportMailer::ResolveMailScriptPath() const {
    return ResolveMailScriptPath(std::string());
}

// Tries three places in turn: the shipped script, the account's private folder, then the caller's
// run folder. The last two receive the built-in text.
std::string TBackupReportMailer::ResolveMailScriptPath(const std::string& runDir) const {
    const std::string programDir = FProgramDir.empty() ? platform::GetExecutableDir() : FProgramDir;
    // Never the current directory: whoever started the service chose that.
    const std::string shipped = ShippedScriptPath(programDir);
    if (platform::FileExists(shipped)) return shipped;

    // A fixed folder under the temporary folder could have been made, and
    // filled, by another account: use it only when it is our own and closed
    // to others.
    const std::string tempDir = platform::GetTempDir();
    std::string folder =
        platform::OpenAccountPrivateDir(tempDir, std::string(kMailFolderName) + "-").value_or("");
    if (folder.empty()) {
        if (runDir.empty())
            throw EWriteError("Mail scripti icin guvenli gecici klasor kullanilamadi: " +
                              platform::JoinPath(tempDir, kMailFolderName));
        // The run folder is private as well, but it is deleted after the mail, so the script is
        // written again next time.
        folder = runDir;
    }
    const std::string path = platform::JoinPath(folder, kRuntimeScriptName);
    // Comparing the whole text replaces a script left by another build of the program, while an
    // identical one is left alone. The path is shared between runs, hence the atomic write.
    if (!platform::FileExists(path) || platform::ReadFileToString(path) != kBuiltInScript)
        platform::WriteFileAtomic(path, kBuiltInScript, platform::kPrivateFileMode);
    LogWarnFmt("Mail scripti uygulama klasorunde bulunamadi. Gecici script kullaniliyor: %s", path);
    return path;
}

void TBackupReportMailer::RunMailScript(const std::string& runDir, const std::string& smtpPath,
                                        const std::string& payloadPath, const std::string& resultPath) const {
    // Until the mail goes through the task program: Debian's own interpreter.
    const std::string host = platform::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string script = ResolveMailScriptPath(runDir);
    // Only paths go on the command line. The mailbox password stays in the settings file, since
    // other accounts may be able to list a process's arguments.
    const platform::TProcessOutcome outcome = platform::RunProcessWithLimit(
        host, {script, "-ConfigPath", smtpPath, "-PayloadPath", payloadPath, "-ResultPath", resultPath},
        FClock, FScriptTimeLimitMs, FScriptGraceMs);
    // The exception is caught and logged in SendPlanReportMail, so a missing interpreter does not
    // fail the caller.
    if (!outcome.Started) throw EStrovikError("Mail raporu icin Python baslatilamadi: " + outcome.StartError);
    // Handled before the exit code, which says nothing useful about a script that was stopped. The
    // log shows seconds: a limit of 60000 is written as 60.
    if (outcome.TimedOut) {
        LogWarnFmt("Mail raporu zaman asimina ugradi, betik sonlandirildi (%d sn).",
                   FScriptTimeLimitMs / 1000);
        return;
    }

    // The script may end without writing a result; the log then falls back to the exit code or a
    // fixed sentence.
    const bool hasResult = platform::FileExists(resultPath);
    if (outcome.ExitCode != 0) {
        const std::string detail = hasResult ? platform::ReadFileToString(resultPath)
                                             : "Python cikis kodu: " + std::to_string(outcome.ExitCode);
        LogWarnFmt("Mail raporu gonderilemedi: %s", detail);
    } else {
        const std::string detail =
            hasResult ? platform::ReadFileToString(resultPath) : "Mail raporu gonderildi.";
        LogInfoFmt("Mail raporu gonderildi: %s", detail);
    }
}

// Returns quietly when mail is not configured or no recipient is left. It reports nothing back, so
// callers learn of a failed mail only from the log.
void TBackupReportMailer::SendPlanReportMail(const TBackupPlan& plan, bool success,
                                             const std::string& resultMessage, TDateTime startTime,
                                             TDateTime endTime, const std::string& backupFilePath) {
    if (!IsSMTPReportConfigured()) return;
    TSMTPReportConfig config = GetDefaultSMTPReportConfig();

    std::string recipients;
    // A success goes only to the addresses in the plan, and having none is normal, hence the
    // information entry. A failure also goes to the support address, so that it is noticed even
    // when the plan names nobody.
    if (success) {
        recipients = Trim(plan.ReportEmailAddresses);
        if (recipients.empty()) {
            LogInfoFmt("Mail raporu atlandi; basarili yedek icin plan mail adresi tanimli degil: %s",
                       plan.Name);
            return;
        }
    } else {
        recipients = BuildReportRecipients(plan.ReportEmailAddresses);
    }
    // Reached with nothing when the support address holds only separators: ";" passes the
    // configuration check but yields no address.
    if (Trim(recipients).empty()) {
        LogWarnFmt("Mail raporu atlandi; alici mail adresi bulunamadi: %s", plan.Name);
        return;
    }
    // Changes the local copy only; the stored settings keep their support address.
    config.ToAddresses = recipients;

    // The SMTP file holds the mailbox password: a private folder of this run
    // only, gone afterwards whatever happens.
    const std::string runDir =
        platform::CreatePrivateTempDir(platform::GetTempDir(), std::string(kMailFolderName) + "-run-");
    // From here on the folder exists, so every way out must delete it: the outer handler does so
    // for exceptions, the last line for the normal end.
    try {
        const std::string token = NewFileToken();
        const std::string smtpPath = platform::JoinPath(runDir, "smtp_" + token + ".json");
        const std::string payloadPath = platform::JoinPath(runDir, "payload_" + token + ".json");
        // Only the name is chosen here; the script creates the file if it has something to report.
        const std::string resultPath = platform::JoinPath(runDir, "result_" + token + ".json");
        WriteScriptInput(smtpPath, BuildSMTPConfigJson(config));
        WriteScriptInput(payloadPath,
                         BuildMailPayloadJson(BuildReportSubject(plan, success),
                                              BuildReportHtml(plan, success, resultMessage, startTime,
                                                              endTime, backupFilePath)));
        // Stops script failures here, so that a mail that could not be sent does not look like a
        // failed backup. Errors while writing the input files are outside this block and go on to
        // the caller.
        try {
            RunMailScript(runDir, smtpPath, payloadPath, resultPath);
        } catch (const std::exception& error) {
            LogException("Mail raporu gonderme hatasi", error);
        }
    } catch (...) {
        // The outcome of the deletion is not looked at, because the exception already under way
        // matters more to the caller.
        platform::RemoveDirectoryTree(runDir);
        throw;
    }
    if (!platform::RemoveDirectoryTree(runDir)) LogWarnFmt("Dosya silinemedi: %s", runDir);
}

std::string BuildReportSubject(const TBackupPlan& plan, bool success) {
    // The two escapes are the UTF-8 bytes of the letter S with cedilla. The literal is split after
    // them because the following "A" is a hexadecimal digit and would be read as part of the
    // escape.
    return std::string(success ? "[BA\xC5\x9E"
                                 "ARILI]"
                               : "[HATALI]") +
           " Kovira Cloud Backup - " + plan.Name;
}

std::string HtmlEscape(const std::string& text) {
    // The ampersand must go first. Done later, it would change the entities made by the other
    // steps: "<" would become "&lt;" and then "&amp;lt;".
    std::string result = ReplaceAll(text, "&", "&amp;");
    result = ReplaceAll(result, "<", "&lt;");
    result = ReplaceAll(result, ">", "&gt;");
    result = ReplaceAll(result, "\"", "&quot;");
    result = ReplaceAll(result, "'", "&#39;");
    // Line breaks come after the angle brackets, or the tags added here would be escaped too. The
    // pair goes before the single line feed, so that it yields one break and leaves no stray
    // carriage return.
    result = ReplaceAll(result, "\r\n", "<br>");
    // Messages made on this system end their lines with a line feed alone.
    return ReplaceAll(result, "\n", "<br>");
}

std::string FormatReportDateTime(TDateTime value) {
    // Zero or less stands for a time that was not recorded.
    if (value <= 0) return "-";
    // In this pattern MM is the month and nn the minutes.
    return platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", value);
}

std::string FormatReportDuration(TDateTime startTime, TDateTime endTime) {
    // Equal times are allowed and give 00:00:00; a missing time or an end before the start gives a
    // dash.
    if (startTime <= 0 || endTime <= 0 || startTime > endTime) return "-";
    const int64_t seconds = platform::SecondsBetween(startTime, endTime);
    // 3725 seconds give 01:02:05: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5. Hours do not
    // wrap into days, so 90000 seconds give 25:00:00.
    return fmt::sprintf("%.2d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Builds the whole page in one string. Layout rests on nested tables and inline styles, because
// many mail programs drop style sheets.
std::string BuildReportHtml(const TBackupPlan& plan, bool success, const std::string& message,
                            TDateTime startTime, TDateTime endTime, const std::string& backupFilePath) {
    const TStatusLook look = StatusLook(success);
    // Text from the plan and the run is escaped once, here, and inserted as it is below. A new
    // value needs the same step; escaping again further down would show entities to the reader.
    const std::string name = HtmlEscape(plan.Name);
    const std::string typeLabel = HtmlEscape(GetBackupTypeDisplayName(plan));
    const std::string source = HtmlEscape(GetPlanSourceText(plan));
    const std::string reference = HtmlEscape(OrDash(backupFilePath));
    const std::string text = HtmlEscape(OrDash(message));
    const std::string colour = look.Colour;

    const std::string headerCell = "<th style=\"padding:11px;border:1px solid #d7e8f1;text-align:left;\">";
    const std::string valueCell = "<td style=\"padding:12px;border:1px solid #e5edf3;\">";
    // Holds bare declarations, not a tag, so that the first label cell can put its width in front
    // of them.
    const std::string labelStyle =
        "padding:10px;background:#f8fafc;border:1px solid #e5edf3;font-weight:bold;";
    const std::string detailCell = "<td style=\"padding:10px;border:1px solid #e5edf3;\">";

    std::string html;
    html += "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n";
    html +=
        "<body style=\"margin:0;padding:0;background:#f3f7fb;font-family:Segoe UI,Arial,sans-serif;"
        "color:#1f2937;\">\n";
    html +=
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;background:#f3f7fb;padding:28px 0;\">\n<tr><td align=\"center\">\n";
    html +=
        "<table role=\"presentation\" width=\"920\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;max-width:920px;background:#ffffff;border:1px solid #d8e4ef;\">\n";
    // The logo.
    html +=
        "<tr><td style=\"text-align:center;padding:22px 20px 10px 20px;font-size:34px;font-weight:bold;"
        "letter-spacing:.3px;color:#1f76b7;\">kov<span style=\"color:#64748b;\">ira</span></td></tr>\n";
    // The banner.
    html +=
        "<tr><td style=\"background:#e4f5fb;padding:30px 34px;\">"
        "<div style=\"font-size:14px;color:#475569;margin-bottom:8px;\">Kovira Yedekleme Bildirimi</div>"
        "<div style=\"font-size:28px;font-weight:bold;color:#25364a;\">Kovira Cloud Backup Gorev Raporu</div>"
        "</td></tr>\n";
    // The content.
    html += "<tr><td style=\"padding:34px;\">\n";
    html +=
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;margin-bottom:18px;\"><tr>"
        "<td style=\"font-size:20px;font-weight:bold;color:#111827;\">" +
        name +
        "</td>"
        "<td align=\"right\" style=\"text-align:right;white-space:nowrap;\">"
        "<span style=\"display:inline-block;width:30px;height:30px;border:2px solid " +
        colour + ";color:" + colour +
        ";border-radius:999px;line-height:28px;font-weight:bold;font-size:18px;text-align:center;\">" +
        look.Mark + "</span><span style=\"font-weight:bold;color:" + colour + ";margin-left:8px;\">" +
        look.Word + "</span></td></tr></table>\n";
    // The summary.
    html +=
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;border-collapse:collapse;font-size:14px;\">\n"
        "<tr style=\"background:#e4f5fb;color:#334155;font-weight:bold;\">";
    // These titles and the values of the next row must keep the same order. The sixth value, the
    // status, is added apart from the loop because its cell is bold and coloured.
    for (const char* title : {"Gorev Adi", "Tur", "Baslama Tarihi", "Bitis Tarihi", "Sure", "Durum"})
        html += headerCell + title + "</th>";
    html += "</tr>\n<tr>";
    for (const std::string& value : {name, typeLabel, FormatReportDateTime(startTime),
                                     FormatReportDateTime(endTime), FormatReportDuration(startTime, endTime)})
        html += valueCell + value + "</td>";
    html += "<td style=\"padding:12px;border:1px solid #e5edf3;font-weight:bold;color:" + colour + ";\">" +
            look.Word + "</td></tr>\n</table>\n";
    // The details.
    html +=
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "style=\"width:100%;margin-top:22px;border-collapse:collapse;font-size:14px;\">\n";
    html +=
        "<tr><td style=\"width:180px;" + labelStyle + "\">Kaynak</td>" + detailCell + source + "</td></tr>\n";
    html +=
        "<tr><td style=\"" + labelStyle + "\">Yedek Referansi</td>" + detailCell + reference + "</td></tr>\n";
    html += "<tr><td style=\"" + labelStyle + "\">Mesaj</td>" + detailCell + text + "</td></tr>\n</table>\n";
    // A failure shows the message twice: in the details table and again in this red box.
    if (!success) {
        html +=
            "<div style=\"margin-top:24px;padding:16px 18px;background:#fff1f2;border-left:4px solid #dc2626;"
            "color:#7f1d1d;\"><div style=\"font-weight:bold;margin-bottom:6px;\">Hata Mesaji</div>" +
            text + "</div>\n";
    }
    html +=
        "<div style=\"margin-top:34px;text-align:center;\"><span style=\"display:inline-block;"
        "background:#178dbb;color:#ffffff;font-weight:bold;padding:12px 26px;\">Kovira Cloud Backup</span>"
        "</div>\n</td></tr>\n";
    // The footer.
    html +=
        "<tr><td style=\"text-align:center;padding:18px;color:#94a3b8;font-size:12px;\">"
        "Bu e-posta otomatik olarak olusturuldu.</td></tr>\n";
    // Closes, in this order, the white inner table, the cell and row around it, and the full-width
    // outer table.
    html += "</table>\n</td></tr>\n</table>\n</body>\n</html>\n";
    return html;
}

// The keys are the contract with the Python script, so renaming one here means changing the script
// too. Port and switches stay JSON numbers and booleans. The result holds the password in clear
// text, so it must go only to a private file and never to the log.
std::string BuildSMTPConfigJson(const TSMTPReportConfig& config) {
    nlohmann::ordered_json json;
    json["host"] = config.Host;
    json["port"] = config.Port;
    json["useSSL"] = config.UseSSL;
    json["userName"] = config.UserName;
    json["password"] = config.Password;
    json["fromAddress"] = config.FromAddress;
    json["fromName"] = config.FromName;
    json["toAddresses"] = config.ToAddresses;
    json["popBeforeSmtp"] = config.PopBeforeSmtp;
    json["pop3Host"] = config.Pop3Host;
    json["pop3Port"] = config.Pop3Port;
    return JsonAsciiDump(json);
}

// The body is always declared as HTML, so a caller must pass finished markup, as BuildReportHtml
// returns it.
std::string BuildMailPayloadJson(const std::string& subject, const std::string& body) {
    nlohmann::ordered_json json;
    json["subject"] = subject;
    json["body"] = body;
    json["isHtml"] = true;
    return JsonAsciiDump(json);
}

}  // namespace strovik
