/*
 * Runs mail servers for tests in two ways: a Python helper in a child process and a socket loop on
 * a thread. TMailServers forks the helper and talks to it through files in its temporary folder:
 * ready.json brings the ports, messages the accepted mail, helper.log the output. The constructor
 * waits for ready.json, so a built object knows its ports, and Stop ends and reaps the child.
 * TTricklingSmtpServer runs Serve on FThread until the destructor raises FStop.
 */
#include "support/MailServers.h"

#include "engine/uScriptRunner.h"
#include "platform/FileSystem.h"

#include "TestPaths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace strovik::test {

namespace {

// Generous: the machine running the tests may be busy with a build.
constexpr auto kStartLimit = std::chrono::seconds(60);

}  // namespace

TMailServers::TMailServers(const std::string& user, const std::string& password,
                           const std::string& certificate, const std::string& key) {
    const std::string python = "/usr/bin/python3";
    const std::string helper = std::string(STROVIK_SOURCE_DIR) + "/tests/support/mail_servers.py";
    const std::string output = FDir.File("helper.log");
    std::vector<std::string> arguments = {python, helper, FDir.Path(), user, password};
    if (!certificate.empty()) arguments.insert(arguments.end(), {certificate, key});
    // argv points into the strings of arguments, so that vector must not change from here until
    // execv. Both are filled before the fork, which leaves the child only system calls to make.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    // The child leaves through execv or _exit; a normal exit would run the test program's own
    // cleanup a second time.
    if (FPid == 0) {
        const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        ::execv(python.c_str(), argv.data());
        ::_exit(127);
    }

    const std::string ready = FDir.File("ready.json");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!platform::FileExists(ready)) {
        int status = 0;
        // A helper that has ended will never write ready.json, so this reports it at once instead
        // of waiting out the limit. waitpid has reaped it, and FPid goes back to -1 because the
        // number may be reused.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            throw std::runtime_error("the mail servers did not start (" + helper + "):\n" + HelperOutput());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run for an object whose constructor throws, so the child has
            // to be ended here.
            Stop();
            throw std::runtime_error("the mail servers did not answer in time:\n" + HelperOutput());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const nlohmann::json ports = nlohmann::json::parse(ReadText(ready));
    FSmtpPort = ports.at("smtp").get<int>();
    FPop3Port = ports.at("pop3").get<int>();
    FSmtpTlsPort = ports.at("smtpTls").get<int>();
    FPop3TlsPort = ports.at("pop3Tls").get<int>();
    FPop3LogPath = ports.at("pop3Log").get<std::string>();
}

TMailServers::~TMailServers() {
    Stop();
}

// Can be called again, since FPid is -1 once the child is reaped. The wait has no limit: the
// helper must end on SIGTERM.
void TMailServers::Stop() {
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
    }
}

// stoi reads the number before the dot, so 2.json sorts before 10.json; as text, 10.json would
// come first. A matching name that does not begin with a number raises.
std::vector<nlohmann::json> TMailServers::Messages() const {
    std::vector<std::pair<int, std::string>> files;
    for (const platform::TDirEntry& entry : platform::ListDirectory(FDir.File("messages"), "*.json"))
        files.emplace_back(std::stoi(entry.Name), entry.Name);
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> messages;
    for (const auto& [number, name] : files)
        messages.push_back(nlohmann::json::parse(ReadText(platform::JoinPath(FDir.File("messages"), name))));
    return messages;
}

void TMailServers::ClearMessages() const {
    for (const platform::TDirEntry& entry : platform::ListDirectory(FDir.File("messages"), "*.json"))
        platform::DeleteFile(platform::JoinPath(FDir.File("messages"), entry.Name));
}

std::string TMailServers::Pop3Log() const {
    return platform::FileExists(FPop3LogPath) ? ReadText(FPop3LogPath) : std::string();
}

std::string TMailServers::HelperOutput() const {
    const std::string path = FDir.File("helper.log");
    return platform::FileExists(path) ? ReadText(path) : std::string("(no output)");
}

TTricklingSmtpServer::TTricklingSmtpServer(std::chrono::milliseconds interval) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and getsockname writes it back into
    // address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 8) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may change errno.
        const std::string error = std::strerror(errno);
        if (FListener >= 0) ::close(FListener);
        throw std::runtime_error("the trickling SMTP server did not start: " + error);
    }
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this, interval] { Serve(interval); });
}

TTricklingSmtpServer::~TTricklingSmtpServer() {
    // Serve looks at FStop once a round, so the join can take about one interval. The socket is
    // closed after it because Serve polls it until then.
    FStop = true;
    FThread.join();
    ::close(FListener);
}

void TTricklingSmtpServer::Serve(std::chrono::milliseconds interval) {
    std::vector<int> clients;
    const std::string line = "220-still greeting\r\n";
    while (!FStop) {
        pollfd listener{FListener, POLLIN, 0};
        // The poll is both the wait for a client and the clock. With 500 ms and no new client a
        // line goes out about twice a second; a new client ends the wait early, and the others
        // then get their line sooner too.
        if (::poll(&listener, 1, static_cast<int>(interval.count())) > 0) {
            const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients.push_back(client);
                ++FConnections;
            }
        }
        // A client that went away is dropped.
        std::erase_if(clients, [&](int client) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test program. A partly sent line also drops the client.
            if (::send(client, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
                return false;
            ::close(client);
            return true;
        });
    }
    for (const int client : clients) ::close(client);
}

}  // namespace strovik::test
