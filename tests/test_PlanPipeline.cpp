// Whole plan runs through the engine: the stand-in task program makes the backups,
// the local Drive emulator takes the uploads, and the activity file shows
// every stage a run went through.

#include "engine/uCloudBackup.h"

#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

namespace strovik {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

const json kScriptOk = {{"writeBackupFile", true},
                        {"result", {{"success", true}, {"message", "Yedek tamam"}}}};
// Without writeBackupFile there is nothing to upload; the message is what the run must pass on to
// the user.
const json kScriptFails = {{"result", {{"success", false}, {"message", "BACKUP DATABASE basarisiz"}}}};

// One argument drives all the fields: an empty thumbprint describes an unencrypted database
// without a certificate, while "AB12" describes an encrypted one with the certificate TDECert.
json TdeAnswer(const std::string& thumbprint) {
    return {{"result",
             {{"success", true},
              {"tdeSupported", true},
              {"tdeIsEncrypted", !thumbprint.empty()},
              {"tdeThumbprint", thumbprint},
              {"tdeCertName", thumbprint.empty() ? "" : "TDECert"}}}};
}

// A file system of its own on a folder for the life of the object.
class TScopedTmpfs {
public:
    // A failed mount does not throw; the reason is kept so that the test can skip itself. The
    // folder is made first because mount needs an existing mount point, and the small size keeps
    // Fill short.
    TScopedTmpfs(const std::string& folder, unsigned long flags) : FFolder(folder) {
        platform::ForceDirectories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, "size=64k") != 0) FError = std::strerror(errno);
    }
    ~TScopedTmpfs() {
        // Unmounts only what was mounted. MNT_DETACH takes the file system off the folder even if
        // a file on it is still open.
        if (FError.empty()) ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    TScopedTmpfs(const TScopedTmpfs&) = delete;
    TScopedTmpfs& operator=(const TScopedTmpfs&) = delete;

    // Empty when mounted.
    const std::string& Error() const { return FError; }
    // Takes every free byte.
    void Fill() const {
        std::ofstream filler(platform::JoinPath(FFolder, "doldurucu"), std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing each block makes a full disk show at once: the stream goes into a failed state
        // and the next write ends the loop. The limit of 1024 blocks is 4 MiB, far above the 64
        // KiB mounted, where 16 blocks already fill the space.
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }

private:
    std::string FFolder;
    std::string FError;
};

class PlanPipeline : public test::TEngineStageFixture {
protected:
    PlanPipeline() : FBackupDir(FTemp.File("yedek")) {
        TFirebirdBackupConfig firebird;
        // Firebird is on by default, so a test that needs it off has to change the shared
        // configuration itself.
        firebird.Enabled = true;
        firebird.Server = "localhost";
        firebird.UserName = "SYSDBA";
        FAppConfig->SetFirebirdBackupConfig(firebird);
    }

    // The base plan for the other types too, which change BackupType afterwards. The databases
    // text may hold several names, and the backups land in FBackupDir, from which the expected
    // paths are built.
    TBackupPlan SqlPlan(const std::string& databases) const {
        TBackupPlan plan;
        plan.ID = "plan-1";
        plan.Name = "Gece";
        plan.BackupType = "sql";
        plan.DatabaseName = databases;
        plan.TempDirectory = FBackupDir;
        plan.DriveSubFolder = "Sunucu/Gece";
        return plan;
    }

    // Runs the plan through a fresh engine, as the plan runner does.
    bool Run(const TBackupPlan& plan, const TMSSQLBackupConfig& settings = SqlSettings()) {
        // With a new engine for each run, only what lies outside it carries over, such as the TDE
        // baseline file, local backups and files on the emulator.
        auto engine = Engine(settings);
        return engine->BackupPlan(plan, FPath, FMessage);
    }

    std::vector<std::string> Titles(const TBackupPlan& plan) const { return StageTitles(plan.ID); }

    // Gives entries such as "backup:Sales" in the order the scripts ran; a payload without a
    // database name gives "backup:" instead of an error.
    std::vector<std::string> RunModes() const {
        std::vector<std::string> modes;
        for (const json& run : Runs())
            modes.push_back(run["mode"].get<std::string>() + ":" +
                            run["payload"].value("databaseName", std::string()));
        return modes;
    }

    // The ID of the file of that name in the plan's Drive folder; empty when none.
    std::string DriveFile(const TBackupPlan& plan, const std::string& name) {
        const std::vector<std::string> ids =
            FEmulator.FindByName(name, FContext->GetPlanTargetFolderID(plan));
        // Drive allows several files of one name in a folder, so the first match is taken. Tests
        // also use the empty result to show that nothing was uploaded.
        return ids.empty() ? std::string() : ids.front();
    }

    std::string BaselinePath() const {
        return platform::JoinPath(FAppConfig->GetConfigDir(), "tdebaseline.json");
    }
    // Replaces the whole baseline file with one entry. The key comes from the engine's own
    // function, so that the entry is found for the server in SqlSettings.
    void StoreBaseline(const std::string& database, const std::string& thumbprint) const {
        test::WriteText(
            BaselinePath(),
            json({{BuildTdeBaselineKey(SqlSettings().Server, database), {{"thumbprint", thumbprint}}}})
                .dump());
    }
    // A local backup of the plan that local retention would remove.
    std::string OldLocalBackup() const {
        const std::string path = platform::JoinPath(FBackupDir, "Sales_eski.bak");
        test::WriteText(path, "eski");
        // Dated 43,200 minutes, or 30 days, before the fixture's clock, well past the 7 days of
        // retention the tests use.
        EXPECT_TRUE(platform::SetFileLastWriteTime(path, platform::IncMinute(FClock.Now(), -30 * 24 * 60)));
        return path;
    }

    std::string FBackupDir;
    // Both are filled by the latest Run and overwritten by the next, so they must be checked in
    // between.
    std::string FPath;
    std::string FMessage;
};

TEST_F(PlanPipeline, SqlDatabaseGoesThroughEveryStageToItsDriveFolder) {
    const TBackupPlan plan = SqlPlan("Sales");
    // Answers are picked by the script's mode: the TDE query reports no encryption and the backup
    // writes its file.
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});

    ASSERT_TRUE(Run(plan)) << FMessage;

    EXPECT_EQ(FPath, platform::JoinPath(FBackupDir, "Sales_.bak"));
    EXPECT_EQ(FMessage, "Yedek alindi ve Drive'a yuklendi: Sales_.bak");
    EXPECT_EQ(FEmulator.ReadContent(DriveFile(plan, "Sales_.bak")), "backup of Sales");
    // The order matters: the TDE check comes before the cleanup because an anomaly found there has
    // to stop the cleanup from deleting older backups.
    EXPECT_THAT(Titles(plan), ElementsAre("TDE Kontrol", "Temizlik", "SQL Backup", "Upload Hazir", "Upload",
                                          "Upload Tamamlandi"));
    EXPECT_THAT(RunModes(), ElementsAre("tdeStatus:Sales", "backup:Sales"));

    // The next run stores a new revision of the same Drive file.
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    ASSERT_TRUE(Run(plan)) << FMessage;
    EXPECT_EQ(FMessage, "Yedek alindi ve Drive uzerinde yeni surum olarak kaydedildi: Sales_.bak");
    // Two revisions under one file ID show that the second upload updated the file instead of
    // adding another of the same name.
    EXPECT_EQ(FEmulator.RevisionCount(DriveFile(plan, "Sales_.bak")), 2);
}

