// The engine's script runner, the operations built on it and the naming of
// backup files, against the stand-in scripts of tests/fakes/sql.

#include "engine/uCloudBackup.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace strovik {
namespace {

using nlohmann::json;
using test::TCloudBackupFixture;

const std::string kFakeSqlDir = std::string(STROVIK_TEST_FAKES_DIR) + "/sql";

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TBackupPlan DatabasePlan(const char* backupType, const std::string& database, const std::string& directory) {
    TBackupPlan plan;
    plan.BackupType = backupType;
    plan.DatabaseName = database;
    plan.TempDirectory = directory;
    return plan;
}

TBackupPlan SqlPlan(const std::string& database, const std::string& directory) {
    return DatabasePlan("sql", database, directory);
}

TBackupPlan FirebirdPlan(const std::string& databaseFile, const std::string& directory) {
    return DatabasePlan("firebird", databaseFile, directory);
}

class CloudBackupRunner : public TCloudBackupFixture {};

TEST_F(CloudBackupRunner, ConstructionLoadsTheTokenCacheOfTheConfiguration) {
    // A plain cache of an earlier release is protected as soon as it is loaded.
    const std::string cache = FAppConfig->GetGoogleTokenCachePath();
    test::WriteText(cache, "AccessToken=a\nRefreshToken=r\n");
    auto engine = Engine();
    EXPECT_TRUE(StartsWith(test::ReadText(cache), std::string(kUtf8Bom) + "dpapi:"));
    EXPECT_EQ(engine->GetProgramDir(), STROVIK_TEST_FAKES_DIR);
}

TEST_F(CloudBackupRunner, TurnsTheResultFileIntoTheOutcome) {
    const struct {
        const char* Name;
        json Scenario;
        const char* Error;  // raised text, or nullptr
        bool Success;
        const char* Message;
        const char* Path;
    } cases[] = {
        {"exit code 1 with a successful result",
         {{"exitCode", 1}, {"result", {{"success", true}, {"message", "tamam"}, {"backupFilePath", "/x/a.bak"}}}},
         nullptr, true, "tamam", "/x/a.bak"},
        {"no result, exit code 1", {{"exitCode", 1}}, "Backup script sonucu uretmedi. Cikis kodu: 1", false, "", ""},
        {"no result, exit code 0", json::object(), "Backup script sonucu uretmedi. Cikis kodu: 0", false, "", ""},
        {"success as TRUE", {{"result", {{"success", "TRUE"}}}}, nullptr, true, "", ""},
        {"success as a text other than true", {{"result", {{"success", "yes"}, {"message", "m"}}}}, nullptr, false,
         "m", ""},
        {"result is an array", {{"result", json::array({{{"success", true}}})}}, "Backup script sonucu okunamadi.",
         false, "", ""},
        {"result is not JSON", {{"resultText", "tamam"}}, "Backup script sonucu okunamadi.", false, "", ""},
        {"result with a byte order mark", {{"resultText", "\xEF\xBB\xBF{\"success\": \"true\"}"}}, nullptr, true, "",
         ""},
        {"failure without a message", {{"result", {{"success", false}}}}, nullptr, false,
         "Backup script basarisiz oldu.", ""},
        {"failure with an empty message", {{"exitCode", 2}, {"result", {{"success", false}, {"message", ""}}}},
         nullptr, false, "Backup script basarisiz oldu.", ""},
        {"success with null texts", {{"result", {{"success", true}, {"message", nullptr}, {"backupFilePath", nullptr}}}},
         nullptr, true, "", ""},
    };
    auto engine = Engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::string path = "stale", message = "stale";
        bool success = false;
        const std::string error = ErrorOf([&] { success = engine->RunSqlScript("backup", std::nullopt, path, message); });
        if (c.Error) {
            EXPECT_EQ(error, c.Error);
        } else {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(success, c.Success);
        }
        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(path, c.Path);
        EXPECT_THAT(LeftoverRunFolders(), ::testing::IsEmpty());
    }
}

