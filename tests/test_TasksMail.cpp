// The task SendBackupReport of StrovikTasks against real mail servers on
// loopback (tests/support/mail_servers.py: aiosmtpd and dovecot): when it
// encrypts and checks certificates, the message that arrives, and the
// failures its result tells. POP before SMTP goes through a listener that
// keeps what the program sent, as anyone on the path sees it.

#include "tasks/uSendReportTask.h"

#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "support/MailServers.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <thread>

namespace strovik::tasks {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the mail report task against two local mail servers, one offering TLS with a self-signed
// certificate and one without TLS, and checks both the task's result and the mail that was
// delivered. Run writes settings and payload as JSON files, starts the program and applies the
// checks common to its runs. Where the traffic itself matters, TPop3Capture stands between program
// and server, or plays the server, on a thread of its own. Certificate and servers are created
// once for the suite, and delivered messages are cleared before each test. The tests of time
// limits call SendBackupReport directly, to pass shorter limits than the program uses.
const std::string kUser = "rapor";
// The blanks, quotes and backslash make the password sensitive to wrong quoting in JSON files and
// in the login commands.
const std::string kPassword = "gizli \"parola\" \\ 7";

// Returns a listening socket that the caller must close. Port 0 lets the system choose a free
// port, which PortOf then tells.
int Listen(int port) {
    // SOCK_CLOEXEC keeps programs started by the tests from inheriting the socket and holding the
    // port open.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR allows binding again while connections of an earlier listener linger in
    // TIME_WAIT, which matters for the fixed ports 465 and 995.
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A fixed port another run still holds: wait for it a while.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 8) == 0)
            return listener;
        // 300 attempts with 100 ms between them give about 30 seconds before the function throws.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(listener);
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
}

