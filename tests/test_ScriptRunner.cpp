// The script runner: the arguments and files a task receives, its result
// turned into the outcome, the last result kept, against the stand-in task
// program of tests/fakes.

#include "engine/uScriptRunner.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"

#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <regex>

namespace strovik {
namespace {

using nlohmann::json;

using test::ErrorOf;

// Adds nothing to the base fixture: it gives the suite its name, while FTemp and helpers such as
// Runner, Script and Record are reached through the base class.
class ScriptRunner : public test::TCloudBackupFixture {};

TEST_F(ScriptRunner, TurnsTheResultFileIntoTheOutcome) {
    const struct {
        const char* Name;
        json Scenario;
        const char* Error;  // raised text, or nullptr
        // Compared only when Error is null; the raising rows hold false as a filler.
        bool Success;
        // Message and Path are compared for raising rows too, so those rows must state the empty
        // texts a failed call leaves behind.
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
    // One runner serves all rows, so the second row also shows that the successful result of the
    // first is not taken for its own when the program writes none.
    TScriptRunner runner = Runner();
    const std::string script = runner.ResolveSqlScriptPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        // The outputs start with text in them, so an expected empty string proves that the call
        // cleared them and did not just leave them alone.
        std::string path = "stale", message = "stale";
        bool success = false;
        // ErrorOf hands back the raised text, or "(no error)" when nothing was raised, so the
        // return value has to leave the lambda through success.
        const std::string error = ErrorOf([&] {
            success = runner.RunBackupScript(script, json::object(), std::nullopt, "backup", path, message);
        });
        if (c.Error) {
            EXPECT_EQ(error, c.Error);
        } else {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(success, c.Success);
        }
        // Outside the branch on purpose: after a raise, too, neither output may still hold
        // "stale".
        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(path, c.Path);
        // The run folder has to go on every path, including those that raise over a missing or
        // unreadable result.
        EXPECT_THAT(LeftoverRunFolders(), ::testing::IsEmpty());
    }
}

// Follows one SQL backup from the plan through BuildSqlPayloadJson and RunSqlScript to the
// program. The run's files are gone once the call returns, so their modes and contents are checked
// through what the program recorded while it ran.
TEST_F(ScriptRunner, WritesPrivateAsciiFilesForTheScriptAndRemovesThem) {
    const std::string backupDir = FTemp.File("backups");
    TBackupPlan plan;
    plan.BackupType = "sql";
    // Holds two letters outside ASCII, so the ascii checks below need them written as JSON
    // escapes, and the payload comparison shows that they decode to the same name.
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
    // The array comparison fixes the order and number of arguments as well: the script's name
    // first, then pairs of switch and value. A new switch fails here until it is added.
    EXPECT_EQ(record["argv"], json::array({"BackupDatabase", "-Mode", "backup", "-ConfigPath", configPath,
                                           "-PayloadPath", payloadPath, "-ResultPath", resultPath}));
    std::smatch token;
    // The match results point into this string, so it needs a name and must live as long as token
    // is read.
    const std::string configName = platform::ExtractFileName(configPath);
    // Stops the test on a mismatch because token[1] is read next. The three names share one token:
    // config_ABCDEFGHIJK.json goes with payload_ABCDEFGHIJK.json and result_ABCDEFGHIJK.json.
    ASSERT_TRUE(std::regex_match(configName, token, std::regex("config_([0-9A-Za-z]{11})\\.json")));
    EXPECT_EQ(platform::ExtractFileName(payloadPath), "payload_" + token[1].str() + ".json");
    EXPECT_EQ(platform::ExtractFileName(resultPath), "result_" + token[1].str() + ".json");
    // The run folder lies directly in the fixture's temporary folder, not in the plan's
    // TempDirectory, which is only handed on as the backup directory.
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
    // Whole objects are compared, so an extra key fails as well, while the order of keys does not
    // matter. The quotes and the non-ASCII letter in the password put the escaping to the test.
    EXPECT_EQ(record["config"]["value"], json({{"server", "sql.example"},
                                               {"userName", "backup"},
                                               {"password", "s3cret \"q\" \xC5\x9F"},
                                               {"backupOutputDir", "/srv/backups"}}));
    // The directory comes from the plan's TempDirectory, and the type reads "Full" although the
    // plan's BackupType is "sql".
    EXPECT_EQ(record["payload"]["value"], json({{"databaseName", "Sat\xC4\xB1\xC5\x9F"},
                                                {"backupDirectory", backupDir},
                                                {"backupFileName", "Sat\xC4\xB1\xC5\x9F_.bak"},
                                                {"useCompression", true},
                                                {"backupType", "Full"}}));

    for (const std::string& gone : {configPath, payloadPath, resultPath, runDir})
        EXPECT_FALSE(platform::PathExists(gone)) << gone;
}

// With std::nullopt the payload file is still written, holding {} behind a byte order mark, so the
// program can read its payload the same way in every mode.
TEST_F(ScriptRunner, AbsentPayloadIsAnEmptyObject) {
    TScriptRunner runner = Runner();
    Script({{"result", {{"success", true}}}});
    std::string path, message;
    ASSERT_TRUE(runner.RunBackupScript(runner.ResolveCopyScriptPath(), json::object(), std::nullopt, "copy",
                                       path, message));
    EXPECT_EQ(Record()["payload"]["value"], json::object());
    EXPECT_TRUE(Record()["payload"]["bom"]);
    EXPECT_EQ(Record()["script"], "CopyLockedFile");
}

// The getters answer from the result of the last run, so their order relative to RunBackupScript
// matters: before a run they give an empty text and false and raise nothing.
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
    // A null value and an absent key both read as an empty text, so a caller cannot tell them
    // apart; a number comes back as its digits, 5 as "5".
    EXPECT_EQ(runner.GetLastScriptValue("tdeThumbprint"), "");
    EXPECT_EQ(runner.GetLastScriptValue("count"), "5");
    EXPECT_EQ(runner.GetLastScriptValue("absent"), "");
    // Flags accept text as well as a JSON boolean, whatever its case: "True" counts as true, and
    // an absent key as false.
    EXPECT_TRUE(runner.GetLastScriptFlag("tdeSupported"));
    EXPECT_FALSE(runner.GetLastScriptFlag("tdeIsEncrypted"));
    EXPECT_FALSE(runner.GetLastScriptFlag("absent"));
}

// Every argument reaches the program as it is, however the folder of the
// run is spelled: no shell or interpreter stands between.
TEST_F(ScriptRunner, ArgumentsReachTheTaskProgramUnchanged) {
    // Spaces, both kinds of quotes, $HOME and a semicolon would each be split, expanded or cut by
    // a shell. After each hex escape comes a character that is no hex digit, because the escape
    // would otherwise swallow it.
    const std::string oddTemp = FTemp.File("ge\xC3\xA7ici 'tek' \"\xC3\xA7ift\" $HOME ;\xC5\x9F");
    ASSERT_TRUE(platform::ForceDirectories(oddTemp));
    // Has to be in place before the run, since the run folder is created under TMPDIR, and stays
    // in force until the test ends.
    test::TScopedEnv tmpDir("TMPDIR", oddTemp.c_str());
    TScriptRunner runner = Runner();
    Script({{"result", {{"success", true}, {"message", "tamam"}}}});
    std::string path, message;

    // The mode contains spaces and must still arrive as a single element of argv.
    ASSERT_TRUE(runner.RunBackupScript(runner.ResolveFirebirdScriptPath(), json{{"k", "v"}}, std::nullopt,
                                       "mode with space", path, message));

    EXPECT_EQ(message, "tamam");
    const json record = Record();
    const std::string runDir = record["runDir"];
    // Shows that the odd folder was really used; without this the argument check could pass on an
    // ordinary path.
    EXPECT_EQ(platform::ExtractFileDir(runDir), oddTemp);
    EXPECT_EQ(record["argv"], json::array({"BackupFirebird", "-Mode", "mode with space", "-ConfigPath",
                                           record["config"]["path"], "-PayloadPath",
                                           record["payload"]["path"], "-ResultPath", record["resultPath"]}));
    EXPECT_EQ(platform::ExtractFileDir(record["config"]["path"].get<std::string>()), runDir);
    EXPECT_EQ(record["config"]["value"], json({{"k", "v"}}));
    EXPECT_FALSE(platform::PathExists(runDir));
}

// The program folder exists but is empty. The first two rows raise through the production calls,
// the third from resolving the path alone, so the check comes before any run.
TEST_F(ScriptRunner, MissingTaskProgramFailsTheRunNamingIt) {
    test::TTempDir programDir;
    TScriptRunner runner = Runner(programDir.Path());
    TBackupProduction production = Production(runner);
    const std::string program = TaskProgramPath(programDir.Path());
    Script({{"result", {{"success", true}}}});
    const struct {
        // Serves as the trace text and as the start of the expected message.
        const char* Kind;
        std::function<void()> Run;
    } cases[] = {
        {"SQL backup",
         [&] {
             std::string path, message;
             production.RunSqlScript("test", std::nullopt, path, message);
         }},
        {"Firebird backup",
         [&] {
             std::string path, message;
             production.RunFirebirdScript("test", std::nullopt, path, message);
         }},
        {"Kilitli dosya kopyalama", [&] { runner.ResolveCopyScriptPath(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        EXPECT_EQ(ErrorOf(c.Run), std::string(c.Kind) + " gorevi icin gorev programi bulunamadi: " + program);
    }
    EXPECT_FALSE(ScriptRan());
}

// Here the program file exists, so the failure has to come from starting it and carries another
// text than a missing program does.
TEST_F(ScriptRunner, TaskProgramThatCannotStartFailsTheRun) {
    const std::string programDir = FTemp.File("program");
    ASSERT_TRUE(platform::ForceDirectories(programDir));
    // Present but not runnable, not even for root.
    const std::string program = TaskProgramPath(programDir);
    // The content is a valid shell script, so the missing execute permission is all that keeps it
    // from starting.
    test::WriteText(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0644);
    TScriptRunner runner = Runner(programDir);
    Script({{"result", {{"success", true}}}});
    std::string path, message;

    const std::string error = ErrorOf([&] {
        runner.RunBackupScript(runner.ResolveSqlScriptPath(), json::object(), std::nullopt, "test", path,
                               message);
    });

    EXPECT_THAT(error, ::testing::StartsWith("Gorev programi baslatilamadi: "));
    // A reason must follow the prefix, but its wording is left open.
    EXPECT_GT(error.size(), std::string("Gorev programi baslatilamadi: ").size());
    EXPECT_FALSE(ScriptRan());
    // A start that fails must clean up just as a finished run does.
    EXPECT_THAT(LeftoverRunFolders(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace strovik
