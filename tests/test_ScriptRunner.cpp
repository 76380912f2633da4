// The script runner: the files a script receives, its result turned into the
// outcome, the last result kept, against the stand-in scripts of tests/fakes/sql.

#include "engine/uScriptRunner.h"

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

const std::string kFakeSqlDir = std::string(STROVIK_TEST_FAKES_DIR) + "/sql";

using test::ErrorOf;

class ScriptRunner : public test::TCloudBackupFixture {};

TEST_F(ScriptRunner, TurnsTheResultFileIntoTheOutcome) {
    const struct {
        const char* Name;
        json Scenario;
        const char* Error;  // raised text, or nullptr
        bool Success;
        const char* Message;
        const char* Path;
    } cases[] = {
        {"exit code 1 with a successful result",
         {{"exitCode", 1},
          {"result", {{"success", true}, {"message", "tamam"}, {"backupFilePath", "/x/a.bak"}}}},
         nullptr,
         true,
         "tamam",
         "/x/a.bak"},
        {"no result, exit code 1",
         {{"exitCode", 1}},
         "Backup script sonucu uretmedi. Cikis kodu: 1",
         false,
         "",
         ""},
        {"no result, exit code 0", json::object(), "Backup script sonucu uretmedi. Cikis kodu: 0", false, "",
         ""},
        {"success as TRUE", {{"result", {{"success", "TRUE"}}}}, nullptr, true, "", ""},
        {"success as a text other than true",
         {{"result", {{"success", "yes"}, {"message", "m"}}}},
         nullptr,
         false,
         "m",
         ""},
        {"result is an array",
         {{"result", json::array({{{"success", true}}})}},
         "Backup script sonucu okunamadi.",
         false,
         "",
         ""},
        {"result is not JSON", {{"resultText", "tamam"}}, "Backup script sonucu okunamadi.", false, "", ""},
        {"result with a byte order mark",
         {{"resultText", "\xEF\xBB\xBF{\"success\": \"true\"}"}},
         nullptr,
         true,
         "",
         ""},
        {"failure without a message",
         {{"result", {{"success", false}}}},
         nullptr,
         false,
         "Backup script basarisiz oldu.",
         ""},
        {"failure with an empty message",
         {{"exitCode", 2}, {"result", {{"success", false}, {"message", ""}}}},
         nullptr,
         false,
         "Backup script basarisiz oldu.",
         ""},
        {"success with null texts",
         {{"result", {{"success", true}, {"message", nullptr}, {"backupFilePath", nullptr}}}},
         nullptr,
         true,
         "",
         ""},
    };
    TScriptRunner runner = Runner();
    const std::string script = runner.ResolveSqlScriptPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::string path = "stale", message = "stale";
        bool success = false;
        const std::string error = ErrorOf([&] {
            success = runner.RunBackupScript(script, json::object(), std::nullopt, "backup", path, message);
        });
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

TEST_F(ScriptRunner, WritesPrivateAsciiFilesForTheScriptAndRemovesThem) {
    const std::string backupDir = FTemp.File("backups");
    TBackupPlan plan;
    plan.BackupType = "sql";
    plan.DatabaseName = "Sat\xC4\xB1\xC5\x9F";  // "Satış"
    plan.TempDirectory = backupDir;
    plan.UseCompression = true;
    TScriptRunner runner = Runner();
    TBackupProduction production = Production(runner);
    Script({{"result", {{"success", true}}}});
    std::string path, message;

    ASSERT_TRUE(production.RunSqlScript("backup", production.BuildSqlPayloadJson(plan), path, message));

    const json record = Record();
    const std::string configPath = record["config"]["path"];
    const std::string payloadPath = record["payload"]["path"];
    const std::string resultPath = record["resultPath"];
    const std::string runDir = record["runDir"];
    EXPECT_EQ(record["argv"],
              json::array({kFakeSqlDir + "/BackupDatabase.py", "-Mode", "backup", "-ConfigPath", configPath,
                           "-PayloadPath", payloadPath, "-ResultPath", resultPath}));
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

TEST_F(ScriptRunner, AbsentPayloadIsAnEmptyObject) {
    TScriptRunner runner = Runner();
    Script({{"result", {{"success", true}}}});
    std::string path, message;
    ASSERT_TRUE(runner.RunBackupScript(runner.ResolveCopyScriptPath(), json::object(), std::nullopt, "copy",
                                       path, message));
    EXPECT_EQ(Record()["payload"]["value"], json::object());
    EXPECT_TRUE(Record()["payload"]["bom"]);
    EXPECT_EQ(Record()["script"], "CopyLockedFile.py");
}

TEST_F(ScriptRunner, KeepsTheLastResultForValuesAndFlags) {
    TScriptRunner runner = Runner();
    EXPECT_EQ(runner.GetLastScriptValue("success"), "");
    EXPECT_FALSE(runner.GetLastScriptFlag("success"));

    Script({{"result",
             {{"success", true},
              {"tdeSupported", "True"},
              {"tdeIsEncrypted", "false"},
              {"tdeThumbprint", nullptr},
              {"bakTdeThumbprint", "AB12"},
              {"count", 5}}}});
    std::string path, message;
    ASSERT_TRUE(runner.RunBackupScript(runner.ResolveSqlScriptPath(), json::object(),
                                       json{{"databaseName", "Sales"}}, "tdeStatus", path, message));

    EXPECT_EQ(runner.GetLastScriptValue("bakTdeThumbprint"), "AB12");
    EXPECT_EQ(runner.GetLastScriptValue("tdeThumbprint"), "");
    EXPECT_EQ(runner.GetLastScriptValue("count"), "5");
    EXPECT_EQ(runner.GetLastScriptValue("absent"), "");
    EXPECT_TRUE(runner.GetLastScriptFlag("tdeSupported"));
    EXPECT_FALSE(runner.GetLastScriptFlag("tdeIsEncrypted"));
    EXPECT_FALSE(runner.GetLastScriptFlag("absent"));
}

TEST_F(ScriptRunner, MissingScriptsRaiseWithTheirPath) {
    test::TTempDir programDir;
    TScriptRunner runner = Runner(programDir.Path());
    TBackupProduction production = Production(runner);
    const std::string sqlDir = programDir.File("sql");
    std::string path, message;
    Script({{"result", {{"success", true}}}});

    EXPECT_EQ(ErrorOf([&] { production.RunSqlScript("test", std::nullopt, path, message); }),
              "SQL backup script dosyasi bulunamadi: " + sqlDir + "/BackupDatabase.py");
    EXPECT_EQ(ErrorOf([&] { production.RunFirebirdScript("test", std::nullopt, path, message); }),
              "Firebird backup script dosyasi bulunamadi: " + sqlDir + "/BackupFirebird.py");
    EXPECT_EQ(ErrorOf([&] { runner.ResolveCopyScriptPath(); }),
              "Kilitli dosya kopyalama script dosyasi bulunamadi: " + sqlDir + "/CopyLockedFile.py");
    EXPECT_FALSE(ScriptRan());
}

}  // namespace
}  // namespace strovik