// Needed after binding to port 0, when only the system knows the number. It arrives in network
// byte order.
int PortOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Returns a socket owned by the caller, or -1 when nothing accepts the connection.
int ConnectLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// A listener on loopback that keeps every byte its clients send. With an
// upstream port it passes the traffic on both ways; without, it plays a POP3
// server that offers no STLS (no capability list at all without capa) and
// takes any login; with a greeting it says that and closes, or, with
// silent, says nothing and keeps the connection open.
class TPop3Capture {
public:
    struct TOptions {
        // 0 means no upstream server. Accept looks at Greeting and Silent first, so an upstream
        // port has effect only without them.
        int Upstream = 0;
        // Has effect only while the POP3 server is played here; with an upstream the real server
        // answers CAPA.
        bool Capa = true;
        // An empty string differs from no value: it closes the connection at once without a word.
        std::optional<std::string> Greeting;
        bool Silent = false;
        // 0 takes any free port. A fixed number is for cases in which the program must recognise
        // TLS from the start by the port.
        int Port = 0;
    };
    // The socket is listening before the thread starts, so Port() is valid and clients can connect
    // as soon as the constructor returns.
    explicit TPop3Capture(TOptions options) : FOptions(std::move(options)) {
        FListener = Listen(FOptions.Port);
        FPort = PortOf(FListener);
        FThread = std::thread([this] { Serve(); });
    }
    // The thread uses the listener, so it must have ended before the socket is closed. It notices
    // FStop within one poll period of 50 ms when idle.
    ~TPop3Capture() {
        FStop = true;
        FThread.join();
        ::close(FListener);
    }
    int Port() const { return FPort; }
    // Returns a copy made under the lock, because the thread may be appending at the same time.
    std::string Sent() const {
        std::lock_guard lock(FMutex);
        return FSent;
    }

private:
    // One thread serves all connections, so the two maps and FUpstreamSockets need no lock; only
    // FSent and FStop are shared with the test.
    void Serve() {
        std::map<int, int> peers;            // socket -> the other end (-1: played)
        std::map<int, std::string> pending;  // played client -> its unfinished line
        while (!FStop) {
            // Rebuilt in each round from the current connections. The listener is always at index
            // 0, which is why the loop below starts at 1.
            std::vector<pollfd> fds{{FListener, POLLIN, 0}};
            for (const auto& [socket, peer] : peers) fds.push_back({socket, POLLIN, 0});
            // The timeout of 50 ms lets the loop look at FStop even when there is no traffic.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) Accept(peers);
            for (size_t index = 1; index < fds.size(); ++index) {
                if (!fds[index].revents) continue;
                const int socket = fds[index].fd;
                // Closing one end of a relayed pair also closes the other, which may come later in
                // this same list. Its entry in peers is gone then, and it must not be read.
                if (!peers.contains(socket)) continue;
                char buffer[4096];
                const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
                const int peer = peers[socket];
                // Data read from a socket in FUpstreamSockets is the server's answer and stays out
                // of FSent.
                const bool fromClient = peer < 0 || !FUpstreamSockets.contains(socket);
                // 0 means the other side closed and a negative value means an error; both end the
                // connection and its partner.
                if (got <= 0) {
                    Close(peers, socket);
                    continue;
                }
                if (fromClient) {
                    std::lock_guard lock(FMutex);
                    FSent.append(buffer, static_cast<size_t>(got));
                }
                if (peer >= 0) {
                    ::send(peer, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
                } else {
                    // Unfinished lines are kept per socket, because a command may arrive in
                    // several pieces.
                    Play(pending[socket], std::string(buffer, static_cast<size_t>(got)), socket);
                }
            }
        }
        // Closes what is still connected when the test ends first.
        for (const auto& [socket, peer] : peers) ::close(socket);
    }

    void Accept(std::map<int, int>& peers) {
        const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        // The connection is finished here and never enters peers, so Serve does not see it.
        if (FOptions.Greeting) {
            ::send(client, FOptions.Greeting->data(), FOptions.Greeting->size(), MSG_NOSIGNAL);
            ::close(client);
            return;
        }
        if (FOptions.Silent) {
            peers[client] = -2;  // never read from, never answered
            return;
        }
        // Each client gets an upstream connection of its own. The pair is entered in both
        // directions, so that Serve finds the other end from whichever side data arrives.
        if (FOptions.Upstream) {
            const int server = ConnectLoopback(FOptions.Upstream);
            peers[client] = server;
            peers[server] = client;
            FUpstreamSockets.insert(server);
            return;
        }
        // In POP3 the server speaks first, so the greeting has to go out before any command can be
        // expected.
        peers[client] = -1;
        const std::string greeting = "+OK ready\r\n";
        ::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    }

    // Answers each complete line and leaves the rest for the next call. From "CAPA\r\nUS" it
    // answers CAPA and keeps "US" in pending.
    void Play(std::string& pending, const std::string& data, int client) {
        pending += data;
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Commands other than CAPA, the login among them, are simply accepted. The CAPA answer
            // lists USER but no STLS, or is an error when Capa is false.
            std::string answer = "+OK\r\n";
            if (line.rfind("CAPA", 0) == 0)
                answer = FOptions.Capa ? "+OK\r\nUSER\r\n.\r\n" : "-ERR unknown command\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    // The partner is looked up before the entry is erased, since it could not be found afterwards.
    void Close(std::map<int, int>& peers, int socket) {
        const int peer = peers[socket];
        peers.erase(socket);
        ::close(socket);
        // erase returns 1 only while the partner is still registered, so its socket is closed once
        // and not again.
        if (peer >= 0 && peers.erase(peer)) ::close(peer);
    }

    TOptions FOptions;
    int FListener = -1;
    int FPort = 0;
    std::set<int> FUpstreamSockets;
    std::atomic<bool> FStop{false};
    // Mutable so that the const method Sent can lock it.
    mutable std::mutex FMutex;
    std::string FSent;
    std::thread FThread;
};

// Options for passing traffic through to a port on loopback; a listening port of 0 takes a free
// one.
TPop3Capture::TOptions Relay(int upstream, int port = 0) {
    TPop3Capture::TOptions options;
    options.Upstream = upstream;
    options.Port = port;
    return options;
}

// Holds the two servers and the helpers that build settings, payload and environment. The defaults
// describe a run without useSSL and without POP, so a test states only what differs.
class TasksMail : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FTemp = std::make_unique<test::TTempDir>();
        FCertificate = FTemp->File("cert.pem");
        const std::string key = FTemp->File("key.pem");
        // The certificate is self-signed and names only the IP address 127.0.0.1. It can therefore
        // be trusted by loading the file itself, and a connection to "localhost" reaches the same
        // server but fails the check of the name.
        const platform::TProcessOutput made = platform::RunProcessCapture(
            "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key, "-out", FCertificate, "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (made.ExitCode != 0) {
            FSetUpError = "openssl: " + made.StdErr;
            // The servers are still null here; SetUp stops each test before it touches them.
            return;
        }
        try {
            FTls = std::make_unique<test::TMailServers>(kUser, kPassword, FCertificate, key);
            FPlain = std::make_unique<test::TMailServers>(kUser, kPassword);
        } catch (const std::exception& error) {
            FSetUpError = error.what();
        }
    }
    // The servers were given files in the temporary folder, so they end before it is removed.
    static void TearDownTestSuite() {
        FTls.reset();
        FPlain.reset();
        FTemp.reset();
    }
    // GTEST_FAIL returns, so after a failed set-up the lines below never use the null servers.
    void SetUp() override {
        if (!FSetUpError.empty()) GTEST_FAIL() << FSetUpError;
        FTls->ClearMessages();
        FPlain->ClearMessages();
    }

    // The changes overwrite single keys. pop3Port stays 0 and has to be set by tests that turn on
    // popBeforeSmtp.
    static nlohmann::json Settings(int port, const nlohmann::json& changes = nlohmann::json::object()) {
        nlohmann::json config = {{"host", "127.0.0.1"},
                                 {"port", port},
                                 {"useSSL", false},
                                 {"userName", kUser},
                                 {"password", kPassword},
                                 {"fromAddress", "yedek@kovira.example"},
                                 {"fromName", "Kovira Cloud Backup"},
                                 {"toAddresses", "ali@x.example"},
                                 {"popBeforeSmtp", false},
                                 {"pop3Host", "127.0.0.1"},
                                 {"pop3Port", 0}};
        config.update(changes);
        return config;
    }
    static nlohmann::json Payload(const nlohmann::json& changes = nlohmann::json::object()) {
        nlohmann::json payload = {{"subject", "[HATALI] Kovira Cloud Backup - Plan"},
                                  {"body",
                                   "<p>\xC5\x9F"
                                   "ube</p>"},
                                  {"isHtml", true}};
        payload.update(changes);
        return payload;
    }
    // SSL_CERT_FILE names the file OpenSSL loads its default trusted certificates from. Without it
    // the program knows nothing of the test's certificate, which is then an unknown one.
    static platform::TEnvironmentList Trusting(bool trusted) {
        if (!trusted) return {};
        return {{"SSL_CERT_FILE", FCertificate}};
    }

    // One run of the program as the engine starts it (no -Mode); the exit
    // code follows the result, and the password shows in neither the result
    // nor the errors.
    test::TTaskRun Run(const nlohmann::json& config, const nlohmann::json& payload = Payload(),
                       const platform::TEnvironmentList& environment = {}) {
        // Kept in a member so that a test can check afterwards which files the program left in the
        // folder.
        FWork = platform::CreatePrivateTempDir(FTemp->Path(), "run-");
        const std::string configPath = platform::JoinPath(FWork, "smtp.json");
        const std::string payloadPath = platform::JoinPath(FWork, "payload.json");
        const std::string resultPath = platform::JoinPath(FWork, "result.json");
        test::WriteTaskRequest(configPath, config);
        test::WriteTaskRequest(payloadPath, payload);
        test::TTaskRun run = test::RunTasksProgram({"SendBackupReport", "-ConfigPath", configPath,
                                                    "-PayloadPath", payloadPath, "-ResultPath", resultPath},
                                                   resultPath, environment);
        EXPECT_TRUE(run.Result.has_value()) << run.StdErr;
        // The missing result has been reported as a failure already; callers test run.Result
        // before they read it.
        if (!run.Result) return run;
        EXPECT_EQ(run.ExitCode, (*run.Result)["success"] == true ? kExitSuccess : kExitFailure) << run.StdErr;
        // Only the first word of the password is searched for, since dump() would escape its
        // quotes and backslash and the full text would not be found.
        EXPECT_THAT(run.Result->dump(), Not(HasSubstr("gizli")));
        EXPECT_THAT(run.StdErr, Not(HasSubstr("gizli")));
        return run;
    }

    static inline std::unique_ptr<test::TTempDir> FTemp;
    static inline std::string FCertificate;
    static inline std::string FSetUpError;
    static inline std::unique_ptr<test::TMailServers> FTls;
    static inline std::unique_ptr<test::TMailServers> FPlain;
    // The folder of the latest Run.
    std::string FWork;
};

TEST_F(TasksMail, TlsIsCheckedWithUseSslAndOpportunisticWithout) {
    const struct {
        const char* Name;
        bool UseSsl;
        bool OfferTls;
        const char* Host;
        bool Trusted;
        bool Implicit;  // TLS from the start: a relay on the SMTPS port
        bool Success;
        bool Tls;             // on success: whether the message came over TLS
        const char* Failure;  // otherwise: how the message starts
    } cases[] = {
        {"useSSL, trusted certificate", true, true, "127.0.0.1", true, false, true, true, ""},
        {"useSSL, TLS from the start", true, true, "127.0.0.1", true, true, true, true, ""},
        {"useSSL, unknown certificate", true, true, "127.0.0.1", false, false, false, false,
         "SMTP sunucusunun sertifikasi dogrulanamadi: "},
        {"useSSL, TLS from the start, unknown certificate", true, true, "127.0.0.1", false, true, false,
         false, "SMTP sunucusunun sertifikasi dogrulanamadi: "},
        {"useSSL, certificate of another name", true, true, "localhost", true, false, false, false,
         "SMTP sunucusunun sertifikasi dogrulanamadi: "},
        {"useSSL, no STARTTLS offered", true, false, "127.0.0.1", true, false, false, false,
         "SMTP sunucusu STARTTLS sunmuyor; sifresiz baglanti kullanilmadi."},
        {"no useSSL, STARTTLS offered", false, true, "127.0.0.1", false, false, true, true, ""},
        {"no useSSL, no STARTTLS", false, false, "127.0.0.1", false, false, true, false, ""},
    };
    // The rows without useSSL expect success without a trusted certificate: TLS is used when
    // offered, but the certificate does not decide. With useSSL an unverified certificate or a
    // missing STARTTLS has to stop the mail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TMailServers& servers = c.OfferTls ? *FTls : *FPlain;
        // The servers outlive the cases, so a message from an earlier row would spoil the count.
        servers.ClearMessages();
        std::optional<TPop3Capture> relay;
        // The relay leads from the fixed port 465 to the server's own TLS port, which has another
        // number. It lives until the end of the round, and the next row that needs the port gets
        // it through Listen.
        if (c.Implicit) relay.emplace(Relay(servers.SmtpTlsPort(), 465));
        const int port = relay ? relay->Port() : servers.SmtpPort();
        const test::TTaskRun run =
            Run(Settings(port, {{"useSSL", c.UseSsl}, {"host", c.Host}}), Payload(), Trusting(c.Trusted));
        // Run has recorded the failure already, so the remaining rows still get their turn.
        if (!run.Result) continue;
        EXPECT_EQ((*run.Result)["success"], c.Success) << run.Result->dump();
        const std::vector<nlohmann::json> delivered = servers.Messages();
        if (c.Success) {
            EXPECT_EQ((*run.Result)["message"], "Mail gonderildi.");
            EXPECT_EQ(delivered.size(), 1u);
            // EXPECT_EQ does not stop the test, so an empty list must not be indexed.
            if (!delivered.empty()) {
                EXPECT_EQ(delivered[0]["tls"], c.Tls);
            }
        } else {
            EXPECT_THAT((*run.Result)["message"].get<std::string>(), StartsWith(c.Failure));
            // An error message alone is not enough: no mail may have arrived over the rejected
            // connection.
            EXPECT_TRUE(delivered.empty());
        }
    }
}

