// The scheduler on a clock of the test's own, through days and weeks, and
// whole plan runs through the engine against the Drive emulator: what a run
// leaves in the plan file, the activity file and the log.

#include "service/uBackupPlanRunner.h"

#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

int64_t Ms(TDateTime value) {
    return platform::ToMilliseconds(value);
}

std::string Text(TDateTime value) {
    return platform::FormatFixedDateTime(value);
}

// ---------------------------------------------------------------------------
// Scheduler

TBackupPlan Periodic(int interval, TDateTime lastRunAt, bool runOnServiceStart) {
    TBackupPlan plan;
    plan.ID = "periyodik";
    plan.Enabled = plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = interval;
    plan.LastRunAt = lastRunAt;
    plan.RunOnServiceStart = runOnServiceStart;
    return plan;
}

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
        {"daily: a missed day is not caught up the next morning",
         Scheduled("daily", "02:00", "", At(2, 2, 5)),
         {{At(4, 0, 30), false}, {At(4, 2, 0), true}}},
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
        test::TFakeClock clock(c.Checks.front().Now);
        const TBackupPlanRunner runner(*config, clock);
        for (const TCheck& check : c.Checks) {
            clock.Advance(Ms(check.Now) - Ms(clock.Now()));
            EXPECT_EQ(runner.IsPlanDue(c.Plan, serviceStart), check.Due) << "at " << Text(check.Now);
        }
    }
}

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
        if (next > c.Now) {
            EXPECT_TRUE(IsPlanDueAt(c.Plan, serviceStart, next));
            EXPECT_FALSE(IsPlanDueAt(c.Plan, serviceStart, platform::IncSecond(next, -1)));
        }
    }
}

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
        for (int day = 1; day <= 7; ++day)
            if (IsWeeklyDaySelected(plan, day)) selected.push_back(day);
        EXPECT_EQ(selected, c.Selected) << '"' << c.Days << '"';
    }
}

// ---------------------------------------------------------------------------
// Runs against the emulator

const json kScriptOk = {{"writeBackupFile", true},
                        {"result", {{"success", true}, {"message", "Yedek tamam"}}}};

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

class PlanRunner : public test::TEngineStageFixture {
protected:
    PlanRunner() { FAppConfig->SetMSSQLBackupConfig(SqlSettings()); }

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
        ASSERT_TRUE(FRunner.RunPlan(plan)) << plan.LastMessage;
        test::WriteText(platform::JoinPath(plan.SourceFolder, "not.txt"), "degisti " + plan.Name);
    }
    size_t RunsInLog() const {
        size_t count = 0;
        const std::string log = LogText();
        for (size_t at = log.find(kRunLine); at != std::string::npos; at = log.find(kRunLine, at + 1))
            ++count;
        return count;
    }
    static constexpr const char* kRunLine = "Backup plani calistiriliyor: ";

    TBackupPlanList Stored() const { return FStore.LoadPlans(); }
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
        if (!c.SourceExists) platform::RemoveDirectoryTree(plan.SourceFolder);
        plan.LastFullBackupAt = At(1, 3, 0);  // folder runs leave it alone
        FStore.SavePlans({plan});
        FClock.Advance(90'000);

        EXPECT_EQ(FRunner.RunPlan(plan), c.Success);

        const TBackupPlan stored = StoredPlan(plan.ID);
        EXPECT_EQ(Text(stored.LastRunAt), Text(FClock.Now()));
        EXPECT_EQ(Text(stored.LastFullBackupAt), Text(At(1, 3, 0)));
        EXPECT_EQ(stored.LastStatus, c.Status);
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
    UploadOnceAndChange(plan);
    int edits = 0;
    const auto editInTheWindow = [&](int64_t, int64_t) {
        if (edits++ > 0) return;
        // As the desktop manager saves while the service runs the plan.
        TBackupPlanList plans = FStore.LoadPlans();
        plans[0].Name = "Belgeler (yeni)";
        plans[0].ScheduleTime = "04:30";
        plans[0].ReportEmailAddresses = "yonetici@example.com";
        plans.push_back(other);
        FStore.SavePlans(plans);
    };

    ASSERT_TRUE(FRunner.RunPlan(plan, editInTheWindow)) << plan.LastMessage;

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
    const auto deleteInTheWindow = [&](int64_t, int64_t) { FStore.SavePlans({other}); };

    ASSERT_TRUE(FRunner.RunPlan(plan, deleteInTheWindow)) << plan.LastMessage;

    EXPECT_THAT(StoredIDs(), ElementsAre("{sil-2}"));
    EXPECT_EQ(StoredPlan("{sil-2}").LastStatus, "");
    EXPECT_EQ(plan.LastStatus, "Başarılı") << "the caller still sees the run's results";
}

TEST_F(PlanRunner, RunByIDFindsThePlanWithoutRegardToCase) {
    TBackupPlan manual = FolderPlan("{AbC-1}", "Elle");
    manual.AutoRun = false;  // never scheduled, but runs when asked
    FStore.SavePlans({FolderPlan("{abc-0}", "Baska"), manual});
    std::string message;

    ASSERT_TRUE(FRunner.RunPlanByID("{aBc-1}", message));

    EXPECT_EQ(message, StoredPlan("{AbC-1}").LastMessage);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(StoredPlan("{AbC-1}").LastStatus, "Başarılı");
    EXPECT_EQ(StoredPlan("{abc-0}").LastStatus, "") << "only the plan asked for runs";

    EXPECT_FALSE(FRunner.RunPlanByID("{abc-2}", message));
    EXPECT_EQ(message, "Plan bulunamadı.");
    TPlanActivitySnapshot none;
    EXPECT_FALSE(TryGetPlanActivity("{abc-2}", none));
}

