// The task BackupFirebird of StrovikTasks: against the real server of the
// CTest fixture firebird_server (scripts/firebird-test-server.sh) with the
// real gbak, every backup restored and its rows read back; and what gbak is
// given, seen through a recording stand-in.

#include "tasks/uTaskContract.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/FirebirdTestServer.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>

namespace strovik::tasks {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Exercises the Firebird backup task from both ends. The first fixture creates one database inside
// a running server and one opened directly from disk, once for the suite; its tests run the task
// with a JSON config and payload, then restore the backup with gbak and compare the rows. The
// second fixture needs no Firebird: it points gbackPath at a shell script that writes its
// arguments and environment to gbak-call.txt beside itself, and LastCall reads that file back.
// Both judge the task by its result file, and failures are matched against exact or leading
// message text.
class TasksFirebirdServer : public ::testing::Test {
protected:
    // Runs once before the first test. An exception is kept as text in FSetUpError instead of
    // escaping, so each test can report the cause through SetUp.
    static void SetUpTestSuite() {
        FTemp = std::make_unique<test::TTempDir>();
        try {
            // The password comes first, because both the tools and every Config() call depend on
            // it.
            FPassword = test::SysdbaPassword();
            FTools = std::make_unique<test::TFirebirdTools>(FPassword, FTemp->Path());
            // The server runs as user firebird: it passes through the test's
            // folder and owns the folders its databases live in.
            ::chmod(FTemp->Path().c_str(), 0711);
            // MakeFirebirdFolder has to run before CreateDatabase, since it is the server process
            // that writes the file there.
            FServerDir = FTemp->File("server");
            test::MakeFirebirdFolder(FServerDir);
            FDatabase = platform::JoinPath(FServerDir, "SALES.FDB");
            FTools->CreateDatabase(test::FirebirdServerReference(FDatabase), true);
            // Created and read without a server: embedded access of this process.
            FLocalDatabase = FTemp->File("yerel/MUHASEBE.FDB");
            platform::ForceDirectories(platform::ExtractFileDir(FLocalDatabase));
            FTools->CreateDatabase(FLocalDatabase, false);
        } catch (const std::exception& error) {
            FSetUpError =
                std::string(error.what()) +
                "; is the server up? (scripts/firebird-test-server.sh start, CTest fixture firebird_server)";
        }
    }
    // The tools were given a path inside the temporary folder, so they go before the folder does.
    static void TearDownTestSuite() {
        FTools.reset();
        FTemp.reset();
    }
    void SetUp() override {
        // GTEST_FAIL returns from SetUp with a fatal failure, and GoogleTest then skips the test
        // body. No test therefore runs on a half-built suite.
        if (!FSetUpError.empty()) GTEST_FAIL() << FSetUpError;
    }

    // The settings that reach the server with valid credentials. The empty gbackPath names no
    // program, so the task has to find gbak by itself.
    static nlohmann::json Config() {
        return {{"server", test::kFirebirdHost},
                {"port", test::kFirebirdPort},
                {"userName", "SYSDBA"},
                {"password", FPassword},
                {"gbackPath", ""},
                {"backupOutputDir", ""}};
    }
    // The changes replace whole top-level keys and leave the others at their defaults: {{"port",
    // 1}} still logs in as SYSDBA on the same host.
    static nlohmann::json Config(const nlohmann::json& changes) {
        nlohmann::json config = Config();
        config.update(changes);
        return config;
    }