// Counts only logins of the test user that dovecot logged as such. The log grows over the whole
// suite, so callers compare it with an earlier count.
std::vector<std::string> Logins(const test::TMailServers& server) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitString(server.Pop3Log(), '\n'))
        if (line.find("Login: user=<" + kUser + ">") != std::string::npos) lines.push_back(line);
    return lines;
}

// dovecot's login lines after the first before, waiting a little for the
// expected number (dovecot logs after answering).
std::vector<std::string> NewLogins(const test::TMailServers& server, size_t before, size_t expected) {
    // The deadline is five seconds away. With expected 0 the first look returns at once, so a
    // login that must not happen is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        std::vector<std::string> lines = Logins(server);
        // The min keeps the range valid should the log hold fewer lines than before.
        lines.erase(lines.begin(),
                    lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())));
        if (lines.size() >= expected || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_F(TasksMail, PopPasswordGoesOverTlsWheneverItCanAndWithUseSslOnlySo) {
    // Tells what stands behind the listener: dovecot with TLS, dovecot without it, or the played
    // server with or without a CAPA answer.
    enum TPop { Tls, Plain, Listener, ListenerWithoutCapa };
    const std::string noTls = "POP3 sunucusu TLS sunmuyor, parola gonderilmedi.";
    const std::string untrusted = "POP3 sunucusunun sertifikasi dogrulanamadi: ";
    const struct {
        const char* Name;
        bool UseSsl;
        TPop Pop;
        const char* Host;
        bool Implicit;  // TLS from the start: the listener on the POP3S port
        bool Trusted;
        std::string Failure;  // empty: sent
        bool InClear;         // the password crossed the wire readable
        const char* Login;    // dovecot's login: "TLS", "secured" (clear) or none
    } cases[] = {
        {"useSSL, STLS", true, Tls, "127.0.0.1", false, true, "", false, "TLS"},
        {"useSSL, TLS from the start", true, Tls, "127.0.0.1", true, true, "", false, "TLS"},
        {"useSSL, unknown certificate", true, Tls, "127.0.0.1", false, false, untrusted, false, nullptr},
        {"useSSL, certificate of another name", true, Tls, "localhost", false, true, untrusted, false,
         nullptr},
        {"useSSL, dovecot without TLS", true, Plain, "127.0.0.1", false, true, noTls, false, nullptr},
        {"useSSL, listener without STLS", true, Listener, "127.0.0.1", false, true, noTls, false, nullptr},
        {"no useSSL, STLS", false, Tls, "127.0.0.1", false, false, "", false, "TLS"},
        {"no useSSL, STLS, certificate of another name", false, Tls, "localhost", false, false, "", false,
         "TLS"},
        {"no useSSL, dovecot without TLS", false, Plain, "127.0.0.1", false, false, "", true, "secured"},
        {"no useSSL, listener without STLS", false, Listener, "127.0.0.1", false, false, "", true, nullptr},
        {"no useSSL, listener without CAPA", false, ListenerWithoutCapa, "127.0.0.1", false, false, "", true,
         nullptr},
        {"useSSL, listener without CAPA", true, ListenerWithoutCapa, "127.0.0.1", false, true, noTls, false,
         nullptr},
    };
    // The rows turn on one rule: with useSSL the password goes only over TLS with a verified
    // certificate, otherwise the run fails; without useSSL it goes over TLS if offered and in
    // clear if not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const test::TMailServers* dovecot = c.Pop == Tls     ? FTls.get()
                                            : c.Pop == Plain ? FPlain.get()
                                                             : nullptr;
        TPop3Capture::TOptions options;
        // Without dovecot Upstream stays 0, and the listener plays the server itself.
        if (dovecot) options.Upstream = c.Implicit ? dovecot->Pop3TlsPort() : dovecot->Pop3Port();
        options.Capa = c.Pop != ListenerWithoutCapa;
        if (c.Implicit) options.Port = 995;
        TPop3Capture capture(options);
        // Taken before the run, because the log still holds the logins of earlier rows.
        const size_t loginsBefore = dovecot ? Logins(*dovecot).size() : 0;
        FTls->ClearMessages();

        // Mail goes to the server with TLS in each row, so the rows differ only in the POP step.
        // The program is given the listener's port, never dovecot's, so its POP traffic is
        // recorded.
        const test::TTaskRun run = Run(Settings(FTls->SmtpPort(), {{"useSSL", c.UseSsl},
                                                                   {"popBeforeSmtp", true},
                                                                   {"pop3Host", c.Host},
                                                                   {"pop3Port", capture.Port()}}),
                                       Payload(), Trusting(c.Trusted));
        if (!run.Result) continue;
        if (c.Failure.empty()) {
            EXPECT_EQ(*run.Result, nlohmann::json({{"success", true}, {"message", "Mail gonderildi."}}));
        } else {
            EXPECT_EQ((*run.Result)["success"], false);
            EXPECT_THAT((*run.Result)["message"].get<std::string>(), StartsWith(c.Failure));
        }
        // A failed POP step must also keep the mail from being sent.
        EXPECT_EQ(FTls->Messages().size(), c.Failure.empty() ? 1u : 0u);
        // The user name and password in an AUTH PLAIN token are each preceded by a zero byte. That
        // byte is built with std::string(1, '\0'), because a literal starting with it would count
        // as empty.
        const std::string sent = capture.Sent();
        // As it stands after PASS, or in the token of AUTH PLAIN.
        const bool readable =
            sent.find(kPassword) != std::string::npos ||
            sent.find(platform::Base64Encode(std::string(1, '\0') + kUser + '\0' + kPassword)) !=
                std::string::npos;
        EXPECT_EQ(readable, c.InClear) << sent;
        if (!dovecot) {
            // The played server has no log, so the PASS command in the recorded bytes is the sign
            // that a login was tried.
            EXPECT_EQ(sent.find("PASS ") != std::string::npos, c.InClear) << sent;
        } else {
            const std::vector<std::string> lines = NewLogins(*dovecot, loginsBefore, c.Login ? 1 : 0);
            EXPECT_EQ(lines.size(), c.Login ? 1u : 0u);
            if (c.Login && !lines.empty()) {
                // The commas on both sides make it match a whole entry of the log line: ", TLS,"
                // or ", secured,".
                EXPECT_THAT(lines[0], HasSubstr(std::string(", ") + c.Login + ","));
            }
        }
    }
}