TEST_F(CloudBackupRunner, WritesPrivateAsciiFilesForTheScriptAndRemovesThem) {
    const std::string backupDir = FTemp.File("backups");
    TBackupPlan plan = SqlPlan("Sat\xC4\xB1\xC5\x9F", backupDir);  // "Satış"
    plan.UseCompression = true;
    auto engine = Engine();
    Script({{"result", {{"success", true}}}});
    std::string path, message;

    ASSERT_TRUE(engine->RunSqlScript("backup", engine->BuildSqlPayloadJson(plan), path, message));

    const json record = Record();
    const std::string configPath = record["config"]["path"];
    const std::string payloadPath = record["payload"]["path"];
    const std::string resultPath = record["resultPath"];
    const std::string runDir = record["runDir"];
    EXPECT_EQ(record["argv"], json::array({kFakeSqlDir + "/BackupDatabase.py", "-Mode", "backup", "-ConfigPath",
                                           configPath, "-PayloadPath", payloadPath, "-ResultPath", resultPath}));
    std::smatch token;
    const std::string configName = platform::ExtractFileName(configPath);
    ASSERT_TRUE(std::regex_match(configName, token, std::regex("config_([0-9A-Za-z]{11})\\.json")));
    EXPECT_EQ(platform::ExtractFileName(payloadPath), "payload_" + token[1].str() + ".json");
    EXPECT_EQ(platform::ExtractFileName(resultPath), "result_" + token[1].str() + ".json");
    EXPECT_EQ(platform::ExtractFileDir(runDir), FTemp.Path());
    EXPECT_TRUE(StartsWith(platform::ExtractFileName(runDir), "StrovikBackup-")) << runDir;

    // Private while they exist: the config holds the password in clear.
    EXPECT_EQ(record["runDirMode"], 0700);
    EXPECT_EQ(record["config"]["mode"], 0600);
    EXPECT_EQ(record["payload"]["mode"], 0600);
    for (const char* file : {"config", "payload"}) {
        EXPECT_TRUE(record[file]["bom"]) << file;
        EXPECT_TRUE(record[file]["ascii"]) << file;
    }
    EXPECT_EQ(record["config"]["value"], json({{"server", "sql.example"},
                                               {"userName", "backup"},
                                               {"password", "s3cret \"q\" \xC5\x9F"},
                                               {"backupOutputDir", "/srv/backups"}}));
    EXPECT_EQ(record["payload"]["value"], json({{"databaseName", "Sat\xC4\xB1\xC5\x9F"},
                                                {"backupDirectory", backupDir},
                                                {"backupFileName", "Sat\xC4\xB1\xC5\x9F_.bak"},
                                                {"useCompression", true},
                                                {"backupType", "Full"}}));

    for (const std::string& gone : {configPath, payloadPath, resultPath, runDir})
        EXPECT_FALSE(platform::PathExists(gone)) << gone;
}

TEST_F(CloudBackupRunner, AbsentPayloadIsAnEmptyObject) {
    auto engine = Engine();
    Script({{"result", {{"success", true}}}});
    std::string path, message;
    ASSERT_TRUE(engine->RunBackupScript(engine->ResolveCopyScriptPath(), json::object(), std::nullopt, "copy", path,
                                        message));
    EXPECT_EQ(Record()["payload"]["value"], json::object());
    EXPECT_TRUE(Record()["payload"]["bom"]);
    EXPECT_EQ(Record()["script"], "CopyLockedFile.py");
}

TEST_F(CloudBackupRunner, KeepsTheLastResultForValuesAndFlags) {
    auto engine = Engine();
    EXPECT_EQ(engine->GetLastScriptValue("success"), "");
    EXPECT_FALSE(engine->GetLastScriptFlag("success"));

    Script({{"result",
             {{"success", true},
              {"tdeSupported", "True"},
              {"tdeIsEncrypted", "false"},
              {"tdeThumbprint", nullptr},
              {"bakTdeThumbprint", "AB12"},
              {"count", 5}}}});
    std::string path, message;
    ASSERT_TRUE(engine->RunSqlScript("tdeStatus", json{{"databaseName", "Sales"}}, path, message));

    EXPECT_EQ(engine->GetLastScriptValue("bakTdeThumbprint"), "AB12");
    EXPECT_EQ(engine->GetLastScriptValue("tdeThumbprint"), "");
    EXPECT_EQ(engine->GetLastScriptValue("count"), "5");
    EXPECT_EQ(engine->GetLastScriptValue("absent"), "");
    EXPECT_TRUE(engine->GetLastScriptFlag("tdeSupported"));
    EXPECT_FALSE(engine->GetLastScriptFlag("tdeIsEncrypted"));
    EXPECT_FALSE(engine->GetLastScriptFlag("absent"));
}

