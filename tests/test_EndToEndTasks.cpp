// The three kinds of task work end to end: the real StrovikService --once on
// a configuration folder of the test with one due plan, against the Drive
// emulator, with the report mailed through real SMTP and POP3 servers. SQL
// Server is the stand-in driver of tests/fakes/odbc, registered with
// unixODBC through an odbcinst.ini of the test (ODBCSYSINI); Firebird is the
// real server of the CTest fixture firebird_server. Whichever program does
// the database and mail work (a script or the task program), it goes
// through these.

#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"
#include "service/uBackupPlanRunner.h"
#include "support/EngineStageFixture.h"
#include "support/FirebirdTestServer.h"
#include "support/MailServers.h"
#include "support/SharedFiles.h"
#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace strovik {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The mail servers start with this login and the [Mail] section repeats it, so both sides agree by
// using the same constants.
const std::string kMailUser = "rapor";
const std::string kMailPassword = "posta-Parolasi-7";
// Holds the name without a port. WriteConfig appends ",1433", and the first test expects the
// program to split the two again.
const std::string kSqlServer = "sql.kovira.example";
const std::string kSqlUser = "yedek";
// ";", "=" and "}" would end or add attributes of an unquoted connection string.
const std::string kSqlPassword = "Gizli;Parola=1}x";
const std::string kRecipient = "ali@kovira.example";
// Turkish letters on their way through JSON, UTF-16 and back.
const std::string kDatabase = "Sat\xC4\xB1\xC5\x9F";  // "Satış"

// Fixture for runs of the program as a separate process. A test writes the configuration, builds a
// plan, calls RunOnce and only then reads results, which come back through files, the Drive
// emulator and the mail servers, never through objects in memory.
class TaskWorkThroughTheService : public test::TEngineStageFixture {
protected:
    // One set of mail servers serves the whole suite, so their state outlives a test and SetUp has
    // to mark where each test begins.
    static void SetUpTestSuite() { FServers.Start(kMailUser, kMailPassword); }
    static void TearDownTestSuite() { FServers.Stop(); }

    // The program protects with this machine's identity, as the test must
    // then do too; config.ini is written in plain text, which the program
    // protects in place.
    TaskWorkThroughTheService() {
        platform::SetMachineProtector(platform::TSecretProtector::FromMachine());
        // The token cache is filled before any run, so the program finds the fixture's tokens in
        // the file instead of needing a sign-in.
        test::WriteText(
            FAppConfig->GetGoogleTokenCachePath(),
            "AccessToken=" + FTokens.AccessToken + "\nRefreshToken=" + FTokens.RefreshToken + "\n");
        // unixODBC finds the drivers in this folder's odbcinst.ini only: the
        // stand-in under the name the task looks for.
        platform::ForceDirectories(FOdbcDir);
        // The section name must stay equal to the DRIVER value of the connection string, which the
        // first test expects to be FreeTDS.
        test::WriteText(platform::JoinPath(FOdbcDir, "odbcinst.ini"),
                        "[FreeTDS]\nDescription=Stand-in SQL Server\nDriver=" STROVIK_FAKE_SQLSERVER_DRIVER
                        "\n");
        // By default the server accepts the password that WriteConfig writes. A test that wants a
        // refusal calls this again with another one before RunOnce.
        DescribeSqlServer(kSqlPassword);
    }

    // A fatal failure here keeps the test body from running, so no test uses FServers when the
    // servers did not start.
    void SetUp() override {
        ASSERT_TRUE(FServers.Started());
        FServers->ClearMessages();
        // Messages are cleared but the POP3 log keeps growing, so its present length is kept and
        // OneReport looks only at the text after it.
        FPop3LogStart = FServers->Pop3Log().size();
    }

    // The stand-in server's login and its databases.
    void DescribeSqlServer(const std::string& password) {
        // Lists of name and value pairs become JSON objects. The extra pair of braces around the
        // database makes "databases" an array holding one object.
        const json description = {
            {"server", kSqlServer},
            {"user", kSqlUser},
            {"password", password},
            {"version", "16.0.4135.4"},
            {"databases", {{{"name", kDatabase}, {"state", 0}, {"content", "satis-sayfalari"}}}}};
        test::WriteText(FSqlServerPath, description.dump());
    }