TEST_F(PlanPipeline, SettingsAreCheckedBeforeAnythingRuns) {
    // Also passed with the Firebird plan, which must still fail with the Firebird message: the
    // check follows the type of the plan.
    TMSSQLBackupConfig noSql = SqlSettings();
    noSql.Enabled = false;
    TBackupPlan firebird = SqlPlan("/data/SALES.FDB");
    firebird.BackupType = "firebird";
    // Spaces alone must count as no database name.
    TBackupPlan blank = SqlPlan("   ");
    const struct {
        const char* Case;
        TBackupPlan Plan;
        TMSSQLBackupConfig Settings;
        bool FirebirdEnabled;
        const char* Message;
    } cases[] = {
        {"sql settings off", SqlPlan("Sales"), noSql, true, "MSSQL backup ayarlari eksik."},
        {"firebird off", firebird, noSql, false, "Firebird backup ayarlari etkin degil."},
        {"no database", blank, SqlSettings(), true, "Plan icin veritabani adi/yolu girilmemis."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // SQL settings are an argument of Run, but the Firebird ones are read from the shared
        // configuration, so each case sets the flag there.
        TFirebirdBackupConfig settings = FAppConfig->GetFirebirdBackupConfig();
        settings.Enabled = c.FirebirdEnabled;
        FAppConfig->SetFirebirdBackupConfig(settings);
        // A script that ran would succeed, so the failure can only come from the check of the
        // settings.
        Script(kScriptOk);
        EXPECT_FALSE(Run(c.Plan, c.Settings));
        EXPECT_EQ(FMessage, c.Message);
        EXPECT_TRUE(Runs().empty()) << "no script may run";
        EXPECT_EQ(Titles(c.Plan).back(), "Hata");
    }
}

TEST_F(PlanPipeline, SeveralSqlDatabasesStopWhenDriveIsFull) {
    // Room for A's backup only.
    FEmulator.SetStorageLimit(static_cast<int64_t>(std::string("backup of A").size()) + 4);
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    // Both a semicolon and a line break separate database names.
    TBackupPlan plan = SqlPlan("A;B\nC");
    // Further attempts are allowed here, so the lack of any sleep below comes from the kind of
    // error and not from the retry setting.
    plan.UploadRetryCount = 2;

    EXPECT_FALSE(Run(plan));

    // C has neither a TDE query nor a backup, since B's full Drive stops the remaining databases.
    EXPECT_THAT(RunModes(), ElementsAre("tdeStatus:A", "backup:A", "tdeStatus:B", "backup:B"));
    // B's own text joins the script's message and the upload error with the same " | " that
    // separates the databases.
    EXPECT_THAT(FMessage,
                StartsWith("1 veritabani yedeklendi, 1 hata. A: basarili | B: hatali - Yedek tamam | "
                           "Disk alani yetersiz."));
    EXPECT_THAT(FMessage,
                HasSubstr(" | Kalan veritabani gorevleri disk alani yetersiz oldugu icin durduruldu."));
    // The path lists A alone; B's local backup stays on disk, renamed with ".failed" so that it
    // does not pass for an uploaded one.
    EXPECT_EQ(FPath, platform::JoinPath(FBackupDir, "A_.bak"));
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(FBackupDir, "B_.failed.bak")));
    EXPECT_TRUE(FClock.Sleeps().empty()) << "a full Drive is not tried again";
    EXPECT_EQ(Titles(plan).back(), "Hata");
}

