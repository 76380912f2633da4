#include "platform/Process.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/FakeClock.h"
#include "support/ProcessWatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

namespace strovik {
namespace {

using platform::RunProcess;

// A child that writes what it received (arguments, standard input, two
// environment variables) as JSON to the file named by its first argument.
constexpr const char* kReportProgram = R"(
import json, os, sys
json.dump({"args": sys.argv[2:], "stdin": os.readlink("/proc/self/fd/0"),
           "one": os.environ.get("STROVIK_PROCESS_ONE"), "two": os.environ.get("STROVIK_PROCESS_TWO")},
          open(sys.argv[1], "w"))
)";

// Gives this process a pipe as standard input for the life of the object, so
// that a child which inherited it would show it.
class TPipeAsStandardInput {
public:
    TPipeAsStandardInput() {
        FSaved = ::dup(STDIN_FILENO);
        if (::pipe(FPipe) == 0) ::dup2(FPipe[0], STDIN_FILENO);
    }
    ~TPipeAsStandardInput() {
        ::dup2(FSaved, STDIN_FILENO);
        ::close(FSaved);
        ::close(FPipe[0]);
        ::close(FPipe[1]);
    }

private:
    int FSaved = -1;
    int FPipe[2] = {-1, -1};
};

TEST(Process, PassesArgumentsEnvironmentAndNullInputUnaltered) {
    test::TTempDir dir;
    TPipeAsStandardInput pipeInput;
    const std::string report = dir.File("report.json");
    test::TScopedEnv one("STROVIK_PROCESS_ONE", "from caller");
    test::TScopedEnv two("STROVIK_PROCESS_TWO", "replaced");
    const std::vector<std::string> tricky = {"a \"quoted\" word", "",        "$HOME", "*",
                                             "back\\slash",       "-hpx y'z"};
    std::vector<std::string> arguments = {"-c", kReportProgram, report};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());

    const auto outcome = RunProcess("/usr/bin/python3", arguments, {{"STROVIK_PROCESS_TWO", "extra"}});

    ASSERT_TRUE(outcome.Started) << outcome.StartError;
    EXPECT_EQ(outcome.ExitCode, 0);
    const auto seen = nlohmann::json::parse(test::ReadText(report));
    EXPECT_EQ(seen["args"].get<std::vector<std::string>>(), tricky);
    EXPECT_EQ(seen["stdin"], "/dev/null");
    EXPECT_EQ(seen["one"], "from caller");
    EXPECT_EQ(seen["two"], "extra");
}

// A child that writes, as JSON, the target of every descriptor it holds open
// after start-up. The listing's own descriptor is closed again before the
// targets are read, so it shows as null.
constexpr const char* kDescriptorProgram = R"(
import json, os, sys
def target(fd):
    try:
        return os.readlink("/proc/self/fd/" + fd)
    except OSError:
        return None
open_fds = {fd: target(fd) for fd in os.listdir("/proc/self/fd")}
json.dump(open_fds, open(sys.argv[1], "w"))
)";