    // The result of one run in a folder of its own; the exit code follows the
    // result, and the password shows in neither the result nor the errors.
    nlohmann::json RunMode(const std::string& mode, const nlohmann::json& config,
                           const nlohmann::json& payload = nlohmann::json::object()) {
        // Config, payload and result of a run lie in a new folder, so a result left by an earlier
        // run cannot be taken for this one's.
        const std::string work = platform::CreatePrivateTempDir(FTemp->Path(), "run-");
        const test::TTaskRun run = test::RunTask("BackupFirebird", mode, config, payload, work);
        // An ASSERT cannot be used here, because it returns without a value and this method
        // returns JSON. Hence the EXPECT followed by an explicit return.
        EXPECT_TRUE(run.Result.has_value()) << run.StdErr;
        if (!run.Result) return nlohmann::json::object();
        // Only the JSON boolean true counts as success; a string "true" would compare unequal and
        // call for kExitFailure.
        EXPECT_EQ(run.ExitCode, (*run.Result)["success"] == true ? kExitSuccess : kExitFailure);
        EXPECT_THAT(run.Result->dump(), Not(HasSubstr(FPassword)));
        EXPECT_THAT(run.StdErr, Not(HasSubstr(FPassword)));
        return *run.Result;
    }

    // The list must not be empty, since front() is read without a check. A result without a
    // message is treated as an empty one and fails on the first fragment.
    static void ExpectMessage(const nlohmann::json& result, const std::vector<std::string>& fragments) {
        const std::string message = result.value("message", "");
        EXPECT_THAT(message, StartsWith(fragments.front()));
        for (const std::string& fragment : fragments) EXPECT_THAT(message, HasSubstr(fragment));
    }

    // Static because building the databases is done once; the tests share them and add their own
    // files under FTemp, so names in that folder must not collide between tests.
    static inline std::unique_ptr<test::TTempDir> FTemp;
    static inline std::unique_ptr<test::TFirebirdTools> FTools;
    // Empty means that the set-up went through.
    static inline std::string FSetUpError;
    static inline std::string FPassword;
    static inline std::string FServerDir;
    // The path as the server sees it. The task receives this bare path and takes host and port
    // from the config, while the test tools need FirebirdServerReference around it.
    static inline std::string FDatabase;
    static inline std::string FLocalDatabase;
};

TEST_F(TasksFirebirdServer, BackupThroughTheServerRestoresWithItsRows) {
    // The blank and the non-ASCII letters have to survive the way through the JSON payload, the
    // gbak command line and the JSON result.
    const std::string backupDir = FTemp->File("yedek \xC3\xA7\xC4\xB1kt\xC4\xB1");  // "yedek çıktı"
    const std::string backupPath = platform::JoinPath(backupDir, "SALES_.fbk");
    platform::ForceDirectories(backupDir);
    // The same name every run: gbak must overwrite the file of an earlier one.
    test::WriteText(backupPath, "left by an earlier run");

    const nlohmann::json result = RunMode(
        "backup", Config(),
        {{"databasePath", FDatabase}, {"backupDirectory", backupDir}, {"backupFileName", "SALES_.fbk"}});

    // Comparing the whole object also catches an additional key, not just wrong values.
    EXPECT_EQ(result, nlohmann::json({{"success", true},
                                      {"message", "Firebird backup tamamlandi: " + backupPath},
                                      {"backupFilePath", backupPath}}));
    const std::string restoredDir = FTemp->File("restored-server");
    // The restored database is written by the server as well, so its folder needs the same
    // preparation as the one in SetUpTestSuite.
    test::MakeFirebirdFolder(restoredDir);
    const std::string restored =
        test::FirebirdServerReference(platform::JoinPath(restoredDir, "RESTORED.FDB"));
    // gbak -c creates a new database from the backup. Passing true sends it through the server, as
    // for the original database.
    FTools->Run("gbak", {"-c", backupPath, restored}, true);
    EXPECT_EQ(FTools->ReadRows(restored, true), test::FirebirdRows());
}

TEST_F(TasksFirebirdServer, BackupOfALocalFileNeedsNoServerOrCredentials) {
    // Unlike the server test, this one does not call ForceDirectories for the folder, so the run
    // cannot count on its caller for that.
    const std::string backupDir = FTemp->File("local-out");

    // An empty plan folder falls back to the Firebird settings' folder.
    const nlohmann::json result = RunMode(
        "backup",
        Config({{"server", ""},
                {"port", 0},
                {"userName", ""},
                {"password", ""},
                {"backupOutputDir", backupDir}}),
        {{"databasePath", FLocalDatabase}, {"backupDirectory", ""}, {"backupFileName", "MUHASEBE_.fbk"}});

    const std::string backupPath = platform::JoinPath(backupDir, "MUHASEBE_.fbk");
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["backupFilePath"], backupPath);
    // The folder yerel was already created in SetUpTestSuite, which lets gbak create the restored
    // file right there.
    const std::string restored = FTemp->File("yerel/RESTORED.FDB");
    FTools->Run("gbak", {"-c", backupPath, restored}, false);
    EXPECT_EQ(FTools->ReadRows(restored, false), test::FirebirdRows());
}

