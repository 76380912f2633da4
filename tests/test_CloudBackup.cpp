// The engine itself: its construction and the operations the settings windows
// call, against the stand-in task program of tests/fakes.

#include "engine/uCloudBackup.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace strovik {
namespace {

using nlohmann::json;
using test::TCloudBackupFixture;

class CloudBackupService : public TCloudBackupFixture {};

TEST_F(CloudBackupService, ConstructionLoadsTheTokenCacheOfTheConfiguration) {
    // A plain cache of an earlier release is protected as soon as it is loaded.
    const std::string cache = FAppConfig->GetGoogleTokenCachePath();
    test::WriteText(cache, "AccessToken=a\nRefreshToken=r\n");
    auto engine = Engine();
    EXPECT_TRUE(StartsWith(test::ReadText(cache), std::string(kUtf8Bom) + "dpapi:"));
    EXPECT_EQ(engine->GetProgramDir(), STROVIK_TEST_FAKES_DIR);
}

class CloudBackupOperations : public TCloudBackupFixture {};

TEST_F(CloudBackupOperations, TestConnectionReportsTheScriptsAnswer) {
    TMSSQLBackupConfig disabled = SqlSettings();
    disabled.Enabled = false;
    TMSSQLBackupConfig noUser = SqlSettings();
    noUser.UserName = "  ";
    TMSSQLBackupConfig withOutputDir = SqlSettings();
    withOutputDir.BackupOutputDir = " " + FTemp.File("out/nested") + " ";
    test::TTempDir emptyProgramDir;

    const struct {
        const char* Name;
        TMSSQLBackupConfig Settings;
        std::string ProgramDir;
        json Scenario;
        bool Success;
        std::string Message;
        bool Runs;
    } cases[] = {
        {"disabled",
         disabled,
         {},
         {{"result", {{"success", true}}}},
         false,
         "MSSQL backup ayarlari eksik.",
         false},
        {"blank user",
         noUser,
         {},
         {{"result", {{"success", true}}}},
         false,
         "MSSQL backup ayarlari eksik.",
         false},
        {"success",
         withOutputDir,
         {},
         {{"result", {{"success", true}, {"message", "Baglanti basarili"}}}},
         true,
         "Baglanti basarili",
         true},
        {"refused",
         SqlSettings(),
         {},
         {{"result", {{"success", false}, {"message", "Login failed"}}}},
         false,
         "Login failed",
         true},
        {"no result",
         SqlSettings(),
         {},
         {{"exitCode", 4}},
         false,
         "Backup script sonucu uretmedi. Cikis kodu: 4",
         true},
        {"missing task program", SqlSettings(), emptyProgramDir.Path(), json::object(), false,
         "SQL backup gorevi icin gorev programi bulunamadi: " + TaskProgramPath(emptyProgramDir.Path()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::string message = "stale";
        EXPECT_EQ(Engine(c.Settings, c.ProgramDir)->TestConnection(message), c.Success);
        EXPECT_EQ(message, c.Message);
        ASSERT_EQ(ScriptRan(), c.Runs);
        if (c.Runs) {
            EXPECT_EQ(Record()["argv"][2], "test");
            EXPECT_EQ(Record()["payload"]["value"], json::object());
        }
    }
    EXPECT_TRUE(platform::DirectoryExists(FTemp.File("out/nested")));
}

TEST_F(CloudBackupOperations, TestFirebirdConnectionSendsTheFirebirdSettings) {
    std::string message;
    Script({{"result", {{"success", true}}}});
    EXPECT_FALSE(Engine()->TestFirebirdConnection(message));
    EXPECT_EQ(message, "Firebird backup ayarlari etkin degil.");
    EXPECT_FALSE(ScriptRan());

    TFirebirdBackupConfig firebird;
    firebird.Enabled = true;
    firebird.Server = "fb.local";
    firebird.Port = 3051;
    firebird.UserName = "SYSDBA";
    firebird.Password = "pa\"ss";
    firebird.GBackPath = "/usr/bin/gbak";
    firebird.BackupOutputDir = "/fb";
    FAppConfig->SetFirebirdBackupConfig(firebird);
    Script({{"result", {{"success", false}, {"message", "gbak: ERROR:login failed"}}}});

    EXPECT_FALSE(Engine()->TestFirebirdConnection(message));
    EXPECT_EQ(message, "gbak: ERROR:login failed");
    const json record = Record();
    EXPECT_EQ(record["script"], "BackupFirebird");
    EXPECT_EQ(record["argv"][2], "test");
    EXPECT_EQ(record["config"]["value"], json({{"server", "fb.local"},
                                               {"port", 3051},
                                               {"userName", "SYSDBA"},
                                               {"password", "pa\"ss"},
                                               {"gbackPath", "/usr/bin/gbak"},
                                               {"backupOutputDir", "/fb"}}));
    EXPECT_EQ(record["payload"]["value"], json::object());

    Script({{"result", {{"success", true}, {"message", "Firebird 3.0"}}}});
    EXPECT_TRUE(Engine()->TestFirebirdConnection(message));
    EXPECT_EQ(message, "Firebird 3.0");
}

TEST_F(CloudBackupOperations, ListDatabasesReadsTheList) {
    TMSSQLBackupConfig disabled = SqlSettings();
    disabled.Enabled = false;
    const struct {
        const char* Name;
        TMSSQLBackupConfig Settings;
        json Scenario;
        bool Success;
        std::vector<std::string> Databases;
        std::string Message;
    } cases[] = {
        {"not configured",
         disabled,
         {{"result", {{"success", true}}}},
         false,
         {},
         "MSSQL backup ayarlari eksik."},
        {"list",
         SqlSettings(),
         {{"result", {{"success", "True"}, {"databases", {"Sales", "Stok \xC5\x9E"}}}}},
         true,
         {"Sales", "Stok \xC5\x9E"},
         ""},
        {"no list", SqlSettings(), {{"result", {{"success", true}}}}, true, {}, ""},
        {"list as a text",
         SqlSettings(),
         {{"result", {{"success", true}, {"databases", "Sales,Stok"}}}},
         false,
         {},
         "SQL veritabani listeleme sonucu okunamadi."},
        {"refused",
         SqlSettings(),
         {{"result", {{"success", false}, {"message", "Login failed"}, {"databases", {"x"}}}}},
         false,
         {},
         "Login failed"},
        {"no result",
         SqlSettings(),
         {{"exitCode", 2}},
         false,
         {},
         "SQL veritabani listeleme sonucu uretmedi. Cikis kodu: 2"},
        {"result is an array",
         SqlSettings(),
         {{"result", json::array()}},
         false,
         {},
         "SQL veritabani listeleme sonucu okunamadi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::vector<std::string> databases = {"stale"};
        std::string message = "stale";
        EXPECT_EQ(Engine(c.Settings)->ListDatabases(databases, message), c.Success);
        EXPECT_EQ(databases, c.Databases);
        EXPECT_EQ(message, c.Message);
        EXPECT_THAT(LeftoverRunFolders(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace strovik