    // Writes the whole config.ini and must run before RunOnce. The SQL Server tests leave the
    // Firebird password empty, while the Firebird test passes the one its server really has. Ports
    // come from the running servers, so SetUp must have succeeded first.
    void WriteConfig(const std::string& firebirdPassword = "") {
        using TKeys = std::vector<std::pair<std::string, std::string>>;
        // Vectors of pairs keep sections and keys in the order written here, which a map would
        // sort.
        const std::vector<std::pair<std::string, TKeys>> sections = {
            {"Google",
             {{"ClientID", "test-client"},
              {"ClientSecret", "test-secret"},
              {"AccountName", "Test Hesabi"},
              {"DriveApiUrl", FEmulator.BaseUrl()},
              {"OAuthTokenUrl", FEmulator.TokenUrl()},
              {"OAuthAuthUrl", FEmulator.AuthUrl()}}},
            {"MSSQLBackup",
             {{"Enabled", "true"},
              {"Server", kSqlServer + ",1433"},
              {"UserName", kSqlUser},
              {"Password", kSqlPassword}}},
            {"FirebirdBackup",
             {{"Enabled", "true"},
              {"Server", test::kFirebirdHost},
              {"Port", std::to_string(test::kFirebirdPort)},
              {"UserName", "SYSDBA"},
              {"Password", firebirdPassword}}},
            {"Mail",
             {{"Enabled", "true"},
              {"Host", "127.0.0.1"},
              {"Port", std::to_string(FServers->SmtpPort())},
              {"UserName", kMailUser},
              {"Password", kMailPassword},
              {"FromAddress", "yedek@kovira.example"},
              {"SupportAddress", "destek@kovira.example"},
              {"PopBeforeSmtp", "true"},
              {"Pop3Port", std::to_string(FServers->Pop3Port())}}},
        };
        // Values go out unescaped as Key=value lines, so none may contain a line break. The SQL
        // password itself contains "=", so only the first "=" of its line separates key from
        // value.
        std::string text;
        for (const auto& [section, keys] : sections) {
            text += "[" + section + "]\n";
            for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
        }
        test::WriteText(platform::JoinPath(FAppConfig->GetConfigDir(), "config.ini"), text);
    }

    // A plan with all that the tests share: enabled, automatic, periodic every 60 minutes and set
    // to run at service start. The caller still has to set DatabaseName. The name doubles as the
    // Drive subfolder, and the type keeps the temporary folders apart.
    TBackupPlan Plan(const std::string& id, const std::string& name, const std::string& type) {
        TBackupPlan plan;
        plan.ID = id;
        plan.Name = name;
        plan.Enabled = true;
        plan.AutoRun = true;
        plan.BackupType = type;
        plan.DriveSubFolder = name;
        // The space and the non-ASCII letters put every step that handles the path to the test,
        // from the BACKUP parameter to the deletion after upload.
        plan.TempDirectory = FTemp.File("yedek \xC3\xA7\xC4\xB1kt\xC4\xB1 " + type);  // "yedek çıktı"
        plan.ScheduleType = "periodic";
        plan.IntervalMinutes = 60;
        plan.RunOnServiceStart = true;
        plan.ReportEmailAddresses = kRecipient;
        return plan;
    }

    // One sweep of the real program over the plan.
    platform::TProcessOutput RunOnce(const TBackupPlan& plan) {
        // The plan reaches the program only through this file, so changes to the object after this
        // call have no effect on the run.
        TBackupPlanStore(FAppConfig->GetConfigDir()).SavePlans({plan});
        // The ODBC driver is loaded inside the child process, so the environment is how it learns
        // where to read the server's description and where to write its record. STROVIK_CONFIG_DIR
        // points the program at the same folder the test wrote.
        return platform::RunProcessCapture(std::string(STROVIK_BINARY_DIR) + "/StrovikService", {"--once"},
                                           {{"STROVIK_CONFIG_DIR", FAppConfig->GetConfigDir()},
                                            {"ODBCSYSINI", FOdbcDir},
                                            {"STROVIK_FAKE_SQLSERVER", FSqlServerPath},
                                            {"STROVIK_FAKE_SQLSERVER_RECORD", FSqlRecordPath}});
    }