TEST_F(TasksMail, HeadersAndBodyArriveAsGiven) {
    const std::string name =
        "Kovira, Yedekleme \xC5\x9E"
        "ube \xC4\xB0zmir";
    const std::string body =
        "<p>\xC5\x9F"
        "ube \xC4\xB0zmir &amp; \xC4\x9F</p>";
    // The recipients mix both separators with blanks and empty entries; three addresses must
    // remain. The subject literal is split after \x9E because the A that follows is a hex digit
    // and would be read as part of the escape.
    const test::TTaskRun run =
        Run(Settings(FPlain->SmtpPort(),
                     {{"fromName", name}, {"toAddresses", " a@x.example; b@y.example ,,c@z.example;"}}),
            Payload({{"subject",
                      "[BA\xC5\x9E"
                      "ARILI] Kovira Cloud Backup - Plan\r\nBcc: gizli@kotu.example"},
                     {"body", body}}));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
    const std::vector<nlohmann::json> delivered = FPlain->Messages();
    ASSERT_EQ(delivered.size(), 1u);
    const nlohmann::json& mail = delivered[0];
    // One list serves both checks below: the recipients told to the server and those in the header
    // must agree.
    const nlohmann::json recipients = {"a@x.example", "b@y.example", "c@z.example"};
    EXPECT_EQ(mail["rcptTos"], recipients);
    EXPECT_EQ(mail["to"], recipients);
    EXPECT_EQ(mail["mailFrom"], "yedek@kovira.example");
    EXPECT_EQ(mail["fromName"], name);
    EXPECT_EQ(mail["fromAddress"], "yedek@kovira.example");
    // The line break cannot start a header of its own.
    EXPECT_EQ(mail["subject"],
              "[BA\xC5\x9E"
              "ARILI] Kovira Cloud Backup - Plan Bcc: gizli@kotu.example");
    EXPECT_THAT(mail["headerNames"].get<std::vector<std::string>>(), Not(::testing::Contains("Bcc")));
    EXPECT_EQ(mail["contentType"], "text/html");
    // Trimmed because a line end may follow the body in the delivered message.
    EXPECT_EQ(Trim(mail["body"].get<std::string>()), body);
    // The SMTP settings hold the password: gone once read; the payload stays.
    EXPECT_FALSE(platform::FileExists(platform::JoinPath(FWork, "smtp.json")));
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(FWork, "payload.json")));
}