TEST_F(PlanPipeline, SeveralSqlDatabasesThatSucceedJoinTheirPaths) {
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    // The space after the semicolon must not become part of the second name.
    const TBackupPlan plan = SqlPlan("A; B");

    ASSERT_TRUE(Run(plan)) << FMessage;

    EXPECT_EQ(FPath,
              platform::JoinPath(FBackupDir, "A_.bak") + "; " + platform::JoinPath(FBackupDir, "B_.bak"));
    EXPECT_EQ(FMessage, "2 veritabani yedeklendi, 0 hata. A: basarili | B: basarili");
    EXPECT_EQ(Titles(plan).back(), "Upload Tamamlandi");
}

TEST_F(PlanPipeline, RarPackingFailureLeavesTheBackupAndUploadsNothing) {
    TBackupPlan plan = SqlPlan("Sales");
    plan.UseRarEncryption = true;  // no password: the packer refuses
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});

    EXPECT_FALSE(Run(plan));

    const std::string backup = platform::JoinPath(FBackupDir, "Sales_.bak");
    // The run fails, yet the path still names the finished backup so that it can be found.
    EXPECT_EQ(FPath, backup);
    EXPECT_EQ(test::ReadText(backup), "backup of Sales");
    EXPECT_THAT(FMessage, ::testing::Not(HasSubstr("|"))) << "the packer's message alone: " << FMessage;
    EXPECT_FALSE(FMessage.empty());
    EXPECT_EQ(DriveFile(plan, "Sales_.bak"), "");
    EXPECT_EQ(DriveFile(plan, "Sales_.rar"), "");
    // Packing sits between backup and upload, so its failure ends the run before any upload stage
    // is recorded.
    EXPECT_THAT(Titles(plan), ElementsAre("TDE Kontrol", "Temizlik", "SQL Backup", "RAR Sifreleme", "Hata"));
}

