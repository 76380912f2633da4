#pragma once

// Real SMTP and POP3 servers on loopback for the report mail tests
// (tests/support/mail_servers.py: aiosmtpd and dovecot), with one mailbox
// account, up for the life of the object.

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace strovik::test {

class TMailServers {
public:
    // Raises std::runtime_error with the helper's output when the servers do
    // not come up (a missing package says so there).
    // With a certificate and its key (PEM files), SMTP offers STARTTLS and
    // POP3 STLS, and SmtpTlsPort and Pop3TlsPort take TLS from the start.
    TMailServers(const std::string& user, const std::string& password, const std::string& certificate = "",
                 const std::string& key = "");
    ~TMailServers();
    TMailServers(const TMailServers&) = delete;
    TMailServers& operator=(const TMailServers&) = delete;

    int SmtpPort() const { return FSmtpPort; }
    int Pop3Port() const { return FPop3Port; }
    int SmtpTlsPort() const { return FSmtpTlsPort; }
    int Pop3TlsPort() const { return FPop3TlsPort; }
    // Messages the SMTP server accepted since the last ClearMessages, oldest
    // first, as mail_servers.py records them.
    std::vector<nlohmann::json> Messages() const;
    void ClearMessages() const;
    std::string Pop3Log() const;

private:
    void Stop();
    std::string HelperOutput() const;

    TTempDir FDir;
    pid_t FPid = -1;
    int FSmtpPort = 0;
    int FPop3Port = 0;
    int FSmtpTlsPort = 0;
    int FPop3TlsPort = 0;
    std::string FPop3LogPath;
};

// The mail servers one test suite shares, started in its SetUpTestSuite.
// Servers that did not come up fail each test of the suite with the reason.
class TSuiteMailServers {
public:
    void Start(const std::string& user, const std::string& password) {
        try {
            FServers = std::make_unique<TMailServers>(user, password);
        } catch (const std::exception& error) {
            FError = error.what();
        }
    }
    void Stop() { FServers.reset(); }
    ::testing::AssertionResult Started() const {
        if (FServers) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the mail servers for these tests did not start:\n" << FError;
    }
    TMailServers* operator->() const { return FServers.get(); }

private:
    std::unique_ptr<TMailServers> FServers;
    std::string FError;
};

// An SMTP server on loopback that never finishes its greeting: every
// connection gets one more "220-" continuation line every interval, so a
// client that waits for the greeting's last line never times out and never
// gets it. Up for the life of the object.
class TTricklingSmtpServer {
public:
    explicit TTricklingSmtpServer(std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~TTricklingSmtpServer();
    TTricklingSmtpServer(const TTricklingSmtpServer&) = delete;
    TTricklingSmtpServer& operator=(const TTricklingSmtpServer&) = delete;

    int Port() const { return FPort; }
    // Connections accepted so far.
    int Connections() const { return FConnections; }

private:
    void Serve(std::chrono::milliseconds interval);

    int FListener = -1;
    int FPort = 0;
    std::atomic<int> FConnections{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace strovik::test
