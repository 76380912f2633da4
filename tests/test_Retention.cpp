// Retention: old backups removed by age in the local backup folder and in the
// plan's Drive folder (the emulator), failed files by their own period, and
// the current backup of every plan never removed.

#include "engine/uRetention.h"

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace strovik {
namespace {

// Runs TRetention against a temporary backup folder and the Drive emulator. A test writes files
// with back-dated modification times, calls one cleanup and then checks which files still exist.
// Cleanups get the plan to clean as an argument and read the other plans through FPlanSource, so
// FPlans or the source has to be set before the call. The tests outside the fixture check the
// functions that decide by name alone: which file is a backup, whose it is, and which local path
// is free.
constexpr int64_t kDay = 24 * 60;  // minutes
// The same span as the 7 days SalesPlan keeps, 10080 minutes, so kWeek + 1 is just past the
// cut-off and kWeek - 1 just short of it.
constexpr int64_t kWeek = 7 * kDay;

// Leaves every other setting at its default; a plan used for local cleanup still needs
// TempDirectory and a retention period.
TBackupPlan DatabasePlan(const char* backupType, const std::string& name, const std::string& database) {
    TBackupPlan plan;
    plan.Name = name;
    plan.BackupType = backupType;
    plan.DatabaseName = database;
    return plan;
}

// The database text becomes the plan's name too, even when it is a list such as "Sales;Stock".
TBackupPlan SqlPlan(const std::string& database) {
    return DatabasePlan("sql", database, database);
}

// Describes a file without creating it on the emulator. The ID is never empty, so a test for a
// missing one has to clear it itself.
TDriveFileInfo DriveFile(const std::string& name, const std::string& mimeType = "application/octet-stream") {
    TDriveFileInfo file;
    file.FileID = "id-" + name;
    file.Name = name;
    file.MimeType = mimeType;
    return file;
}

// Makes the comparison independent of the order in which names are produced. Expected lists must
// then be in byte order, as "Sales__DIFF.rar" before "Sales__FULL.bak".
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class RetentionTest : public test::TEngineStageFixture {
protected:
    // The Firebird folder holds two databases, one with an upper-case extension, and a text file
    // that must not count as a database.
    RetentionTest() {
        platform::ForceDirectories(FBackupDir);
        platform::ForceDirectories(FFirebirdDir);
        for (const char* name : {"A.fdb", "B.FDB", "notes.txt"})
            test::WriteText(platform::JoinPath(FFirebirdDir, name), "x");
    }

    // A plan of the Sales database kept 7 days, writing into the test's backup folder.
    TBackupPlan SalesPlan() const {
        TBackupPlan plan = SqlPlan("Sales");
        plan.TempDirectory = FBackupDir;
        plan.LocalBackupRetentionDays = 7;
        return plan;
    }
    // Counts back from FClock, the clock FRetention is given, so file ages and the retention
    // cut-off share one time base and a case can sit exactly on the limit.
    TDateTime Ago(int64_t minutes) const { return platform::IncMinute(FClock.Now(), -minutes); }
    // A file in the backup folder last written that many minutes ago.
    std::string LocalFile(const std::string& name, int64_t ageMinutes) {
        const std::string path = platform::JoinPath(FBackupDir, name);
        test::WriteText(path, name);
        // The time is set after the write, because writing the content would renew it.
        EXPECT_TRUE(platform::SetFileLastWriteTime(path, Ago(ageMinutes))) << name;
        return path;
    }
    // A Drive file in the folder last modified that many minutes ago.
    std::string DriveFileAged(const std::string& name, const std::string& folder, int64_t ageMinutes,
                              bool isFolder = false) {
        // Tests check Drive files by the returned ID, as the same name may stand in two folders at
        // once.
        const std::string id =
            isFolder ? FEmulator.CreateFolder(name, folder) : FEmulator.CreateFile(name, folder, name);
        // TDateTime holds local time while the emulator takes a system_clock point, hence the
        // conversion through Unix seconds.
        FEmulator.SetModifiedTime(
            id, std::chrono::system_clock::from_time_t(platform::LocalToUnix(Ago(ageMinutes))));
        return id;
    }

    std::string FBackupDir = FTemp.File("backups");
    std::string FFirebirdDir = FTemp.File("firebird");
    // Members are initialised in the order they are declared: the production needs the runner, and
    // FRetention further down needs the production. Keep that order when adding fields.
    TScriptRunner FRunner = Runner();
    TBackupProduction FProduction = Production(FRunner);
    // Empty unless a test fills it, so by default the cleaned plan is not in the list and its
    // current files must be protected from the argument alone.
    TBackupPlanList FPlans;
    std::function<TBackupPlanList()> FPlanSource = [this] { return FPlans; };
    // The lambda looks FPlanSource up at each call instead of handing it over now, so a test can
    // replace the source after construction.
    TRetention FRetention{*FContext, FProduction, FClock, [this] { return FPlanSource(); }};
};

// The files are 30 days old and would go under any ordinary period. Signing out and resetting the
// counters come after the setup, so a count of zero speaks for the cleanup calls alone.
TEST_F(RetentionTest, RetentionOfZeroDaysOrLessSwitchesLocalAndDriveOff) {
    const std::string local = LocalFile("Sales__FULL.bak", 30 * kDay);
    const std::string drive = DriveFileAged("Sales__FULL.bak", AccountFolder(), 30 * kDay);
    SignOut();
    FEmulator.ResetCounters();
    // A cut-off worked out from -1 days would lie a day ahead of now and take in every file, so
    // negative values have to be stopped as zero is.
    for (int days : {0, -1}) {
        TBackupPlan plan = SalesPlan();
        plan.LocalBackupRetentionDays = days;
        FRetention.CleanupLocalBackups(plan);
        EXPECT_NO_THROW(FRetention.CleanupDriveBackups(plan)) << "no token is needed when nothing is removed";
    }
    EXPECT_TRUE(platform::FileExists(local));
    EXPECT_TRUE(FEmulator.Exists(drive));
    EXPECT_EQ(FEmulator.RequestCount(), 0);
}

TEST_F(RetentionTest, LocalRetentionRemovesOldFilesOfThePlanOnly) {
    // The plan's name and its database file differ on purpose: the backups are matched by X_, from
    // X.fdb, and not by Muhasebe_.
    TBackupPlan firebird = DatabasePlan("firebird", "Muhasebe", "/data/X.fdb");
    firebird.TempDirectory = FBackupDir;
    firebird.LocalBackupRetentionDays = 7;
    const TBackupPlan sales = SalesPlan();
    const struct {
        const TBackupPlan* Plan;
        const char* Name;
        int64_t Age;
        bool Deleted;
    } cases[] = {
        {&sales, "Sales__FULL.bak", kWeek + 1, true},
        {&sales, "Sales__DIFF.rar", kWeek, true},  // exactly at the cut-off
        {&sales, "Sales__DIFF.bak", kWeek - 1, false},
        {&sales, "Sales__FULL.failed.bak", kWeek + 1, false},
        {&sales, "Sales__FULL.failed.rar", 30 * kDay, false},
        {&sales, "Sales__FULL.bak.txt", 30 * kDay, false},
        {&sales, "Stock__FULL.bak", 30 * kDay, false},
        {&sales, "SALES_.BAK", 30 * kDay, false},  // the plan's current file, letter case ignored
        {&firebird, "X_2025.fbk", kWeek + 1, true},
        {&firebird, "X_.failed.fbk", 30 * kDay, false},
        {&firebird, "X_.fbk", 30 * kDay, false},  // current
        {&firebird, "X__FULL.bak", 30 * kDay, false},
    };
    // All files are in place before either cleanup, and both plans share the folder, so each file
    // must also survive the cleanup of the plan it does not belong to.
    for (const auto& c : cases) LocalFile(c.Name, c.Age);
    FRetention.CleanupLocalBackups(sales);
    FRetention.CleanupLocalBackups(firebird);
    for (const auto& c : cases)
        EXPECT_EQ(platform::FileExists(platform::JoinPath(FBackupDir, c.Name)), !c.Deleted) << c.Name;
    EXPECT_TRUE(
        LogHas("Eski local backup dosyasi temizlendi: " + platform::JoinPath(FBackupDir, "Sales__FULL.bak")));
}

TEST_F(RetentionTest, LocalRetentionKeepsTheCurrentFilesOfEveryPlan) {
    TBackupPlan archive = SqlPlan("Sales_Archive");
    archive.EnableDifferential = true;
    // Sales_Archive_ begins with Sales_, so the Sales cleanup matches the archive plan's files as
    // its own. Only the plan list saves them: with differential on, the archive's current names
    // are the __FULL and __DIFF files, and Sales_Archive_.bak is not one of them.
    FPlans = {SalesPlan(), archive};
    for (const char* name : {"Sales_Archive__FULL.bak", "Sales_Archive__DIFF.bak", "Sales_Archive_.bak"})
        LocalFile(name, 30 * kDay);

    FRetention.CleanupLocalBackups(SalesPlan());
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(FBackupDir, "Sales_Archive__FULL.bak")));
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(FBackupDir, "Sales_Archive__DIFF.bak")));
    EXPECT_FALSE(platform::FileExists(platform::JoinPath(FBackupDir, "Sales_Archive_.bak")))
        << "an earlier name of the other plan still matches Sales_ and is old";
}

