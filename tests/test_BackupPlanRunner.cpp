// The scheduler on a clock of the test's own, through days and weeks, and
// whole plan runs through the engine against the Drive emulator: what a run
// leaves in the plan file, the activity file and the log.

#include "service/uBackupPlanRunner.h"

#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/EngineStageFixture.h"
#include "support/FakeClock.h"
#include "support/MailServers.h"
#include "support/TestSupport.h"

#include "TestPaths.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strovik {
namespace {

using ::testing::ElementsAre;
using json = nlohmann::json;

// May 2026: the 3rd is a Sunday, the 4th a Monday.
TDateTime At(int day, int hour, int minute, int second = 0) {
    return platform::EncodeDateTime({2026, 5, day, hour, minute, second, 0});
}

TDateTime Local(int year, int month, int day, int hour, int minute, int second = 0) {
    return platform::EncodeDateTime({year, month, day, hour, minute, second, 0});
}

// Whole milliseconds let the tests take differences between two moments and compare a time of day
// as integers, so no rounding of a TDateTime, which counts in days, decides a check.
int64_t Ms(TDateTime value) {
    return platform::ToMilliseconds(value);
}

// Moments are compared through this text and not as raw values, so a failed check prints two
// readable times.
std::string Text(TDateTime value) {
    return platform::FormatFixedDateTime(value);
}

// ---------------------------------------------------------------------------
// Scheduler

TBackupPlan Periodic(int interval, TDateTime lastRunAt, bool runOnServiceStart) {
    // A lastRunAt of 0 stands for a plan that has not run yet. In that state runOnServiceStart
    // decides between being due at once and waiting one interval from the service start; once a
    // last run is set, the interval is counted from that run.
    TBackupPlan plan;
    plan.ID = "periyodik";
    plan.Enabled = plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = interval;
    plan.LastRunAt = lastRunAt;
    plan.RunOnServiceStart = runOnServiceStart;
    return plan;
}

// The days are numbers from 1 for Sunday to 7 for Saturday, so "2,4,6" is Monday, Wednesday and
// Friday. Daily cases pass an empty string. As in Periodic, a lastRunAt of 0 means not run yet.
TBackupPlan Scheduled(const char* type, const char* time, const char* days, TDateTime lastRunAt) {
    TBackupPlan plan;
    plan.ID = "zamanli";
    plan.Enabled = plan.AutoRun = true;
    plan.ScheduleType = type;
    plan.ScheduleTime = time;
    plan.WeeklyDays = days;
    plan.LastRunAt = lastRunAt;
    return plan;
}

// The plan comes in by value, so the switches are set on a copy and the result can sit directly in
// a case table. Both switches must be on for automatic runs; the cases turn off one at a time to
// show that neither is enough alone.
TBackupPlan WithSwitches(TBackupPlan plan, bool enabled, bool autoRun) {
    plan.Enabled = enabled;
    plan.AutoRun = autoRun;
    return plan;
}

TEST(PlanSchedule, DueTimesThroughDaysAndWeeks) {
    test::TTempDir temp;
    const std::unique_ptr<TAppConfig> config = TAppConfig::CreateForDirectory(temp.File("config"));
    const TDateTime serviceStart = At(4, 10, 0);
    struct TCheck {
        TDateTime Now;
        bool Due;
    };
    // The rule behind the daily and weekly rows: a plan is due when its latest scheduled moment
    // lies after its last run. With 02:00 and a last run on the 4th at 01:30, the moment at 02:00
    // is still uncovered and the plan is due; after a run at 09:00 the same moment is covered, and
    // the next one is the 5th at 02:00. A plan without a last run looks at today's moment alone,
    // so at 01:59:59 yesterday's is not made up.
    const struct {
        const char* Case;
        TBackupPlan Plan;
        std::vector<TCheck> Checks;  // in time order
    } cases[] = {
        {"periodic, never run: one interval after the service started",
         Periodic(60, 0, false),
         {{At(4, 10, 0), false}, {At(4, 10, 59, 59), false}, {At(4, 11, 0), true}}},
        {"periodic, never run, run on service start: at once", Periodic(60, 0, true), {{At(4, 10, 0), true}}},
        {"periodic: counted from the end of the last run",
         Periodic(60, At(4, 10, 0), true),
         {{At(4, 10, 30), false}, {At(4, 10, 59, 59), false}, {At(4, 11, 0), true}, {At(11, 9, 0), true}}},
        {"periodic without an interval: never",
         Periodic(0, 0, true),
         {{At(4, 10, 0), false}, {At(11, 10, 0), false}}},
        {"daily: before, at and after its time",
         Scheduled("daily", "02:00", "", At(3, 2, 5)),
         {{At(4, 1, 59, 59), false}, {At(4, 2, 0), true}, {At(4, 23, 59, 59), true}}},
        {"daily: after today's run, not before tomorrow's time",
         Scheduled("daily", "02:00", "", At(4, 2, 5)),
         {{At(4, 2, 5), false}, {At(4, 23, 59, 59), false}, {At(5, 1, 59, 59), false}, {At(5, 2, 0), true}}},
        {"daily: a manual run before its time does not count",
         Scheduled("daily", "02:00", "", At(4, 1, 30)),
         {{At(4, 2, 0), true}}},
        {"daily: a manual run after its time counts as today's",
         Scheduled("daily", "02:00", "", At(4, 9, 0)),
         {{At(4, 10, 0), false}, {At(5, 2, 0), true}}},
        {"daily: days missed while the machine was off are caught up with one run",
         Scheduled("daily", "02:00", "", At(1, 2, 5)),
         {{At(4, 0, 30), true}, {At(4, 2, 0), true}}},
        {"daily, never run: no moment before today is caught up",
         Scheduled("daily", "02:00", "", 0),
         {{At(4, 1, 59, 59), false}, {At(4, 2, 0), true}}},
        {"daily with seconds",
         Scheduled("daily", "7:05:30", "", 0),
         {{At(4, 7, 5, 29), false}, {At(4, 7, 5, 30), true}}},
        {"unreadable time: 02:00",
         Scheduled("daily", "25:00", "", 0),
         {{At(4, 1, 59, 59), false}, {At(4, 2, 0), true}}},
        {"schedule type without regard to case", Scheduled("DAILY", "02:00", "", 0), {{At(4, 2, 0), true}}},
        {"weekly: Monday, Wednesday and Friday only",
         Scheduled("Weekly", "09:00", "2,4,6", 0),
         {{At(3, 10, 0), false},
          {At(4, 8, 59, 59), false},
          {At(4, 10, 0), true},
          {At(5, 10, 0), false},
          {At(6, 10, 0), true},
          {At(7, 10, 0), false},
          {At(8, 10, 0), true},
          {At(9, 10, 0), false},
          {At(11, 9, 0), true}}},
        {"weekly, never run: a selected day that passed waits for the next",
         Scheduled("weekly", "09:00", "2", 0),
         {{At(5, 10, 0), false}, {At(11, 8, 59, 59), false}, {At(11, 9, 0), true}}},
        {"weekly without days: never",
         Scheduled("weekly", "09:00", " ", 0),
         {{At(4, 10, 0), false}, {At(6, 10, 0), false}}},
        {"unknown schedule type: never", Scheduled("monthly", "02:00", "2", 0), {{At(4, 10, 0), false}}},
        {"enabled without automatic runs: never",
         WithSwitches(Periodic(60, 0, true), true, false),
         {{At(4, 10, 0), false}, {At(11, 10, 0), false}}},
        {"automatic runs of a disabled plan: never",
         WithSwitches(Scheduled("daily", "02:00", "", 0), false, true),
         {{At(4, 10, 0), false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // A new clock and runner per case keep one row's time from leaking into the next. The
        // clock starts at the first check, so the first Advance below moves it by zero.
        test::TFakeClock clock(c.Checks.front().Now);
        const TBackupPlanRunner runner(*config, clock);
        for (const TCheck& check : c.Checks) {
            // IsPlanDue takes no time argument; the runner reads it from the clock, which is why
            // the clock has to be moved to the check's moment first. The plan itself is not
            // changed between checks, so once due it stays due until the rule itself says
            // otherwise, as on the unselected days of the weekly row.
            clock.Advance(Ms(check.Now) - Ms(clock.Now()));
            EXPECT_EQ(runner.IsPlanDue(c.Plan, serviceStart), check.Due) << "at " << Text(check.Now);
        }
    }
}

// NextDueTime and IsPlanDueAt have to agree, as a time shown to the user and the time the sweep
// acts on come from the same rule. An overdue plan answers with the given now and not with the
// moment it missed: daily 23:30, last run on the 2nd at 23:31, asked on the 4th at 00:30, missed
// the 3rd at 23:30 and is due at 00:30.
TEST(PlanSchedule, NextDueTimeIsTheFirstMomentTheRuleHolds) {
    const TDateTime serviceStart = At(4, 10, 0);
    const struct {
        const char* Case;
        TBackupPlan Plan;
        TDateTime Now;
        TDateTime Next;  // 0: never
    } cases[] = {
        {"periodic, never run: an interval after the service start", Periodic(60, 0, false), At(4, 10, 20),
         At(4, 11, 0)},
        {"periodic: an interval after the last run", Periodic(60, At(4, 10, 0), true), At(4, 10, 30),
         At(4, 11, 0)},
        {"periodic, overdue: now", Periodic(60, At(4, 8, 0), true), At(4, 10, 30), At(4, 10, 30)},
        {"daily after today's run: tomorrow", Scheduled("daily", "02:00", "", At(4, 2, 5)), At(4, 10, 0),
         At(5, 2, 0)},
        {"daily before its time: today", Scheduled("daily", "7:05:30", "", 0), At(4, 1, 0), At(4, 7, 5, 30)},
        {"daily, yesterday's moment missed: now", Scheduled("daily", "23:30", "", At(2, 23, 31)),
         At(4, 0, 30), At(4, 0, 30)},
        {"weekly: the next selected day", Scheduled("weekly", "09:00", "2,4,6", At(4, 9, 0)), At(4, 10, 0),
         At(6, 9, 0)},
        {"weekly: a week ahead", Scheduled("weekly", "09:00", "2", At(4, 9, 0)), At(4, 10, 0), At(11, 9, 0)},
        {"weekly without days: never", Scheduled("weekly", "09:00", "", 0), At(4, 10, 0), 0},
        {"manual: never", WithSwitches(Periodic(60, 0, true), true, false), At(4, 10, 0), 0},
        {"disabled: never", WithSwitches(Scheduled("daily", "02:00", "", 0), false, true), At(4, 10, 0), 0},
        {"unknown type: never", Scheduled("monthly", "02:00", "2", 0), At(4, 10, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const TDateTime next = NextDueTime(c.Plan, serviceStart, c.Now);
        EXPECT_EQ(Text(next), Text(c.Next));
        // The boundary can be probed only when the answer lies ahead. For an overdue plan the
        // answer equals now, and a second earlier it may have been due as well; for a plan without
        // a next run the answer is 0, which is no moment to ask about.
        if (next > c.Now) {
            EXPECT_TRUE(IsPlanDueAt(c.Plan, serviceStart, next));
            EXPECT_FALSE(IsPlanDueAt(c.Plan, serviceStart, platform::IncSecond(next, -1)));
        }
    }
}

// A sweep every half minute sees the time of day only now and then, and runs
// of other plans hold it up: a scheduled moment that passed unseen is
// caught up at the next look, once.
TEST(PlanSchedule, MissedMomentsAreCaughtUpOnceThroughTimelines) {
    const TDateTime serviceStart = At(1, 0, 0);
    struct TStep {
        TDateTime Now;
        bool Due;
        // A step may carry an end time although the plan is not due: that is a run by hand. Since
        // the end is what counts, a run begun at 01:50 and finished at 02:10 covers the 02:00
        // moment of that day.
        TDateTime RunEndsAt = 0;  // when set, the plan runs now and ends then
    };
    // The first row traced: the last run ended on the 3rd at 23:31, and at 23:00 on the 4th the
    // moment of 23:30 is still ahead. The next look is on the 5th at 00:30, when that moment lies
    // behind and uncovered, so the plan is due. The run ends at 00:45, which covers it, and
    // nothing is due again until 23:30 that day. In the weekly row, subtracting 7 from a TDateTime
    // goes back seven days, to 27 April.
    const struct {
        const char* Case;
        TBackupPlan Plan;
        std::vector<TStep> Steps;
    } cases[] = {
        {"daily 23:30 behind a plan that runs from 23:00 to 00:30",
         Scheduled("daily", "23:30", "", At(3, 23, 31)),
         {{At(4, 23, 0), false},
          {At(5, 0, 30), true, At(5, 0, 45)},
          {At(5, 0, 45, 30), false},
          {At(5, 23, 29, 59), false},
          {At(5, 23, 30), true}}},
        {"daily 23:59:59 between two sweeps",
         Scheduled("daily", "23:59:59", "", At(3, 23, 59, 59)),
         {{At(4, 23, 59, 50), false},
          {At(5, 0, 0, 20), true, At(5, 0, 0, 40)},
          {At(5, 0, 1, 10), false},
          {At(5, 23, 59, 50), false},
          {At(6, 0, 0, 20), true}}},
        {"weekly Monday 23:50 whose day passed while another plan ran",
         Scheduled("weekly", "23:50", "2", At(4, 23, 51) - 7 /* the Monday before */),
         {{At(4, 23, 49), false},
          {At(5, 1, 30), true, At(5, 1, 40)},
          {At(5, 2, 0), false},
          {At(11, 23, 49, 59), false},
          {At(11, 23, 50), true}}},
        {"daily 23:00, machine asleep from 22:30 to 07:00",
         Scheduled("daily", "23:00", "", At(3, 23, 5)),
         {{At(4, 22, 29, 30), false},
          {At(5, 7, 0), true, At(5, 7, 10)},
          {At(5, 7, 10, 30), false},
          {At(5, 23, 0), true}}},
        {"three days off: one run, then the schedule again",
         Scheduled("daily", "02:00", "", At(1, 2, 5)),
         {{At(4, 9, 0), true, At(4, 9, 10)},
          {At(4, 9, 10, 30), false},
          {At(5, 1, 59, 59), false},
          {At(5, 2, 0), true}}},
        {"a run by hand after the time counts as the day's run",
         Scheduled("daily", "02:00", "", At(3, 2, 5)),
         {{At(4, 1, 0), false},
          {At(4, 1, 50), false, At(4, 2, 10)},
          {At(4, 2, 10, 30), false},
          {At(4, 23, 59, 59), false},
          {At(5, 2, 0), true}}},
        // The local clock as it reads on the change days of 2026: 02:00 is
        // followed by 03:00 on 29 March, and 03:00 by 02:00 on 25 October.
        {"daily 02:30 on the day the clock skips it",
         Scheduled("daily", "02:30", "", Local(2026, 3, 28, 2, 31)),
         {{Local(2026, 3, 29, 1, 59, 50), false},
          {Local(2026, 3, 29, 3, 0, 20), true, Local(2026, 3, 29, 3, 1)},
          {Local(2026, 3, 29, 3, 1, 30), false},
          {Local(2026, 3, 30, 2, 30), true}}},
        {"daily 02:30 on the day the clock passes it twice",
         Scheduled("daily", "02:30", "", Local(2026, 10, 24, 2, 31)),
         {{Local(2026, 10, 25, 2, 30), true, Local(2026, 10, 25, 2, 31)},
          {Local(2026, 10, 25, 2, 0, 10), false},
          {Local(2026, 10, 25, 2, 30, 10), false},
          {Local(2026, 10, 25, 3, 0), false},
          {Local(2026, 10, 26, 2, 30), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The steps move the last run forward, so they work on a copy and leave the case table as
        // it is.
        TBackupPlan plan = c.Plan;
        for (const TStep& step : c.Steps) {
            // The check comes before the run is recorded, because the step's run ends later than
            // the look that started it. Setting the last run first would make every step with a
            // run read as not due.
            EXPECT_EQ(IsPlanDueAt(plan, serviceStart, step.Now), step.Due) << "at " << Text(step.Now);
            if (step.RunEndsAt > 0) plan.LastRunAt = step.RunEndsAt;
        }
    }
}

// Central European time, with its changes on the last Sundays of March
// (02:00 -> 03:00) and October (03:00 -> 02:00), for the test's life.
class TCentralEuropeanTime {
public:
    // The member is built before this body, so TZ already holds the rule when tzset makes the C
    // library read it. The sign in the zone text follows POSIX: CET-1 is one hour ahead of UTC.
    // Without tzset the library could go on using the zone it read earlier.
    TCentralEuropeanTime() : FEnv(std::in_place, "TZ", "CET-1CEST,M3.5.0,M10.5.0/3") { ::tzset(); }
    ~TCentralEuropeanTime() {
        // A member is destroyed only after the destructor's body, so the variable is put back by
        // hand here. Otherwise tzset would read the test's zone once more and leave it in force
        // for the tests that follow.
        FEnv.reset();
        ::tzset();
    }

private:
    // Held in an optional so that the destructor can end it before it calls tzset.
    std::optional<test::TScopedEnv> FEnv;
};

// Intervals are elapsed time: the local clock jumping an hour at a change
// neither shortens nor stretches them. A local time of the hour passed twice
// reads as its first pass.
TEST(PlanSchedule, IntervalsAreElapsedTimeAcrossClockChanges) {
    const TCentralEuropeanTime zone;
    const TDateTime serviceStart = Local(2026, 3, 29, 1, 0);
    // The differences are taken in UTC. In spring 01:30 is 00:30 UTC and 03:30 is 01:30 UTC, one
    // hour apart although the clock shows two. In autumn 02:59 summer time is 00:59 UTC and 03:00
    // is 02:00 UTC, 61 minutes. A last run that lies ahead by an hour is taken for a clock change
    // and waits; one that lies ahead by a day is taken for a clock that was set back, and the plan
    // runs instead of being held up until then.
    const struct {
        const char* Case;
        TBackupPlan Plan;
        TDateTime Now;
        bool Due;
    } cases[] = {
        {"autumn, 30 minutes: not 8 minutes after a run that ended at 02:52 summer time",
         Periodic(30, Local(2026, 10, 25, 2, 52), false), Local(2026, 10, 25, 2, 0), false},
        {"autumn, 30 minutes: due once the repeated hour is over",
         Periodic(30, Local(2026, 10, 25, 2, 52), false), Local(2026, 10, 25, 3, 0), true},
        {"autumn, 60 minutes: 61 minutes after 02:59 summer time, not 121",
         Periodic(60, Local(2026, 10, 25, 2, 59), false), Local(2026, 10, 25, 3, 0), true},
        {"spring, 60 minutes: 30 minutes after 01:30, not 90", Periodic(60, Local(2026, 3, 29, 1, 30), false),
         Local(2026, 3, 29, 3, 0), false},
        {"spring, 60 minutes: 59 minutes", Periodic(60, Local(2026, 3, 29, 1, 30), false),
         Local(2026, 3, 29, 3, 29, 59), false},
        {"spring, 60 minutes: an hour", Periodic(60, Local(2026, 3, 29, 1, 30), false),
         Local(2026, 3, 29, 3, 30), true},
        {"never run: timed from the service start across the change", Periodic(120, 0, false),
         Local(2026, 3, 29, 3, 30), false},
        {"a last run an hour ahead: the clock went back at a change",
         Periodic(30, Local(2026, 5, 4, 11, 0), false), Local(2026, 5, 4, 10, 0), false},
        {"a last run a day ahead: the clock was set back", Periodic(30, Local(2026, 5, 5, 10, 0), false),
         Local(2026, 5, 4, 10, 0), true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlanDueAt(c.Plan, serviceStart, c.Now), c.Due) << c.Case;
    // The next run shown for a plan is a time the local clock reads.
    EXPECT_EQ(Text(NextDueTime(Periodic(60, Local(2026, 3, 29, 1, 30), false), serviceStart,
                               Local(2026, 3, 29, 1, 45))),
              Text(Local(2026, 3, 29, 3, 30)));
    // Here 01:30 is summer time, 23:30 UTC of the day before. An hour later it is 00:30 UTC, which
    // the local clock reads as 02:30 in its first pass, so the shown time looks the same as plain
    // addition. In the spring check above, the same hour leads from 01:30 to 03:30, since no clock
    // reads 02:30 that day.
    EXPECT_EQ(Text(NextDueTime(Periodic(60, Local(2026, 10, 25, 1, 30), false), serviceStart,
                               Local(2026, 10, 25, 1, 45))),
              Text(Local(2026, 10, 25, 2, 30)));
}

// Inside the hour the autumn change repeats, the local time alone reads as
// its first pass; the clock's and the runner's own readings in UTC say which.
TEST(PlanSchedule, TheRepeatedHourIsCountedByTheReadingsInUtc) {
    const TCentralEuropeanTime zone;
    // 2026-10-25 01:00 UTC is 02:00 of the second pass (winter time).
    const int64_t secondPass0200 = 1'792'890'000'000;
    // Gives the two readings of one moment in the second pass: the local time, which is the same
    // text as an hour before, and the milliseconds since 1970, which tell the passes apart. Minute
    // 22 gives 02:22 and 1792891320000.
    const auto secondPass = [&](int minute) {
        return std::pair{Local(2026, 10, 25, 2, minute), secondPass0200 + minute * 60'000LL};
    };
    const auto [at0210, unix0210] = secondPass(10);
    const auto [at0220, unix0220] = secondPass(20);
    const auto [at0222, unix0222] = secondPass(22);
    const auto [at0240, unix0240] = secondPass(40);
    const auto [at0250, unix0250] = secondPass(50);
    const auto [at0259, unix0259] = secondPass(59);
    const struct {
        const char* Case;
        TBackupPlan Plan;
        TDateTime Now;
        // The first reading is the current moment, the second the end of the last run, empty when
        // it is not known. With an empty second reading the last run is read as the first pass:
        // 02:52 is 00:52 UTC, and 02:22 of the second pass is 01:22 UTC, exactly 30 minutes. With
        // the reading for 02:20 winter time, 02:40 is 20 minutes later; read as the first pass it
        // would be 80 and wrongly due.
        TUnixReadings Readings;
        bool Due;
    } cases[] = {
        {"18 minutes after 02:52 summer time",
         Periodic(30, Local(2026, 10, 25, 2, 52), false),
         at0210,
         {unix0210, {}},
         false},
        {"30 minutes after 02:52 summer time",
         Periodic(30, Local(2026, 10, 25, 2, 52), false),
         at0222,
         {unix0222, {}},
         true},
        {"60 minutes after 02:59 summer time",
         Periodic(60, Local(2026, 10, 25, 2, 59), false),
         at0259,
         {unix0259, {}},
         true},
        {"20 minutes after a run at 02:20 winter time",
         Periodic(30, at0220, false),
         at0240,
         {unix0240, unix0220},
         false},
        {"30 minutes after a run at 02:20 winter time",
         Periodic(30, at0220, false),
         at0250,
         {unix0250, unix0220},
         true},
    };
    const TDateTime serviceStart = Local(2026, 10, 24, 12, 0);
    for (const auto& c : cases)
        EXPECT_EQ(IsPlanDueAt(c.Plan, serviceStart, c.Now, false, c.Readings), c.Due) << c.Case;
}

// The last argument of IsPlanDueAt says that the sweep stands alone, with no later sweep to wait
// for. It matters only for a periodic plan that has not run yet and does not run on service start.
// The other rows show that it does not override an interval still running, a time of day still
// ahead or a plan without automatic runs.
TEST(PlanSchedule, OneSweepOnItsOwnRunsAPeriodicPlanThatNeverRan) {
    const TDateTime now = At(4, 10, 0);
    const struct {
        const char* Case;
        TBackupPlan Plan;
        bool Due;
        bool DueOnce;
    } cases[] = {
        {"never run", Periodic(60, 0, false), false, true},
        {"never run, run on service start", Periodic(60, 0, true), true, true},
        {"ran within its interval", Periodic(60, At(4, 9, 30), false), false, false},
        {"ran an interval ago", Periodic(60, At(4, 9, 0), false), true, true},
        {"daily before its time", Scheduled("daily", "11:00", "", 0), false, false},
        {"manual", WithSwitches(Periodic(60, 0, false), true, false), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The service start and the present are the same moment here, so no part of an interval
        // has passed since the start. That separates the waiting of a service from the single
        // sweep in the next check.
        EXPECT_EQ(IsPlanDueAt(c.Plan, now, now), c.Due);
        EXPECT_EQ(IsPlanDueAt(c.Plan, now, now, true), c.DueOnce);
    }
}

// One or two digits for the hour, two for the minute and two for optional seconds, with blanks
// allowed around them. Whatever does not fit falls back to 02:00 as a whole: "12:00:60" does not
// become 12:00 or 12:01, and "12:5" is not read as 12:05.
TEST(PlanSchedule, ScheduleTimeReadsHoursMinutesAndSecondsWhateverTheLocale) {
    const struct {
        const char* Text;
        int Hour, Minute, Second;
    } cases[] = {
        {"02:00", 2, 0, 0},    {"2:00", 2, 0, 0},       {"23:59", 23, 59, 0}, {"0:00", 0, 0, 0},
        {"7:05:30", 7, 5, 30}, {" 08:15 ", 8, 15, 0},   {"", 2, 0, 0},        {"   ", 2, 0, 0},
        {"abc", 2, 0, 0},      {"24:00", 2, 0, 0},      {"12:60", 2, 0, 0},   {"12:00:60", 2, 0, 0},
        {"12", 2, 0, 0},       {"12:", 2, 0, 0},        {"12:5", 2, 0, 0},    {"12.30", 2, 0, 0},
        {"-1:00", 2, 0, 0},    {"1:00:00:00", 2, 0, 0}, {"123:00", 2, 0, 0},  {"9:30 PM", 2, 0, 0},
    };
    for (const auto& c : cases) {
        // The result is a time of day with no date, compared as milliseconds from midnight. For
        // 7:05:30 that is (7 * 60 + 5) * 60 + 30 = 25530 seconds, or 25530000; the fallback of
        // 02:00 is 7200000.
        const int64_t expected = ((c.Hour * 60LL + c.Minute) * 60 + c.Second) * 1000;
        EXPECT_EQ(Ms(ParseScheduleTime(c.Text)), expected) << '"' << c.Text << '"';
    }
}

TEST(PlanSchedule, WeeklyDaysAreNumbersFromSunday) {
    const struct {
        const char* Days;
        std::vector<int> Selected;  // of 1 (Sunday) to 7 (Saturday)
    } cases[] = {
        {"2,4,6", {2, 4, 6}}, {" 1 , 7 ", {1, 7}}, {"3,,x,5", {3, 5}}, {"", {}}, {"  ", {}}, {"0,8", {}},
    };
    for (const auto& c : cases) {
        TBackupPlan plan;
        plan.WeeklyDays = c.Days;
        std::vector<int> selected;
        // Asking for each day from 1 to 7 shows the wrongly selected ones as well as the missing
        // ones. Parts that are empty or no number are skipped without losing the rest of the list,
        // so "3,,x,5" still selects 3 and 5, while 0 and 8 match no day of the week.
        for (int day = 1; day <= 7; ++day)
            if (IsWeeklyDaySelected(plan, day)) selected.push_back(day);
        EXPECT_EQ(selected, c.Selected) << '"' << c.Days << '"';
    }
}

// ---------------------------------------------------------------------------
// Runs against the emulator

bool Succeeded(const TPlanRunOutcome& outcome) {
    // A refused start has a kind of its own, AlreadyRunning, and so counts as not succeeded here
    // just like a failed run. Tests that must tell the two apart look at Kind.
    return outcome.Kind == TPlanRunKind::Succeeded;
}

const json kScriptOk = {{"writeBackupFile", true},
                        {"result", {{"success", true}, {"message", "Yedek tamam"}}}};

// A SQL run is answered by mode: one answer for the question about database encryption, which says
// not encrypted, and one for the backup itself. A test that wants the run to fail scripts a single
// failing result instead.
json SqlRun() {
    return {{"byMode",
             {{"tdeStatus",
               {{"result",
                 {{"success", true},
                  {"tdeSupported", true},
                  {"tdeIsEncrypted", false},
                  {"tdeThumbprint", ""},
                  {"tdeCertName", ""}}}}},
              {"backup", kScriptOk}}}};
}

// FStore and FRunner work on the same configuration folder, so what the runner records is read
// back from the plan file through the store. Time comes from the fixture's FClock: it moves when a
// test advances it, which lets the tests compare recorded times for equality.
class PlanRunner : public test::TEngineStageFixture {
protected:
    PlanRunner() { FAppConfig->SetMSSQLBackupConfig(SqlSettings()); }

    // The plan is due at the first sweep: it is periodic, has not run yet and runs on service
    // start. Tests switch off single fields to take that away. The call also writes the source
    // file, so a plan made here can be run at once; the name becomes part of the source and Drive
    // folders, and plans in one test need different names to keep their files apart.
    TBackupPlan FolderPlan(const std::string& id, const std::string& name) {
        TBackupPlan plan;
        plan.ID = id;
        plan.Name = name;
        plan.Enabled = plan.AutoRun = true;
        plan.BackupType = "folder";
        plan.SourceFolder = FTemp.File("kaynak-" + name);
        plan.DriveSubFolder = "Yedekler/" + name;
        plan.ScheduleType = "periodic";
        plan.IntervalMinutes = 60;
        plan.RunOnServiceStart = true;
        WriteLocal("kaynak-" + name + "/not.txt", "icerik " + name);
        return plan;
    }
    // AutoRun is left unset, as the tests start these plans directly through RunPlan, which does
    // not ask for the schedule. The database name also begins the backup's file name, which the
    // tests check.
    TBackupPlan SqlPlan(const std::string& id, const std::string& database) const {
        TBackupPlan plan;
        plan.ID = id;
        plan.Name = database;
        plan.Enabled = true;
        plan.BackupType = "sql";
        plan.DatabaseName = database;
        plan.TempDirectory = FTemp.File("yedek");
        plan.DriveSubFolder = "Sunucu";
        return plan;
    }

    // Runs the plan once and changes its file: the next run then updates the
    // Drive file, which reports upload progress (a new small file does not).
    void UploadOnceAndChange(TBackupPlan plan) {
        // The plan is a copy, so the results of this first run reach the plan file, if the plan is
        // stored there, but not the caller's record. An ASSERT ends only this helper and not the
        // calling test, hence the void return type.
        ASSERT_TRUE(Succeeded(FRunner.RunPlan(plan))) << plan.LastMessage;
        test::WriteText(platform::JoinPath(plan.SourceFolder, "not.txt"), "degisti " + plan.Name);
    }
    // Counts how often the line that opens a run stands in the log, for all plans together. Tests
    // take the count before and after, because the log also holds the runs that prepared the test.
    // A refused start does not write this line.
    size_t RunsInLog() const {
        size_t count = 0;
        const std::string log = LogText();
        for (size_t at = log.find(kRunLine); at != std::string::npos; at = log.find(kRunLine, at + 1))
            ++count;
        return count;
    }
    static constexpr const char* kRunLine = "Backup plani calistiriliyor: ";

    TBackupPlanList Stored() const { return FStore.LoadPlans(); }
    // Reads the plan file anew, so a call made during a run sees what is on disk at that moment.
    // The ID is compared exactly, letters included. A missing plan fails the test and gives back
    // an empty plan, so the checks that follow can still run.
    TBackupPlan StoredPlan(const std::string& id) const {
        for (const TBackupPlan& plan : Stored())
            if (plan.ID == id) return plan;
        ADD_FAILURE() << "no stored plan " << id;
        return {};
    }
    std::vector<std::string> StoredIDs() const {
        std::vector<std::string> ids;
        for (const TBackupPlan& plan : Stored()) ids.push_back(plan.ID);
        return ids;
    }
    // Both a missing file and two files of the same name give "(none)". A run that uploaded a
    // second copy instead of one file would therefore fail the comparison too.
    std::string DriveContent(const TBackupPlan& plan, const std::string& name) {
        const std::vector<std::string> ids =
            FEmulator.FindByName(name, FContext->GetPlanTargetFolderID(plan));
        return ids.size() == 1 ? FEmulator.ReadContent(ids[0]) : std::string("(none)");
    }
    static TPlanActivitySnapshot Activity(const std::string& id) {
        TPlanActivitySnapshot snapshot;
        EXPECT_TRUE(TryGetPlanActivity(id, snapshot)) << id;
        return snapshot;
    }
    // Gives npos when the text is missing. As npos is the largest size_t, a comparison of order
    // would pass with a missing second text, so callers check for npos first.
    size_t LogPosition(const std::string& text) const { return LogText().find(text); }

    TBackupPlanStore FStore{FAppConfig->GetConfigDir()};
    TBackupPlanRunner FRunner{*FAppConfig, FClock, STROVIK_TEST_FAKES_DIR};
};

TEST_F(PlanRunner, RunRecordsItsResultsInThePlanFileTheActivityAndTheLog) {
    const struct {
        const char* Case;
        bool SourceExists;
        bool Success;
        const char* Status;
        const char* State;
    } cases[] = {
        {"success", true, true, "Başarılı", "success"},
        {"failure", false, false, "Hatalı", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TBackupPlan plan =
            FolderPlan(std::string("{6F1C-") + c.Case + "}", std::string("Belgeler-") + c.Case);
        // Removing the folder that FolderPlan has just written is what makes the second case fail:
        // the run then ends with the message about the missing source, and both records must carry
        // it.
        if (!c.SourceExists) platform::RemoveDirectoryTree(plan.SourceFolder);
        plan.LastFullBackupAt = At(1, 3, 0);  // folder runs leave it alone
        FStore.SavePlans({plan});
        // Moving the clock on separates the run's time from the readings taken before it, so a
        // LastRunAt left over from the earlier case could not pass for the new one.
        FClock.Advance(90'000);

        EXPECT_EQ(Succeeded(FRunner.RunPlan(plan)), c.Success);

        const TBackupPlan stored = StoredPlan(plan.ID);
        EXPECT_EQ(Text(stored.LastRunAt), Text(FClock.Now()));
        EXPECT_EQ(Text(stored.LastFullBackupAt), Text(At(1, 3, 0)));
        EXPECT_EQ(stored.LastStatus, c.Status);
        // For a folder plan the recorded backup file is the source folder itself, on failure as
        // well as on success, although the folder no longer exists in the failing case.
        EXPECT_EQ(stored.LastBackupFile, plan.SourceFolder);
        if (c.Success) {
            EXPECT_EQ(DriveContent(plan, "not.txt"), "icerik " + plan.Name);
        } else {
            EXPECT_EQ(stored.LastMessage, "Kaynak klasor bulunamadi: " + plan.SourceFolder);
        }
        EXPECT_EQ(plan.LastMessage, stored.LastMessage) << "the caller's record is the stored plan";
        EXPECT_EQ(plan.LastStatus, stored.LastStatus);

        const TPlanActivitySnapshot activity = Activity(plan.ID);
        EXPECT_FALSE(activity.IsRunning);
        EXPECT_EQ(activity.CurrentState, c.State);
        EXPECT_EQ(activity.LastMessage, stored.LastMessage);
        EXPECT_EQ(activity.LastBackupFile, plan.SourceFolder);
        EXPECT_EQ(activity.UploadCompleted, c.Success);
        ASSERT_FALSE(activity.RecentEvents.empty());
        EXPECT_EQ(activity.RecentEvents.front().Title, "Plan Basladi");
        EXPECT_EQ(activity.RecentEvents.back().Title, c.Success ? "Tamamlandi" : "Hata");
        EXPECT_TRUE(LogHas("Backup plani calistiriliyor: " + plan.Name + " (" + plan.ID + ")"));
    }
}

TEST_F(PlanRunner, PlanEditedDuringItsRunKeepsTheEdits) {
    TBackupPlan plan = FolderPlan("{edit-1}", "Belgeler");
    const TBackupPlan other = FolderPlan("{edit-2}", "Arsiv");
    FStore.SavePlans({plan});
    // The edit below hangs on the progress callback, and a first upload of a small file does not
    // call it. This first run makes the next one an update that does.
    UploadOnceAndChange(plan);
    int edits = 0;
    const auto editInTheWindow = [&](int64_t, int64_t) {
        // Progress may be reported several times. The edit is made at the first report alone,
        // since a second one would add the other plan to the file again.
        if (edits++ > 0) return;
        // As the desktop manager saves while the service runs the plan.
        TBackupPlanList plans = FStore.LoadPlans();
        plans[0].Name = "Belgeler (yeni)";
        plans[0].ScheduleTime = "04:30";
        plans[0].ReportEmailAddresses = "yonetici@example.com";
        plans.push_back(other);
        FStore.SavePlans(plans);
    };

    // The runner still holds the plan as it was at the start, named "Belgeler". It must put its
    // results into the plan as now stored: writing back its own record would undo the new name and
    // time, and writing back the list it once read would drop the second plan.
    ASSERT_TRUE(Succeeded(FRunner.RunPlan(plan, editInTheWindow))) << plan.LastMessage;

    ASSERT_GT(edits, 0) << "the upload reported no progress";
    EXPECT_THAT(StoredIDs(), ElementsAre("{edit-1}", "{edit-2}"));
    const TBackupPlan stored = StoredPlan("{edit-1}");
    EXPECT_EQ(stored.Name, "Belgeler (yeni)");
    EXPECT_EQ(stored.ScheduleTime, "04:30");
    EXPECT_EQ(stored.ReportEmailAddresses, "yonetici@example.com");
    EXPECT_EQ(stored.LastStatus, "Başarılı");
    EXPECT_EQ(Text(stored.LastRunAt), Text(FClock.Now()));
    EXPECT_EQ(plan.Name, "Belgeler (yeni)") << "the caller gets the plan as stored";
    EXPECT_EQ(StoredPlan("{edit-2}").LastStatus, "");
}

TEST_F(PlanRunner, PlanDeletedDuringItsRunStaysDeleted) {
    TBackupPlan plan = FolderPlan("{sil-1}", "Belgeler");
    const TBackupPlan other = FolderPlan("{sil-2}", "Arsiv");
    FStore.SavePlans({other, plan});
    UploadOnceAndChange(plan);
    // Saving the same list at each progress report does no harm, so this callback needs no
    // counter. When the run ends, the runner finds no plan with its ID in the file and must not
    // add it again; the results then reach the caller through the plan argument alone.
    const auto deleteInTheWindow = [&](int64_t, int64_t) { FStore.SavePlans({other}); };

    ASSERT_TRUE(Succeeded(FRunner.RunPlan(plan, deleteInTheWindow))) << plan.LastMessage;

    EXPECT_THAT(StoredIDs(), ElementsAre("{sil-2}"));
    EXPECT_EQ(StoredPlan("{sil-2}").LastStatus, "");
    EXPECT_EQ(plan.LastStatus, "Başarılı") << "the caller still sees the run's results";
}

TEST_F(PlanRunner, RunByIDFindsThePlanByIDWithoutRegardToCaseOrByItsExactName) {
    TBackupPlan manual = FolderPlan("{AbC-1}", "Elle Calisan");
    manual.AutoRun = false;  // never scheduled, but runs when asked
    const struct {
        const char* Key;
        const char* Runs;  // the ID of the plan that runs; empty: none
    } cases[] = {
        {"{aBc-1}", "{AbC-1}"}, {"Elle Calisan", "{AbC-1}"}, {"elle calisan", ""}, {"Elle", ""},
        {"{abc-2}", ""},        {"Baska", "{abc-0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        // The file is written anew for each key, which clears the status left by the case before.
        // After the run a filled status can thus only come from this key, and the loop below shows
        // that no other plan was touched.
        FStore.SavePlans({FolderPlan("{abc-0}", "Baska"), manual});
        std::string message;

        const bool ok = FRunner.RunPlanByID(c.Key, message);

        EXPECT_EQ(ok, *c.Runs != '\0');
        for (const TBackupPlan& stored : Stored())
            EXPECT_EQ(stored.LastStatus, stored.ID == c.Runs ? "Başarılı" : "") << stored.ID;
        if (*c.Runs) {
            EXPECT_EQ(message, StoredPlan(c.Runs).LastMessage);
            EXPECT_FALSE(message.empty());
        } else {
            EXPECT_EQ(message, "Plan bulunamadı.");
        }
    }
}

// IDs that differ only in letter case are one plan and share a lock. IDs that differ otherwise
// must not, even when some characters have to be replaced for a file name: "a/b" against "a_2Fb"
// catches a replacement that could itself be part of another ID, and "../x" shows that the lock
// stays beside the plan file.
TEST_F(PlanRunner, RunLocksOfDifferentPlansNeverMeet) {
    const struct {
        const char* A;
        const char* B;
        bool Same;
    } cases[] = {
        {"{ABC}", "{abc}", true}, {"a/b", "a_2Fb", false},     {"a b", "a_b", false},
        {"../x", "__x", false},   {"plan-1", "plan-2", false},
    };
    for (const auto& c : cases) {
        const std::string a = FStore.PlanRunLockPath(c.A);
        EXPECT_EQ(a == FStore.PlanRunLockPath(c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(platform::ExtractFileDir(a), platform::ExtractFileDir(FStore.FilePath())) << a;
    }
    // A long ID has to be shortened to fit a file name, but cutting it off is not enough: the two
    // IDs differ only after their first 300 characters and still need locks of their own.
    const std::string longID(300, 'x');
    EXPECT_LT(platform::ExtractFileName(FStore.PlanRunLockPath(longID)).size(), 200u);
    EXPECT_NE(FStore.PlanRunLockPath(longID), FStore.PlanRunLockPath(longID + "y"));
}

TEST_F(PlanRunner, LastFullBackupFollowsWhatTheRunProduced) {
    // The choice between full and differential falls at the start of the run. With a 60-minute
    // period and two minutes of slack, 57 minutes give a differential and 60 a full backup. The
    // third case starts at 57 and ends at 60: it stays a differential and leaves the time of the
    // last full backup alone, as a failed run does.
    const struct {
        const char* Case;
        bool Differential;
        int MinutesSinceFull;  // at the start of the run
        int RunMinutes;        // how long the run takes
        bool ScriptSucceeds;
        bool SetsFull;
        const char* FileSuffix;
    } cases[] = {
        // A 60-minute period leaves two minutes of slack for the sweep's timing.
        {"differential within the interval", true, 57, 0, true, false, "__DIFF.bak"},
        {"interval reached: full", true, 60, 0, true, true, "__FULL.bak"},
        {"differential run that ends past the interval", true, 57, 3, true, false, "__DIFF.bak"},
        {"never a full backup before", true, -1, 0, true, true, "__FULL.bak"},
        {"without differentials every run is full", false, 5, 0, true, true, "_.bak"},
        {"failed run", true, 60, 0, false, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::string database = "Db" + std::to_string(++n);
        TBackupPlan plan = SqlPlan("sql-" + std::to_string(n), database);
        plan.EnableDifferential = c.Differential;
        plan.FullBackupIntervalMinutes = 60;
        // A negative number of minutes stands for no full backup so far, which the plan stores as
        // 0.
        const TDateTime lastFull =
            c.MinutesSinceFull < 0 ? 0 : platform::IncMinute(FClock.Now(), -c.MinutesSinceFull);
        if (c.RunMinutes > 0) {
            // The file is on Drive already, so the run updates it and reports progress.
            plan.LastFullBackupAt = lastFull;
            FStore.SavePlans({plan});
            Script(SqlRun());
            ASSERT_TRUE(Succeeded(FRunner.RunPlan(plan))) << plan.LastMessage;
        }
        // The preparing run above may have written its results into this record, so the starting
        // state is set once more and saved before the run that is checked.
        plan.LastFullBackupAt = lastFull;
        FStore.SavePlans({plan});
        if (c.ScriptSucceeds)
            Script(SqlRun());
        else
            Script({{"result", {{"success", false}, {"message", "BACKUP DATABASE basarisiz"}}}});
        bool advanced = false;
        const auto slowUpload = [&](int64_t, int64_t) {
            // The clock moves at the first progress report only, however many follow, so the run
            // lasts exactly RunMinutes. For the cases with 0 minutes this adds nothing, whether
            // progress is reported or not.
            if (!advanced) FClock.Advance(c.RunMinutes * 60'000LL);
            advanced = true;
        };

        const TDateTime start = FClock.Now();
        EXPECT_EQ(Succeeded(FRunner.RunPlan(plan, slowUpload)), c.ScriptSucceeds) << plan.LastMessage;
        if (c.RunMinutes > 0) {
            EXPECT_TRUE(advanced) << "the upload reported no progress";
        }

        const TBackupPlan stored = StoredPlan(plan.ID);
        // Counted from the run's start: the engine chose the full backup then.
        EXPECT_EQ(Text(stored.LastFullBackupAt), Text(c.SetsFull ? start : lastFull));
        if (c.ScriptSucceeds) {
            EXPECT_EQ(platform::ExtractFileName(stored.LastBackupFile), database + c.FileSuffix);
        }
        FClock.Advance(24 * 60 * 60'000LL);
    }
}

TEST_F(PlanRunner, DuePlansRunInFileOrder) {
    TBackupPlan first = FolderPlan("{sira-1}", "Birinci");
    TBackupPlan manual = FolderPlan("{sira-2}", "Elle");
    manual.AutoRun = false;
    TBackupPlan daily = FolderPlan("{sira-3}", "Gunluk");
    daily.ScheduleType = "daily";
    daily.ScheduleTime = "02:00";
    TBackupPlan later = FolderPlan("{sira-4}", "Sonra");
    later.RunOnServiceStart = false;  // due one interval after the service started
    TBackupPlan last = FolderPlan("{sira-5}", "Sonuncu");
    FStore.SavePlans({first, manual, daily, later, last});

    // The service start is now, so the plan without a run on service start has its whole interval
    // ahead of it. The daily plan has not run yet and is due because the fixture's clock is
    // already past 02:00 of its day.
    FRunner.RunDuePlans(FClock.Now());

    const size_t a = LogPosition("calistiriliyor: Birinci");
    const size_t b = LogPosition("calistiriliyor: Gunluk");
    const size_t c = LogPosition("calistiriliyor: Sonuncu");
    // These come before the comparisons of order: a missing line gives npos, and that would count
    // as being after the others.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(LogPosition("calistiriliyor: Elle"), std::string::npos);
    EXPECT_EQ(LogPosition("calistiriliyor: Sonra"), std::string::npos);
    std::vector<std::string> statuses;
    for (const TBackupPlan& plan : Stored()) statuses.push_back(plan.LastStatus);
    EXPECT_THAT(statuses, ElementsAre("Başarılı", "", "Başarılı", "", "Başarılı"))
        << "each run keeps the results of the runs before it";
}

// Runs start exactly 24 hours apart and the period is 24 hours. Counted from the end of a
// ten-minute run, the next start would come after 1430 of the 1440 minutes, and a day could get a
// differential instead. Counting from the start keeps it at a full backup each day.
TEST_F(PlanRunner, DailyFullBackupPeriodGivesAFullBackupEveryDay) {
    TBackupPlan plan = SqlPlan("sql-gunluk", "Muhasebe");
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 24 * 60;
    FStore.SavePlans({plan});
    std::string kinds;
    for (int day = 0; day < 4; ++day) {
        Script(SqlRun());
        const TDateTime start = FClock.Now();
        // Each run takes ten minutes (an upload of a file already on Drive reports progress).
        bool advanced = false;
        const auto tenMinutes = [&](int64_t, int64_t) {
            if (!advanced) FClock.Advance(10 * 60'000);
            advanced = true;
        };
        ASSERT_TRUE(Succeeded(FRunner.RunPlan(plan, tenMinutes))) << plan.LastMessage;
        kinds += EndsText("__FULL.bak", plan.LastBackupFile) ? 'F' : 'D';
        // Goes to exactly one day after this run's start, however long the run took: 23 hours 50
        // minutes when the upload reported progress, the whole 24 hours when it did not.
        FClock.Advance(Ms(start) + 24 * 60 * 60'000LL - Ms(FClock.Now()));
    }
    EXPECT_EQ(kinds, "FFFF");
}

TEST_F(PlanRunner, OneSweepOnItsOwnRunsAPeriodicPlanThatNeverRan) {
    TBackupPlan plan = FolderPlan("{tek-1}", "Tek");
    plan.RunOnServiceStart = false;
    FStore.SavePlans({plan});

    TSweepOptions alone;
    alone.Once = true;

    // The service start passed here is the present, so the plan still has its 60 minutes to wait.
    // The same call with Once set runs it, and the third sweep finds a last run a moment ago and
    // leaves it, even though Once is still set.
    EXPECT_EQ(FRunner.RunDuePlans(FClock.Now()).PlansRun, 0) << "a service waits an interval";
    const TSweepOutcome once = FRunner.RunDuePlans(FClock.Now(), alone);
    EXPECT_EQ(once.PlansRun, 1);
    EXPECT_EQ(once.PlansFailed, 0);
    EXPECT_THAT(once.RecordingErrors, ElementsAre());
    EXPECT_EQ(StoredPlan("{tek-1}").LastStatus, "Başarılı");
    EXPECT_EQ(FRunner.RunDuePlans(FClock.Now(), alone).PlansRun, 0) << "then its interval counts";
}

TEST_F(PlanRunner, ARunInTheRepeatedHourIsTimedFromItsOwnEnd) {
    const TCentralEuropeanTime zone;
    // 02:20 of the second pass of 2026-10-25 (01:20 UTC).
    FClock.Set(Local(2026, 10, 25, 2, 20), 1'792'891'200'000);
    TBackupPlan plan = FolderPlan("{saat-1}", "Saat");
    plan.IntervalMinutes = 30;
    FStore.SavePlans({plan});
    // The plan has not run yet and runs on service start, so this first sweep runs it at 02:20.
    // The two sweeps below then fall 20 and 30 real minutes after that, on either side of the
    // 30-minute interval.
    ASSERT_EQ(FRunner.RunDuePlans(FClock.Now()).PlansRun, 1);

    // Read as its first pass, the run would be 80 minutes old at 02:40.
    FClock.Advance(20 * 60'000);
    EXPECT_EQ(FRunner.RunDuePlans(FClock.Now()).PlansRun, 0);
    FClock.Advance(10 * 60'000);
    EXPECT_EQ(FRunner.RunDuePlans(FClock.Now()).PlansRun, 1);
}

TEST_F(PlanRunner, StopRequestEndsTheSweepBeforeTheNextDuePlan) {
    const struct {
        const char* Case;
        bool SecondDue;
        int Runs;
        bool Stopped;
    } cases[] = {
        {"a due plan left", true, 1, true},
        {"nothing due left", false, 1, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::string tag = std::to_string(++n);
        TBackupPlan second = FolderPlan("{dur-b" + tag + "}", "Ikinci" + tag);
        second.AutoRun = c.SecondDue;
        FStore.SavePlans({FolderPlan("{dur-a" + tag + "}", "Birinci" + tag), second});
        int asked = 0;
        TSweepOptions options;
        // Answers no to the first question and yes from the second on. The sweep asks before it
        // starts a due plan, so the first plan runs and the second does not. When the second is
        // not due, the request cuts nothing short and the sweep does not count as stopped.
        options.StopRequested = [&] { return asked++ > 0; };
        const TSweepOutcome outcome = FRunner.RunDuePlans(FClock.Now(), options);
        EXPECT_EQ(outcome.PlansRun, c.Runs);
        EXPECT_EQ(outcome.Stopped, c.Stopped);
        EXPECT_EQ(StoredPlan(second.ID).LastStatus, "");
    }
}

// The fixture's clock, with something done elsewhere the first time it is
// read once when() holds.
class TClockWithEvent final : public platform::IClock {
public:
    TClockWithEvent(test::TFakeClock& clock, std::function<bool()> when, std::function<void()> event)
        : FClock(clock), FWhen(std::move(when)), FEvent(std::move(event)) {}
    TDateTime Now() const override {
        if (!FDone && FWhen()) {
            // Set before the event runs, so that an event which reads this clock does not start
            // itself again.
            FDone = true;
            FEvent();
        }
        return FClock.Now();
    }
    void Sleep(int64_t milliseconds) override { FClock.Sleep(milliseconds); }

private:
    test::TFakeClock& FClock;
    std::function<bool()> FWhen;
    std::function<void()> FEvent;
    // Mutable because Now is const in the clock's interface but has to remember that the event has
    // taken place.
    mutable bool FDone = false;
};

TEST_F(PlanRunner, SweepReadsEachPlanAfreshBeforeItsRun) {
    FStore.SavePlans({FolderPlan("{taze-1}", "Birinci"), FolderPlan("{taze-2}", "Kapatilan"),
                      FolderPlan("{taze-3}", "Silinen"), FolderPlan("{taze-4}", "Elle"),
                      FolderPlan("{taze-5}", "Degisen")});
    // As the desktop manager does while the first plan runs.
    const auto editMeanwhile = [&] {
        // The places in the list follow the order saved above: 1 is switched off, 3 gets a run by
        // hand, 4 a new name. The plan at 2 is removed last, since removing it earlier would shift
        // the places of those behind it.
        TBackupPlanList plans = FStore.LoadPlans();
        plans[1].Enabled = false;
        plans[3].LastRunAt = FClock.Now();  // run by hand
        plans[3].LastStatus = "Başarılı";
        plans[4].Name = "Degisen (yeni)";
        plans.erase(plans.begin() + 2);
        FStore.SavePlans(plans);
    };
    // The event waits for the log line that opens the first plan's run. By then the sweep has
    // chosen its first plan, so the edits fall between that choice and the start of the plans
    // after it.
    TClockWithEvent clock(
        FClock, [&] { return LogHas("calistiriliyor: Birinci"); }, editMeanwhile);
    TBackupPlanRunner runner(*FAppConfig, clock, STROVIK_TEST_FAKES_DIR);

    const TSweepOutcome outcome = runner.RunDuePlans(FClock.Now());

    EXPECT_EQ(outcome.PlansRun, 2);
    EXPECT_TRUE(LogHas("calistiriliyor: Birinci ({taze-1})"));
    EXPECT_TRUE(LogHas("calistiriliyor: Degisen (yeni) ({taze-5})"));
    // The last text is the old name followed directly by the ID. It would stand in the log only if
    // the plan had run from the list read at the start; under its new name the line has "(yeni)"
    // in between.
    for (const char* absent : {"Kapatilan", "Silinen", "Elle", "Degisen ({"}) {
        EXPECT_FALSE(LogHas(std::string("calistiriliyor: ") + absent)) << absent;
    }
    EXPECT_THAT(StoredIDs(), ElementsAre("{taze-1}", "{taze-2}", "{taze-4}", "{taze-5}"));
    EXPECT_EQ(StoredPlan("{taze-2}").LastStatus, "");
    EXPECT_EQ(StoredPlan("{taze-5}").LastStatus, "Başarılı");
}

// ---------------------------------------------------------------------------
// Runs whose report mails go to real SMTP and POP3 servers on loopback

const std::string kMailUser = "rapor";
const std::string kMailPassword = "gizli-parola";

// A small file system of the test's own mounted over a folder, with the
// folder's files copied in; the folder is as before once it is gone.
class TSmallFileSystem {
public:
    explicit TSmallFileSystem(std::string dir) : FDir(std::move(dir)), FAside(FDir + ".aside") {
        if (::geteuid() != 0) {
            FError = "mounting a file system needs root";
            return;
        }
        // The files are moved aside first because they are the source of the copy, and a mount
        // over the folder would hide them. The 4 MiB limit is what lets FillUp reach the end
        // quickly.
        std::filesystem::rename(FDir, FAside);
        std::filesystem::create_directory(FDir);
        if (::mount("strovik-test", FDir.c_str(), "tmpfs", 0, "size=4m") != 0) {
            FError = std::string("tmpfs could not be mounted: ") + std::strerror(errno);
            // Puts the folder back at once, so after a failed mount the caller finds it as before.
            // The folder aside no longer exists then, and the destructor has nothing left to do.
            Restore();
            return;
        }
        FMounted = true;
        std::filesystem::copy(FAside, FDir, std::filesystem::copy_options::recursive);
    }
    ~TSmallFileSystem() {
        // The mount has to go first: while it is there, Restore would empty the mounted file
        // system and not the directory under it, and could not do so once it is read-only.
        // Detaching works even if a file in it is still open.
        if (FMounted) ::umount2(FDir.c_str(), MNT_DETACH);
        if (!FAside.empty() && std::filesystem::exists(FAside)) Restore();
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }

    // Writes a file until no byte more fits.
    void FillUp() const {
        const int fd = ::open((FDir + "/dolgu").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'x');
        // Whole blocks fill the space quickly. A short count keeps the loop going, and it ends
        // when a write fails for want of room; the single bytes after it use up what a whole block
        // might have left.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    void MakeReadOnly() const {
        ASSERT_EQ(::mount(nullptr, FDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

private:
    void Restore() {
        // The directory made for the mount is removed before the real one gets its name back, as a
        // rename does not replace a directory that has files in it.
        std::filesystem::remove_all(FDir);
        std::filesystem::rename(FAside, FDir);
    }

    std::string FDir;
    std::string FAside;
    std::string FError;
    bool FMounted = false;
};

class PlanRunnerMail : public PlanRunner {
protected:
    // One pair of servers serves the whole suite, so a test would see the mails of the tests
    // before it; SetUp clears them for that reason.
    static void SetUpTestSuite() { FServers.Start(kMailUser, kMailPassword); }
    static void TearDownTestSuite() { FServers.Stop(); }

    void SetUp() override {
        ASSERT_TRUE(FServers.Started());
        FServers->ClearMessages();
        TMailSettings mail;
        mail.Host = "127.0.0.1";
        mail.Port = FServers->SmtpPort();
        mail.UserName = kMailUser;
        mail.Password = kMailPassword;
        mail.FromAddress = "yedek@kovira.example";
        mail.SupportAddress = "destek@kovira.example";
        mail.Pop3Port = FServers->Pop3Port();
        FAppConfig->SetMailSettings(mail);
    }

    TBackupPlan MailedFolderPlan(const std::string& id, const std::string& name) {
        TBackupPlan plan = FolderPlan(id, name);
        plan.ReportEmailAddresses = "ali@x.example";
        return plan;
    }
    static std::vector<std::string> MailSubjects() {
        std::vector<std::string> subjects;
        for (const json& mail : FServers->Messages()) subjects.push_back(mail["subject"].get<std::string>());
        return subjects;
    }
    static std::string Subject(bool success, const std::string& name) {
        // The name begins with the UTF-8 bytes of a letter outside ASCII. The literal is split
        // after them because a hex escape takes in as many hex digits as follow, and the next
        // letter, A, is one: written together, the escape would swallow it.
        return std::string(success ? "[BA\xC5\x9E"
                                     "ARILI]"
                                   : "[HATALI]") +
               " Kovira Cloud Backup - " + name;
    }

    static test::TSuiteMailServers FServers;
    // Its program folder holds the task program that sends the mail; folder
    // plans without RAR need nothing else there.
    TBackupPlanRunner FMailRunner{*FAppConfig, FClock, STROVIK_BINARY_DIR};
};

test::TSuiteMailServers PlanRunnerMail::FServers;

TEST_F(PlanRunnerMail, SecondStartOfARunningPlanIsRefusedWithoutTouchingTheRunsRecords) {
    TBackupPlan plan = MailedFolderPlan("{Cift-Calisma}", "Belgeler");
    FStore.SavePlans({plan});
    UploadOnceAndChange(plan);
    // An hour later the run's records differ from those of the preparing run, so a LastRunAt
    // changed too early would show in the comparison with the state taken here.
    FClock.Advance(60 * 60'000);
    FServers->ClearMessages();
    const TBackupPlan before = StoredPlan(plan.ID);
    const size_t runsBefore = RunsInLog();
    const std::string refusal = "Plan zaten calisiyor, bu calistirma atlandi: Belgeler";
    std::optional<TPlanRunOutcome> second;
    TBackupPlan during;
    TPlanActivitySnapshot activityDuring;
    const auto startAgain = [&](int64_t, int64_t) {
        // The optional is filled when the second start returns. Later progress reports of the
        // first run then do nothing, and the values kept are those from the middle of that run.
        if (second) return;
        // The other program starts the same plan (its ID in other letters).
        TBackupPlan again = plan;
        again.ID = "{cift-calisma}";
        // This start comes from inside the first run, which still holds the plan's lock. The lock
        // therefore has to refuse a second holder in the same process as well, and the ID in other
        // letters has to lead to the same lock file.
        second = FMailRunner.RunPlan(again);
        during = StoredPlan("{Cift-Calisma}");
        activityDuring = Activity(plan.ID);
    };

    ASSERT_TRUE(Succeeded(FMailRunner.RunPlan(plan, startAgain))) << plan.LastMessage;

    ASSERT_TRUE(second);
    EXPECT_EQ(second->Kind, TPlanRunKind::AlreadyRunning);
    EXPECT_EQ(second->Message, refusal);
    EXPECT_EQ(during.LastStatus, before.LastStatus);
    EXPECT_EQ(during.LastMessage, before.LastMessage);
    EXPECT_EQ(during.LastBackupFile, before.LastBackupFile);
    EXPECT_EQ(Text(during.LastRunAt), Text(before.LastRunAt));
    EXPECT_TRUE(activityDuring.IsRunning) << "the live record stays the running run's";
    EXPECT_EQ(activityDuring.CurrentState, "running");
    EXPECT_NE(LogPosition(refusal), std::string::npos);
    EXPECT_EQ(RunsInLog(), runsBefore + 1) << "the refused run never started";
    EXPECT_THAT(MailSubjects(), ElementsAre(Subject(true, "Belgeler"))) << "the running run's mail alone";
    EXPECT_EQ(StoredPlan("{Cift-Calisma}").LastStatus, "Başarılı");
    EXPECT_EQ(Activity(plan.ID).CurrentState, "success");

    // Another program holding the lock refuses a run by hand too; freed, the plan runs again.
    const TBackupPlan afterRun = StoredPlan(plan.ID);
    {
        // Here the test itself holds the lock, with no run under way, as another program would.
        // The block's end releases it, and the last run of the test shows that nothing else keeps
        // the plan locked.
        const platform::TFileLock held(FStore.PlanRunLockPath("{CIFT-calisma}"));
        std::string message;
        EXPECT_FALSE(FMailRunner.RunPlanByID("Belgeler", message));
        EXPECT_EQ(message, refusal);
        EXPECT_EQ(Text(StoredPlan(plan.ID).LastRunAt), Text(afterRun.LastRunAt));
    }
    EXPECT_EQ(FServers->Messages().size(), 1u);
    EXPECT_TRUE(Succeeded(FMailRunner.RunPlan(plan))) << plan.LastMessage;
}

// A full or read-only configuration folder loses the run's records, but
// every due plan still runs and mails its report.
TEST_F(PlanRunnerMail, UnwritableConfigurationFolderStopsNeitherRunsNorMails) {
    // The errors stand in the order of the steps of a run: lock, start, activity, plan file. A
    // full file system still lets the lock be taken; a read-only one does not, and the run goes on
    // without it, so its list begins with one error more.
    const struct {
        const char* Case;
        bool ReadOnly;
        std::vector<const char*> Errors;  // the starts of the recording errors of each run, in order
    } cases[] = {
        {"full",
         false,
         {"Plan baslangici kaydedilemedi", "Plan sonucu etkinlik kaydina yazilamadi",
          "Plan sonucu plan dosyasina yazilamadi"}},
        {"read-only",
         true,
         {"Calisma kilidi alinamadi, plan kilitsiz calisiyor", "Plan baslangici kaydedilemedi",
          "Plan sonucu etkinlik kaydina yazilamadi", "Plan sonucu plan dosyasina yazilamadi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        FServers->ClearMessages();
        const TBackupPlan first = MailedFolderPlan(std::string("{yaz-1-") + c.Case + "}", "Birinci");
        TBackupPlan second = MailedFolderPlan(std::string("{yaz-2-") + c.Case + "}", "Ikinci");
        second.SourceFolder = FTemp.File("olmayan-klasor");  // this run fails
        FStore.SavePlans({first, second});
        // Read before the small file system covers the folder. The comparison after the sweep then
        // shows that a failed write left the plan file whole and did not cut it short.
        const std::string planFile = platform::ReadFileToString(FStore.FilePath());
        const size_t runsBefore = RunsInLog();
        TSweepOutcome outcome;
        {
            const TSmallFileSystem fileSystem(FAppConfig->GetConfigDir());
            // Without the right to mount, the test is skipped as a whole, as the macro returns
            // from it. No case has been checked by then, since both need the mount.
            if (!fileSystem.Mounted()) GTEST_SKIP() << fileSystem.Error();
            if (c.ReadOnly)
                fileSystem.MakeReadOnly();
            else
                fileSystem.FillUp();

            ASSERT_NO_THROW(outcome = FMailRunner.RunDuePlans(FClock.Now()));

            EXPECT_EQ(platform::ReadFileToString(FStore.FilePath()), planFile);
        }
        EXPECT_EQ(RunsInLog(), runsBefore + 2);
        EXPECT_EQ(outcome.PlansRun, 2);
        std::vector<std::string> expectedErrors;
        // The failing second run must report the same errors as the first, so the expected list is
        // the case's list twice: six entries for the full file system, eight for the read-only
        // one.
        for (int run = 0; run < 2; ++run)
            expectedErrors.insert(expectedErrors.end(), c.Errors.begin(), c.Errors.end());
        std::vector<std::string> errorStarts;
        // What follows the first colon can vary with the system's own error text, so only the part
        // before it is compared. An error without a colon is taken whole.
        for (const std::string& error : outcome.RecordingErrors)
            errorStarts.push_back(error.substr(0, error.find(':')));
        EXPECT_EQ(errorStarts, expectedErrors);
        const std::vector<std::string> subjects = MailSubjects();
        ASSERT_EQ(subjects.size(), 2u) << LogText();
        EXPECT_EQ(subjects[1], Subject(false, "Ikinci"));
        // Whether the first plan succeeds under these conditions is left open; its mail tells
        // which it was. The count of failed plans must agree with that mail: 1 when just the plan
        // with the missing folder failed, 2 when both did.
        EXPECT_EQ(outcome.PlansFailed, subjects[0] == Subject(true, "Birinci") ? 1 : 2) << subjects[0];
    }
}

}  // namespace
}  // namespace strovik
