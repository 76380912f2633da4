/*
 * Runs one POP3 login or one SMTP send per call, as a single blocking libcurl transfer on a handle
 * of its own. Both entry points initialise libcurl, let Prepare set the options they share, add
 * their own and hand over to Perform. During the transfer libcurl feeds the server's lines to
 * TExchange, which keeps the last negative answer. When the transfer fails, Perform turns the
 * result code and that answer into an EMailError.
 */
#include "platform/MailTransport.h"

#include "platform/MailTransportCommon.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace strovik::platform {

namespace {

void EnsureCurlInitialised() {
    // The static runs the initialisation once, even with several threads arriving together, and
    // keeps its result, so after a failure each later call raises the same error.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw EMailError(TMailFailure::Other,
                         std::string("Mail istemcisi baslatilamadi: ") + curl_easy_strerror(rc), "", false);
}

enum class TProtocol { Pop3, Smtp };

// The server's answers as libcurl hands them over, line by line. The last
// negative answer is kept (all lines of a multi-line SMTP answer): libcurl
// still says goodbye after it, and that answer is not the one that counts.
struct TExchange {
    explicit TExchange(TProtocol protocol) : Protocol(protocol) {}
    TProtocol Protocol;
    std::vector<std::string> Answer;  // the one being read
    // Starts true so that the first line received opens a new answer.
    bool AnswerComplete = true;
    int Lines = 0;
    std::vector<std::string> Negative;
    bool NegativeFirst = false;  // the negative answer was the greeting
    // The message being sent.
    std::string_view Upload;
    size_t UploadPosition = 0;

    void Add(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        ++Lines;
        if (AnswerComplete) Answer.clear();
        // "250-..." continues an SMTP answer, "250 ..." ends it.
        AnswerComplete = Protocol == TProtocol::Pop3 || line.size() < 4 || line[3] != '-';
        Answer.push_back(std::move(line));
        if (AnswerComplete && IsNegative(Answer.front())) {
            Negative = Answer;
            // Lines counts from the start of the exchange, so it equals the size of this answer
            // only when no other came before. A greeting of "554-a" and "554 b" gives 2 and 2:
            // true. "220 hi" followed by "535 no" gives 2 and 1: false.
            NegativeFirst = Lines == static_cast<int>(Answer.size());
        }
    }

    bool IsNegative(const std::string& first) const {
        if (Protocol == TProtocol::Pop3) return first.rfind("-ERR", 0) == 0;
        return !first.empty() && (first[0] == '4' || first[0] == '5');
    }

    // "-ERR text" for POP3; "CODE text" with the texts of all lines for SMTP.
    std::string Reply() const {
        if (Negative.empty()) return "";
        if (Protocol == TProtocol::Pop3) return Negative.back();
        std::string reply = Negative.front().substr(0, 3);
        for (size_t index = 0; index < Negative.size(); ++index) {
            reply += index == 0 ? " " : "\n";
            // Skips the code and the sign after it: "550-No such user" and "550 Try later" become
            // "550 No such user", a line feed and "Try later". A bare "550" adds no text.
            if (Negative[index].size() > 4) reply += Negative[index].substr(4);
        }
        return reply;
    }
};

// Returns the full byte count because libcurl takes any other number as a failure and aborts the
// transfer.
size_t OnAnswerLine(char* data, size_t size, size_t count, void* user) {
    static_cast<TExchange*>(user)->Add(std::string(data, size * count));
    return size * count;
}

// Without a write callback libcurl would print received data to standard output.
size_t OnDiscard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Hands out the message in pieces no larger than libcurl's buffer. With 100 bytes left and room
// for 64, the calls give 64, then 36, then 0, which marks the end.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
    TExchange& exchange = *static_cast<TExchange*>(user);
    const size_t length = std::min(size * count, exchange.Upload.size() - exchange.UploadPosition);
    std::memcpy(buffer, exchange.Upload.data() + exchange.UploadPosition, length);
    exchange.UploadPosition += length;
    return length;
}

struct TCurl {
    CURL* Handle = curl_easy_init();
    ~TCurl() { curl_easy_cleanup(Handle); }
};

std::string Url(const char* scheme, const TMailServer& server) {
    const std::string host =
        server.Host.find(':') != std::string::npos ? "[" + server.Host + "]" : server.Host;
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.Port) + "/";
}

