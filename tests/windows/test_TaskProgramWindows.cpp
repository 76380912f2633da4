// The task program StrovikTasks.exe on Windows, started as the engine starts
// it: Turkish paths through the request files and the command line, the
// database task through odbc32 to a loopback listener, the report mail to a
// loopback SMTP stand-in, and the exit codes and texts of a bad command line.
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "support/TaskProgramRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace strovik {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets its own folder, made before it and removed after it. Tests that hand over a whole
// request go through Run, which also makes the checks common to such runs. A test of the bare
// command line calls test::RunTasksProgram itself.
class TaskProgramWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The prefix holds non-ASCII letters, so even a file with a plain name such as a.json
        // reaches the program under a Turkish path.
        FFolder = platform::CreatePrivateTempDir(platform::GetTempDir(), "strovik-görev-çğış-");
    }
    void TearDown() override { platform::RemoveDirectoryTree(FFolder); }
    std::string File(const std::string& name) const { return platform::JoinPath(FFolder, name); }

    // The engine's way: request files, then the task with their paths. The
    // config file holds a password in clear, and must be gone afterwards.
    test::TTaskRun Run(const std::vector<std::string>& taskAndMode, const nlohmann::json& config,
                       const nlohmann::json& payload) {
        // The three names are fixed within the folder, so a second Run in the same test writes its
        // requests to the same paths.
        const std::string configPath = File("config_ayar.json");
        const std::string payloadPath = File("payload_istek.json");
        const std::string resultPath = File("result_sonuç.json");
        test::WriteTaskRequest(configPath, config);
        test::WriteTaskRequest(payloadPath, payload);
        std::vector<std::string> arguments = taskAndMode;
        arguments.insert(arguments.end(),
                         {"-ConfigPath", configPath, "-PayloadPath", payloadPath, "-ResultPath", resultPath});
        test::TTaskRun run = test::RunTasksProgram(arguments, resultPath);
        // EXPECT and not ASSERT: gtest's fatal form returns without a value, which a function
        // returning TTaskRun can't do. Callers must therefore check Result themselves before
        // reading it.
        EXPECT_FALSE(platform::FileExists(configPath)) << "the config file outlived the run";
        // The payload must stay, which shows that only the config file is taken away.
        EXPECT_TRUE(platform::FileExists(payloadPath));
        EXPECT_TRUE(run.Result.has_value()) << run.StdErr;
        if (run.Result) {
            // The exit code must agree with the result file: success true goes with 0, anything
            // else with 1. As run is not const here, a missing "success" reads as null and so
            // expects 1.
            EXPECT_EQ(run.ExitCode, (*run.Result)["success"] == true ? 0 : 1) << run.Result->dump();
        }
        return run;
    }

    std::string FFolder;
};

// A listener on a free loopback port: each connection goes to the handler,
// one after the other, on the listener's own thread.
class TLoopbackListener {
public:
    // When the constructor returns, the socket is already listening, so a client may connect at
    // once: the connection waits in the backlog until Serve accepts it.
    explicit TLoopbackListener(std::function<void(SOCKET)> handler) : FHandler(std::move(handler)) {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
        FSocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The braces zero the port too, and binding to port 0 lets the system choose a free one.
        // getsockname then writes the chosen port back into address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (FSocket == INVALID_SOCKET ||
            ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(FSocket, 8) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("loopback listener failed: " + std::to_string(::WSAGetLastError()));
        FPort = ntohs(address.sin_port);
        // Started last, because Serve uses FSocket and FHandler from its first connection on.
        FThread = std::thread([this] { Serve(); });
    }
    ~TLoopbackListener() {
        // The order matters: flag, join, then close. Serve sees the flag after at most one 100 ms
        // wait, or once a running handler returns; closing the socket first would pull it away
        // from under select.
        FStop = true;
        FThread.join();
        ::closesocket(FSocket);
        ::WSACleanup();
    }
    // The thread holds this object's address and the destructor closes the socket, so a copy could
    // share neither.
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;
    int Port() const { return FPort; }

private:
    void Serve() {
        while (!FStop) {
            // select overwrites the set with the sockets that are ready, so it is filled anew each
            // round.
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(FSocket, &ready);
            // Seconds and microseconds: 100 * 1000 is 100 ms, the longest an idle listener takes
            // to look at FStop again.
            timeval wait{0, 100 * 1000};
            // Winsock ignores the first argument. A timeout (0) and an error (-1) both lead back
            // to the check of FStop.
            if (::select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
            const SOCKET connection = ::accept(FSocket, nullptr, nullptr);
            if (connection == INVALID_SOCKET) continue;
            // Winsock takes this timeout as a DWORD in milliseconds. After 10 seconds of silence
            // recv fails, so a handler can't wait forever on a quiet client and hold up the join
            // in the destructor.
            const DWORD timeout = 10000;
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                         sizeof(timeout));
            // The handler only borrows the connection: it may return at any point, and the socket
            // is closed here.
            FHandler(connection);
            ::closesocket(connection);
        }
    }

