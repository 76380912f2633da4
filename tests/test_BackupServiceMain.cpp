/*
 * Runs the service loop against a clock, a sweep, a stop request and a heartbeat receiver that all
 * belong to one fixture. MakeService ties them to the service as lambdas; a test sets the stop
 * moment and the failure switches, calls ServiceStart, then ServiceExecute or RunOnce, and reads
 * what the lambdas recorded. The clock is the state they share: plan runs and pauses move it, and
 * the stop request compares it with FStopAtMs. Expected times are therefore exact sums of plan
 * runs and pauses.
 */
#include "service/uBackupServiceMain.h"

#include "platform/Errors.h"
#include "support/DriveTestSupport.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace strovik {
namespace {

// The service loop on a clock that moves only by its waits. A sweep goes
// through two due plans as the runner does, looking at the stop request
// before each; every plan run takes ten minutes. The stop request arrives
// at a chosen moment: after that many milliseconds since the start.
class BackupServiceLoopTest : public ::testing::Test {
protected:
    static constexpr int64_t kPlanRunMs = 10 * 60'000;

    // The lambdas hold the fixture itself, not copies of its fields, so a switch flipped after
    // this call still takes effect. The service must not outlive the fixture.
    TStrovikBackupService MakeService() {
        return TStrovikBackupService(
            FClock,
            [this](TDateTime startedAt, const TSweepOptions& options) {
                // Recorded before the possible throw, so that failing sweeps are counted as well.
                FSweepStartTimes.push_back(startedAt);
                FSweepOnce.push_back(options.Once);
                FSweepTimes.push_back(Elapsed());
                if (FFailSweeps) throw EStrovikError("Plan dosyasi okunamadi");
                TSweepOutcome outcome;
                for (const char* plan : {"A", "B"}) {
                    // Asked before a plan and not after it. A stop that arrives while B runs
                    // therefore leaves Stopped false for that sweep, with both plans counted.
                    if (options.StopRequested()) {
                        outcome.Stopped = true;
                        break;
                    }
                    // Noted before the clock moves, so the number is the plan's start: A at 0
                    // gives "A@0", and B follows at "B@600000".
                    FPlansStarted.push_back(plan + std::string("@") + std::to_string(Elapsed()));
                    ++outcome.PlansRun;
                    FClock.Advance(kPlanRunMs);
                }
                outcome.RecordingErrors = FRecordingErrors;
                return outcome;
            },
            [this] { return Elapsed() >= FStopAtMs; }, kServiceSleepMs,
            [this](const TServiceHeartbeat& beat) { FBeats.push_back(beat); }, 4242);
    }
    // Milliseconds since FStartMs, which a test running several cases sets anew for each.
    int64_t Elapsed() const { return platform::ToMilliseconds(FClock.Now()) - FStartMs; }
    int64_t TotalSleep() const {
        const std::vector<int64_t> sleeps = FClock.Sleeps();
        return std::accumulate(sleeps.begin(), sleeps.end(), int64_t{0});
    }
    int Count(const std::string& text) const {
        const std::string log = FLog.Text();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    // The order of these members matters: FLog takes its folder from FTemp, and FStartMs reads
    // FClock.
    test::TTempDir FTemp;
    test::TLogToDir FLog{FTemp.Path()};
    test::TFakeClock FClock{platform::EncodeDateTime({2026, 12, 16, 10, 0, 0, 0})};
    int64_t FStartMs = platform::ToMilliseconds(FClock.Now());
    // At 0 the stop is already due when the service starts, so a test that wants a sweep has to
    // set a later moment.
    int64_t FStopAtMs = 0;
    std::vector<TDateTime> FSweepStartTimes;
    std::vector<bool> FSweepOnce;
    std::vector<int64_t> FSweepTimes;
    std::vector<std::string> FPlansStarted;
    std::vector<std::string> FRecordingErrors;
    std::vector<TServiceHeartbeat> FBeats;
    bool FFailSweeps = false;
};

TEST_F(BackupServiceLoopTest, AStopLetsTheRunningPlanFinishStartsNoOtherAndCutsThePauseShort) {
    constexpr int64_t kSweep = 2 * kPlanRunMs;  // one sweep running both plans
    // A sweep with both plans lasts 1,200,000 ms. A stop 1,200 ms into the pause falls in its
    // third slice, so three whole slices are slept and no second sweep begins. One millisecond
    // into the second sweep, plan A has just started; it finishes and B does not run.
    const struct {
        const char* Case;
        int64_t StopAtMs;
        std::vector<std::string> PlansStarted;
        std::vector<int64_t> SweepTimes;
        int64_t Slept;
    } cases[] = {
        {"before the start", 0, {}, {}, 0},
        {"during the first plan", 1, {"A@0"}, {0}, 0},
        {"during the second plan", kPlanRunMs + 1, {"A@0", "B@" + std::to_string(kPlanRunMs)}, {0}, 0},
        // The pause is waited in slices; the one in which the stop arrives
        // is the last.
        {"during the pause",
         kSweep + 1'200,
         {"A@0", "B@" + std::to_string(kPlanRunMs)},
         {0},
         3 * kServiceStopCheckMs},
        {"in the second sweep's first plan",
         kSweep + kServiceSleepMs + 1,
         {"A@0", "B@" + std::to_string(kPlanRunMs), "A@" + std::to_string(kSweep + kServiceSleepMs)},
         {0, kSweep + kServiceSleepMs},
         kServiceSleepMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // All cases share one clock and one log. The clock runs on, so the start is taken anew,
        // and the stop messages are counted as a difference.
        FClock.ClearSleeps();
        FStartMs = platform::ToMilliseconds(FClock.Now());
        FStopAtMs = c.StopAtMs;
        FPlansStarted.clear();
        FSweepTimes.clear();
        const int stopsBefore = Count("systemd service durduruluyor");
        TStrovikBackupService service = MakeService();
        service.ServiceStart();
        service.ServiceExecute();

        EXPECT_EQ(FPlansStarted, c.PlansStarted);
        EXPECT_EQ(FSweepTimes, c.SweepTimes);
        EXPECT_EQ(TotalSleep(), c.Slept);
        // No single wait may be longer than the interval between stop checks, or a stop during the
        // pause would be noticed late.
        for (const int64_t sleep : FClock.Sleeps()) EXPECT_LE(sleep, kServiceStopCheckMs);
        EXPECT_TRUE(service.Stopped());
        EXPECT_EQ(Count("systemd service durduruluyor") - stopsBefore, 1);
    }
}

TEST_F(BackupServiceLoopTest, ARaisingSweepIsLoggedEachCycleAndTheLoopGoesOn) {
    FFailSweeps = true;
    // A sweep that raises takes no time here, so sweeps begin at 0, 1, 2 and 3 pauses. The stop
    // comes 1 ms after the fourth, which makes four errors.
    FStopAtMs = 3 * kServiceSleepMs + 1;
    TStrovikBackupService service = MakeService();
    service.ServiceStart();
    service.ServiceExecute();

    EXPECT_EQ(FSweepTimes,
              (std::vector<int64_t>{0, kServiceSleepMs, 2 * kServiceSleepMs, 3 * kServiceSleepMs}));
    EXPECT_EQ(Count("Service scheduler hatasi"), 4) << FLog.Text();
    // Each sweep is given the time the service started, not the time of the sweep.
    EXPECT_EQ(FSweepStartTimes, std::vector<TDateTime>(4, service.StartedAt()));
    EXPECT_EQ(FSweepOnce, std::vector<bool>(4, false));
    EXPECT_EQ(Count("systemd service basladi"), 1);
}

TEST_F(BackupServiceLoopTest, EachSweepSendsAHeartbeatAtItsStartAndItsEnd) {
    FStopAtMs = kServiceSleepMs + 2 * kPlanRunMs + 1;  // two sweeps, the second one stopped after A
    FRecordingErrors = {"Plan dosyasi yazilamadi: dolu"};
    TStrovikBackupService service = MakeService();
    service.ServiceStart();
    service.ServiceExecute();

    // Two beats for each sweep: 0 and 1 are the first one's start and end, 2 and 3 the second
    // one's.
    ASSERT_EQ(FBeats.size(), 4u);
    const TDateTime start = service.StartedAt();
    for (const TServiceHeartbeat& beat : FBeats) {
        EXPECT_EQ(beat.ServiceStartedAt, start);
        EXPECT_EQ(beat.ProcessID, 4242);
        EXPECT_EQ(beat.SweepIntervalMs, kServiceSleepMs);
    }
    const auto at = [this](int64_t ms) { return platform::FromMilliseconds(FStartMs + ms); };
    EXPECT_TRUE(FBeats[0].SweepRunning);
    EXPECT_EQ(FBeats[0].SweepStartedAt, at(0));
    // Zero means that no sweep has ended yet.
    EXPECT_EQ(FBeats[0].LastSweepAt, 0);
    EXPECT_FALSE(FBeats[1].SweepRunning);
    EXPECT_EQ(FBeats[1].LastSweepAt, at(2 * kPlanRunMs));
    EXPECT_EQ(FBeats[1].PlansRun, 2);
    EXPECT_FALSE(FBeats[1].Stopped);
    EXPECT_EQ(FBeats[1].RecordingErrors, FRecordingErrors);
    // The second sweep's start keeps the first sweep's outcome.
    EXPECT_TRUE(FBeats[2].SweepRunning);
    EXPECT_EQ(FBeats[2].LastSweepAt, FBeats[1].LastSweepAt);
    EXPECT_EQ(FBeats[2].PlansRun, 2);
    EXPECT_EQ(FBeats[3].PlansRun, 1);
    EXPECT_TRUE(FBeats[3].Stopped);

    // A sweep that raises reports its error; the next good one clears it.
    FFailSweeps = true;
    // FRecordingErrors is still set, but the sweep raises before it returns an outcome, so the
    // beat must show no plans and no recording errors instead of keeping the old ones.
    const TServiceHeartbeat failed = service.RunOnce();
    EXPECT_EQ(failed.SweepError, "Plan dosyasi okunamadi");
    EXPECT_EQ(failed.PlansRun, 0);
    EXPECT_TRUE(failed.RecordingErrors.empty());
    FFailSweeps = false;
    EXPECT_EQ(service.RunOnce().SweepError, "");
}

TEST_F(BackupServiceLoopTest, RestartTimesNeverRunPlansFromTheNewStartAndOnceSweepsWithoutSleeping) {
    FStopAtMs = INT64_MAX;
    TStrovikBackupService service = MakeService();
    service.ServiceStart();
    // Five minutes between the two starts make their times differ, so the checks can tell which
    // one the sweep was given.
    FClock.Advance(5 * 60'000);
    const TDateTime restarted = FClock.Now();
    service.ServiceStart();
    service.RunOnce();

    EXPECT_EQ(service.StartedAt(), restarted);
    EXPECT_EQ(FSweepStartTimes, std::vector<TDateTime>{restarted});
    // RunOnce marks its sweep as a single one, where the loop passes false. It neither pauses nor
    // leaves the service stopped.
    EXPECT_EQ(FSweepOnce, std::vector<bool>{true});
    EXPECT_TRUE(FClock.Sleeps().empty());
    EXPECT_FALSE(service.Stopped());
}

}  // namespace
}  // namespace strovik