TEST_F(PlanPipeline, PackedBackupKeepsOrDeletesBothLocalFiles) {
    // Both rounds use the same folder. The first leaves the backup and its archive there, and the
    // second has to write them again and then remove both.
    for (const bool deleteLocal : {false, true}) {
        SCOPED_TRACE(deleteLocal ? "delete after upload" : "keep");
        TBackupPlan plan = SqlPlan("Sales");
        plan.UseRarEncryption = true;
        plan.RarPassword = "gizli parola";
        plan.DeleteLocalAfterUpload = deleteLocal;
        Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});

        ASSERT_TRUE(Run(plan)) << FMessage;

        const std::string archive = platform::JoinPath(FBackupDir, "Sales_.rar");
        // The path names the archive in both rounds, even when the file itself has been deleted
        // after the upload.
        EXPECT_EQ(FPath, archive);
        EXPECT_NE(DriveFile(plan, "Sales_.rar"), "");
        EXPECT_EQ(platform::FileExists(archive), !deleteLocal);
        EXPECT_EQ(platform::FileExists(platform::JoinPath(FBackupDir, "Sales_.bak")), !deleteLocal);
    }
}

TEST_F(PlanPipeline, MissingTokenFailsWhereDriveIsFirstNeeded) {
    SignOut();
    // Writes the signed-out state over the token cache, so that a run cannot pick up an earlier
    // token from disk.
    FAuth->SaveTokens(FAppConfig->GetGoogleTokenCachePath());
    const std::string tokenMessage =
        "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.";

    // With retention on, Drive retention needs the token before any backup.
    TBackupPlan plan = SqlPlan("Sales");
    plan.LocalBackupRetentionDays = 7;
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    EXPECT_FALSE(Run(plan));
    EXPECT_EQ(FMessage, tokenMessage);
    // Drive retention belongs to the cleanup stage, so the run stops after the TDE query and no
    // backup is made.
    EXPECT_THAT(RunModes(), ElementsAre("tdeStatus:Sales"));
    EXPECT_THAT(Titles(plan), ElementsAre("TDE Kontrol", "Temizlik", "Hata"));

    // Without retention the backup is made and the upload stage fails.
    plan.ID = "plan-2";
    plan.LocalBackupRetentionDays = 0;
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    EXPECT_FALSE(Run(plan));
    EXPECT_EQ(FMessage, tokenMessage);
    // The list holds only the second run's scripts; the TDE query of the first run is not counted
    // again.
    EXPECT_THAT(RunModes(), ElementsAre("tdeStatus:Sales", "backup:Sales"));
    EXPECT_EQ(Titles(plan).back(), "Hata");
    EXPECT_EQ(FPath, platform::JoinPath(FBackupDir, "Sales_.bak"));
}