    std::function<void(SOCKET)> FHandler;
    SOCKET FSocket = INVALID_SOCKET;
    int FPort = 0;
    // Set by the test's thread and read by the listener's, hence atomic.
    std::atomic<bool> FStop = false;
    std::thread FThread;
};

// One line without its CR LF; false when the peer closed or went quiet.
bool ReadLine(SOCKET connection, std::string& line) {
    line.clear();
    char c = 0;
    // One byte at a time, so nothing after the line end is taken from the socket and the next call
    // starts at the next line. recv gives 0 on a close and -1 on a timeout; both end the loop.
    while (::recv(connection, &c, 1, 0) == 1) {
        // A bare LF ends a line as well, and at most one CR is dropped: "QUIT\r\n" gives "QUIT".
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += c;
    }
    return false;
}

void Send(SOCKET connection, const std::string& text) {
    ::send(connection, text.data(), static_cast<int>(text.size()), 0);
}

TEST_F(TaskProgramWindows, CopyLockedFileCopiesBetweenTurkishPaths) {
    const std::string source = File("kaynak veri ığüşöç İĞÜŞÖÇ.mdf");
    // The test doesn't create this folder, so the copy succeeds only if the folder is made on the
    // way.
    const std::string destination = platform::JoinPath(File("hedef klasör ş"), "kopya ğ.mdf");
    // The explicit length carries the text past its embedded NUL: 4 + 2 + 1 + 5 = 12 bytes, and
    // the literal's closing NUL as the 13th. Text mode or C string handling would change these
    // bytes, and with 70013 in all the content is larger than 64 KiB.
    const std::string content = std::string("veri\r\n\0ikili", 13) + std::string(70000, 'x');
    platform::WriteFilePlain(source, content);

    const test::TTaskRun run = Run({"CopyLockedFile", "-Mode", "copy"}, {{"parola", "gizli ş"}},
                                   {{"sourcePath", source}, {"destinationPath", destination}});
    ASSERT_TRUE(run.Result.has_value());
    EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
    EXPECT_EQ((*run.Result)["backupFilePath"], destination);
    EXPECT_EQ((*run.Result)["message"], "Okunabilir kopya olusturuldu: " + destination);
    EXPECT_EQ(platform::ReadFileToString(destination), content);

    // A source that is not there: the result says which, under its Turkish name.
    const std::string missing = File("olmayan ı.mdf");
    const test::TTaskRun failed = Run({"CopyLockedFile", "-Mode", "copy"}, nlohmann::json::object(),
                                      {{"sourcePath", missing}, {"destinationPath", destination}});
    ASSERT_TRUE(failed.Result.has_value());
    EXPECT_EQ((*failed.Result)["success"], false);
    EXPECT_EQ((*failed.Result)["message"], "Kaynak dosya bulunamadi: " + missing);
}

TEST_F(TaskProgramWindows, DatabaseTestReachesTheServerThroughOdbc) {
    // Records the first byte of each packet and hangs up: the driver gets no
    // answer to its PRELOGIN, so the login fails with the driver's text.
    std::mutex mutex;
    std::vector<int> packetTypes;
    // Declared after the mutex and the vector its handler refers to, so it is destroyed first and
    // its thread has ended before they go.
    TLoopbackListener listener([&](SOCKET connection) {
        unsigned char type = 0;
        if (::recv(connection, reinterpret_cast<char*>(&type), 1, 0) != 1) return;
        std::lock_guard lock(mutex);
        packetTypes.push_back(type);
    });

    const test::TTaskRun run = Run({"BackupDatabase", "-Mode", "test"},
                                   {{"server", "127.0.0.1," + std::to_string(listener.Port())},
                                    {"userName", "sa"},
                                    {"password", "gizli-ş"}},
                                   nlohmann::json::object());
    ASSERT_TRUE(run.Result.has_value());
    EXPECT_EQ((*run.Result)["success"], false);
    const std::string message = (*run.Result)["message"];
    EXPECT_THAT(message, StartsWith("SQL Server baglantisi kurulamadi: "));
    // FreeTDS's own words, which only the driver behind odbc32 can have said.
    EXPECT_THAT(message, HasSubstr("Adaptive Server connection failed"));
    // Only the ASCII part of the password is looked for, so a leak is found even if the ş was
    // garbled on the way.
    EXPECT_THAT(message, Not(HasSubstr("gizli")));
    // The listener still runs and could take another connection, so the vector is read under the
    // lock.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(packetTypes.empty()) << "no connection reached the listener";
    EXPECT_EQ(packetTypes.front(), 0x12) << "the first packet is no PRELOGIN";
}