TEST_F(TasksMail, ALineBreakInANameOrAddressSendsNothing) {
    const struct {
        const char* Name;
        nlohmann::json Changes;
        const char* Message;
    } cases[] = {
        {"sender's name",
         {{"fromName", "Kovira\r\nBcc: baska@kotu.example"}},
         "Gonderen adi satir sonu iceremez: Kovira Bcc: baska@kotu.example"},
        {"sender's address",
         {{"fromAddress", "yedek@kovira.example\nBcc: baska@kotu.example"}},
         "Gonderen adresi satir sonu iceremez: yedek@kovira.example Bcc: baska@kotu.example"},
        {"recipient",
         {{"toAddresses", "ali@x.example\rBcc: baska@kotu.example; veli@y.example"}},
         "Alici adresi satir sonu iceremez: ali@x.example Bcc: baska@kotu.example"},
    };
    // Each kind of break is tried, "\r\n", "\n" and "\r", and each appears in the message as one
    // blank. In the last row the second recipient is valid, yet nothing may be sent to it either.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const test::TTaskRun run = Run(Settings(FPlain->SmtpPort(), c.Changes));
        if (!run.Result) continue;
        EXPECT_EQ(*run.Result, nlohmann::json({{"success", false}, {"message", c.Message}}));
    }
    // Checked once after the loop, so it covers all rows together.
    EXPECT_TRUE(FPlain->Messages().empty());
}