TEST_F(PlanRunner, SecondRunOfARunningPlanIsRefusedAndRecordedAsFailed) {
    TBackupPlan plan = FolderPlan("{Cift-Calisma}", "Belgeler");
    FStore.SavePlans({plan});
    UploadOnceAndChange(plan);
    const size_t runsBefore = RunsInLog();
    const std::string refusal = "Plan zaten calisiyor, bu calistirma atlandi: Belgeler";
    bool secondRan = false;
    bool secondResult = true;
    TBackupPlan during;
    TDateTime refusedAt = 0;
    TPlanActivitySnapshot activityDuring;
    const auto startAgain = [&](int64_t, int64_t) {
        if (secondRan) return;
        secondRan = true;
        // The other program starts the same plan (its ID in other letters).
        TBackupPlan again = plan;
        again.ID = "{cift-calisma}";
        secondResult = FRunner.RunPlan(again);
        refusedAt = FClock.Now();
        during = StoredPlan("{Cift-Calisma}");
        activityDuring = Activity(plan.ID);
    };

    ASSERT_TRUE(FRunner.RunPlan(plan, startAgain)) << plan.LastMessage;

    ASSERT_TRUE(secondRan);
    EXPECT_FALSE(secondResult);
    EXPECT_EQ(during.LastStatus, "Hatalı");
    EXPECT_EQ(during.LastMessage, refusal);
    EXPECT_EQ(during.LastBackupFile, "");
    EXPECT_EQ(Text(during.LastRunAt), Text(refusedAt));
    EXPECT_TRUE(activityDuring.IsRunning) << "the live record stays the running run's";
    EXPECT_EQ(activityDuring.CurrentState, "running");
    EXPECT_NE(LogPosition(refusal), std::string::npos);
    EXPECT_EQ(RunsInLog(), runsBefore + 1) << "the refused run never started";
    // The run in progress ends last and its results stand.
    EXPECT_EQ(StoredPlan("{Cift-Calisma}").LastStatus, "Başarılı");
    EXPECT_EQ(Activity(plan.ID).CurrentState, "success");

    // Another program holding the lock refuses this one too; freed, the plan runs again.
    {
        const platform::TFileLock held(FStore.PlanRunLockPath("{CIFT-calisma}"));
        EXPECT_FALSE(FRunner.RunPlan(plan));
        EXPECT_EQ(plan.LastMessage, refusal);
    }
    EXPECT_TRUE(FRunner.RunPlan(plan)) << plan.LastMessage;
}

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
    const std::string longID(300, 'x');
    EXPECT_LT(platform::ExtractFileName(FStore.PlanRunLockPath(longID)).size(), 200u);
    EXPECT_NE(FStore.PlanRunLockPath(longID), FStore.PlanRunLockPath(longID + "y"));
}

TEST_F(PlanRunner, LastFullBackupFollowsWhatTheRunProduced) {
    const struct {
        const char* Case;
        bool Differential;
        int MinutesSinceFull;  // at the start of the run
        int RunMinutes;        // how long the run takes
        bool ScriptSucceeds;
        bool SetsFull;
        const char* FileSuffix;
    } cases[] = {
        {"differential within the interval", true, 59, 0, true, false, "__DIFF.bak"},
        {"interval reached: full", true, 60, 0, true, true, "__FULL.bak"},
        {"differential run that ends past the interval", true, 59, 3, true, false, "__DIFF.bak"},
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
        const TDateTime lastFull =
            c.MinutesSinceFull < 0 ? 0 : platform::IncMinute(FClock.Now(), -c.MinutesSinceFull);
        if (c.RunMinutes > 0) {
            // The file is on Drive already, so the run updates it and reports progress.
            plan.LastFullBackupAt = lastFull;
            FStore.SavePlans({plan});
            Script(SqlRun());
            ASSERT_TRUE(FRunner.RunPlan(plan)) << plan.LastMessage;
        }
        plan.LastFullBackupAt = lastFull;
        FStore.SavePlans({plan});
        if (c.ScriptSucceeds)
            Script(SqlRun());
        else
            Script({{"result", {{"success", false}, {"message", "BACKUP DATABASE basarisiz"}}}});
        bool advanced = false;
        const auto slowUpload = [&](int64_t, int64_t) {
            if (!advanced) FClock.Advance(c.RunMinutes * 60'000LL);
            advanced = true;
        };

        EXPECT_EQ(FRunner.RunPlan(plan, slowUpload), c.ScriptSucceeds) << plan.LastMessage;
        if (c.RunMinutes > 0) {
            EXPECT_TRUE(advanced) << "the upload reported no progress";
        }

        const TBackupPlan stored = StoredPlan(plan.ID);
        EXPECT_EQ(Text(stored.LastFullBackupAt), Text(c.SetsFull ? FClock.Now() : lastFull));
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

    FRunner.RunDuePlans(FClock.Now());

    const size_t a = LogPosition("calistiriliyor: Birinci");
    const size_t b = LogPosition("calistiriliyor: Gunluk");
    const size_t c = LogPosition("calistiriliyor: Sonuncu");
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

}  // namespace
}  // namespace strovik
