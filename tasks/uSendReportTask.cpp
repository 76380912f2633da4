#include "tasks/uSendReportTask.h"

#include "platform/Crypto.h"
#include "platform/MailTransport.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <algorithm>

namespace strovik::tasks {

namespace {

constexpr int kSmtpImplicitTlsPort = 465;
constexpr int kPop3ImplicitTlsPort = 995;
// Lines of a header are kept below the length every mail program reads.
constexpr size_t kHeaderLineLength = 76;

using platform::EMailError;
using platform::TMailFailure;
using platform::TMailTls;

bool Flag(const nlohmann::json& source, const char* key) {
    const auto member = source.find(key);
    if (member != source.end() && member->is_boolean()) return member->get<bool>();
    return AsciiLowerCase(Trim(MemberText(source, key))) == "true";
}

int Port(const nlohmann::json& source, const char* key) {
    const std::string text = Trim(MemberText(source, key));
    if (text.empty()) return 0;
    try {
        size_t used = 0;
        const int port = std::stoi(text, &used);
        if (used == text.size()) return port;
    } catch (const std::exception&) {
    }
    throw ETaskError("Gecersiz port numarasi: " + text);
}

std::vector<std::string> SplitRecipients(const std::string& addresses) {
    std::vector<std::string> recipients;
    for (const std::string& part : SplitString(ReplaceAll(addresses, ",", ";"), ';')) {
        const std::string address = Trim(part);
        if (!address.empty()) recipients.push_back(address);
    }
    return recipients;
}

// The length of the line break at position, 0 when there is none. Text lines
// also break at the separators Unicode names besides CR and LF.
size_t LineBreakAt(const std::string& text, size_t position, bool unicode) {
    const char c = text[position];
    if (c == '\r') return position + 1 < text.size() && text[position + 1] == '\n' ? 2 : 1;
    if (c == '\n') return 1;
    if (!unicode) return 0;
    if (c == '\v' || c == '\f' || c == '\x1c' || c == '\x1d' || c == '\x1e') return 1;
    for (const std::string_view separator : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (text.compare(position, separator.size(), separator) == 0) return separator.size();
    }
    return 0;
}

// The lines of text without their breaks; a break at the very end starts no
// line of its own.
std::vector<std::string> SplitLines(const std::string& text, bool unicode) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t position = 0; position < text.size();) {
        const size_t length = LineBreakAt(text, position, unicode);
        if (length == 0) {
            ++position;
            continue;
        }
        lines.push_back(text.substr(start, position - start));
        position += length;
        start = position;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool IsPlainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A header value that must stay one value: a line break would start a header
// of its own.
const std::string& HeaderValue(const std::string& value, const char* what) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw ETaskError(std::string(what) +
                         " satir sonu iceremez: " + JoinStrings(SplitLines(value, false), " "));
    return value;
}

// Text as RFC 2047 encoded words (UTF-8, Base64), each short enough for a
// header line of its own, a character never cut in two.
std::vector<std::string> EncodedWords(const std::string& text) {
    constexpr size_t kBytesPerWord = 45;
    std::vector<std::string> words;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.size(), start + kBytesPerWord);
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        words.push_back("=?utf-8?b?" +
                        platform::Base64Encode(std::string_view(text).substr(start, end - start)) + "?=");
        start = end;
    }
    return words;
}

// "Name: value" with value folded at its spaces into lines of the usual
// length (each given part stays whole).
std::string Header(const std::string& name, const std::vector<std::string>& parts, const char* separator) {
    std::string header = name + ":";
    size_t lineLength = header.size();
    for (size_t index = 0; index < parts.size(); ++index) {
        const std::string part = parts[index] + (index + 1 < parts.size() ? separator : "");
        if (index > 0 && lineLength + 1 + part.size() > kHeaderLineLength) {
            header += "\r\n";
            lineLength = 0;
        }
        header += " " + part;
        lineLength += 1 + part.size();
    }
    return header + "\r\n";
}

// Printable ASCII stays as it is (in words to fold at); anything else, and
// text a reader could take for encoded words, goes encoded.
std::vector<std::string> HeaderText(const std::string& text) {
    if (IsPlainAscii(text) && text.find("=?") == std::string::npos) {
        std::vector<std::string> words = SplitString(text, ' ');
        std::erase(words, std::string());
        if (!words.empty() && JoinStrings(words, " ") == text) return words;
        if (!text.empty() && text.size() < kHeaderLineLength) return {text};
    }
    return EncodedWords(text);
}

std::string FromHeader(const std::string& name, const std::string& address) {
    std::vector<std::string> parts;
    if (IsPlainAscii(name)) {
        if (!name.empty())
            parts.push_back("\"" + ReplaceAll(ReplaceAll(name, "\\", "\\\\"), "\"", "\\\"") + "\"");
    } else {
        parts = EncodedWords(name);
    }
    parts.push_back("<" + address + ">");
    return Header("From", parts, "");
}

std::string Base64Lines(const std::string& bytes) {
    const std::string encoded = platform::Base64Encode(bytes);
    std::string lines;
    for (size_t start = 0; start < encoded.size(); start += kHeaderLineLength)
        lines += encoded.substr(start, kHeaderLineLength) + "\r\n";
    return lines;
}

const char* Protocol(bool pop3) {
    return pop3 ? "POP3" : "SMTP";
}

