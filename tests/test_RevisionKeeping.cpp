// Weekly and monthly generations kept on the Drive emulator, whose clock
// moves a day per backup and which purges unpinned revisions 30 days after
// their replacement, as Drive does: over 400 days the history holds what the
// settings ask for and every pin the stage did not make survives.

#include "engine/uRevisionKeeping.h"

#include "engine/uReadableCopy.h"
#include "engine/uRevisionPinStore.h"
#include "engine/uScriptRunner.h"
#include "engine/uUploadStage.h"
#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace strovik {
namespace {

constexpr const char* kBackupName = "Satis__FULL.bak";

// Noon: no daylight saving change makes it ambiguous.
TDateTime Noon(int year, int month, int day) {
    return platform::EncodeDateTime({year, month, day, 12, 0, 0, 0});
}

TDateTime AddDays(TDateTime value, int days) {
    return platform::IncMinute(value, int64_t{days} * 24 * 60);
}

std::string DateText(TDateTime value) {
    return platform::FormatDateTime("yyyy-mm-dd", value);
}

TDateTime LocalTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return platform::UnixToLocal(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

class RevisionKeepingTest : public test::TEngineStageFixture {
protected:
    RevisionKeepingTest() {
        FPlan.ID = "plan-satis";
        FPlan.Name = "Satis";
        FPlan.DatabaseName = "Satis";
        FPlan.DriveSubFolder = "Yedekler/SQL";
    }

    // Drive's clock and the engine's to the same local time (forward only).
    void MoveClocksTo(TDateTime local) {
        const auto target = std::chrono::system_clock::from_time_t(platform::LocalToUnix(local));
        ASSERT_GE(target, FEmulator.Now()) << "the test's dates must lie ahead of the real time";
        FEmulator.AdvanceClock(
            std::chrono::duration_cast<std::chrono::milliseconds>(target - FEmulator.Now()));
        FClock.Advance(platform::ToMilliseconds(local) - platform::ToMilliseconds(FClock.Now()));
    }

    // One day's backup as a run makes it: its own keeping object on the
    // record as the last run left it, the upload stage, then the tally.
    TRevisionKeepTally BackUpOn(TDateTime day, const TRevisionKeepSettings& settings,
                                bool keepPrevious = false) {
        MoveClocksTo(day);
        TRevisionKeeping keeping(*FDrive, ConfigDir(), FClock, settings);
        FStage.SetRevisionKeeping(&keeping);
        const std::string local = WriteLocal(kBackupName, "Satis yedegi " + DateText(day));
        const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {}, keepPrevious);
        FStage.SetRevisionKeeping(nullptr);
        EXPECT_TRUE(result.Uploaded) << DateText(day) << ": " << result.Message;
        return keeping.TakeTally();
    }

    std::string ConfigDir() const { return FAppConfig->GetConfigDir(); }
    std::string FileID() {
        const std::vector<std::string> ids =
            FEmulator.FindByName(kBackupName, FContext->GetPlanTargetFolderID(FPlan));
        return ids.size() == 1 ? ids[0] : std::string();
    }
    std::set<std::string> PinnedOnDrive() {
        std::set<std::string> pinned;
        for (const emulator::TRevisionState& revision : FEmulator.Revisions(FileID()))
            if (revision.KeepForever) pinned.insert(revision.Id);
        return pinned;
    }
    std::set<std::string> Recorded() {
        TPolicyPins all = TRevisionPinStore(ConfigDir()).LoadPolicyPins();
        std::set<std::string> ids;
        for (const auto& pin : all[FileID()]) ids.insert(pin.first);
        return ids;
    }
    // The dates of the revisions Drive still holds that are older than its 30 days.
    std::vector<std::string> KeptBeyondThirtyDays(TDateTime now) {
        std::vector<std::string> dates;
        for (const emulator::TRevisionState& revision : FEmulator.Revisions(FileID())) {
            const TDateTime time = LocalTime(revision.ModifiedTime);
            if (AddDays(time, 31) < now) dates.push_back(DateText(time));
        }
        return dates;
    }

    TBackupPlan FPlan;
    TScriptRunner FRunner = Runner();
    TReadableCopies FCopies{FRunner};
    TUploadStage FStage{*FContext, FCopies, FClock, {}};
};

struct TGenerationCase {
    TRevisionKeepSettings Settings;
    std::vector<std::string> Kept;  // beyond Drive's 30 days, besides the person's and the TDE guard's pins
};

class RevisionKeepingDays : public RevisionKeepingTest,
                            public testing::WithParamInterface<TGenerationCase> {};

TEST_P(RevisionKeepingDays, FourHundredDailyBackupsKeepTheAskedGenerations) {
    const TGenerationCase& c = GetParam();
    const TDateTime first = Noon(2039, 11, 15);
    const TDateTime last = Noon(2040, 12, 18);  // the 400th day, a Tuesday
    const TDateTime personPinned = Noon(2039, 12, 4);
    const TDateTime guardPinned = Noon(2040, 1, 13);
    std::string personRevision;
    TRevisionKeepTally total;
    for (TDateTime day = first; day <= last; day = AddDays(day, 1)) {
        // The TDE guard keeps the content a suspicious backup replaces.
        const TRevisionKeepTally tally = BackUpOn(day, c.Settings, day == AddDays(guardPinned, 1));
        if (HasFailure()) return;
        EXPECT_FALSE(tally.HasWarning()) << DateText(day) << ": " << tally.Summary();
        total.Files += tally.Files;
        total.Pinned += tally.Pinned;
        total.Released += tally.Released;
        if (day == personPinned) {
            personRevision = FEmulator.RevisionIds(FileID()).back();
            FEmulator.PinRevision(FileID(), personRevision);
        }
    }

    std::vector<std::string> expected = c.Kept;
    expected.push_back(DateText(personPinned));
    expected.push_back(DateText(guardPinned));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(KeptBeyondThirtyDays(last), expected);

    // The record names exactly the stage's pins that Drive holds: the person's is not among them.
    std::set<std::string> pinned = PinnedOnDrive();
    EXPECT_TRUE(pinned.count(personRevision));
    pinned.erase(personRevision);
    EXPECT_EQ(pinned.size(), Recorded().size() + 1);  // the TDE guard's pin
    for (const std::string& id : Recorded()) EXPECT_TRUE(pinned.count(id)) << id;
    EXPECT_EQ(total.Pinned - total.Released, static_cast<int>(Recorded().size()));

    if (!c.Settings.Enabled()) {
        // Off is today's behaviour: not one request for revisions, no record.
        EXPECT_EQ(total.Files, 0);
        EXPECT_FALSE(platform::FileExists(TRevisionPinStore(ConfigDir()).GetRevisionPinPath()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RevisionKeepingDays,
    testing::Values(TGenerationCase{{0, 0}, {}},
                    // The weeks of 29 October and 5 November; the six newer ones are within Drive's 30 days.
                    TGenerationCase{{8, 0}, {"2040-11-04", "2040-11-11"}},
                    TGenerationCase{{0, 4}, {"2040-09-30", "2040-10-31"}},
                    // December 2039 is the thirteenth month back: released; 29 February counts.
                    TGenerationCase{{6, 12},
                                    {"2040-01-31", "2040-02-29", "2040-03-31", "2040-04-30", "2040-05-31",
                                     "2040-06-30", "2040-07-31", "2040-08-31", "2040-09-30", "2040-10-31"}}),
    [](const testing::TestParamInfo<TGenerationCase>& info) {
        return "Weekly" + std::to_string(info.param.Settings.KeepWeekly) + "Monthly" +
               std::to_string(info.param.Settings.KeepMonthly);
    });

TEST_F(RevisionKeepingTest, AFailedListingLeavesEveryPinAsItWas) {
    const TRevisionKeepSettings settings{2, 0};
    BackUpOn(Noon(2040, 12, 1), settings);                       // Saturday
    BackUpOn(Noon(2040, 12, 2), settings);                       // Sunday
    EXPECT_EQ(BackUpOn(Noon(2040, 12, 3), settings).Pinned, 1);  // Monday: Sunday's closes its week
    const std::set<std::string> pinnedBefore = PinnedOnDrive();
    const std::set<std::string> recordedBefore = Recorded();
    ASSERT_EQ(pinnedBefore.size(), 1u);
    ASSERT_EQ(recordedBefore, pinnedBefore);

    // The next Monday would pin the week's Sunday, but the listing fails.
    BackUpOn(Noon(2040, 12, 9), settings);
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + FileID() + "/revisions", 20, 500));
    const TRevisionKeepTally tally = BackUpOn(Noon(2040, 12, 10), settings);
    FEmulator.ClearFaults();

    EXPECT_EQ(tally.FailedFiles, 1);
    EXPECT_EQ(tally.Pinned + tally.Released, 0);
    EXPECT_NE(tally.Summary().find(
                  "Uyari: 1 dosyanin surum korumasi tamamlanamadi: Drive surumleri listelenemedi: " +
                  std::string(kBackupName)),
              std::string::npos)
        << tally.Summary();
    EXPECT_EQ(PinnedOnDrive(), pinnedBefore);
    EXPECT_EQ(Recorded(), recordedBefore);
    EXPECT_TRUE(LogHas("Drive surumleri listelenemedi"));
}

TEST_F(RevisionKeepingTest, DrivesLimitStopsThePinsAndIsSaid) {
    const TRevisionKeepSettings settings{3, 0};
    BackUpOn(Noon(2040, 11, 19), settings);  // Monday
    // A person kept 199 revisions forever: one place is left.
    const std::string file = FileID();
    for (size_t i = 0; i + 1 < kMaxKeptForeverRevisions; ++i) {
        FEmulator.UpdateContent(file, "elle saklanan " + std::to_string(i));
        FEmulator.PinRevision(file, FEmulator.RevisionIds(file).back());
    }
    EXPECT_EQ(BackUpOn(Noon(2040, 11, 26), settings).Pinned, 0);  // that week's newest is a person's pin
    const TRevisionKeepTally first = BackUpOn(Noon(2040, 12, 3), settings);
    EXPECT_EQ(first.Pinned, 1);
    EXPECT_FALSE(first.LimitReached);
    const TRevisionKeepTally second = BackUpOn(Noon(2040, 12, 10), settings);
    EXPECT_EQ(second.Pinned, 0);
    EXPECT_TRUE(second.LimitReached);
    EXPECT_NE(second.Summary().find("200 kalici surum siniri doldu"), std::string::npos) << second.Summary();
    EXPECT_TRUE(LogHas("kalici surum siniri doldu; " + std::string(kBackupName)));
    EXPECT_EQ(PinnedOnDrive().size(), kMaxKeptForeverRevisions);
}

TEST_F(RevisionKeepingTest, AFolderPlanRunReportsTheStageAndUnchangedFilesCostNoRequest) {
    TBackupPlan plan;
    plan.ID = "plan-belgeler";
    plan.Name = "Belgeler";
    plan.BackupType = "folder";
    plan.SourceFolder = FTemp.File("kaynak");
    plan.DriveSubFolder = "Yedekler/Belgeler";
    WriteLocal("kaynak/a.txt", "a1");
    WriteLocal("kaynak/alt/b.txt", "b1");
    FAppConfig->SetKeepWeeklyRevisions(2);
    const auto run = [&](TDateTime day) {
        MoveClocksTo(day);
        std::string path, message;
        EXPECT_TRUE(Engine()->BackupPlan(plan, path, message)) << message;
        return message;
    };

    // New files have nothing to keep yet; a changed one's previous content closes last week.
    EXPECT_EQ(run(Noon(2040, 12, 2)).find("surum saklandi"), std::string::npos);
    WriteLocal("kaynak/alt/b.txt", "b2");
    const std::string changed = run(Noon(2040, 12, 3));
    EXPECT_NE(changed.find("1 guncellendi"), std::string::npos) << changed;
    EXPECT_EQ(changed.substr(changed.rfind(" | ") + 3), "1 surum saklandi, 0 surum serbest birakildi");
    const std::vector<std::string> titles = StageTitles(plan.ID);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Surum Koruma"), titles.end());

    // Unchanged files: the keeping adds no request to the run.
    FEmulator.ResetCounters();
    const std::string unchanged = run(Noon(2040, 12, 4));
    const int64_t withKeeping = FEmulator.RequestCount();
    FAppConfig->SetKeepWeeklyRevisions(0);
    FEmulator.ResetCounters();
    run(Noon(2040, 12, 5));
    EXPECT_EQ(withKeeping, FEmulator.RequestCount());
    EXPECT_EQ(unchanged.find("surum"), std::string::npos) << unchanged;
}

}  // namespace
}  // namespace strovik