TEST_F(TasksFirebirdServer, BackupFailuresCarryTheReason) {
    // The file is absent from a folder the server can use, so the error is about the file and not
    // about access to the folder.
    const std::string missing = platform::JoinPath(FServerDir, "YOK.FDB");
    const struct {
        const char* Name;
        nlohmann::json Config;
        std::string Database;
        std::vector<std::string> Fragments;  // the first starts the message
    } cases[] = {
        {"wrong password",
         Config({{"password", "yanlis-parola"}}),
         FDatabase,
         {"Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:",
          "user name and password are not defined"}},
        {"missing database",
         Config(),
         missing,
         {"Firebird backup basarisiz (gbak cikis kodu 1): gbak: ERROR:", "I/O error during \"open\"",
          missing}},
        {"missing gbak",
         Config({{"gbackPath", "/nonexistent/bin/gbak"}}),
         FDatabase,
         {"gbak bulunamadi: /nonexistent/bin/gbak"}},
        {"no database path", Config(), " ", {"Firebird veritabani yolu bos."}},
    };
    // The path in the last row is a single blank, so its message also shows that a path of blanks
    // counts as empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh output folder per case keeps the file name X_.fbk from meeting anything of the
        // case before.
        const std::string backupDir = platform::CreatePrivateTempDir(FTemp->Path(), "out-");

        const nlohmann::json result = RunMode(
            "backup", c.Config,
            {{"databasePath", c.Database}, {"backupDirectory", backupDir}, {"backupFileName", "X_.fbk"}});

        EXPECT_EQ(result["success"], false);
        // A failure must leave the path empty, so that a caller cannot take it for a usable
        // backup.
        EXPECT_EQ(result["backupFilePath"], "");
        ExpectMessage(result, c.Fragments);
    }
}

TEST_F(TasksFirebirdServer, TestModeProvesTheCredentialsThroughTheServer) {
    const struct {
        const char* Name;
        nlohmann::json Config;
        bool Success;
        std::vector<std::string> Fragments;  // the first starts the message
    } cases[] = {
        {"valid credentials",
         Config(),
         true,
         {"Firebird baglantisi basarili (127.0.0.1/3050). Server version: "}},
        {"wrong password",
         Config({{"password", "yanlis-parola"}}),
         false,
         {"Firebird sunucusuna baglanilamadi: ", "user name and password are not defined"}},
        {"no server listening",
         Config({{"port", 1}}),
         false,
         {"Firebird sunucusuna baglanilamadi: ", "Unable to complete network request"}},
        {"local file access",
         Config({{"server", ""}}),
         true,
         {"gbak hazir: ", "kullanici adi ve parola denetlenmez"}},
        {"missing gbak",
         Config({{"gbackPath", "/nonexistent/bin/gbak"}}),
         false,
         {"gbak bulunamadi: /nonexistent/bin/gbak"}},
    };
    // Without a server name the test mode succeeds on finding gbak alone, and its message must say
    // that user name and password are not checked. Port 1 stands for a port where nothing listens.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);

        // No payload is passed: the test mode has to work from the settings only, with an empty
        // object in its place.
        const nlohmann::json result = RunMode("test", c.Config);

        EXPECT_EQ(result["success"], c.Success) << result.dump();
        ExpectMessage(result, c.Fragments);
    }
}