    // Reads the plan back from disk, because the child process updates the file and not the test's
    // own object. An empty store makes at(0) throw, which fails the test.
    TBackupPlan StoredPlan() const { return TBackupPlanStore(FAppConfig->GetConfigDir()).LoadPlans().at(0); }

    // A missing log gives an empty string, so this can be added to any failure message, even when
    // the program stopped before logging.
    std::string ServiceLog() const {
        const std::string path = platform::JoinPath(FAppConfig->GetConfigDir(), "log.txt");
        return platform::FileExists(path) ? platform::ReadFileToString(path) : std::string();
    }

    // What the stand-in server was asked, in order.
    std::vector<json> SqlRecord() const {
        std::vector<json> entries;
        // No record file means the driver was never asked anything. The Firebird test relies on
        // getting an empty list here.
        if (!platform::FileExists(FSqlRecordPath)) return entries;
        // Each line is one JSON document. Empty pieces, such as one after a final line break, are
        // skipped because json::parse throws on empty input.
        for (const std::string& line : SplitString(test::ReadText(FSqlRecordPath), '\n'))
            if (!line.empty()) entries.push_back(json::parse(line));
        return entries;
    }
    // Keeps the recorded order, which the first test needs to match statements by index. Entries
    // are const, so operator[] requires that each one has an "event" key.
    std::vector<json> SqlEntries(const char* event) const {
        std::vector<json> entries;
        for (const json& entry : SqlRecord())
            if (entry["event"] == event) entries.push_back(entry);
        return entries;
    }

    // The one report mail of the run: its subject names the plan and the
    // outcome, it went to the plan's address after a POP3 login.
    json OneReport(bool success, const std::string& name) const {
        // ASSERT macros work only in functions returning void, so the count is checked with EXPECT
        // and an explicit return guards mails[0].
        const std::vector<json> mails = FServers->Messages();
        EXPECT_EQ(mails.size(), 1u);
        if (mails.size() != 1) return json::object();
        const json& mail = mails[0];
        // The literal is split after \x9E because the following "A" is also a hex digit and would
        // otherwise be read as part of the escape.
        EXPECT_EQ(mail["subject"], std::string(success ? "[BA\xC5\x9E"
                                                         "ARILI]"
                                                       : "[HATALI]") +
                                       " Kovira Cloud Backup - " + name);
        EXPECT_THAT(mail["rcptTos"].get<std::vector<std::string>>(), ::testing::Contains(kRecipient));
        // Searching only from FPop3LogStart keeps a login made by an earlier test from satisfying
        // this check.
        EXPECT_THAT(FServers->Pop3Log().substr(FPop3LogStart), HasSubstr("Login: user=<" + kMailUser + ">"));
        EXPECT_THAT(mail["body"].get<std::string>(), HasSubstr(name));
        return mail;
    }

    // No password of the configuration in the program's records or the mail.
    void ExpectNoPasswordIn(const std::vector<std::string>& texts) const {
        // Covers just the two fixed passwords. The Firebird password is known only at run time, so
        // that test searches for it itself.
        for (const std::string& text : texts) {
            EXPECT_THAT(text, Not(HasSubstr(kSqlPassword)));
            EXPECT_THAT(text, Not(HasSubstr(kMailPassword)));
        }
    }
    // Gathers the log, the plan file, the activity file, the SQL record and the first mail, so it
    // belongs after the run. Files that a run may not create count as empty text, while the plan
    // file is read unconditionally because RunOnce has saved it.
    std::vector<std::string> RecordsOfTheRun() const {
        return {ServiceLog(), test::ReadText(TBackupPlanStore(FAppConfig->GetConfigDir()).FilePath()),
                platform::FileExists(GetPlanActivityPath()) ? test::ReadText(GetPlanActivityPath()) : "",
                platform::FileExists(FSqlRecordPath) ? test::ReadText(FSqlRecordPath) : "",
                FServers->Messages().empty() ? "" : FServers->Messages()[0].dump()};
    }