TEST_F(PlanPipeline, TdeAnomalyFreezesRetentionKeepsEarlierContentAndFailsTheRun) {
    TBackupPlan plan = SqlPlan("Sales");
    plan.LocalBackupRetentionDays = 7;
    // The first run may delete its local file; the second must ignore this setting because of the
    // anomaly.
    plan.DeleteLocalAfterUpload = true;
    // First run: not encrypted; the baseline records NONE.
    Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});
    ASSERT_TRUE(Run(plan)) << FMessage;
    const std::string driveFile = DriveFile(plan, "Sales_.bak");
    // The revision holding the content from before the anomaly, looked up again at the end to see
    // whether it was pinned.
    const std::string before = FEmulator.RevisionIds(driveFile).back();

    // Old files that retention would remove.
    const std::string oldLocal = platform::JoinPath(FBackupDir, "Sales_eski.bak");
    // Planted after the first run, because that run's cleanup was not frozen and would have
    // removed it.
    test::WriteText(oldLocal, "eski");
    ASSERT_TRUE(platform::SetFileLastWriteTime(oldLocal, platform::IncMinute(FClock.Now(), -30 * 24 * 60)));
    const std::string oldDrive =
        FEmulator.CreateFile("Sales_eski.bak", FContext->GetPlanTargetFolderID(plan), "eski");
    // An age of 400 days is far beyond the 7 days of retention, so only the freeze can explain
    // that the file survives.
    FEmulator.SetModifiedTime(oldDrive, std::chrono::system_clock::now() - std::chrono::hours(24 * 400));

    // Second run: encryption switched on unexpectedly.
    Script({{"byMode", {{"tdeStatus", TdeAnswer("AB12")}, {"backup", kScriptOk}}}});
    EXPECT_FALSE(Run(plan));

    // The backup is still made and uploaded, but the run returns false. The message gives the
    // warning first, then why the plan is marked as failed, then the result of the upload.
    EXPECT_THAT(FMessage, StartsWith("[TDE UYARISI] Sales veritabaninda TDE sifrelemesi YENI AKTIF EDILDI"));
    EXPECT_THAT(FMessage, HasSubstr(" | Yedek alindi ve Drive'a yuklendi ancak TDE anomalisi nedeniyle plan "
                                    "hatali isaretlendi. | Yedek alindi ve Drive uzerinde yeni surum olarak "
                                    "kaydedildi: Sales_.bak"));
    EXPECT_THAT(Titles(plan), ::testing::Contains("TDE Uyari"));
    // The last stage is the warning and not "Hata", because the backup and the upload themselves
    // succeeded.
    EXPECT_EQ(Titles(plan).back(), "TDE Uyari");
    EXPECT_TRUE(platform::FileExists(oldLocal)) << "retention is frozen";
    EXPECT_TRUE(FEmulator.Exists(oldDrive)) << "retention is frozen";
    EXPECT_TRUE(platform::FileExists(FPath)) << "local files are kept while an anomaly is known";
    // Stays false if the earlier revision is no longer listed, so a lost revision fails the test
    // as well.
    bool pinned = false;
    for (const TDriveRevisionInfo& revision : FDrive->ListFileRevisions(driveFile))
        if (revision.RevisionID == before) pinned = revision.KeepForever;
    EXPECT_TRUE(pinned) << "the content made before the anomaly is kept forever";
}