// Records its arguments and the variables the task gives it, then writes the
// backup file named by its last argument; GBAK_STAND_IN_FAIL makes it fail
// with output on both streams, GBAK_STAND_IN_NO_FILE end well without a file.
constexpr const char* kRecordingGbak = R"(#!/bin/sh
{
  for argument in "$@"; do printf 'arg=%s\n' "$argument"; done
  printf 'ISC_USER=%s\n' "${ISC_USER-(unset)}"
  printf 'ISC_PASSWORD=%s\n' "${ISC_PASSWORD-(unset)}"
  printf 'LC_ALL=%s\n' "${LC_ALL-(unset)}"
} > "$(dirname "$0")/gbak-call.txt"
if [ -n "$GBAK_STAND_IN_FAIL" ]; then
  printf 'out line\n'
  printf '  err one \r\n\n err two\n' >&2
  exit 3
fi
for last; do :; done
[ -n "$GBAK_STAND_IN_NO_FILE" ] || printf fbk > "$last"
)";

class TasksGbakCommandLine : public ::testing::Test {
protected:
    struct TCall {
        std::vector<std::string> Arguments;
        // An absent variable appears as the text "(unset)", while one that is set but empty gives
        // an empty string: the script uses ${NAME-...} without a colon, which replaces unset
        // variables only.
        std::map<std::string, std::string> Environment;
    };

    TasksGbakCommandLine() {
        // The script needs its execute bits as well, since the task starts it as a program.
        test::WriteText(FGbak, kRecordingGbak);
        ::chmod(FGbak.c_str(), 0755);
    }

    // The base config holds no server, user name or password, so a test supplies those that matter
    // to it. The environment is that of the task's program, not directly that of gbak.
    test::TTaskRun Backup(const nlohmann::json& changes, const std::string& database = "/data/SALES.FDB",
                          const platform::TEnvironmentList& environment = {}) {
        nlohmann::json config = {{"port", 3050}, {"gbackPath", FGbak}, {"backupOutputDir", ""}};
        config.update(changes);
        const nlohmann::json payload = {
            {"databasePath", database}, {"backupDirectory", FTemp.Path()}, {"backupFileName", "S_.fbk"}};
        const std::string work = platform::CreatePrivateTempDir(FTemp.Path(), "run-");
        return test::RunTask("BackupFirebird", "backup", config, payload, work, environment);
    }

