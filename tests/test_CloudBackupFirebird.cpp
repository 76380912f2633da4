// Firebird backups through backup production and the task program StrovikTasks,
// against the real server of the CTest fixture firebird_server
// (scripts/firebird-test-server.sh) and the real gbak. Every backup is
// restored with gbak -c and its rows are read back; a whole plan run goes on
// to the local Drive emulator.

#include "engine/uBackupProduction.h"
#include "engine/uCloudBackup.h"

#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"
#include "support/FirebirdTestServer.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace strovik {
namespace {

using ::testing::HasSubstr;

constexpr const char* kHost = test::kFirebirdHost;
constexpr int32_t kPort = test::kFirebirdPort;

class CloudBackupFirebird : public test::TEngineStageFixture {
protected:
    CloudBackupFirebird()
        : FPassword(test::SysdbaPassword()),
          FTools(FPassword, FTemp.Path()),
          FRunner(Runner(STROVIK_BINARY_DIR)) {
        // The server runs as user firebird: it must pass through the test's
        // folder and own the folder its databases live in.
        ::chmod(FTemp.Path().c_str(), 0711);
        FServerDir = FTemp.File("server");
        test::MakeFirebirdFolder(FServerDir);
        FDatabase = platform::JoinPath(FServerDir, "SALES.FDB");
        FTools.CreateDatabase(ServerReference(FDatabase), true);
    }

    static std::string ServerReference(const std::string& path) {
        return test::FirebirdServerReference(path);
    }

    void UseFirebirdSettings(const std::string& server, const std::string& password,
                             const std::string& gbakPath = "") {
        TFirebirdBackupConfig settings;
        settings.Enabled = true;
        settings.Server = server;
        settings.Port = kPort;
        settings.UserName = "SYSDBA";
        settings.Password = password;
        settings.GBackPath = gbakPath;
        FAppConfig->SetFirebirdBackupConfig(settings);
    }

    // Production with the Firebird settings as they stand now.
    TBackupProduction FirebirdProduction() { return Production(FRunner); }

    static TBackupPlan FirebirdPlan(const std::string& database, const std::string& directory) {
        TBackupPlan plan;
        plan.BackupType = "firebird";
        plan.DatabaseName = database;
        plan.TempDirectory = directory;
        return plan;
    }