TEST_F(PlanPipeline, RarFailureKeepsAKnownAnomalyInFront) {
    json withHeader = kScriptOk;
    // The status query reports no encryption while the backup's own header carries a thumbprint,
    // so this anomaly shows only once the backup exists.
    withHeader["result"]["bakTdeThumbprint"] = "CD34";
    const struct {
        const char* Case;
        json Status;
        json Backup;
    } cases[] = {
        {"anomaly before the backup", TdeAnswer("AB12"), kScriptOk},
        {"anomaly in the new backup's header", TdeAnswer(""), withHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Written again for each case, since a run may change the baseline; both cases must start
        // from a database known as unencrypted.
        StoreBaseline("Sales", "NONE");
        TBackupPlan plan = SqlPlan("Sales");
        plan.UseRarEncryption = true;  // no password: the packer refuses
        Script({{"byMode", {{"tdeStatus", c.Status}, {"backup", c.Backup}}}});

        EXPECT_FALSE(Run(plan));

        EXPECT_THAT(FMessage, StartsWith("[TDE UYARISI] "));
        EXPECT_THAT(FMessage, EndsWith(" | RAR sifreleme acik ancak parola bos."));
        // Unlike a run whose only trouble is the anomaly, this one ends in "Hata", as the packing
        // really failed.
        EXPECT_EQ(Titles(plan).back(), "Hata");
    }
}

TEST_F(PlanPipeline, CleanupsStayFrozenWhileTheBaselineCannotVouchForTheDatabase) {
    json withHeader = kScriptOk;
    withHeader["result"]["bakTdeThumbprint"] = "CD34";
    // In both cases the run under test gets answers without any encryption, so the warning has to
    // come from what Before left behind.
    const struct {
        const char* Case;
        std::function<void()> Before;
        const char* Warning;
    } cases[] = {
        {"the last run's backup header showed an anomaly",
         [&] {
             // This earlier run starts from NONE and meets a thumbprint in the backup header. The
             // next run must still warn, although its own answers show nothing unusual.
             StoreBaseline("Sales", "NONE");
             Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", withHeader}}}});
             EXPECT_FALSE(Run(SqlPlan("Sales")));
         },
         "CD34"},
        {"the baseline file is unreadable",
         [&] { test::WriteText(BaselinePath(), "{\"sql01|sales\": {\"thumb"); }, "tdebaseline.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Before();
        TBackupPlan plan = SqlPlan("Sales");
        // A separate ID gives each case its own activity record, so that stages of other runs
        // cannot affect the check for "Temizlik".
        plan.ID = std::string("plan-") + c.Case;
        plan.LocalBackupRetentionDays = 7;
        // Created after Before, so that the earlier run has no chance to remove it.
        const std::string oldLocal = OldLocalBackup();
        Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptOk}}}});

        EXPECT_FALSE(Run(plan));

        EXPECT_THAT(FMessage, StartsWith("[TDE UYARISI] "));
        EXPECT_THAT(FMessage, HasSubstr(c.Warning));
        EXPECT_TRUE(platform::FileExists(oldLocal)) << "retention is frozen";
        EXPECT_THAT(Titles(plan), Not(Contains("Temizlik")));
        EXPECT_EQ(Titles(plan).back(), "TDE Uyari");
        // Removes the baseline so that the next case does not inherit this one's state.
        ASSERT_TRUE(platform::DeleteFile(BaselinePath()));
    }
}

TEST_F(PlanPipeline, ActivityThatCannotBeRecordedStillEndsInAMessage) {
    // Mounting needs root, and a restricted environment can refuse it even to root, hence the
    // second skip after the mount.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system for the activity needs root";
    TMSSQLBackupConfig noSql = SqlSettings();
    noSql.Enabled = false;
    const struct {
        const char* Case;
        unsigned long MountFlags;
        bool Fill;
    } fileSystems[] = {
        {"read-only", MS_RDONLY, false},
        {"full", 0, true},
    };
    for (const auto& fs : fileSystems) {
        SCOPED_TRACE(fs.Case);
        // Lives for one round of the loop; its destructor unmounts the folder after the activity
        // directory has been pointed elsewhere.
        const TScopedTmpfs mount(FTemp.File(std::string("etkinlik-") + fs.Case), fs.MountFlags);
        if (!mount.Error().empty()) GTEST_SKIP() << "no file system can be mounted here: " << mount.Error();
        if (fs.Fill) mount.Fill();
        SetPlanActivityDirectory(FTemp.File(std::string("etkinlik-") + fs.Case));
        Script({{"byMode", {{"tdeStatus", TdeAnswer("")}, {"backup", kScriptFails}}}});

        // Starts as true, so the check below passes only if Run returned and reported failure
        // itself.
        bool ok = true;
        EXPECT_NO_THROW(ok = Run(SqlPlan("Sales"), noSql));
        EXPECT_FALSE(ok);
        EXPECT_THAT(FMessage, StartsWith("MSSQL backup ayarlari eksik. | Etkinlik kaydi yazilamadi: "))
            << "the run's own failure first";

        // With valid settings the run gets past the first check, so recording also fails in the
        // later stages, and still no exception may reach the caller.
        EXPECT_NO_THROW(ok = Run(SqlPlan("Sales")));
        EXPECT_FALSE(ok);
        EXPECT_THAT(FMessage, HasSubstr(" | Etkinlik kaydi yazilamadi: "));
        // Must come before the mount goes out of scope, so that the store no longer uses the
        // folder being unmounted.
        SetPlanActivityDirectory(FAppConfig->GetConfigDir());
    }
}