// The result's text for a failed exchange with a server.
std::string FailureText(const EMailError& error, bool pop3, const TMailLimits& limits, bool deadlinePassed) {
    const std::string protocol = Protocol(pop3);
    if (deadlinePassed)
        return fmt::format("Mail gonderimi {:g} saniyede tamamlanamadi (zaman asimi).",
                           static_cast<double>(limits.DeadlineMilliseconds) / 1000.0);
    switch (error.Kind) {
        case TMailFailure::TlsNotOffered:
            return pop3 ? "POP3 sunucusu TLS sunmuyor, parola gonderilmedi."
                        : "SMTP sunucusu STARTTLS sunmuyor; sifresiz baglanti kullanilmadi.";
        case TMailFailure::TlsNotTrusted:
            return protocol + " sunucusunun sertifikasi dogrulanamadi: " + error.what();
        case TMailFailure::TimedOut:
            return fmt::format("{} sunucusu {} saniyede yanit vermedi (zaman asimi).", protocol,
                               limits.AnswerSeconds);
        case TMailFailure::NoAnswer:
            return protocol + " sunucusu yanit vermedi.";
        case TMailFailure::LoginDenied:
        case TMailFailure::Refused:
            if (error.Reply.empty()) break;
            if (!pop3) return error.Reply;
            return (error.AtGreeting ? "POP3 giris yaniti basarisiz: " : "POP3 yaniti basarisiz: ") +
                   error.Reply;
        case TMailFailure::Other:
            break;
    }
    return protocol + " hatasi: " + error.what();
}

// Runs one exchange within what is left of the deadline.
template <typename TExchange>
void Exchange(bool pop3, platform::IClock& clock, int64_t deadline, const TMailLimits& limits,
              TExchange exchange) {
    const int64_t left = deadline - clock.NowUnixMilliseconds();
    EMailError passed(TMailFailure::TimedOut, "", "", false);
    if (left <= 0) throw ETaskError(FailureText(passed, pop3, limits, true));
    try {
        exchange(platform::TMailTimeouts{limits.AnswerSeconds, left});
    } catch (const EMailError& error) {
        const bool deadlinePassed =
            error.Kind == TMailFailure::TimedOut && clock.NowUnixMilliseconds() >= deadline;
        throw ETaskError(FailureText(error, pop3, limits, deadlinePassed));
    }
}

TMailTls Encryption(bool useSsl, int port, int implicitTlsPort) {
    if (!useSsl) return TMailTls::Opportunistic;
    return port == implicitTlsPort ? TMailTls::Implicit : TMailTls::Required;
}

}  // namespace

std::string BuildReportMessage(const nlohmann::json& config, const nlohmann::json& payload,
                               const std::vector<std::string>& recipients) {
    std::vector<std::string> to;
    for (const std::string& recipient : recipients) to.push_back(HeaderValue(recipient, "Alici adresi"));
    std::string message = FromHeader(HeaderValue(MemberText(config, "fromName"), "Gonderen adi"),
                                     HeaderValue(MemberText(config, "fromAddress"), "Gonderen adresi"));
    message += Header("To", to, ",");
    // A line break in the subject (a plan name) must not start a header of
    // its own.
    message +=
        Header("Subject", HeaderText(JoinStrings(SplitLines(MemberText(payload, "subject"), true), " ")), "");
    message += std::string("Content-Type: text/") + (Flag(payload, "isHtml") ? "html" : "plain") +
               "; charset=\"utf-8\"\r\n";
    message += "Content-Transfer-Encoding: base64\r\nMIME-Version: 1.0\r\n\r\n";
    // Every line break of the body, CR LF or a lone CR or LF, is one line
    // break of the mail, and the body ends with one.
    std::string body;
    for (const std::string& line : SplitLines(MemberText(payload, "body"), false)) body += line + "\r\n";
    return message + Base64Lines(body);
}

TTaskResult SendBackupReport(const nlohmann::json& config, const nlohmann::json& payload,
                             platform::IClock& clock, const TMailLimits& limits) {
    const int64_t deadline = clock.NowUnixMilliseconds() + limits.DeadlineMilliseconds;
    const bool useSsl = Flag(config, "useSSL");
    const std::string userName = MemberText(config, "userName");
    const std::string password = MemberText(config, "password");

    if (Flag(config, "popBeforeSmtp")) {
        // Logging in to the mailbox opens SMTP for this address.
        const int port = Port(config, "pop3Port");
        const platform::TMailServer pop3{MemberText(config, "pop3Host"), port,
                                         Encryption(useSsl, port, kPop3ImplicitTlsPort), userName, password};
        Exchange(true, clock, deadline, limits,
                 [&](const platform::TMailTimeouts& timeouts) { platform::Pop3Login(pop3, timeouts); });
    }

    const std::vector<std::string> recipients = SplitRecipients(MemberText(config, "toAddresses"));
    if (recipients.empty()) throw ETaskError("Alici mail adresi yok.");
    const std::string message = BuildReportMessage(config, payload, recipients);
    const int port = Port(config, "port");
    const platform::TMailServer smtp{MemberText(config, "host"), port,
                                     Encryption(useSsl, port, kSmtpImplicitTlsPort),
                                     Trim(userName).empty() ? std::string() : userName, password};
    Exchange(false, clock, deadline, limits, [&](const platform::TMailTimeouts& timeouts) {
        platform::SmtpSend(smtp, timeouts, MemberText(config, "fromAddress"), recipients, message);
    });
    return {{"success", true}, {"message", "Mail gonderildi."}};
}

TTaskModes SendBackupReportModes() {
    return {{"",
             {[](const nlohmann::json& config, const nlohmann::json& payload) {
                  return SendBackupReport(config, payload, platform::SystemClock());
              },
              TTaskResult::object()}}};
}

}  // namespace strovik::tasks