// The error is logged and not raised, and the cleanup goes on with the plan it was given: its
// current file stays and its older one goes.
TEST_F(RetentionTest, UnreadablePlanFileStillProtectsTheCleanedPlan) {
    FPlanSource = []() -> TBackupPlanList { throw std::runtime_error("bozuk plan dosyasi"); };
    const std::string current = LocalFile("Sales_.bak", 30 * kDay);
    const std::string earlier = LocalFile("Sales__FULL.bak", 30 * kDay);
    FRetention.CleanupLocalBackups(SalesPlan());
    EXPECT_TRUE(platform::FileExists(current));
    EXPECT_FALSE(platform::FileExists(earlier));
    EXPECT_TRUE(LogHas("Plan dosyasi okunamadi")) << LogText();
}

TEST_F(RetentionTest, CurrentNamesFollowTheProductionsNames) {
    const TBackupPlan sales = SalesPlan();
    TBackupPlan differential = SqlPlan("Sales");
    differential.EnableDifferential = true;
    TBackupPlan packed = differential;
    // RAR adds the .rar names beside the .bak names and does not replace them, so both forms count
    // as current.
    packed.UseRarEncryption = true;
    // Line breaks and spaces around the names in the list are dropped: the result is Sales_.bak
    // and Stock_.bak.
    TBackupPlan several = SqlPlan("Sales;\r\nStock ");
    TBackupPlan firebirdFile = DatabasePlan("firebird", "Muhasebe", "/data/Muhasebe.fdb");
    // The names come from the databases found in the folder: A.fdb gives A_.fbk, B.FDB gives
    // B_.fbk, and notes.txt gives nothing.
    TBackupPlan firebirdFolder = DatabasePlan("firebird", "Subeler", FFirebirdDir);
    TBackupPlan folder = DatabasePlan("folder", "Belgeler", "");
    folder.SourceFolder = FFirebirdDir;
    const struct {
        const char* Case;
        const TBackupPlan* Plan;
        std::vector<std::string> Names;
    } cases[] = {
        {"one database", &sales, {"Sales_.bak"}},
        {"differential", &differential, {"Sales__DIFF.bak", "Sales__FULL.bak"}},
        {"differential with RAR",
         &packed,
         {"Sales__DIFF.bak", "Sales__DIFF.rar", "Sales__FULL.bak", "Sales__FULL.rar"}},
        {"several databases", &several, {"Sales_.bak", "Stock_.bak"}},
        {"Firebird file", &firebirdFile, {"Muhasebe_.fbk"}},
        {"Firebird folder", &firebirdFolder, {"A_.fbk", "B_.fbk"}},
        {"folder plan", &folder, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Sorted(CurrentBackupFileNames(*c.Plan)), c.Names) << c.Case;

    // Whatever kind the production picks by the clock is among them.
    for (const TDateTime lastFull : {TDateTime{0}, Ago(5)}) {
        for (TBackupPlan plan : {sales, differential, firebirdFile}) {
            // With an interval of 60 minutes, a last full backup at 0 is long overdue and one 5
            // minutes ago is not. Both sides of the choice must give a name that retention
            // protects, or a fresh backup's name could be cleaned up.
            plan.LastFullBackupAt = lastFull;
            plan.FullBackupIntervalMinutes = 60;
            const std::vector<std::string> names = CurrentBackupFileNames(plan);
            const std::string produced = FProduction.BuildBackupFileName(plan);
            EXPECT_NE(std::find(names.begin(), names.end(), produced), names.end()) << produced;
        }
    }
}

// IsBackupFile judges the file alone, by extension, type, ID and the failed mark; IsPlanBackupFile
// also asks for a prefix of one of the plan's databases. No row is of the plan without being a
// backup.
TEST(Retention, PlanBackupFilesAreNamedByThePrefixesOfItsDatabases) {
    test::TTempDir dir;
    for (const char* name : {"A.fdb", "B.FDB", "notes.txt"}) test::WriteText(dir.File(name), "x");
    const TBackupPlan sales = SqlPlan("Sales");
    const TBackupPlan several = SqlPlan("Sales;Stock");
    // The folder has no C.fdb, and notes.txt is no database, so C_.fbk and notes_.fbk are backups
    // but not this plan's.
    const TBackupPlan firebirdFolder = DatabasePlan("firebird", "Subeler", dir.Path());
    // Neither the plan's name nor its source folder makes a prefix, though both say Sales: a
    // folder plan owns no backup file.
    TBackupPlan folder = DatabasePlan("folder", "Sales", "");
    folder.SourceFolder = "/srv/Sales";
    TDriveFileInfo noID = DriveFile("Sales_.bak");
    noID.FileID.clear();
    const struct {
        const TBackupPlan* Plan;
        TDriveFileInfo File;
        bool IsBackup;
        bool OfPlan;
    } cases[] = {
        {&sales, DriveFile("Sales_.bak"), true, true},
        {&sales, DriveFile("sales__full.BAK"), true, true},
        {&sales, DriveFile("Sales_Archive__FULL.bak"), true, true},  // prefix match only
        {&sales, DriveFile("Sales__FULL.bak.txt"), false, false},
        {&sales, DriveFile("Sales__FULL.bak", kDriveFolderMimeType), false, false},
        {&sales, DriveFile("Sales__FULL.Failed.rar"), false, false},
        {&sales, noID, false, false},
        {&sales, DriveFile("Stock_.bak"), true, false},
        {&several, DriveFile("Stock__DIFF.bak"), true, true},
        {&several, DriveFile("Sales_.rar"), true, true},
        {&several, DriveFile("Other_.bak"), true, false},
        {&firebirdFolder, DriveFile("A_.fbk"), true, true},
        {&firebirdFolder, DriveFile("B_.fbk"), true, true},
        {&firebirdFolder, DriveFile("C_.fbk"), true, false},
        {&firebirdFolder, DriveFile("notes_.fbk"), true, false},
        {&firebirdFolder, DriveFile("A_.failed.fbk"), false, false},
        {&folder, DriveFile("Sales_.bak"), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsBackupFile(c.File), c.IsBackup) << c.File.Name;
        EXPECT_EQ(IsPlanBackupFile(*c.Plan, c.File), c.OfPlan) << c.Plan->DatabaseName << " " << c.File.Name;
    }
}

TEST_F(RetentionTest, DriveRetentionRemovesOldPlanBackupsButNoCurrentOne) {
    TBackupPlan plan = SalesPlan();
    plan.DriveSubFolder = "SQL";
    TBackupPlan archive = SqlPlan("Sales_Archive");
    archive.EnableDifferential = true;
    FPlans = {plan, archive};
    // Resolved through the same context FRetention uses, so the files land in the folder the
    // cleanup will list.
    const std::string folder = FContext->GetPlanTargetFolderID(plan);
    const struct {
        const char* Name;
        int64_t Age;
        bool Deleted;
        bool IsFolder;
    } cases[] = {
        {"Sales__FULL.bak", kWeek + 1, true, false},
        {"Sales__DIFF.rar", kWeek, true, false},
        {"Sales__FULL.rar", kWeek - 1, false, false},
        {"SALES_.BAK", 30 * kDay, false, false},               // the plan's current file
        {"Sales_Archive__FULL.bak", 30 * kDay, false, false},  // the other plan's current file
        {"Sales_Archive_2025.bak", 30 * kDay, true, false},
        {"Sales__FULL.bak.txt", 30 * kDay, false, false},
        {"Sales__FULL.failed.bak", 30 * kDay, false, false},
        {"Stock__FULL.bak", 30 * kDay, false, false},
        {"Sales__OLD.bak", 30 * kDay, false, true},
    };
    // Kept in the order of the rows: ids[i] belongs to cases[i], and ids[0] is the Sales__FULL.bak
    // named in the log check.
    std::vector<std::string> ids;
    for (const auto& c : cases) ids.push_back(DriveFileAged(c.Name, folder, c.Age, c.IsFolder));
    // Same name and age as the first row, but in the account's folder and not in the plan's SQL
    // subfolder.
    const std::string outside = DriveFileAged("Sales__FULL.bak", AccountFolder(), 30 * kDay);

    FRetention.CleanupDriveBackups(plan);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(FEmulator.Exists(ids[i]), !cases[i].Deleted) << cases[i].Name;
    EXPECT_TRUE(FEmulator.Exists(outside)) << "only the plan's own folder is cleaned";
    EXPECT_TRUE(LogHas("Eski Drive backup dosyasi silindi: Sales__FULL.bak (" + ids[0] + ")")) << LogText();
}

TEST_F(RetentionTest, FailedDriveListingDeletesNothing) {
    const TBackupPlan plan = SalesPlan();
    const std::string folder = FContext->GetPlanTargetFolderID(plan);  // known before the listing fails
    const std::string old = DriveFileAged("Sales__FULL.bak", folder, 30 * kDay);
    // The fault is spent on the first listing, which lets the second cleanup show that the file
    // was old enough to go all along.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400));

    EXPECT_NO_THROW(FRetention.CleanupDriveBackups(plan));
    EXPECT_TRUE(FEmulator.Exists(old));
    EXPECT_TRUE(LogHas("Drive retention atlandi; klasor listelenemedi (Sales): ")) << LogText();

    FRetention.CleanupDriveBackups(plan);
    EXPECT_FALSE(FEmulator.Exists(old)) << "the next listing works again";
}

// Unlike a failed listing, a missing token reaches the caller as an exception. The plan keeps 7
// days, so the early way out for zero days does not apply.
TEST_F(RetentionTest, DriveRetentionRaisesWithoutAToken) {
    SignOut();
    EXPECT_THROW(FRetention.CleanupDriveBackups(SalesPlan()), EStrovikError);
}

TEST_F(RetentionTest, FailedFileCleanupRemovesFailedFilesOfEveryPlanButTheKeptOne) {
    TBackupPlan plan = SalesPlan();
    plan.CleanupFailedFiles = true;
    // With zero hours the cut-off is now, so even a file aged 0 minutes is due. The kept file has
    // that same age and survives only because its path is passed in.
    plan.FailedFileRetentionHours = 0;
    const std::string kept = LocalFile("Sales__FULL.failed.bak", 0);
    const std::string mine = LocalFile("Sales__DIFF.failed.bak", 0);
    const std::string otherPlan = LocalFile("Stock_.failed.rar", 5);
    const std::string firebird = LocalFile("X_.failed.fbk", 60);
    // Far older than the failed files, yet it stays: this cleanup looks at the failed mark and not
    // at the plan's retention days.
    const std::string backup = LocalFile("Sales__FULL.bak", 30 * kDay);

    FRetention.CleanupFailedBackupFiles(plan, kept);
    EXPECT_TRUE(platform::FileExists(kept));
    EXPECT_FALSE(platform::FileExists(mine));
    EXPECT_FALSE(platform::FileExists(otherPlan));
    EXPECT_FALSE(platform::FileExists(firebird));
    EXPECT_TRUE(platform::FileExists(backup)) << "not a failed file";
    EXPECT_TRUE(LogHas("Eski basarisiz backup dosyasi temizlendi: " + otherPlan));
}

TEST_F(RetentionTest, TheKeptFailedFileIsKnownHoweverItsPathIsWritten) {
    const std::string link = FTemp.File("yedek-baglantisi");
    ASSERT_EQ(::symlink(FBackupDir.c_str(), link.c_str()), 0);
    const struct {
        const char* Case;
        std::string Folder;    // the plan's backup folder as written
        std::string KeepPath;  // the path the upload stage hands over
    } cases[] = {
        {"folder with a doubled separator at its end", FBackupDir + "//",
         FBackupDir + "/Sales__FULL.failed.bak"},
        {"kept path with a doubled separator", FBackupDir, FBackupDir + "//Sales__FULL.failed.bak"},
        {"kept path through a dot", FBackupDir, FBackupDir + "/./Sales__FULL.failed.bak"},
        {"kept path through a link to the folder", FBackupDir, link + "/Sales__FULL.failed.bak"},
    };
    // Each round writes all three files again, since the round before removed two of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TBackupPlan plan = SalesPlan();
        plan.TempDirectory = c.Folder;
        plan.CleanupFailedFiles = true;
        plan.FailedFileRetentionHours = 0;
        const std::string kept = LocalFile("Sales__FULL.failed.bak", 0);
        const std::string other = LocalFile("Sales__DIFF.failed.bak", 0);
        // Differs from the kept file only in letter case, which makes it a separate file on Linux.
        // Comparing the paths as text without regard to case would wrongly spare it.
        const std::string sameTextOther = LocalFile("SALES__FULL.failed.bak", 0);

        FRetention.CleanupFailedBackupFiles(plan, c.KeepPath);

        EXPECT_TRUE(platform::FileExists(kept));
        EXPECT_FALSE(platform::FileExists(other));
        EXPECT_FALSE(platform::FileExists(sameTextOther)) << "another file, though its name matches as text";
    }
}

