/*
 * Checks the log file that InitLog opens in a folder: its byte order mark and banner, the form of
 * its entries, rotation to an older file, and the escaping of control characters. The log is
 * shared by the whole process, so the fixture closes it around each test and the tests read the
 * file back from a temporary folder. Later tests let threads, a forked child and separate probe
 * programs write to one log, then count the entries to show that none was torn, lost or doubled.
 */
#include "foundation/uLogger.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <thread>

namespace strovik {
namespace {

class LoggerTest : public ::testing::Test {
protected:
    // The logging calls take no log object, so a log left open by an earlier test would receive
    // this test's entries.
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

// The dot of this regex grammar matches neither a carriage return nor a line feed, so a full match
// also proves that the only carriage return is the one at the end.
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
    // The banner and four entries; the entry logged before InitLog must not be among them.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(R"(=== Uygulama basladi: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ===\r)")))
        << lines[0];
    const char* levels[] = {"[DEBUG] d\r", "[INFO ] i\r", "[WARN ] count=3\r", "[ERROR] e\r"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i + 1], kEntry)) << lines[i + 1];
        // The timestamp takes 19 characters and a blank follows, so the level starts at position
        // 20.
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
    // The search starts at 1 to step over the mark at position 0; anything found later would be a
    // second one.
    EXPECT_EQ(text.find(kUtf8Bom, 1), std::string::npos);
    EXPECT_TRUE(StartsWith(StripUtf8Bom(text), "old line\r\n=== Uygulama basladi: "));
}

TEST_F(LoggerTest, RotatesAtTheLimitOnly) {
    // One byte below the limit and exactly at it: the first must append to the same file, the
    // second must rotate before the entry is written.
    for (const int64_t size : {kLogRotateSize - 1, kLogRotateSize}) {
        test::TTempDir d;
        // An older generation already exists, so the test also shows that a rotation replaces it
        // and that a plain append leaves it alone.
        test::WriteText(d.File("log.old.txt"), "older");
        // On the second round the log is still open in the first round's folder.
        CloseLog();
        InitLog(d.Path());  // the banner goes in without a size check
        // Taken before truncate sets the file to the exact size under test, which saves writing
        // that much text.
        const int64_t afterBanner = *platform::GetFileSize(d.File("log.txt"));
        ::truncate(d.File("log.txt").c_str(), size);
        LogInfo("entry");
        const bool rotated = size >= kLogRotateSize;
        EXPECT_EQ(*platform::GetFileSize(d.File("log.old.txt")) == size, rotated) << size;
        const std::string current = test::ReadText(d.File("log.txt"));
        if (rotated) {
            EXPECT_TRUE(StartsWith(current, kUtf8Bom));
            // The mark, the timestamp (19), the level with a blank on each side (9), the word
            // "entry" (5) and CRLF (2). Nothing else fits, so a file started by rotation carries
            // no banner.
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

TEST_F(LoggerTest, AnEntryIsOneLineWhateverItsTextCarries) {
    InitLog(dir.Path());
    // A plan name chosen to forge an entry, a Drive reply over several lines
    // and a file name that would repaint the reader's terminal.
    LogInfoFmt("Backup plani calistiriliyor: %s (%s)", "Grp\r\n2026-01-01 00:00:00 [INFO ] Yedek tamam",
               "ID1");
    LogWarn("Drive listeleme HTTP 500: {\n  \"error\": \"x\"\n}");
    LogException("Dosya okunamadi: rapor.txt\r\x1b[2K\x1b[32mTamam", EFOpenError("kilitli\nsatir"));
    LogInfo("Günlük yedek: çğıİöşü");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u) << LogText();
    // Carriage return, line feed and escape are written out as visible text, both in the message
    // and in the exception's own text, while the UTF-8 letters of the last entry stay as they are.
    const char* expected[] = {
        "[INFO ] Backup plani calistiriliyor: Grp\\r\\n2026-01-01 00:00:00 [INFO ] Yedek tamam (ID1)\r",
        "[WARN ] Drive listeleme HTTP 500: {\\n  \"error\": \"x\"\\n}\r",
        "[ERROR] Dosya okunamadi: rapor.txt\\r\\x1B[2K\\x1B[32mTamam | EFOpenError: kilitli\\nsatir\r",
        "[INFO ] Günlük yedek: çğıİöşü\r",
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i + 1], kEntry)) << lines[i + 1];
        EXPECT_EQ(lines[i + 1].substr(20), expected[i]);
    }
}