TEST_F(TasksMail, NoLoginIsTriedWithoutAUserName) {
    // A user name of two blanks counts as none, even though a password is given.
    const test::TTaskRun run =
        Run(Settings(FPlain->SmtpPort(), {{"userName", "  "}, {"password", "unused"}}));
    ASSERT_TRUE(run.Result);
    // The server wants a login before the mail: its answer to the mail, not
    // to a login, shows that none was tried.
    EXPECT_EQ(*run.Result,
              nlohmann::json({{"success", false}, {"message", "530 5.7.0 Authentication required"}}));
    EXPECT_TRUE(FPlain->Messages().empty());
}

TEST_F(TasksMail, ABodyOfMixedLineEndsArrivesLineByLine) {
    // isHtml comes as the string "False" rather than a boolean and must still lead to text/plain.
    const test::TTaskRun run =
        Run(Settings(FPlain->SmtpPort()),
            Payload({{"isHtml", "False"}, {"body", "duz metin\nikinci\r\nucuncu\rson\n"}}));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
    const std::vector<nlohmann::json> delivered = FPlain->Messages();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["contentType"], "text/plain");
    // "\n", "\r\n" and a lone "\r" must each end a line, which gives four lines; the empty last
    // element comes from the break at the end. Reducing "\r\n" to "\n" first leaves a stray "\r"
    // visible in the comparison.
    EXPECT_EQ(SplitString(ReplaceAll(delivered[0]["body"].get<std::string>(), "\r\n", "\n"), '\n'),
              (std::vector<std::string>{"duz metin", "ikinci", "ucuncu", "son", ""}));
}