TEST(Process, ChildGetsOnlyStandardInputOutputAndError) {
    test::TTempDir dir;
    const std::string report = dir.File("fds.json");
    // Descriptors without close-on-exec, as libraries or earlier code may leave them.
    const int file = ::open(dir.File("held.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    const int networkSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 3);
    ASSERT_GE(networkSocket, 3);

    const auto outcome = RunProcess("/usr/bin/python3", {"-c", kDescriptorProgram, report});
    ::close(file);
    ::close(networkSocket);

    ASSERT_TRUE(outcome.Started) << outcome.StartError;
    ASSERT_EQ(outcome.ExitCode, 0);
    const nlohmann::json listing = nlohmann::json::parse(test::ReadText(report));
    std::vector<std::string> held;
    for (const auto& [fd, target] : listing.items())
        if (!target.is_null()) held.push_back(fd);
    EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"})) << listing.dump();
}

TEST(Process, ReportsExitCodesAndMinusOneForASignal) {
    const struct {
        const char* Script;
        int ExitCode;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}};
    for (const auto& c : cases) {
        const auto outcome = RunProcess("sh", {"-c", c.Script});
        ASSERT_TRUE(outcome.Started) << c.Script << ": " << outcome.StartError;
        EXPECT_EQ(outcome.ExitCode, c.ExitCode) << c.Script;
    }
}

TEST(Process, AProgramThatCannotStartIsAStartFailureWithTheSystemText) {
    test::TTempDir dir;
    const std::string notExecutable = dir.File("plain.txt");
    test::WriteText(notExecutable, "#!/bin/sh\nexit 0\n");
    test::TScopedEnv path("PATH", dir.Path().c_str());

    const struct {
        std::string Program;
        int Error;
    } cases[] = {
        {"strovik-no-such-program", ENOENT},  // searched on PATH
        {"sh", ENOENT},                       // PATH no longer holds it
        {dir.File("missing"), ENOENT},        // a path is taken as it is
        {notExecutable, EACCES},
    };
    for (const auto& c : cases) {
        const auto outcome = RunProcess(c.Program, {});
        EXPECT_FALSE(outcome.Started) << c.Program;
        EXPECT_EQ(outcome.ExitCode, -1) << c.Program;
        EXPECT_EQ(outcome.StartError, platform::SystemErrorText(c.Error)) << c.Program;
    }
}

TEST(Process, FindsProgramsOnPathInOrder) {
    test::TTempDir first;
    test::TTempDir second;
    for (const auto* dir : {&first, &second}) {
        test::WriteText(dir->File("tool"), "#!/bin/sh\n");
        ::chmod(dir->File("tool").c_str(), 0755);
    }
    test::WriteText(first.File("plain"), "");  // not executable: skipped
    const std::string path = first.Path() + ":" + second.Path();
    test::TScopedEnv env("PATH", path.c_str());

    EXPECT_EQ(platform::FindProgramOnPath("tool"), first.File("tool"));
    EXPECT_EQ(platform::FindProgramOnPath("plain"), "");
    EXPECT_EQ(platform::FindProgramOnPath("a/tool"), "");
}

TEST(Process, CaptureKeepsOutputAndErrorApartWithoutStalling) {
    // More than a pipe holds on each stream, written alternately, so a
    // reader that drained one stream before the other would hang.
    const std::string program = R"(
import sys
for i in range(2000):
    sys.stdout.write("out%04d " % i * 20 + "\n")
    sys.stderr.write("err%04d " % i * 20 + "\n")
sys.exit(3)
)";
    const platform::TProcessOutput result = platform::RunProcessCapture("/usr/bin/python3", {"-c", program});
    ASSERT_TRUE(result.Started) << result.StartError;
    EXPECT_EQ(result.ExitCode, 3);
    ASSERT_EQ(result.StdOut.size(), 2000u * 161u);
    ASSERT_EQ(result.StdErr.size(), 2000u * 161u);
    EXPECT_EQ(result.StdOut.substr(0, 8), "out0000 ");
    EXPECT_EQ(result.StdOut.substr(result.StdOut.size() - 9), "out1999 \n");
    EXPECT_EQ(result.StdErr.substr(0, 8), "err0000 ");
    EXPECT_EQ(result.StdOut.find("err"), std::string::npos);
    EXPECT_EQ(result.StdErr.find("out"), std::string::npos);

    const platform::TProcessOutput missing = platform::RunProcessCapture("strovik-no-such-program", {});
    EXPECT_FALSE(missing.Started);
    EXPECT_FALSE(missing.StartError.empty());
}

// Really waits, and adds up the waits it was asked for.
class TCountingClock final : public platform::IClock {
public:
    TDateTime Now() const override { return platform::SystemClock().Now(); }
    void Sleep(int64_t milliseconds) override {
        if (milliseconds > 0) FWaited += milliseconds;
        platform::SystemClock().Sleep(milliseconds);
    }
    int64_t Waited() const { return FWaited; }

private:
    std::atomic<int64_t> FWaited{0};
};

