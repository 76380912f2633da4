#pragma once

// The mail protocols the report mail needs: a POP3 login (POP before SMTP)
// and the sending of one ready-made message over SMTP. How the connection is
// encrypted is the caller's choice (TMailTls); the message itself is the
// caller's too, sent as given.

#include "platform/Errors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace strovik::platform {

enum class TMailTls {
    Implicit,       // TLS from the first byte (SMTPS, POP3S), certificate checked
    Required,       // STARTTLS / STLS or nothing is sent, certificate checked
    Opportunistic,  // STARTTLS / STLS when offered, certificate not checked
};

struct TMailServer {
    std::string Host;
    int Port = 0;
    TMailTls Tls = TMailTls::Opportunistic;
    // No login when empty (SMTP only: POP3 always logs in).
    std::string UserName;
    std::string Password;
};

struct TMailTimeouts {
    // The longest wait for one answer of the server (whole seconds).
    int64_t AnswerSeconds = 60;
    // The longest the whole exchange may take.
    int64_t TotalMilliseconds = 60000;
};

enum class TMailFailure {
    TlsNotOffered,  // Required, and the server offers no STARTTLS / STLS
    TlsNotTrusted,  // the certificate or its name did not check out
    LoginDenied,    // the server refused the user name or password
    Refused,        // a negative answer of the server (Reply)
    NoAnswer,       // the server closed the connection, or said nothing
    TimedOut,
    Other,  // anything else: the transport's text says what
};

// A failed exchange. what() is the transport's text; Reply the server's last
// negative answer ("-ERR ..." for POP3, "CODE text" for SMTP), possibly empty.
class EMailError : public EStrovikError {
public:
    EMailError(TMailFailure kind, const std::string& text, std::string reply, bool atGreeting)
        : EStrovikError(text), Kind(kind), Reply(std::move(reply)), AtGreeting(atGreeting) {}
    TMailFailure Kind;
    std::string Reply;
    // The negative answer was the greeting, before any command was sent.
    bool AtGreeting;
};

// Logs in to the mailbox, by the best way the server offers (a SASL
// mechanism, APOP, else USER and PASS), and leaves with QUIT. Raises
// EMailError.
void Pop3Login(const TMailServer& server, const TMailTimeouts& timeouts);

// Sends message (a complete message with CR LF line ends) from the envelope
// sender to the recipients; succeeds when at least one recipient is
// accepted. Raises EMailError.
void SmtpSend(const TMailServer& server, const TMailTimeouts& timeouts, const std::string& sender,
              const std::vector<std::string>& recipients, const std::string& message);

}  // namespace strovik::platform