    // These paths build on FTemp of the base class and are set before the constructor body, which
    // already uses the first two. Only the driver creates the record file.
    const std::string FOdbcDir = FTemp.File("odbc");
    const std::string FSqlServerPath = FTemp.File("sqlserver.json");
    const std::string FSqlRecordPath = FTemp.File("sqlserver-record.jsonl");
    size_t FPop3LogStart = 0;  // this test's part of the shared servers' log
    static test::TSuiteMailServers FServers;
};

test::TSuiteMailServers TaskWorkThroughTheService::FServers;

// Follows one backup from the login over the statements to the file on Drive, then checks the
// stored plan, the activity, the log and the mail. The backup's path is chosen by the program, so
// the test takes it from the recorded statement.
TEST_F(TaskWorkThroughTheService, SqlServerPlanBacksUpThroughTheDriverAndUploadsTheFile) {
    WriteConfig();
    TBackupPlan plan = Plan("{E2E-SQL-0001}", "Satis gece", "sql");
    plan.DatabaseName = kDatabase;
    plan.UseCompression = true;
    plan.DeleteLocalAfterUpload = true;

    const platform::TProcessOutput run = RunOnce(plan);

    // Fatal, since everything below reads what the run left behind.
    ASSERT_TRUE(run.Started) << run.StartError;
    EXPECT_EQ(run.ExitCode, 0) << run.StdOut << run.StdErr << ServiceLog();
    // Every login: to the configured server and port, encrypted, TDS 7.4
    // pinned, the password handed over whole (the server checks it) and
    // never written down.
    const std::vector<json> connects = SqlEntries("connect");
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(connects.empty()) << ServiceLog();
    for (const json& connect : connects) {
        EXPECT_EQ(connect["result"], "ok");
        // Compares whole objects, so a missing or additional attribute fails as well, while the
        // order of keys does not matter.
        EXPECT_EQ(connect["attributes"], json({{"DRIVER", "FreeTDS"},
                                               {"SERVER", kSqlServer},
                                               {"PORT", "1433"},
                                               {"CLIENTCHARSET", "UTF-8"},
                                               {"TDS_VERSION", "7.4"},
                                               {"ENCRYPTION", "require"},
                                               {"UID", kSqlUser},
                                               {"PWD", "<hidden>"}}));
    }
    // The TDE status, the backup with the plan's compression and the check
    // of the file it wrote; names and paths only as parameter values.
    const std::vector<json> statements = SqlEntries("statement");
    // Fatal because index 2 is read next and the loop uses i on the expected table, which has
    // exactly four rows.
    ASSERT_EQ(statements.size(), 4u) << SqlRecord().size() << ServiceLog();
    ASSERT_TRUE(statements[2]["parameters"].is_array() && !statements[2]["parameters"].empty());
    // The BACKUP statement takes the database first and the path second, so the path is the last
    // parameter.
    const std::string backupPath = statements[2]["parameters"].back();
    EXPECT_EQ(platform::ExtractFileDir(backupPath), plan.TempDirectory);
    // Rows stand in the order the statements must arrive. Braces around a single string still make
    // a JSON array of one element, matching the recorded parameter lists.
    const struct {
        const char* Part;
        json Parameters;
    } expected[] = {
        {"SELECT DB_ID(?)", {kDatabase}},
        {"FROM sys.dm_database_encryption_keys", {kDatabase}},
        {"BACKUP DATABASE @db TO DISK = @path WITH FORMAT, INIT, COMPRESSION;", {kDatabase, backupPath}},
        {"RESTORE FILELISTONLY FROM DISK = @path;", {backupPath}}};
    for (size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(expected[i].Part);
        const std::string text = statements[i]["text"];
        EXPECT_THAT(text, HasSubstr(expected[i].Part));
        EXPECT_EQ(statements[i]["parameters"], expected[i].Parameters);
        EXPECT_EQ(statements[i]["result"], "ok");
        EXPECT_THAT(text, Not(HasSubstr(kDatabase)));
        EXPECT_THAT(text, Not(HasSubstr(backupPath)));
    }

    // The file the server wrote went to the plan's Drive folder and was
    // deleted here.
    const std::string fileName = platform::ExtractFileName(backupPath);
    // Searches only the plan's own target folder, so a file uploaded elsewhere would not be found.
    const std::vector<std::string> uploaded =
        FEmulator.FindByName(fileName, FContext->GetPlanTargetFolderID(plan));
    ASSERT_EQ(uploaded.size(), 1u) << fileName << ServiceLog();
    const std::string content = FEmulator.ReadContent(uploaded[0]);
    // The fake server writes the backup as text that starts with its options: "compressed":true
    // follows from UseCompression, and "satis-sayfalari" is the content given in
    // DescribeSqlServer. Finding both on Drive ties the upload to this database and this plan.
    EXPECT_THAT(content, HasSubstr(R"({"compressed":true,"database":")" + kDatabase + R"(",)"));
    EXPECT_THAT(content, HasSubstr(R"("type":"Full")"));
    EXPECT_THAT(content, HasSubstr("satis-sayfalari"));
    // Follows from DeleteLocalAfterUpload, which this test sets to true.
    EXPECT_FALSE(platform::FileExists(backupPath));

    const TBackupPlan stored = StoredPlan();
    EXPECT_EQ(stored.LastStatus, kPlanStatusSucceeded) << stored.LastMessage;
    EXPECT_THAT(stored.LastMessage, HasSubstr(fileName));
    EXPECT_GT(stored.LastFullBackupAt, 0);
    TPlanActivitySnapshot activity;
    ASSERT_TRUE(TryGetPlanActivity(plan.ID, activity));
    EXPECT_EQ(activity.CurrentState, "success");
    EXPECT_TRUE(activity.UploadCompleted);
    EXPECT_THAT(ServiceLog(), HasSubstr("Backup plani calistiriliyor: Satis gece (" + plan.ID + ")"));

    EXPECT_THAT(OneReport(true, plan.Name)["body"].get<std::string>(), HasSubstr(fileName));
    ExpectNoPasswordIn(RecordsOfTheRun());
}

