#include "foundation/uLogger.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

namespace strovik {
namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { CloseLog(); }
    void TearDown() override { CloseLog(); }
    std::string LogText() const { return test::ReadText(dir.File("log.txt")); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines = SplitString(StripUtf8Bom(LogText()), '\n');
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    test::TTempDir dir;
};

const std::regex kEntry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(DEBUG|INFO |WARN |ERROR)\] .*\r)");

TEST_F(LoggerTest, NewLogStartsWithMarkAndBannerAndEntriesHaveTheirForm) {
    LogInfo("before open");  // dropped
    InitLog(dir.Path() + "/");
    LogDebug("d");
    LogInfo("i");
    LogWarnFmt("%s=%d", "count", 3);
    LogError("e");
    const std::string text = LogText();
    ASSERT_TRUE(StartsWith(text, kUtf8Bom));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(=== Uygulama basladi: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ===\r)")))
        << lines[0];
    const char* levels[] = {"[DEBUG] d\r", "[INFO ] i\r", "[WARN ] count=3\r", "[ERROR] e\r"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i + 1], kEntry)) << lines[i + 1];
        EXPECT_EQ(lines[i + 1].substr(20), levels[i]);
    }
    EXPECT_EQ(text.find("before open"), std::string::npos);
    CloseLog();
    LogInfo("after close");
    EXPECT_EQ(LogText().find("after close"), std::string::npos);
}

TEST_F(LoggerTest, ExistingLogGetsTheBannerWithoutASecondMark) {
    test::WriteText(dir.File("log.txt"), std::string(kUtf8Bom) + "old line\r\n");
    InitLog(dir.Path());
    const std::string text = LogText();
    EXPECT_EQ(text.find(kUtf8Bom, 1), std::string::npos);
    EXPECT_TRUE(StartsWith(StripUtf8Bom(text), "old line\r\n=== Uygulama basladi: "));
}

TEST_F(LoggerTest, RotatesAtTheLimitOnly) {
    for (const int64_t size : {kLogRotateSize - 1, kLogRotateSize}) {
        test::TTempDir d;
        test::WriteText(d.File("log.old.txt"), "older");
        CloseLog();
        InitLog(d.Path());  // the banner goes in without a size check
        const int64_t afterBanner = *platform::GetFileSize(d.File("log.txt"));
        ::truncate(d.File("log.txt").c_str(), size);
        LogInfo("entry");
        const bool rotated = size >= kLogRotateSize;
        EXPECT_EQ(*platform::GetFileSize(d.File("log.old.txt")) == size, rotated) << size;
        const std::string current = test::ReadText(d.File("log.txt"));
        if (rotated) {
            EXPECT_TRUE(StartsWith(current, kUtf8Bom));
            EXPECT_EQ(current.size(), kUtf8Bom.size() + 19 + 9 + 5 + 2);
        } else {
            EXPECT_GT(static_cast<int64_t>(current.size()), afterBanner);
            EXPECT_EQ(test::ReadText(d.File("log.old.txt")), "older");
        }
    }
}

TEST_F(LoggerTest, ExceptionsAreLoggedWithTheirTypeName) {
    InitLog(dir.Path());
    LogException("Yukleme hatasi", EFOpenError("kilitli"));
    LogException("Yalniz baglam");
    const auto lines = Lines();
    EXPECT_EQ(lines[1].substr(20), "[ERROR] Yukleme hatasi | EFOpenError: kilitli\r");
    EXPECT_EQ(lines[2].substr(20), "[ERROR] Yalniz baglam\r");
}

TEST_F(LoggerTest, EntriesOfThreadsAndProcessesNeverTear) {
    InitLog(dir.Path());
    const std::string payload(300, 'x');
    pid_t child = ::fork();
    if (child == 0) {
        CloseLog();
        InitLog(dir.Path());
        for (int i = 0; i < 300; ++i) LogInfo("child " + payload);
        ::_exit(0);
    }
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) LogWarn("thread " + payload);
    });
    for (int i = 0; i < 300; ++i) LogError("main " + payload);
    worker.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    int entries = 0;
    for (const std::string& line : Lines()) {
        if (StartsWith(line, "===")) continue;
        ASSERT_TRUE(std::regex_match(line, kEntry)) << line.substr(0, 80);
        ASSERT_TRUE(EndsWith(line, payload + "\r")) << line.substr(0, 80);
        ++entries;
    }
    EXPECT_EQ(entries, 900);
}

}  // namespace
}  // namespace strovik