TEST_F(RetentionTest, FailedFilesWaitTheirHoursAndOnlyWhenCleanupIsOn) {
    TBackupPlan plan = SalesPlan();
    plan.FailedFileRetentionHours = 24;
    // 24 hours are 1440 minutes, the value of kDay: this file sits exactly on the limit and is
    // due, while the one at 1439 minutes has to wait.
    const std::string old = LocalFile("Sales__FULL.failed.bak", kDay);
    const std::string young = LocalFile("Sales__DIFF.failed.rar", kDay - 1);

    // An empty kept path spares no file, so here the switch alone holds the cleanup back.
    FRetention.CleanupFailedBackupFiles(plan, "");
    EXPECT_TRUE(platform::FileExists(old)) << "CleanupFailedFiles is off";

    plan.CleanupFailedFiles = true;
    FRetention.CleanupFailedBackupFiles(plan, "");
    EXPECT_FALSE(platform::FileExists(old));
    EXPECT_TRUE(platform::FileExists(young));
}

// The number goes before the extension and counts up past names already taken: with A.bak and
// A_1.bak present the answer is A_2.bak. A name without an extension gets it at the end.
TEST(Retention, UniqueLocalPathNeverNamesAnExistingFile) {
    test::TTempDir dir;
    EXPECT_EQ(GetUniqueLocalPath(dir.Path(), "A.bak"), dir.File("A.bak"));
    test::WriteText(dir.File("A.bak"), "1");
    test::WriteText(dir.File("A_1.bak"), "2");
    EXPECT_EQ(GetUniqueLocalPath(dir.Path(), "A.bak"), dir.File("A_2.bak"));
    test::WriteText(dir.File("README"), "3");
    EXPECT_EQ(GetUniqueLocalPath(dir.Path(), "README"), dir.File("README_1"));
}

}  // namespace
}  // namespace strovik