TEST_F(TasksMail, PopAnswersBecomeTheResult) {
    const struct {
        const char* Name;
        std::string Greeting;
        std::string Message;
    } cases[] = {
        {"error greeting", "-ERR mesgul\r\n", "POP3 giris yaniti basarisiz: -ERR mesgul"},
        {"closed at once", "", "POP3 sunucusu yanit vermedi."},
        // Quotes, a backslash, a control character and a letter that is no
        // UTF-8 stay valid JSON.
        {"awkward text", "-ERR \"kapali\" C:\\yol \x01 \xC5\x9F \xFF\r\n",
         "POP3 giris yaniti basarisiz: -ERR \"kapali\" C:\\yol \x01 \xC5\x9F \xEF\xBF\xBD"},
    };
    // In the last row the byte \xFF is no valid UTF-8 and is expected back as \xEF\xBF\xBD, the
    // replacement character U+FFFD; the valid letter before it stays as it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPop3Capture::TOptions options;
        options.Greeting = c.Greeting;
        TPop3Capture server(options);
        // SMTP port 1 is never meant to be reached, since the POP step fails first. A connection
        // error in the result would show that the order had changed.
        const test::TTaskRun run = Run(Settings(1, {{"popBeforeSmtp", true}, {"pop3Port", server.Port()}}));
        if (!run.Result) continue;
        EXPECT_EQ(*run.Result, nlohmann::json({{"success", false}, {"message", c.Message}}));
    }
}