TEST_F(TaskWorkThroughTheService, RefusedSqlServerLoginFailsThePlanAndUploadsNothing) {
    // Replaces the description written by the constructor, while config.ini still carries
    // kSqlPassword, so the two no longer match.
    DescribeSqlServer("baska-parola");
    WriteConfig();
    TBackupPlan plan = Plan("{E2E-SQL-0002}", "Satis red", "sql");
    plan.DatabaseName = kDatabase;

    const platform::TProcessOutput run = RunOnce(plan);

    ASSERT_TRUE(run.Started) << run.StartError;
    // One failed plan makes the sweep exit with 1, and the count on stderr says how many failed.
    EXPECT_EQ(run.ExitCode, 1) << run.StdOut << run.StdErr;
    EXPECT_THAT(run.StdErr, HasSubstr("Hatali plan sayisi: 1"));
    // The server's own wording, built once because it must survive unchanged into the driver
    // record, the plan's message and the log.
    const std::string refusal = "Login failed for user '" + kSqlUser + "'.";
    const std::vector<json> connects = SqlEntries("connect");
    ASSERT_FALSE(connects.empty());
    for (const json& connect : connects)
        EXPECT_THAT(connect["result"].get<std::string>(), HasSubstr(refusal));
    // A refused login must end the work before any statement is sent.
    EXPECT_THAT(SqlEntries("statement"), ::testing::IsEmpty());

    const TBackupPlan stored = StoredPlan();
    EXPECT_EQ(stored.LastStatus, kPlanStatusFailed);
    // 18456 is SQL Server's error number for a failed login, and it follows the server's text in
    // parentheses.
    EXPECT_THAT(stored.LastMessage, HasSubstr("SQL Server baglantisi kurulamadi: " + refusal + " (18456)"));
    TPlanActivitySnapshot activity;
    ASSERT_TRUE(TryGetPlanActivity(plan.ID, activity));
    EXPECT_EQ(activity.CurrentState, "failed");
    EXPECT_FALSE(activity.UploadCompleted);
    // No backup file exists to search for by name, so the whole target folder has to be empty.
    EXPECT_THAT(FEmulator.Children(FContext->GetPlanTargetFolderID(plan)), ::testing::IsEmpty());
    EXPECT_THAT(ServiceLog(), HasSubstr(refusal));

    // The mail body is HTML, so the apostrophes of the refusal appear as &#39; and the plain
    // refusal text would not match.
    EXPECT_THAT(OneReport(false, plan.Name)["body"].get<std::string>(),
                HasSubstr("Login failed for user &#39;" + kSqlUser + "&#39;. (18456)"));
    ExpectNoPasswordIn(RecordsOfTheRun());
}