TEST_F(TaskProgramWindows, ReportMailReachesAnSmtpServerAsItsEncryptionRuleSays) {
    // Greets, offers no STARTTLS, takes one message.
    std::mutex mutex;
    std::vector<std::string> commands;
    std::string data;
    TLoopbackListener listener([&](SOCKET connection) {
        Send(connection, "220 yerel ESMTP\r\n");
        std::string line;
        while (ReadLine(connection, line)) {
            // Taken after the line has arrived and released at the end of each round, so waiting
            // for the next command doesn't block the test's thread.
            std::lock_guard lock(mutex);
            commands.push_back(line);
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO") {
                // In SMTP "250-" announces more lines and "250 " marks the last.
                Send(connection, "250-yerel\r\n250 8BITMIME\r\n");
            } else if (verb == "DATA") {
                // The lines are kept with a bare LF, as ReadLine strips the CR; the lone "." that
                // ends the message is not kept.
                Send(connection, "354 devam\r\n");
                while (ReadLine(connection, line) && line != ".") data += line + "\n";
                Send(connection, "250 kabul\r\n");
            } else if (verb == "QUIT") {
                Send(connection, "221 hosca kal\r\n");
                return;
            } else {
                Send(connection, "250 tamam\r\n");
            }
        }
    });

    const std::string subject = "Yedek raporu: Muhasebe ığüş";
    // Without useSSL the mail goes in the clear when the server offers no
    // encryption; with it, nothing is sent then.
    for (const bool useSsl : {false, true}) {
        SCOPED_TRACE(useSsl ? "useSSL" : "without useSSL");
        {
            // One listener serves both rounds, so the first round's records are cleared. The block
            // frees the lock before Run: were it still held, the handler would stall on its first
            // command and the program would wait for an answer.
            std::lock_guard lock(mutex);
            commands.clear();
            data.clear();
        }
        // The report mail is a task of one job: no -Mode.
        const test::TTaskRun run = Run({"SendBackupReport"},
                                       {{"host", "127.0.0.1"},
                                        {"port", listener.Port()},
                                        {"useSSL", useSsl},
                                        {"fromAddress", "yedek@ornek.com.tr"},
                                        {"fromName", "Yedekleme"},
                                        {"toAddresses", "bt@ornek.com.tr"},
                                        {"userName", ""},
                                        {"password", ""}},
                                       {{"subject", subject}, {"body", "Plan bitti.\nHata yok."}});
        ASSERT_TRUE(run.Result.has_value());
        std::lock_guard lock(mutex);
        if (useSsl) {
            EXPECT_EQ(*run.Result, nlohmann::json({{"success", false},
                                                   {"message",
                                                    "SMTP sunucusu STARTTLS sunmuyor; sifresiz baglanti "
                                                    "kullanilmadi."}}));
            // Other commands such as EHLO may have come, but no sender was named and no message
            // text was sent.
            EXPECT_THAT(commands, Not(::testing::Contains(StartsWith("MAIL"))));
            EXPECT_EQ(data, "");
            continue;
        }
        EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
        EXPECT_THAT(commands, ::testing::Contains("MAIL FROM:<yedek@ornek.com.tr>"));
        EXPECT_THAT(commands, ::testing::Contains("RCPT TO:<bt@ornek.com.tr>"));
        // The subject is 31 bytes in UTF-8, which makes 44 base64 characters, short enough for a
        // single encoded word.
        EXPECT_THAT(data, HasSubstr("Subject: =?utf-8?b?" + platform::Base64Encode(subject) + "?=\n"));
        // The payload's bare LF must become CR LF, with one more at the end: 24 bytes, so 32
        // base64 characters, which fit on one line of their own.
        EXPECT_THAT(data, HasSubstr("\n" + platform::Base64Encode("Plan bitti.\r\nHata yok.\r\n") + "\n"));
    }
}

TEST_F(TaskProgramWindows, BadCommandLinesEndWithTheUsageCodeAndPlainLineEnds) {
    // No case may leave a file here, not even the unknown task that is given this path.
    const std::string result = File("sonuç.json");
    const struct {
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string StdOut;  // how it begins; empty: nothing at all
        std::string StdErr;
    } cases[] = {
        {{}, 2, "", "Gorev adi eksik."},
        {{"CopyLockedFile", "-Mode", "copy", "-ConfigPath", File("a.json")},
         2,
         "",
         "Eksik arguman: -ResultPath"},
        {{"CopyLockedFile", "-Mode", "copy", "-ResultPath"}, 2, "", "-ResultPath icin deger eksik."},
        {{"Yedekle", "-ResultPath", result}, 2, "", "Bilinmeyen gorev: Yedekle"},
        {{"--help"}, 0, "Kullanim: StrovikTasks GOREV", ""},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the case without arguments gets a name of its
        // own.
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.back());
        const test::TTaskRun run = test::RunTasksProgram(c.Arguments, result);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        EXPECT_FALSE(run.Result.has_value());
        for (const auto& [text, expected] :
             {std::pair{run.StdOut, c.StdOut}, std::pair{run.StdErr, c.StdErr}}) {
            // StartsWith would accept any text for an empty prefix, so silence needs an exact
            // comparison.
            if (expected.empty()) {
                EXPECT_EQ(text, "");
                continue;
            }
            EXPECT_THAT(text, StartsWith(expected));
            // The usage follows an error text too, not just --help.
            EXPECT_THAT(text, HasSubstr("Kullanim: StrovikTasks GOREV -Mode MOD"));
            // Windows text mode would end each line with CR LF.
            EXPECT_THAT(text, EndsWith("\n"));
            EXPECT_THAT(text, Not(HasSubstr("\r")));
        }
    }
}

}  // namespace
}  // namespace strovik