TEST_F(TasksMail, RejectedLoginsGiveTheServersAnswer) {
    // Two paths are tried with the same wrong password: here the SMTP server refuses it, below the
    // POP3 server does so before any SMTP login.
    const test::TTaskRun smtp = Run(Settings(FPlain->SmtpPort(), {{"password", "yanlis"}}));
    ASSERT_TRUE(smtp.Result);
    EXPECT_EQ(*smtp.Result, nlohmann::json({{"success", false},
                                            {"message", "535 5.7.8 Authentication credentials invalid"}}));

    const test::TTaskRun pop =
        Run(Settings(FPlain->SmtpPort(),
                     {{"password", "yanlis"}, {"popBeforeSmtp", true}, {"pop3Port", FPlain->Pop3Port()}}));
    ASSERT_TRUE(pop.Result);
    EXPECT_EQ((*pop.Result)["success"], false);
    // Only the start is compared, because the rest is dovecot's own wording.
    EXPECT_THAT((*pop.Result)["message"].get<std::string>(), StartsWith("POP3 yaniti basarisiz: -ERR "));
    EXPECT_TRUE(FPlain->Messages().empty());
}

TEST_F(TasksMail, NoRecipientStopsBeforeTheServer) {
    // Splitting " ;, " leaves no address at all. With port 1 a connection attempt would give a
    // different message, so the exact text shows that the recipients are checked first.
    const test::TTaskRun run = Run(Settings(1, {{"toAddresses", " ;, "}}));
    ASSERT_TRUE(run.Result);
    EXPECT_EQ(*run.Result, nlohmann::json({{"success", false}, {"message", "Alici mail adresi yok."}}));
}

TEST_F(TasksMail, UnusableCommandLineWritesNoResult) {
    const std::string result = FTemp->File("unusable-result.json");
    // The three command lines lack -ResultPath, lack its value, and contain an unknown option. The
    // last does name a usable result path, yet nothing may be written there.
    for (const std::vector<std::string>& arguments : {
             std::vector<std::string>{"SendBackupReport", "-ConfigPath", "a.json", "-PayloadPath", "b.json"},
             std::vector<std::string>{"SendBackupReport", "-ConfigPath", "a.json", "-ResultPath"},
             std::vector<std::string>{"SendBackupReport", "-Verbose", "1", "-ResultPath", result},
         }) {
        SCOPED_TRACE(arguments.back());
        const test::TTaskRun run = test::RunTasksProgram(arguments, result);
        EXPECT_EQ(run.ExitCode, kExitUsage);
        EXPECT_THAT(run.StdErr, HasSubstr("Kullanim:"));
        EXPECT_FALSE(run.Result.has_value());
    }
}

// The limits in the process itself, shortened: the real ones are a minute
// per answer and four and a half minutes for the whole report.
TEST_F(TasksMail, AServerThatNeverAnswersIsGivenUpOn) {
    TPop3Capture::TOptions options;
    options.Silent = true;
    TPop3Capture silent(options);
    // The POP3 row uses SMTP port 1, so only the silent listener can be what the call waits for.
    for (const auto& [name, config, text] : {
             std::tuple{"SMTP greeting", Settings(silent.Port()),
                        "SMTP sunucusu 1 saniyede yanit vermedi (zaman asimi)."},
             std::tuple{"POP3 greeting", Settings(1, {{"popBeforeSmtp", true}, {"pop3Port", silent.Port()}}),
                        "POP3 sunucusu 1 saniyede yanit vermedi (zaman asimi)."},
         }) {
        SCOPED_TRACE(name);
        try {
            // The first limit is in seconds per answer, the second in milliseconds for the whole
            // report. With 1 and 20000 the limit per answer ends the wait long before the other.
            SendBackupReport(config, Payload(), platform::SystemClock(), {1, 20000});
            // Reached only when the call returns normally, which would mean that the silence went
            // unnoticed.
            ADD_FAILURE() << "sent";
        } catch (const ETaskError& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    }
}

TEST_F(TasksMail, AServerThatAnswersWithoutEndIsGivenUpOnAsAWhole) {
    // The interval given here is far below the ten seconds allowed per answer, so the overall
    // limit has to end the call.
    test::TTricklingSmtpServer server(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    try {
        // 1500 ms is the limit that appears as "1.5 saniyede" in the expected message.
        SendBackupReport(Settings(server.Port()), Payload(), platform::SystemClock(), {10, 1500});
        ADD_FAILURE() << "sent";
    } catch (const ETaskError& error) {
        EXPECT_EQ(std::string(error.what()), "Mail gonderimi 1.5 saniyede tamamlanamadi (zaman asimi).");
    }
    // Eight seconds leave room for a slow machine but stay below the ten seconds per answer, so a
    // call ended by that other limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace strovik::tasks