TEST_F(CloudBackupRunner, MissingScriptsRaiseWithTheirPath) {
    test::TTempDir programDir;
    auto engine = Engine(SqlSettings(), programDir.Path());
    const std::string sqlDir = programDir.File("sql");
    std::string path, message;
    Script({{"result", {{"success", true}}}});

    EXPECT_EQ(ErrorOf([&] { engine->RunSqlScript("test", std::nullopt, path, message); }),
              "SQL backup script dosyasi bulunamadi: " + sqlDir + "/BackupDatabase.py");
    EXPECT_EQ(ErrorOf([&] { engine->RunFirebirdScript("test", std::nullopt, path, message); }),
              "Firebird backup script dosyasi bulunamadi: " + sqlDir + "/BackupFirebird.py");
    EXPECT_EQ(ErrorOf([&] { engine->ResolveCopyScriptPath(); }),
              "Kilitli dosya kopyalama script dosyasi bulunamadi: " + sqlDir + "/CopyLockedFile.py");
    EXPECT_FALSE(ScriptRan());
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
        {"disabled", disabled, {}, {{"result", {{"success", true}}}}, false, "MSSQL backup ayarlari eksik.", false},
        {"blank user", noUser, {}, {{"result", {{"success", true}}}}, false, "MSSQL backup ayarlari eksik.", false},
        {"success", withOutputDir, {}, {{"result", {{"success", true}, {"message", "Baglanti basarili"}}}}, true,
         "Baglanti basarili", true},
        {"refused", SqlSettings(), {}, {{"result", {{"success", false}, {"message", "Login failed"}}}}, false,
         "Login failed", true},
        {"no result", SqlSettings(), {}, {{"exitCode", 4}}, false, "Backup script sonucu uretmedi. Cikis kodu: 4",
         true},
        {"missing script", SqlSettings(), emptyProgramDir.Path(), json::object(), false,
         "SQL backup script dosyasi bulunamadi: " + emptyProgramDir.File("sql/BackupDatabase.py"), false},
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
    firebird.GBackPath = "/opt/firebird/bin/gbak";
    firebird.BackupOutputDir = "/fb";
    FAppConfig->SetFirebirdBackupConfig(firebird);
    Script({{"result", {{"success", false}, {"message", "gbak: ERROR:login failed"}}}});

    EXPECT_FALSE(Engine()->TestFirebirdConnection(message));
    EXPECT_EQ(message, "gbak: ERROR:login failed");
    const json record = Record();
    EXPECT_EQ(record["script"], "BackupFirebird.py");
    EXPECT_EQ(record["argv"][2], "test");
    EXPECT_EQ(record["config"]["value"], json({{"server", "fb.local"},
                                               {"port", 3051},
                                               {"userName", "SYSDBA"},
                                               {"password", "pa\"ss"},
                                               {"gbackPath", "/opt/firebird/bin/gbak"},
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
        {"not configured", disabled, {{"result", {{"success", true}}}}, false, {}, "MSSQL backup ayarlari eksik."},
        {"list", SqlSettings(), {{"result", {{"success", "True"}, {"databases", {"Sales", "Stok \xC5\x9E"}}}}}, true,
         {"Sales", "Stok \xC5\x9E"}, ""},
        {"no list", SqlSettings(), {{"result", {{"success", true}}}}, true, {}, ""},
        {"list as a text", SqlSettings(), {{"result", {{"success", true}, {"databases", "Sales,Stok"}}}}, false, {},
         "SQL veritabani listeleme sonucu okunamadi."},
        {"refused", SqlSettings(),
         {{"result", {{"success", false}, {"message", "Login failed"}, {"databases", {"x"}}}}}, false, {},
         "Login failed"},
        {"no result", SqlSettings(), {{"exitCode", 2}}, false, {},
         "SQL veritabani listeleme sonucu uretmedi. Cikis kodu: 2"},
        {"result is an array", SqlSettings(), {{"result", json::array()}}, false, {},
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

TEST_F(CloudBackupOperations, ListDatabasesRunsApartFromTheLastScriptResult) {
    auto engine = Engine();
    Script({{"result", {{"success", true}, {"bakTdeThumbprint", "AB12"}}}});
    std::string path, message;
    ASSERT_TRUE(engine->RunSqlScript("backup", std::nullopt, path, message));

    Script({{"result", {{"success", true}, {"databases", {"Sales"}}}}});
    std::vector<std::string> databases;
    ASSERT_TRUE(engine->ListDatabases(databases, message));

    const json record = Record();
    EXPECT_EQ(record["argv"][2], "listDatabases");
    EXPECT_EQ(record["payload"]["value"], json::object());
    EXPECT_TRUE(StartsWith(platform::ExtractFileName(record["runDir"].get<std::string>()), "StrovikSqlBackup-"));
    EXPECT_EQ(record["config"]["mode"], 0600);
    EXPECT_EQ(engine->GetLastScriptValue("bakTdeThumbprint"), "AB12");
}

class CloudBackupNaming : public TCloudBackupFixture {};

TEST_F(CloudBackupNaming, DifferentialPlansAlternateFullAndDiffByTheInterval) {
    const TDateTime now = platform::EncodeDateTime({2026, 5, 4, 10, 30, 0, 0});
    const struct {
        const char* Name;
        bool Differential;
        TDateTime LastFull;
        const char* FileName;
        const char* Kind;
    } cases[] = {
        {"not differential", false, platform::IncMinute(now, -5), "Sales_.bak", "Full"},
        {"never a full backup", true, 0, "Sales__FULL.bak", "Full"},
        {"59 minutes after the full one", true, platform::IncMinute(now, -59), "Sales__DIFF.bak", "Diff"},
        {"60 minutes after the full one", true, platform::IncMinute(now, -60), "Sales__FULL.bak", "Full"},
        {"59 minutes and 59 seconds", true, platform::IncSecond(now, -3599), "Sales__DIFF.bak", "Diff"},
        {"a full backup in the future", true, platform::IncMinute(now, 60), "Sales__FULL.bak", "Full"},
    };
    auto engine = Engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBackupPlan plan = SqlPlan("Sales", "");
        plan.EnableDifferential = c.Differential;
        plan.FullBackupIntervalMinutes = 60;
        plan.LastFullBackupAt = c.LastFull;
        const auto payload = engine->BuildSqlPayloadJson(plan, now);
        EXPECT_EQ(payload["backupFileName"], c.FileName);
        EXPECT_EQ(payload["backupType"], c.Kind);
        // The local folder falls back to the SQL Server settings, trimmed.
        EXPECT_EQ(payload["backupDirectory"], "/srv/backups");
    }
}

TEST_F(CloudBackupNaming, FirebirdBackupsAreNeverSuffixed) {
    TBackupPlan plan = FirebirdPlan("/data/Muhasebe 2024.fdb", "  /var/fb  ");
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 60;
    plan.LastFullBackupAt = platform::IncMinute(platform::Now(), -1);
    auto engine = Engine();
    EXPECT_EQ(engine->BuildBackupFileName(plan), "Muhasebe_2024_.fbk");
    EXPECT_EQ(engine->BuildFirebirdPayloadJson(plan), nlohmann::ordered_json({{"databasePath", "/data/Muhasebe 2024.fdb"},
                                                           {"backupDirectory", "/var/fb"},
                                                           {"backupFileName", "Muhasebe_2024_.fbk"}}));
}

class CloudBackupProduction : public TCloudBackupFixture {};

TEST_F(CloudBackupProduction, AcceptsOnlyAFileWrittenByThisRun) {
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const std::string old = platform::JoinPath(dir, "Old_.bak");
    test::WriteText(old, "from yesterday");
    ASSERT_TRUE(platform::SetFileLastWriteTime(old, platform::IncMinute(platform::Now(), -24 * 60)));
    // The file this run should replace, left a moment ago by an earlier run.
    const std::string recent = platform::JoinPath(dir, "Sales_.bak");
    test::WriteText(recent, "from the run before");
    const std::string missing = platform::JoinPath(dir, "Missing_.bak");
    const std::string uncHint =
        ". Uzak SQL Server kullaniyorsaniz SQL Server servisi ile uygulamanin birlikte erisebildigi UNC paylasim "
        "yolu kullanin.";
    const std::string unreachable = "SQL backup olustu ancak uygulama backup dosyasina erisemedi: ";
    const std::string notWritten =
        "SQL backup olustu ancak uygulamanin gordugu backup dosyasi bu calismada yazilmamis: ";

    const struct {
        const char* Name;
        json Scenario;
        std::string Error;
    } cases[] = {
        {"left by an earlier run",
         {{"result", {{"success", true}, {"backupFilePath", recent}}}},
         notWritten + recent + uncHint},
        {"another file of an earlier run",
         {{"result", {{"success", true}, {"backupFilePath", old}}}},
         notWritten + old + uncHint},
        {"not reachable",
         {{"result", {{"success", true}, {"backupFilePath", missing}}}},
         unreachable + missing + uncHint},
        {"no path", {{"result", {{"success", true}}}}, unreachable + uncHint},
    };
    auto engine = Engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::string path, message;
        EXPECT_EQ(ErrorOf([&] { engine->ProduceSqlBackup(SqlPlan("Sales", dir), path, message); }), c.Error);
    }
}

TEST_F(CloudBackupProduction, AcceptsANewFileWhateverTheFileServersClockSays) {
    // The file server sets the file's time by its own clock, which may lag
    // behind this machine's by hours.
    constexpr int kHoursBehind = 3;
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const TBackupPlan firebirdPlan = FirebirdPlan("/data/Stok.fdb", dir);

    const struct {
        const char* Name;
        TBackupPlan Plan;
        bool EarlierFile;
    } cases[] = {
        {"SQL Server, first run", SqlPlan("Sales", dir), false},
        {"SQL Server, replacing the earlier file", SqlPlan("Sales", dir), true},
        {"Firebird, first run", firebirdPlan, false},
        {"Firebird, replacing the earlier file", firebirdPlan, true},
    };
    auto engine = Engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = platform::JoinPath(dir, engine->BuildBackupFileName(c.Plan));
        platform::DeleteFile(target);
        if (c.EarlierFile) {
            test::WriteText(target, "from yesterday");
            ASSERT_TRUE(
                platform::SetFileLastWriteTime(target, platform::IncMinute(platform::Now(), -24 * 60)));
        }
        Script({{"writeBackupFile", true},
                {"backupFileAgeSeconds", kHoursBehind * 3600},
                {"result", {{"success", true}}}});
        std::string path, message;
        bool produced = false;
        const std::string error = ErrorOf([&] {
            produced = IsFirebirdPlan(c.Plan) ? engine->ProduceFirebirdBackup(c.Plan, path, message)
                                              : engine->ProduceSqlBackup(c.Plan, path, message);
        });
        EXPECT_EQ(error, "(no error)");
        EXPECT_TRUE(produced);
        EXPECT_EQ(path, target);
    }
}

TEST_F(CloudBackupProduction, SqlBackupReturnsTheNewFileAndKeepsTheTdeAnswer) {
    const std::string dir = FTemp.File("backups");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const std::string expected = platform::JoinPath(dir, "Sales__FULL.bak");
    test::WriteText(expected, "older content");
    ASSERT_TRUE(platform::SetFileLastWriteTime(expected, platform::IncMinute(platform::Now(), -90)));
    TBackupPlan plan = SqlPlan("Sales", dir);
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 60;
    auto engine = Engine();

    Script({{"writeBackupFile", true}, {"result", {{"success", true}, {"bakTdeThumbprint", "0xAB"}}}});
    std::string path, message;
    ASSERT_TRUE(engine->ProduceSqlBackup(plan, path, message));
    EXPECT_EQ(path, expected);
    EXPECT_EQ(test::ReadText(path), "backup of Sales");
    EXPECT_EQ(engine->GetLastScriptValue("bakTdeThumbprint"), "0xAB");
    EXPECT_EQ(Record()["argv"][2], "backup");
    EXPECT_EQ(Record()["payload"]["value"]["backupType"], "Full");

    Script({{"result", {{"success", false}, {"message", "BACKUP DATABASE is terminating abnormally."}}}});
    EXPECT_FALSE(engine->ProduceSqlBackup(plan, path, message));
    EXPECT_EQ(message, "BACKUP DATABASE is terminating abnormally.");
}

TEST_F(CloudBackupProduction, FirebirdBackupMustReachTheNewFile) {
    const std::string dir = FTemp.File("fb");
    ASSERT_TRUE(platform::ForceDirectories(dir));
    const TBackupPlan plan = FirebirdPlan("/data/Stok.fdb", dir);
    const std::string target = platform::JoinPath(dir, "Stok_.fbk");
    auto engine = Engine();
    std::string path, message;

    Script({{"writeBackupFile", true}, {"result", {{"success", true}}}});
    ASSERT_TRUE(engine->ProduceFirebirdBackup(plan, path, message));
    EXPECT_EQ(path, target);
    EXPECT_EQ(Record()["script"], "BackupFirebird.py");

    // Reported again, but not written again.
    Script({{"result", {{"success", true}, {"backupFilePath", target}}}});
    EXPECT_EQ(ErrorOf([&] { engine->ProduceFirebirdBackup(plan, path, message); }),
              "Firebird backup tamamlandi ancak .fbk dosyasi bu calismada yazilmamis: " + target);
    Script({{"result", {{"success", true}}}});
    EXPECT_EQ(ErrorOf([&] { engine->ProduceFirebirdBackup(plan, path, message); }),
              "Firebird backup tamamlandi ancak .fbk dosyasina erisemedi: ");

    Script({{"result", {{"success", false}, {"message", "gbak: ERROR:Unable to complete network request"}}}});
    EXPECT_FALSE(engine->ProduceFirebirdBackup(plan, path, message));
    EXPECT_EQ(message, "gbak: ERROR:Unable to complete network request");
}

}  // namespace
}  // namespace strovik