    // Reads the record of the latest run, as the script overwrites it each time. "arg=-b" becomes
    // the argument "-b"; "LC_ALL=C.UTF-8" becomes an entry of the environment.
    TCall LastCall() const {
        TCall call;
        for (const std::string& line : SplitString(test::ReadText(FTemp.File("gbak-call.txt")), '\n')) {
            const size_t equals = line.find('=');
            // Skips the empty piece after the last line break.
            if (equals == std::string::npos) continue;
            if (line.starts_with("arg="))
                call.Arguments.push_back(line.substr(4));
            else
                call.Environment[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return call;
    }

    // Must stay declared before FGbak, whose initializer calls it; members are initialized in the
    // order of declaration.
    test::TTempDir FTemp;
    std::string FGbak = FTemp.File("gbak");
};

TEST_F(TasksGbakCommandLine, PasswordTravelsInTheEnvironmentOnlyUnderTheCLocale) {
    const test::TTaskRun run =
        Backup({{"server", "db.example"}, {"userName", "SYSDBA"}, {"password", "Gizli-Parola"}});

    ASSERT_TRUE(run.Result.has_value()) << run.StdErr;
    EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
    const TCall call = LastCall();
    // The exact list proves that no switch for user or password was added.
    EXPECT_EQ(call.Arguments,
              std::vector<std::string>({"-b", "db.example/3050:/data/SALES.FDB", FTemp.File("S_.fbk")}));
    for (const std::string& argument : call.Arguments) EXPECT_THAT(argument, Not(HasSubstr("Gizli-Parola")));
    EXPECT_EQ(call.Environment.at("ISC_USER"), "SYSDBA");
    EXPECT_EQ(call.Environment.at("ISC_PASSWORD"), "Gizli-Parola");
    EXPECT_EQ(call.Environment.at("LC_ALL"), "C.UTF-8");
}

TEST_F(TasksGbakCommandLine, CredentialsOfTheCallerDoNotStandInForEmptyOnes) {
    const test::TTaskRun run =
        Backup({{"server", ""}, {"userName", ""}, {"password", ""}}, "/data/SALES.FDB",
               {{"ISC_USER", "root"}, {"ISC_PASSWORD", "disaridan"}, {"LC_ALL", "tr_TR.UTF-8"}});

    ASSERT_TRUE(run.Result.has_value()) << run.StdErr;
    EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
    const TCall call = LastCall();
    // gbak takes its credentials from these variables when no switches are given, so values
    // inherited from the caller would be used silently. An empty value would fail here too: the
    // variable must be gone.
    EXPECT_EQ(call.Environment.at("ISC_USER"), "(unset)");
    EXPECT_EQ(call.Environment.at("ISC_PASSWORD"), "(unset)");
    EXPECT_EQ(call.Environment.at("LC_ALL"), "C.UTF-8");
}

// A local file is named by its absolute path, so that no name is read as a
// switch; a server gets its name and port in front.
TEST_F(TasksGbakCommandLine, DatabaseReference) {
    // The relative name is expected below the test's own working directory, so the task's program
    // has to run in that same directory.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        const char* Name;
        nlohmann::json Config;
        std::string Database;
        std::string Reference;
    } cases[] = {
        {"local file", {{"server", ""}}, "/data/SALES.FDB", "/data/SALES.FDB"},
        {"local name like a switch", {{"server", ""}}, "-SALES.FDB", here + "/-SALES.FDB"},
        {"local path with dots", {{"server", ""}}, " /data/./eski/../SALES.FDB ", "/data/SALES.FDB"},
        {"server and port", {{"server", "db.example"}}, "/data/SALES.FDB", "db.example/3050:/data/SALES.FDB"},
        {"server without a port",
         {{"server", "db.example"}, {"port", 0}},
         "/data/SALES.FDB",
         "db.example:/data/SALES.FDB"},
    };
    // In the third row the outer blanks go, "./" vanishes and "eski/.." cancels out, leaving
    // /data/SALES.FDB. Rows without a port get 3050 from Backup; port 0 drops the "/3050" part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);

        const test::TTaskRun run = Backup(c.Config, c.Database);

        ASSERT_TRUE(run.Result.has_value()) << run.StdErr;
        EXPECT_EQ((*run.Result)["success"], true) << run.Result->dump();
        const TCall call = LastCall();
        // Fatal on purpose, because the next line reads index 1.
        ASSERT_EQ(call.Arguments.size(), 3u);
        EXPECT_EQ(call.Arguments[1], c.Reference);
    }
}

TEST_F(TasksGbakCommandLine, FailedOrSilentGbakIsReported) {
    const std::string backupPath = FTemp.File("S_.fbk");
    const struct {
        const char* Name;
        const char* Variable;
        nlohmann::json Result;
    } cases[] = {
        {"gbak fails",
         "GBAK_STAND_IN_FAIL",
         {{"success", false},
          {"message", "Firebird backup basarisiz (gbak cikis kodu 3): err one | err two | out line"},
          {"backupFilePath", ""}}},
        {"gbak writes no file",
         "GBAK_STAND_IN_NO_FILE",
         {{"success", false},
          {"message", "gbak basariyla bitti ancak backup dosyasi olusmadi: " + backupPath},
          {"backupFilePath", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::DeleteFile(backupPath);

        // For the failing case the script sends "  err one \r\n\n err two\n" to stderr and "out
        // line\n" to stdout. The expected text has stderr first, each line trimmed, the empty line
        // dropped and the rest joined with " | ".
        const test::TTaskRun run = Backup({{"server", ""}}, "/data/SALES.FDB", {{c.Variable, "1"}});

        EXPECT_EQ(run.ExitCode, kExitFailure);
        ASSERT_TRUE(run.Result.has_value()) << run.StdErr;
        EXPECT_EQ(*run.Result, c.Result);
    }
}

}  // namespace
}  // namespace strovik::tasks