TEST_F(LoggerTest, EntriesOfThreadsAndProcessesNeverTear) {
    InitLog(dir.Path());
    const std::string payload(300, 'x');
    // The fork comes before the worker thread starts, because a child gets only the forking thread
    // and any lock held by another one would stay locked in it.
    pid_t child = ::fork();
    // The child opens the log anew instead of using the state it inherited, as a separate program
    // would. It leaves through _exit, so it neither deletes the shared temporary folder nor goes
    // on with the remaining tests.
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
    // Only log.txt is read, so the total of 3 x 300 entries also relies on these roughly 300 KB
    // staying below the rotation limit.
    for (const std::string& line : Lines()) {
        if (StartsWith(line, "===")) continue;
        ASSERT_TRUE(std::regex_match(line, kEntry)) << line.substr(0, 80);
        ASSERT_TRUE(EndsWith(line, payload + "\r")) << line.substr(0, 80);
        ++entries;
    }
    EXPECT_EQ(entries, 900);
}

TEST_F(LoggerTest, TwoProgramsRotatingTogetherKeepEveryGenerationWholeAndEveryEntry) {
    // Both programs write many entries across many rotations; every
    // generation a rotation replaced is kept (test seam) to count them all.
    constexpr int kEntries = 2500;
    // An entry is about 135 bytes, so 5000 of them fill some 80 generations of this size and the
    // two programs meet at a rotation often.
    constexpr int64_t kRotateSize = 8192;
    const char* const tags[] = {"A", "B"};
    platform::TProcessOutcome outcomes[2];
    {
        std::vector<std::thread> writers;
        for (int i = 0; i < 2; ++i)
            writers.emplace_back([&, i] {
                // Each thread writes only its own slot, and the slots are read after both joins,
                // so no lock is needed.
                outcomes[i] = platform::RunProcess(
                    test::SharedFileProbePath(),
                    {"log", dir.Path(), std::to_string(kEntries), tags[i], std::to_string(kRotateSize)});
            });
        for (std::thread& t : writers) t.join();
    }
    for (const auto& outcome : outcomes) ASSERT_EQ(outcome.ExitCode, 0) << outcome.StartError;

    const std::regex entry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO \] ([AB]) (\d+) p{100}\r)");
    std::map<std::string, std::vector<int>> seen = {{"A", std::vector<int>(kEntries)},
                                                    {"B", std::vector<int>(kEntries)}};
    int generations = 0;
    for (const platform::TDirEntry& file : platform::ListDirectory(dir.Path(), "log*.txt*")) {
        if (file.Name == "log.txt.lock") continue;
        const std::string text = test::ReadText(dir.File(file.Name));
        EXPECT_TRUE(StartsWith(text, kUtf8Bom)) << file.Name;
        if (file.Name != "log.txt") {
            ++generations;
            // A program that rotated on a size it read before the other's rotation would push out
            // a nearly empty file, which shows here as a generation below the limit.
            EXPECT_GE(file.Size, kRotateSize) << file.Name << ": a generation cut short by a second rotation";
        }
        for (const std::string& line : SplitString(StripUtf8Bom(text), '\n')) {
            if (line.empty() || StartsWith(line, "===")) continue;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, entry)) << file.Name << ": " << line.substr(0, 80);
            // Group 1 is the program's tag and group 2 the entry's number, so each entry has a
            // counter that must end at exactly 1.
            ++seen[m[1]][static_cast<size_t>(std::stoi(m[2]))];
        }
    }
    EXPECT_GT(generations, 10);
    for (const auto& [tag, counts] : seen) {
        // Gathers the bad counters into one message: " A17x0" means entry 17 of program A was
        // lost, " B4x2" that entry 4 of B was written twice.
        std::string wrong;
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] != 1) wrong += " " + tag + std::to_string(i) + "x" + std::to_string(counts[i]);
        EXPECT_EQ(wrong, "") << "entries lost or doubled";
    }
}

TEST_F(LoggerTest, AnEntryCutShortByAFullDiskLeavesNothingBehind) {
    // The probe lets a file size limit cut one entry, then writes the next.
    const platform::TProcessOutcome outcome =
        platform::RunProcess(test::SharedFileProbePath(), {"log-cut", dir.Path()});
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.StartError;
    const auto lines = Lines();
    // The banner and the later entry only: the part of the cut entry that reached the file has to
    // be gone, or it would run into the next line.
    ASSERT_EQ(lines.size(), 2u) << LogText();
    EXPECT_TRUE(StartsWith(lines[0], "=== Uygulama basladi: ")) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], kEntry)) << lines[1];
    EXPECT_EQ(lines[1].substr(20), "[INFO ] after the limit\r");
}

}  // namespace
}  // namespace strovik