TEST_F(PlanPipeline, FolderPlanNeedsNoDatabaseSettings) {
    TMSSQLBackupConfig noSql = SqlSettings();
    noSql.Enabled = false;
    FAppConfig->SetFirebirdBackupConfig({});
    WriteLocal("kaynak/rapor.txt", "rapor");
    // A file two folders deep shows that the synchronisation goes into subfolders; together with
    // rapor.txt it gives the two new files in the message.
    WriteLocal("kaynak/2024/Mart/tablo.csv", "a;b");
    TBackupPlan plan = SqlPlan("");
    plan.BackupType = "folder";
    plan.SourceFolder = FTemp.File("kaynak");

    ASSERT_TRUE(Run(plan, noSql)) << FMessage;

    // A folder plan makes no backup file, so the path is the source folder itself, also when that
    // folder does not exist.
    EXPECT_EQ(FPath, plan.SourceFolder);
    EXPECT_EQ(FMessage, "2 dosya kontrol edildi: 2 yeni, 0 guncellendi, 0 degismemis.");
    const std::vector<std::string> titles = Titles(plan);
    EXPECT_EQ(titles.front(), "Klasor Hazirlik");
    EXPECT_EQ(titles.back(), "Upload Tamamlandi");
    EXPECT_TRUE(Runs().empty());

    // A synchronisation that stops is the run's failure.
    plan.SourceFolder = FTemp.File("yok");
    EXPECT_FALSE(Run(plan, noSql));
    EXPECT_EQ(FMessage, "Kaynak klasor bulunamadi: " + plan.SourceFolder);
    EXPECT_EQ(FPath, plan.SourceFolder);
    EXPECT_EQ(Titles(plan).back(), "Hata");
}

// Plans whose DatabaseName is a folder: each Firebird file found in it is backed up as a database
// of its own.
class FirebirdPipeline : public PlanPipeline {
protected:
    // A folder of Firebird database files for one plan.
    TBackupPlan FolderPlan(const std::vector<std::string>& files) {
        const std::string folder = FTemp.File("fb");
        for (const std::string& file : files) WriteLocal("fb/" + file, "fdb");
        TBackupPlan plan = SqlPlan(folder);
        plan.BackupType = "firebird";
        return plan;
    }
};

TEST_F(FirebirdPipeline, FolderOfDatabasesGoesOnAfterAFailure) {
    const TBackupPlan plan = FolderPlan({"A.FDB", "B.FDB", "C.FDB"});
    // The answers in the array are used in turn, one for each backup: A succeeds, B fails and C
    // succeeds.
    Script({{"byMode", {{"backup", json::array({kScriptOk, kScriptFails, kScriptOk})}}}});

    EXPECT_FALSE(Run(plan));

    // Three runs for three files also show that Firebird plans make no TDE query.
    EXPECT_EQ(Runs().size(), 3u) << "the third database is still tried";
    EXPECT_EQ(
        FMessage,
        "2 veritabani yedeklendi, 1 hata. A.FDB: basarili | B.FDB: hatali - BACKUP DATABASE basarisiz | "
        "C.FDB: basarili");
    // The failed database is left out of the joined paths, so the list names only backups that
    // exist.
    EXPECT_EQ(FPath,
              platform::JoinPath(FBackupDir, "A_.fbk") + "; " + platform::JoinPath(FBackupDir, "C_.fbk"));
    EXPECT_NE(DriveFile(plan, "C_.fbk"), "");
    EXPECT_EQ(Titles(plan).back(), "Hata");
}

TEST_F(FirebirdPipeline, FolderWithoutDatabasesFails) {
    // The folder exists but holds only a text file, so the run must fail before any script starts.
    const TBackupPlan plan = FolderPlan({"notlar.txt"});
    EXPECT_FALSE(Run(plan));
    EXPECT_EQ(FMessage,
              "Belirtilen klasorde Firebird veritabani (.fdb/.gdb/.ib) bulunamadi: " + plan.DatabaseName);
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace strovik