    std::string FPassword;
    test::TFirebirdTools FTools;
    // The task program the build placed beside the other programs.
    TScriptRunner FRunner;
    std::string FServerDir;
    std::string FDatabase;
};

TEST_F(CloudBackupFirebird, BackupThroughTheServerRestoresWithItsRows) {
    UseFirebirdSettings(kHost, FPassword);
    const std::string backupDir = FTemp.File("yedek \xC3\xA7\xC4\xB1kt\xC4\xB1");  // "yedek çıktı"
    const std::string expected = platform::JoinPath(backupDir, "SALES_.fbk");
    // Every run writes the same name: the file of an earlier run is replaced.
    platform::ForceDirectories(backupDir);
    test::WriteText(expected, "left by an earlier run");
    platform::SetFileLastWriteTime(expected, platform::IncMinute(platform::Now(), -60));
    TBackupProduction production = FirebirdProduction();
    std::string path, message;

    ASSERT_TRUE(production.ProduceFirebirdBackup(FirebirdPlan(FDatabase, backupDir), path, message))
        << message;

    EXPECT_EQ(path, expected);
    EXPECT_EQ(message, "Firebird backup tamamlandi: " + expected);
    const std::string restored = platform::JoinPath(FServerDir, "RESTORED.FDB");
    FTools.Run("gbak", {"-c", path, ServerReference(restored)}, true);
    EXPECT_EQ(FTools.ReadRows(ServerReference(restored), true), test::FirebirdRows());
    EXPECT_THAT(LeftoverRunFolders(), ::testing::IsEmpty());
}

TEST_F(CloudBackupFirebird, PlanRunLeavesARestorableBackupInItsDriveFolder) {
    UseFirebirdSettings(kHost, FPassword);
    TBackupPlan plan = FirebirdPlan(FDatabase, FTemp.File("yedek"));
    plan.ID = "firebird-plan";
    plan.Name = "Firebird";
    plan.DriveSubFolder = "Firebird/Gece";
    plan.DeleteLocalAfterUpload = true;
    std::string path, message;

    ASSERT_TRUE(Engine(SqlSettings(), STROVIK_BINARY_DIR)->BackupPlan(plan, path, message)) << message;

    EXPECT_EQ(message, "Yedek alindi ve Drive'a yuklendi: SALES_.fbk");
    EXPECT_FALSE(platform::FileExists(path)) << "deleted after the upload";
    const TDriveFileInfo uploaded =
        FDrive->FindFileInFolder(FContext->GetPlanTargetFolderID(plan), "SALES_.fbk");
    ASSERT_FALSE(uploaded.FileID.empty());
    const std::string downloaded = FTemp.File("indirilen.fbk");
    ASSERT_TRUE(FDrive->DownloadFile(uploaded.FileID, downloaded));
    const std::string restored = platform::JoinPath(FServerDir, "RESTORED.FDB");
    FTools.Run("gbak", {"-c", downloaded, ServerReference(restored)}, true);
    EXPECT_EQ(FTools.ReadRows(ServerReference(restored), true), test::FirebirdRows());
}

TEST_F(CloudBackupFirebird, DefaultSettingsBackUpALocalFileThroughTheLocalServer) {
    // A cleared server name reads back as "localhost" from the settings, so
    // a database file of this machine is reached through the local server.
    TFirebirdBackupConfig settings;
    settings.Enabled = true;
    settings.Server = "";
    settings.Password = FPassword;
    FAppConfig->SetFirebirdBackupConfig(settings);
    const std::string database = platform::JoinPath(FServerDir, "MUHASEBE.FDB");
    FTools.CreateDatabase(ServerReference(database), true);
    // Without a folder of its own, the plan uses the SQL Server settings' folder.
    TMSSQLBackupConfig sqlSettings = SqlSettings();
    sqlSettings.BackupOutputDir = FTemp.File("sql-out");
    TBackupProduction production = Production(FRunner, sqlSettings);
    std::string path, message;

    ASSERT_TRUE(production.ProduceFirebirdBackup(FirebirdPlan(database, ""), path, message)) << message;

    EXPECT_EQ(path, FTemp.File("sql-out/MUHASEBE_.fbk"));
    EXPECT_EQ(FirebirdProduction().BuildFirebirdConfigJson()["server"], "localhost");
    const std::string restored = platform::JoinPath(FServerDir, "RESTORED.FDB");
    FTools.Run("gbak", {"-c", path, ServerReference(restored)}, true);
    EXPECT_EQ(FTools.ReadRows(ServerReference(restored), true), test::FirebirdRows());
}

TEST_F(CloudBackupFirebird, FailedBackupsCarryGbaksMessage) {
    const std::string missing = platform::JoinPath(FServerDir, "YOK.FDB");
    const struct {
        const char* Name;
        std::string Password;
        std::string Database;
        std::string GbakPath;
        std::vector<std::string> Fragments;  // the first starts the message
    } cases[] = {
        {"wrong password",
         "yanlis-parola",
         FDatabase,
         "",
         {"Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:",
          "user name and password are not defined"}},
        {"missing database",
         FPassword,
         missing,
         "",
         {"Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:", "I/O error during \"open\"",
          missing}},
        {"missing gbak",
         FPassword,
         FDatabase,
         "/nonexistent/bin/gbak",
         {"gbak bulunamadi: /nonexistent/bin/gbak"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        UseFirebirdSettings(kHost, c.Password, c.GbakPath);
        const std::string backupDir = FTemp.File(std::string("out-") + c.Name);
        std::string path = "stale", message;

        EXPECT_FALSE(
            FirebirdProduction().ProduceFirebirdBackup(FirebirdPlan(c.Database, backupDir), path, message));

        EXPECT_EQ(path, "");
        EXPECT_THAT(message, ::testing::StartsWith(c.Fragments[0]));
        for (const std::string& fragment : c.Fragments) EXPECT_THAT(message, HasSubstr(fragment));
        EXPECT_THAT(message, ::testing::Not(HasSubstr(FPassword)));
        EXPECT_FALSE(platform::FileExists(platform::JoinPath(backupDir, "SALES_.fbk")));
    }
}

TEST_F(CloudBackupFirebird, ConnectionTestProvesTheCredentialsThroughTheServer) {
    std::string message;
    UseFirebirdSettings(kHost, FPassword);
    EXPECT_TRUE(FirebirdProduction().TestFirebirdConnection(message)) << message;
    EXPECT_THAT(message, ::testing::StartsWith("Firebird baglantisi basarili (127.0.0.1/3050)."));

    UseFirebirdSettings(kHost, "yanlis-parola");
    EXPECT_FALSE(FirebirdProduction().TestFirebirdConnection(message));
    EXPECT_THAT(message, ::testing::StartsWith("Firebird sunucusuna baglanilamadi: "));
    EXPECT_THAT(message, HasSubstr("user name and password are not defined"));
}

}  // namespace
}  // namespace strovik