TEST(ProcessWithLimit, EndsTheWholeGroupOfAProgramThatRunsOver) {
    constexpr int64_t kLimit = 1500;
    constexpr int64_t kGrace = 1000;
    // Each program writes the pids of what it started to the file named by
    // its first argument; the first one leads the group.
    const struct {
        const char* Name;
        const char* Script;
        bool TimedOut;
        int ExitCode;
        // Whether only SIGKILL ends the group, after the whole grace time.
        bool NeedsKill;
    } cases[] = {
        {"ends in time", "echo $$ > \"$1\"; exit 7", false, 7, false},
        {"runs over, ends on SIGTERM with its child", "sleep 600 & echo $$ $! > \"$1\"; wait", true, -1,
         false},
        {"runs over, its child ignores SIGTERM",
         "sh -c 'trap \"\" TERM; while :; do sleep 0.1; done' & echo $$ $! > \"$1\"; wait", true, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        const std::string pidFile = dir.File("pids");
        TCountingClock clock;
        platform::TProcessOutcome outcome;
        // Far above the limit and the grace; only a wait that never ends reaches it.
        const bool returned = test::ReturnsWithin(
            std::chrono::milliseconds(kLimit + kGrace + 20'000),
            [&] {
                outcome = platform::RunProcessWithLimit("sh", {"-c", c.Script, "sh", pidFile}, clock, kLimit,
                                                        kGrace);
            },
            [&] { test::KillWithGroups(test::ReadPids(pidFile)); });
        EXPECT_TRUE(returned) << "the wait did not end";
        ASSERT_TRUE(outcome.Started) << outcome.StartError;
        EXPECT_EQ(outcome.TimedOut, c.TimedOut);
        EXPECT_EQ(outcome.ExitCode, c.ExitCode);

        const std::vector<pid_t> pids = test::ReadPids(pidFile);
        ASSERT_FALSE(pids.empty()) << "the program did not start its work";
        EXPECT_TRUE(test::EndSoon(pids)) << "pids " << testing::PrintToString(pids);
        if (!c.TimedOut) {
            EXPECT_LT(clock.Waited(), kLimit);
        }
        if (c.NeedsKill) {
            EXPECT_EQ(clock.Waited(), kLimit + kGrace) << "SIGKILL only after the whole grace time";
        }
        test::KillWithGroups(pids);  // what a failed run left
    }
}

TEST(ProcessWithLimit, LimitIsCountedInTheClocksWaits) {
    // Five minutes of a test clock pass at once.
    test::TFakeClock clock(platform::EncodeDateTime({2026, 5, 4, 10, 0, 0, 0}));
    test::TTempDir dir;
    const std::string pidFile = dir.File("pids");
    platform::TProcessOutcome outcome;
    const bool returned = test::ReturnsWithin(
        std::chrono::seconds(20),
        [&] {
            outcome = platform::RunProcessWithLimit(
                "sh", {"-c", "echo $$ > \"$1\"; exec sleep 600", "sh", pidFile}, clock, 5 * 60 * 1000, 5000);
        },
        [&] { test::KillWithGroups(test::ReadPids(pidFile)); });
    EXPECT_TRUE(returned);
    EXPECT_TRUE(outcome.TimedOut);
    int64_t waited = 0;
    for (const int64_t sleep : clock.Sleeps()) waited += sleep;
    EXPECT_GE(waited, 5 * 60 * 1000);
    EXPECT_LE(waited, 5 * 60 * 1000 + 5000);
}

TEST(ProcessWithLimit, AProgramThatCannotStartIsAStartFailure) {
    TCountingClock clock;
    const auto outcome = platform::RunProcessWithLimit("strovik-no-such-program", {}, clock, 1000, 1000);
    EXPECT_FALSE(outcome.Started);
    EXPECT_FALSE(outcome.TimedOut);
    EXPECT_EQ(outcome.StartError, platform::SystemErrorText(ENOENT));
    EXPECT_EQ(clock.Waited(), 0);
}

TEST(Process, ReadingsFollowOpenedDescriptorsAndTouchedMemory) {
    const int descriptors = platform::OpenDescriptorCount();
    ASSERT_GT(descriptors, 0);
    int opened[3];
    for (int& fd : opened) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(platform::OpenDescriptorCount(), descriptors + 3);
    for (const int fd : opened) ::close(fd);
    EXPECT_EQ(platform::OpenDescriptorCount(), descriptors);

    const int64_t before = platform::ResidentMemoryKiB();
    ASSERT_GT(before, 0);
    // Pages count as resident only once written.
    constexpr size_t kBytes = 32u << 20;
    std::vector<char> block(kBytes, '\x5a');
    EXPECT_GE(platform::ResidentMemoryKiB(), before + 24 * 1024);
    EXPECT_EQ(block[kBytes / 2], '\x5a');
}

}  // namespace
}  // namespace strovik