// libcurl copies the string options, so the temporary URL may go at once, but it keeps bare
// pointers to exchange and errorText: both must outlive the transfer.
void Prepare(CURL* curl, const TMailServer& server, const TMailTimeouts& timeouts, TExchange& exchange,
             char* errorText) {
    const bool pop3 = exchange.Protocol == TProtocol::Pop3;
    const bool implicit = server.Tls == TMailTls::Implicit;
    const char* scheme = pop3 ? (implicit ? "pop3s" : "pop3") : (implicit ? "smtps" : "smtp");
    curl_easy_setopt(curl, CURLOPT_URL, Url(scheme, server).c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnAnswerLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnDiscard);
    // Never longer than the whole exchange may take.
    const int64_t total = std::max<int64_t>(timeouts.TotalMilliseconds, 1);
    // At least 1, since libcurl reads 0 as no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(total, timeouts.AnswerSeconds * 1000)));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.AnswerSeconds));

    const bool verified = server.Tls != TMailTls::Opportunistic;
    // With an implicit scheme the connection is encrypted from the start. Otherwise CURLUSESSL_ALL
    // fails the transfer when no upgrade is possible, while CURLUSESSL_TRY carries on in plain
    // text.
    if (!implicit)
        curl_easy_setopt(curl, CURLOPT_USE_SSL,
                         server.Tls == TMailTls::Required ? static_cast<long>(CURLUSESSL_ALL)
                                                          : static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verified ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verified ? 2L : 0L);
    detail::ChooseSystemCertificates(curl);

    if (pop3 || !server.UserName.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server.UserName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server.Password.c_str());
    }
}

// The specific codes go first, so a refused login is LoginDenied although the server's negative
// answer is on record too. That answer in turn outranks a broken connection: a server that says
// "421 ..." and hangs up counts as Refused.
TMailFailure FailureKind(CURLcode code, const TExchange& exchange) {
    switch (code) {
        case CURLE_USE_SSL_FAILED:
            return TMailFailure::TlsNotOffered;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return TMailFailure::TlsNotTrusted;
        case CURLE_LOGIN_DENIED:
            return TMailFailure::LoginDenied;
        case CURLE_OPERATION_TIMEDOUT:
            return TMailFailure::TimedOut;
        default:
            break;
    }
    if (!exchange.Negative.empty()) return TMailFailure::Refused;
    if (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR ||
        code == CURLE_WEIRD_SERVER_REPLY)
        return TMailFailure::NoAnswer;
    return TMailFailure::Other;
}

// Success is judged by the result code alone: an SMTP send that reached one recipient returns
// normally even if a negative answer for another was kept.
void Perform(CURL* curl, const TExchange& exchange, const char* errorText) {
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return;
    // The buffer starts zeroed and stays empty when libcurl has no details; the general text for
    // the code then stands in.
    const std::string text = errorText[0] ? errorText : curl_easy_strerror(code);
    throw EMailError(FailureKind(code, exchange), text, exchange.Reply(), exchange.NegativeFirst);
}

}  // namespace

void Pop3Login(const TMailServer& server, const TMailTimeouts& timeouts) {
    EnsureCurlInitialised();
    TCurl curl;
    TExchange exchange(TProtocol::Pop3);
    char errorText[CURL_ERROR_SIZE] = {};
    Prepare(curl.Handle, server, timeouts, exchange, errorText);
    // The login is all this is for: then one harmless command.
    curl_easy_setopt(curl.Handle, CURLOPT_CUSTOMREQUEST, "NOOP");
    // Tells libcurl to expect no data after the status line of NOOP; a listing would bring some.
    curl_easy_setopt(curl.Handle, CURLOPT_NOBODY, 1L);
    Perform(curl.Handle, exchange, errorText);
}

void SmtpSend(const TMailServer& server, const TMailTimeouts& timeouts, const std::string& sender,
              const std::vector<std::string>& recipients, const std::string& message) {
    EnsureCurlInitialised();
    TCurl curl;
    TExchange exchange(TProtocol::Smtp);
    // Only a view: the caller's message is read in place while Perform runs.
    exchange.Upload = message;
    char errorText[CURL_ERROR_SIZE] = {};
    Prepare(curl.Handle, server, timeouts, exchange, errorText);

    // Frees the recipients on every way out, exceptions included. libcurl does not copy this list,
    // so it has to live until Perform is done.
    struct TList {
        curl_slist* Items = nullptr;
        ~TList() { curl_slist_free_all(Items); }
    } list;
    for (const std::string& recipient : recipients) {
        curl_slist* next = curl_slist_append(list.Items, ("<" + recipient + ">").c_str());
        // A failed append returns null and leaves the old list intact, so list.Items is replaced
        // only after this check and the destructor can still free it.
        if (!next) throw std::bad_alloc();
        list.Items = next;
    }
    const std::string from = "<" + sender + ">";
    curl_easy_setopt(curl.Handle, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl.Handle, CURLOPT_MAIL_RCPT, list.Items);
    // A recipient the server refuses does not stop the others.
    curl_easy_setopt(curl.Handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
    // Makes the transfer a mail delivery; with recipients but no upload libcurl would only ask the
    // server to verify them.
    curl_easy_setopt(curl.Handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.Handle, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(curl.Handle, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(curl.Handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    Perform(curl.Handle, exchange, errorText);
}

}  // namespace strovik::platform
