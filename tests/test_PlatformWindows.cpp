// The Windows twins of platform/: what differs from Linux at the system's
// interface (UTF-16 names, the command line's quoting rules, DPAPI, locks
// and replacing files another program holds open). Built on Windows only.
#include "platform/AppendFile.h"
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Locale.h"
#include "platform/Process.h"
#include "platform/SecretProtector.h"
#include "support/LocalHttpServer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace strovik {
namespace {

// The child program for these tests, expected beside the test executable. Its first argument picks
// what it does: echo, env, exit, sleep or lock.
std::string ProbeProgram() {
    return platform::JoinPath(platform::GetExecutableDir(), "strovik_windows_probe.exe");
}

// The system's own conversion, apart from the one platform/ uses.
std::wstring Wide(const std::string& text) {
    // The first call only counts UTF-16 units and the second fills the buffer. The length is
    // passed explicitly, so no terminating NUL is counted, and empty text gives 0 and an empty
    // result.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Gives each test a new folder whose own name has Turkish letters, so every path built by File
// goes beyond ASCII even when the file name does not.
class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override { FPath = platform::CreatePrivateTempDir(platform::GetTempDir(), "strovik-çğış-"); }
    // GoogleTest also runs this after a failed ASSERT in the test body, so the folder does not
    // outlive the test.
    void TearDown() override { platform::RemoveDirectoryTree(FPath); }
    std::string File(const std::string& name) const { return platform::JoinPath(FPath, name); }
    std::string FPath;
};

TEST(PlatformWindows, ArgumentsReachTheChildAsTheyWereGiven) {
    // Windows hands a child one command line, so each argument must survive being quoted and split
    // again. An empty one vanishes unless quoted. "C:\\Program Files\\Strovik\\" needs quotes for
    // its space, and its last backslash must then be doubled or it would escape the closing quote.
    const std::vector<std::string> cases = {
        "plain",
        "two words",
        "",
        "say \"hi\"",
        "\"",
        "trailing\\",
        "C:\\Program Files\\Strovik\\",
        "back\\\\slashes\\\\\" before a quote",
        "\\\\server\\share\\dosya.bak",
        "tab\there",
        "Türkçe ığüşöç İĞÜŞÖÇ",
        "%PATH% & | < > ^",
    };
    const platform::TProcessOutput out = platform::RunProcessCapture(ProbeProgram(), [&] {
        std::vector<std::string> arguments = {"echo"};
        arguments.insert(arguments.end(), cases.begin(), cases.end());
        return arguments;
    }());
    ASSERT_TRUE(out.Started) << out.StartError;
    EXPECT_EQ(out.ExitCode, 0);
    std::string expected;
    // Hex keeps the comparison free of code pages, and the comma after each argument keeps empty
    // ones visible: "plain" becomes "706c61696e," and "" a lone comma.
    for (const std::string& argument : cases) expected += platform::HexLower(argument) + ",";
    EXPECT_EQ(out.StdOut, expected);
}

TEST(PlatformWindows, ChildrenGetExitCodesEnvironmentAndLimits) {
    EXPECT_EQ(platform::RunProcess(ProbeProgram(), {"exit", "7"}).ExitCode, 7);

    // The value has letters outside ASCII, so it must come through the child's environment and
    // back over its output unchanged.
    const platform::TProcessOutput env =
        platform::RunProcessCapture(ProbeProgram(), {"env", "STROVIK_PROBE"}, {{"STROVIK_PROBE", "değer ı"}});
    EXPECT_EQ(env.StdOut, "değer ı");

    // A program that cannot be found is reported in the outcome, with a text, and does not throw.
    const platform::TProcessOutcome missing = platform::RunProcess("strovik-no-such-program", {});
    EXPECT_FALSE(missing.Started);
    EXPECT_FALSE(missing.StartError.empty());

    // Read before the launch, so the bound below covers starting, waiting for and ending the
    // child. The steady clock is not moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const platform::TProcessOutcome slow =
        platform::RunProcessWithLimit(ProbeProgram(), {"sleep", "20000"}, platform::SystemClock(), 300, 300);
    EXPECT_TRUE(slow.Started);
    EXPECT_TRUE(slow.TimedOut);
    // Far more than the limit, to leave room for a slow machine, yet it still fails if the call
    // waits for the child to finish sleeping.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(PlatformWindows, ProgramNamesAndFoldersFollowTheSystem) {
    EXPECT_EQ(platform::ProgramFileName("StrovikTasks"), "StrovikTasks.exe");
    EXPECT_TRUE(
        platform::FileExists(platform::JoinPath(platform::GetExecutableDir(), "strovik_windows_tests.exe")));
    EXPECT_TRUE(platform::DirectoryExists(platform::GetTempDir()));
    EXPECT_TRUE(platform::DirectoryExists(platform::GetProgramDataDir()));
    EXPECT_FALSE(platform::GetAppDataDir().empty());
    // Set through the wide system call, which does not update the C runtime's own copy of the
    // environment; GetEnv has to ask the system and convert to UTF-8. The variable is removed
    // afterwards so that later children do not inherit it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"STROVIK_WIDE", L"Işık ğ"));
    EXPECT_EQ(platform::GetEnv("STROVIK_WIDE"), "Işık ğ");
    ::SetEnvironmentVariableW(L"STROVIK_WIDE", nullptr);
}

TEST(PlatformWindows, DigestsAndRandomBytesComeFromTheSystem) {
    EXPECT_EQ(platform::HexLower(platform::Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    platform::TMd5 md5;
    md5.Update("a", 1);
    // From here the two go separate ways: the original ends as the digest of "abc" and the copy as
    // that of "ab".
    platform::TDigest copy = md5;  // goes on from "a"
    md5.Update("bc", 2);
    copy.Update("b", 1);
    EXPECT_EQ(md5.FinalHex(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(copy.FinalHex(), "187ef4436122d1cc2f40dc2b92f0eba0");
    // Two draws of 32 bytes agree by chance once in 2^256, so equal results mean the source
    // repeats itself.
    const std::string a = platform::RandomBytes(32), b = platform::RandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(PlatformWindows, SecretsGoThroughMachineScopeDataProtection) {
    const platform::TSecretProtector machine = platform::TSecretProtector::FromMachine();
    const std::string secret = "parola: Şifre-ığü 123";
    std::string blob, error, plain;
    ASSERT_TRUE(machine.Protect(secret, "KoviraCloudBackupPlanSecret", blob, error)) << error;
    // Searches for a readable piece of the secret, which catches a blob that merely wraps the
    // plain text.
    EXPECT_EQ(blob.find("Şifre"), std::string::npos);
    ASSERT_TRUE(machine.Unprotect(blob, "KoviraCloudBackupPlanSecret", plain));
    EXPECT_EQ(plain, secret);

    std::string damaged = blob;
    // Flipping a bit is sure to change the byte, whereas writing a fixed value could happen to
    // leave it as it was.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x01);
    EXPECT_FALSE(machine.Unprotect(damaged, "KoviraCloudBackupPlanSecret", plain));
    EXPECT_FALSE(machine.Unprotect(blob.substr(0, blob.size() - 1), "KoviraCloudBackupPlanSecret", plain));
    // An empty blob is a failure, not an empty secret.
    EXPECT_FALSE(machine.Unprotect("", "KoviraCloudBackupPlanSecret", plain));

    // A stand-in for another machine cannot read this one's blobs, nor the other way round.
    const platform::TSecretProtector other = platform::TSecretProtector::FromIdentity("another machine");
    EXPECT_FALSE(other.Unprotect(blob, "KoviraCloudBackupPlanSecret", plain));
    std::string otherBlob;
    // Must succeed first: without a valid blob from the other identity, the refusal below would
    // prove nothing.
    ASSERT_TRUE(other.Protect(secret, "KoviraCloudBackupPlanSecret", otherBlob, error)) << error;
    EXPECT_FALSE(machine.Unprotect(otherBlob, "KoviraCloudBackupPlanSecret", plain));
}

TEST(PlatformWindows, TheUserLocalesDateAndTimeRoundTrip) {
    const TDateTime value = platform::EncodeDateTime({2026, 12, 15, 14, 5, 9, 0});
    const std::string text = platform::FormatLocaleDateTime(value);
    TDateTime parsed = 0;
    ASSERT_TRUE(platform::TryParseLocaleDateTime(text, parsed)) << text;
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", parsed), "2026-12-15 14:05:09") << text;
    // Cuts at the first space, which relies on the date part having none, as in "15.12.2026
    // 14:05:09".
    const std::string dateOnly = text.substr(0, text.find(' '));
    ASSERT_TRUE(platform::TryParseLocaleDateTime(dateOnly, parsed)) << dateOnly;
    // A date without a time parses as midnight, and the earlier 14:05:09 must not linger in the
    // output variable.
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", parsed), "2026-12-15 00:00:00");
    EXPECT_FALSE(platform::TryParseLocaleDateTime("not a date", parsed));
    // The whole text has to be used up; a valid date followed by anything else is refused.
    EXPECT_FALSE(platform::TryParseLocaleDateTime(text + " x", parsed));
}

TEST_F(WindowsFolder, TurkishNamesAreWrittenReadListedAndReplaced) {
    const std::string name = "Çalışma ğünlüğü İ.txt";
    const std::string path = File(name);
    platform::WriteFileAtomic(path, "ilk");
    EXPECT_EQ(platform::ReadFileToString(path), "ilk");
    // The name on disk is the UTF-16 form of the UTF-8 one, not its bytes in a code page.
    EXPECT_NE(::GetFileAttributesW((Wide(FPath) + L"\\Çalışma ğünlüğü İ.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    platform::ForceDirectories(File("Öğe klasörü"));
    const std::vector<platform::TDirEntry> entries =
        platform::ListDirectory(FPath, "*", platform::TListKind::All);
    ASSERT_EQ(entries.size(), 2u);
    // Checked by position, so the order of the listing is pinned too: the "Ç" name before the "Ö"
    // one.
    EXPECT_EQ(entries[0].Name, name);
    EXPECT_EQ(entries[0].Size, 3);
    EXPECT_EQ(entries[1].Name, "Öğe klasörü");
    EXPECT_TRUE(entries[1].IsDirectory);
    // The pattern matches ".txt" in any case, as Windows names do.
    EXPECT_EQ(platform::ListDirectory(FPath, "*.TXT").size(), 1u);

    // A reader that holds the file open keeps a replace from going through
    // until it lets go; the replace waits for it instead of failing.
    auto reader = std::make_unique<platform::TInputFile>(path);
    // Closes the file from a second thread, since this one is about to wait inside the replace.
    // The test leaves the reader alone until the join.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    // Catching an exception here matters beyond the check: one that skipped the join would destroy
    // a running thread object, which ends the whole program.
    EXPECT_NO_THROW(platform::WriteFileAtomic(path, "ikinci sürüm"));
    closer.join();
    EXPECT_EQ(platform::ReadFileToString(path), "ikinci sürüm");
    EXPECT_EQ(platform::ListDirectory(FPath).size(), 1u);  // no temporary file left behind
}

// Line ends, a NUL and the old end-of-file mark: what a text-mode file would change.
std::string BinaryContent() {
    // The length is given because the literal contains a NUL: built from the pointer alone, the
    // string would stop after 4 of its 8 bytes. The whole content is 100,008 bytes.
    return std::string(100'000, 'x') + std::string("\n\r\n\x1a\0son", 8);
}

TEST_F(WindowsFolder, HttpAnswersReachMemoryAndFilesWithTurkishNames) {
    test::TLocalServer server;
    // The answer adds a prefix to the body, so a match proves that the text survived both
    // directions. Both handlers are registered before Start, so no request can arrive ahead of
    // them.
    server.Server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("alındı: " + req.body, "text/plain");
    });
    server.Server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(BinaryContent(), "application/octet-stream");
    });
    server.Start();

    platform::THttpClient client;
    platform::THttpRequest put;
    put.Method = "PUT";
    put.Url = server.Url("/echo");
    put.Body = "gövde ğ";
    const platform::THttpResponse echoed = client.Execute(put);
    EXPECT_EQ(echoed.Status, 200);
    EXPECT_EQ(echoed.Body, "alındı: gövde ğ");

    // No method is set, and the server has "/file" for GET only, so the 200 also shows that GET is
    // the default.
    platform::THttpRequest get;
    get.Url = server.Url("/file");
    // Sends the body to this file, where a text-mode write would alter the line ends.
    get.ResponseFile = File("indirilen ğ.bin");
    EXPECT_EQ(client.Execute(get).Status, 200);
    EXPECT_EQ(platform::ReadFileToString(get.ResponseFile), BinaryContent());
}

TEST_F(WindowsFolder, ALockHeldHereIsHeldForAnotherProcess) {
    const std::string lockPath = File("kilit ğ.lock");
    {
        platform::TFileLock lock(lockPath);
        ASSERT_TRUE(lock.Held());
        // The probe exits with 3 when the lock is taken and with 0 once it is free, as the run
        // after this block shows.
        EXPECT_EQ(platform::RunProcess(ProbeProgram(), {"lock", lockPath}).ExitCode, 3);
        // A second lock in the same process is refused as well. It must fail at once, because
        // waiting would mean waiting for a lock that this very thread holds.
        EXPECT_FALSE(platform::TFileLock(lockPath, platform::TLockWait::FailAtOnce).Held());
    }
    EXPECT_EQ(platform::RunProcess(ProbeProgram(), {"lock", lockPath}).ExitCode, 0);
}

TEST_F(WindowsFolder, AppendsKeepTheHeaderAndEveryPiece) {
    const std::string log = File("günlük.log");
    platform::AppendWhole(log, "bir\n", "# başlık\n", 0660);
    // Passes the header again, but it may appear only once, at the top, because the file already
    // exists. The expected text also shows that LF is not turned into CRLF.
    platform::AppendWhole(log, "iki\n", "# başlık\n", 0660);
    EXPECT_EQ(platform::ReadFileToString(log), "# başlık\nbir\niki\n");
}

}  // namespace
}  // namespace strovik