// Shows that the upload is usable by restoring it into a second database and comparing rows, which
// a look at the file's name or size could not prove.
TEST_F(TaskWorkThroughTheService, FirebirdPlanLeavesARestorableBackupOnDrive) {
    const std::string password = test::SysdbaPassword();
    const test::TFirebirdTools tools(password, FTemp.Path());
    // The server runs as user firebird: it must pass through the test's
    // folder and own the folder its databases live in.
    ::chmod(FTemp.Path().c_str(), 0711);
    const std::string serverDir = FTemp.File("server");
    test::MakeFirebirdFolder(serverDir);
    const std::string database = platform::JoinPath(serverDir, "SALES.FDB");
    // The folder must already exist and belong to the server, because it is the server that
    // creates the database file.
    tools.CreateDatabase(test::FirebirdServerReference(database), true);
    WriteConfig(password);
    TBackupPlan plan = Plan("{E2E-FB-0001}", "Firebird satis", "firebird");
    plan.DatabaseName = database;

    const platform::TProcessOutput run = RunOnce(plan);

    ASSERT_TRUE(run.Started) << run.StartError;
    EXPECT_EQ(run.ExitCode, 0) << run.StdOut << run.StdErr << ServiceLog();
    const std::vector<std::string> uploaded =
        FEmulator.FindByName("SALES_.fbk", FContext->GetPlanTargetFolderID(plan));
    ASSERT_EQ(uploaded.size(), 1u) << ServiceLog();
    const std::string downloaded = FTemp.File("indirilen.fbk");
    test::WriteText(downloaded, FEmulator.ReadContent(uploaded[0]));
    // A new name beside the source database: the server can write there, and the restored rows
    // cannot be mistaken for the original ones.
    const std::string restored = platform::JoinPath(serverDir, "RESTORED.FDB");
    // gbak -c creates a database from a backup file, so a damaged or incomplete download would
    // fail here.
    tools.Run("gbak", {"-c", downloaded, test::FirebirdServerReference(restored)}, true);
    EXPECT_EQ(tools.ReadRows(test::FirebirdServerReference(restored), true), test::FirebirdRows());

    const TBackupPlan stored = StoredPlan();
    EXPECT_EQ(stored.LastStatus, kPlanStatusSucceeded) << stored.LastMessage;
    EXPECT_EQ(stored.LastMessage, "Yedek alindi ve Drive'a yuklendi: SALES_.fbk");
    TPlanActivitySnapshot activity;
    ASSERT_TRUE(TryGetPlanActivity(plan.ID, activity));
    EXPECT_EQ(activity.CurrentState, "success");
    EXPECT_THAT(ServiceLog(), HasSubstr("Backup plani calistiriliyor: Firebird satis (" + plan.ID + ")"));
    EXPECT_THAT(SqlRecord(), ::testing::IsEmpty()) << "no SQL Server work for a Firebird plan";

    // The returned mail is not needed, as the checks on subject, recipient, login and body happen
    // inside.
    OneReport(true, plan.Name);
    const std::vector<std::string> records = RecordsOfTheRun();
    for (const std::string& text : records) EXPECT_THAT(text, Not(HasSubstr(password)));
}

}  // namespace
}  // namespace strovik
