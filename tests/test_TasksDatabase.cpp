// The task BackupDatabase of StrovikTasks. SQL Server cannot run here: the
// statements per mode go to a recording stand-in behind the task's session
// interface, which answers from a table (rows for a statement that contains
// a fragment, or the server's error). The login itself is seen through real
// unixODBC and FreeTDS against a loopback listener that speaks only the first
// packet of the protocol.

#include "tasks/uDatabaseBackupTask.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/TaskProgramRun.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

namespace strovik::tasks {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks the database modes at three levels. Most tests call RunMode, which writes the request
// files, runs the mode in process against TRecordingServer and returns the parsed result; the
// server keeps each statement with its parameters and picks answers by a fragment of the
// statement. A second group compares the driver choice and the connection strings as plain text.
// The last group starts the real program and watches, through TPreloginListener, which packets
// leave it. The name below is shaped like SQL so that a statement built by joining text would show
// it.
const std::string kHostileName = "a]; DROP DATABASE x; --";
// Holds a semicolon and a closing brace, the two characters that could end a value in a connection
// string. Tests also search results and error output for it.
const std::string kPassword = "S3cret;pw}";
// A thumbprint as the driver gives a binary column read as text.
const std::string kThumbprint = "ab12cd34ef5678900a0b0c0d0e0f101112131415";
// The form in which results give the thumbprint: upper case and without 0x, whatever form the
// driver delivered.
const std::string kThumbprintHex = "AB12CD34EF5678900A0B0C0D0E0F101112131415";

nlohmann::json Config() {
    return {{"server", "SQL01\\INST"},
            {"userName", "yedek"},
            {"password", kPassword},
            {"backupOutputDir", "/srv/fallback"}};
}

// Replaces or adds top-level keys only; keys not named in changes keep the values of Config.
nlohmann::json ConfigWith(const nlohmann::json& changes) {
    nlohmann::json config = Config();
    config.update(changes);
    return config;
}

// The server's error as FreeTDS reports it: tags before the text.
platform::EOdbcError ServerError(const std::vector<std::pair<std::string, long>>& messages) {
    // Each pair is a text and its error number, and one error can carry several. The pair
    // {"Invalid object name.", 208} is expected in a message as "Invalid object name. (208)", with
    // the bracketed tags gone.
    std::vector<platform::TOdbcDiagnostic> diagnostics;
    for (const auto& [text, number] : messages)
        diagnostics.push_back({"42000", number, "[FreeTDS][SQL Server]" + text});
    return platform::EOdbcError("odbc", diagnostics);
}

// A cell of std::nullopt stands for SQL NULL, which tests keep apart from an empty string.
platform::TOdbcResult Rows(std::vector<std::string> columns, std::vector<platform::TOdbcRow> rows) {
    platform::TOdbcResult result;
    result.Columns = std::move(columns);
    result.Rows = std::move(rows);
    return result;
}

using TAnswer = std::variant<platform::TOdbcResult, platform::EOdbcError>;

struct TExecuted {
    std::string Statement;
    std::vector<std::string> Parameters;
};

// Records what a server would receive and answers from a table.
class TRecordingServer {
public:
    // Searched in order, and the first fragment found in the statement decides. Where two
    // fragments could match the same statement, the more specific one has to come first.
    std::vector<std::pair<std::string, TAnswer>> Answers;
    std::optional<platform::EOdbcError> RefuseLogin;
    std::vector<TExecuted> Executed;
    std::vector<nlohmann::json> ConnectedWith;
    int OpenSessions = 0;
    // RunMode has to set this before the run, because the connector looks at the path at the
    // moment of connecting.
    std::string ConfigPath;
    bool ConfigFileAtConnect = false;

    TDatabaseConnector Connector() {
        // The function holds a pointer to this server, so the server must outlive each run that
        // uses it. The config is recorded before a login is refused, which lets a refused attempt
        // count as a connection too.
        return [this](const nlohmann::json& config) -> std::unique_ptr<IDatabaseSession> {
            ConnectedWith.push_back(config);
            ConfigFileAtConnect = platform::FileExists(ConfigPath);
            if (RefuseLogin) throw *RefuseLogin;
            return std::make_unique<TSession>(*this);
        };
    }

private:
    // Counts itself in and out of OpenSessions, so a session that a mode keeps open shows up as a
    // count other than zero after the run.
    class TSession : public IDatabaseSession {
    public:
        explicit TSession(TRecordingServer& server) : FServer(server) { ++FServer.OpenSessions; }
        ~TSession() override { --FServer.OpenSessions; }
        platform::TOdbcResult Query(const std::string& statement,
                                    const std::vector<std::string>& parameters) override {
            FServer.Executed.push_back({statement, parameters});
            for (const auto& [fragment, answer] : FServer.Answers) {
                if (statement.find(fragment) == std::string::npos) continue;
                // Throws a copy, so the table keeps its error and can give it again to a later
                // statement or run.
                if (const auto* error = std::get_if<platform::EOdbcError>(&answer)) throw *error;
                return std::get<platform::TOdbcResult>(answer);
            }
            // A statement without an entry succeeds with no columns and no rows. This is why a
            // backup passes with an empty table, while its header check reports a missing column.
            return {};
        }

    private:
        TRecordingServer& FServer;
    };
};

class TasksDatabase : public ::testing::Test {
protected:
    // One run of a mode through the task's command line, in process, with
    // the stand-in behind it. The exit code follows the result; the session
    // is closed and the config file gone before the server was reached.
    nlohmann::json RunMode(const std::string& mode, const nlohmann::json& payload,
                           const nlohmann::json& config = Config()) {
        const std::string configPath = FTemp.File("config.json");
        const std::string payloadPath = FTemp.File("payload.json");
        const std::string resultPath = FTemp.File("result.json");
        test::WriteTaskRequest(configPath, config);
        test::WriteTaskRequest(payloadPath, payload);
        FServer.ConfigPath = configPath;
        std::ostringstream errors;
        const int exitCode = RunTaskModes({"-Mode", mode, "-ConfigPath", configPath, "-PayloadPath",
                                           payloadPath, "-ResultPath", resultPath},
                                          DatabaseBackupModes(FServer.Connector()), errors);
        const nlohmann::json result = nlohmann::json::parse(platform::ReadFileToString(resultPath));
        // The exit code must agree with "success" in the file. The check runs for every mode and
        // case that goes through here, so single tests need not repeat it.
        EXPECT_EQ(exitCode, result.at("success") == true ? kExitSuccess : kExitFailure) << result.dump();
        EXPECT_EQ(FServer.OpenSessions, 0);
        EXPECT_FALSE(platform::FileExists(configPath));
        // Requests refused before connecting leave nothing to compare. The first entry is enough
        // for tests with several runs, as long as they connect with the same config each time.
        if (!FServer.ConnectedWith.empty()) {
            EXPECT_EQ(FServer.ConnectedWith.front(), config);
            EXPECT_FALSE(FServer.ConfigFileAtConnect) << "the password file outlived its reading";
        }
        return result;
    }

    static nlohmann::json BackupPayload(const nlohmann::json& changes = nlohmann::json::object()) {
        // A valid request for a full backup, so that a test changes only the field it is about.
        // The folder ends in a slash on purpose: the joined path must not get a second one.
        nlohmann::json payload = {{"databaseName", kHostileName},
                                  {"backupDirectory", "/srv/backups/"},
                                  {"backupFileName", "Sales__FULL.bak"},
                                  {"useCompression", false},
                                  {"backupType", "Full"}};
        payload.update(changes);
        return payload;
    }

    // No value of the request is part of a statement's text.
    void ExpectOnlyParameters(const std::vector<std::string>& values) const {
        for (const TExecuted& executed : FServer.Executed) {
            for (const std::string& value : values) EXPECT_THAT(executed.Statement, Not(HasSubstr(value)));
            // Catches a part of kHostileName as well, for instance if the name were cut or escaped
            // before it was put into the text.
            EXPECT_THAT(executed.Statement, Not(HasSubstr("DROP")));
        }
    }

    test::TTempDir FTemp;
    TRecordingServer FServer;
};

// Takes the text between WITH and the next semicolon and splits it at commas: "WITH FORMAT, INIT;"
// gives FORMAT and INIT. The result is a set, so the order of options is free. A statement without
// such a clause gives an empty set, and the clause must stand on one line because the dot does not
// match a line break.
std::set<std::string> BackupOptions(const std::string& statement) {
    std::smatch match;
    if (!std::regex_search(statement, match, std::regex(R"(\bWITH (.*?);)"))) return {};
    std::set<std::string> options;
    std::stringstream list(match[1].str());
    for (std::string option; std::getline(list, option, ',');) options.insert(Trim(option));
    return options;
}

// --- backup -----------------------------------------------------------------

TEST_F(TasksDatabase, BackupSendsNameAndPathOnlyAsParameters) {
    const nlohmann::json result = RunMode("backup", BackupPayload());

    const std::string path = "/srv/backups/Sales__FULL.bak";
    // No answers are set, so the header read returns no TDEThumbprint column. That is noted in
    // bakTdeCheckError and does not turn the finished backup into a failure.
    EXPECT_EQ(
        result,
        nlohmann::json({{"success", true},
                        {"message", "SQL Server Full backup tamamlandi: " + path},
                        {"backupFilePath", path},
                        {"bakTdeThumbprint", ""},
                        {"bakTdeCheckError", "RESTORE FILELISTONLY sonucunda TDEThumbprint kolonu yok."}}));
    // The order is fixed: the backup first, then the header of the file it wrote.
    ASSERT_EQ(FServer.Executed.size(), 2u);
    EXPECT_THAT(FServer.Executed[0].Statement, HasSubstr("BACKUP DATABASE @db TO DISK = @path"));
    EXPECT_THAT(FServer.Executed[0].Parameters, ElementsAre(kHostileName, path));
    EXPECT_THAT(FServer.Executed[1].Statement, HasSubstr("RESTORE FILELISTONLY FROM DISK = @path"));
    EXPECT_THAT(FServer.Executed[1].Parameters, ElementsAre(path));
    ExpectOnlyParameters({kHostileName, path});
}

TEST_F(TasksDatabase, BackupOptionsFollowTheRequest) {
    // Compression may arrive as a boolean or as the text "true" or "false", and the text "false"
    // must not count as on merely because it is not empty. The type is matched without regard to
    // case, as the row with "diff" shows.
    const struct {
        nlohmann::json Compression;
        std::string Type;
        std::set<std::string> Options;
    } cases[] = {
        {false, "Full", {"FORMAT", "INIT"}},
        {true, "Full", {"FORMAT", "INIT", "COMPRESSION"}},
        {false, "Diff", {"DIFFERENTIAL", "FORMAT", "INIT"}},
        {true, "diff", {"DIFFERENTIAL", "FORMAT", "INIT", "COMPRESSION"}},
        {"true", "Full", {"FORMAT", "INIT", "COMPRESSION"}},
        {"false", "Full", {"FORMAT", "INIT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Compression.dump() + " " + c.Type);
        // The server lives for the whole test. Without this, index 0 below would still be the
        // statement of the first row.
        FServer.Executed.clear();
        const nlohmann::json result =
            RunMode("backup", BackupPayload({{"useCompression", c.Compression}, {"backupType", c.Type}}));
        EXPECT_EQ(result["success"], true);
        EXPECT_THAT(result["message"].get<std::string>(),
                    StartsWith(c.Options.count("DIFFERENTIAL") ? "SQL Server Diff backup"
                                                               : "SQL Server Full backup"));
        ASSERT_FALSE(FServer.Executed.empty());
        EXPECT_EQ(BackupOptions(FServer.Executed[0].Statement), c.Options);
    }
}

TEST_F(TasksDatabase, BackupFilePathFollowsTheFolderStyle) {
    // The separator follows the style of the folder and not the system the task runs on, since the
    // path is opened by SQL Server, which may run on Windows. "D:\Backup" is joined with a
    // backslash, and a separator already at the end is not doubled.
    const struct {
        std::string Directory;
        std::string Path;
    } cases[] = {
        {"/srv/backups", "/srv/backups/Sales_.bak"},
        {"\\\\nas\\yedek\\sql\\", "\\\\nas\\yedek\\sql\\Sales_.bak"},
        {"D:\\Backup", "D:\\Backup\\Sales_.bak"},
        {"", "/srv/fallback/Sales_.bak"},  // the config's folder when the plan gives none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Directory);
        FServer.Executed.clear();
        const nlohmann::json result = RunMode(
            "backup", BackupPayload({{"backupDirectory", c.Directory}, {"backupFileName", "Sales_.bak"}}));
        EXPECT_EQ(result["backupFilePath"], c.Path);
        ASSERT_FALSE(FServer.Executed.empty());
        EXPECT_THAT(FServer.Executed[0].Parameters, ElementsAre(kHostileName, c.Path));
    }
}

TEST_F(TasksDatabase, BackupReadsTheTdeThumbprintOfTheNewFile) {
    const std::vector<std::string> columns = {"LogicalName", "PhysicalName", "Type", "TDEThumbprint"};
    const std::string denied =
        "Cannot open backup device '/srv/x'. Operating system error 5(Access is denied.).";
    // The list has one row per database file, and the log row carries NULL. The second case puts
    // the log first, so reading only the first row would miss the thumbprint. The 0x prefix is
    // dropped and the digits are raised to upper case. In the last case the header cannot be read,
    // yet the backup still counts as done and only the check error is filled.
    const struct {
        const char* Name;
        TAnswer Answer;
        std::string Thumbprint;
        std::string CheckError;
    } cases[] = {
        {"encrypted",
         Rows(columns, {{"Sales", "/d/Sales.mdf", "D", kThumbprint},
                        {"Sales_log", "/d/Sales.ldf", "L", std::nullopt}}),
         kThumbprintHex, ""},
        {"encrypted, the log first",
         Rows(columns, {{"Sales_log", "/d/Sales.ldf", "L", std::nullopt},
                        {"Sales", "/d/Sales.mdf", "D", "0x" + kThumbprint}}),
         kThumbprintHex, ""},
        {"not encrypted", Rows(columns, {{"Sales", "/d/Sales.mdf", "D", std::nullopt}}), "", ""},
        {"header unreadable", ServerError({{denied, 3201}}), "", denied + " (3201)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Replaces the whole table, so the answer of the previous row cannot match first.
        FServer.Answers = {{"RESTORE FILELISTONLY", c.Answer}};
        const nlohmann::json result = RunMode("backup", BackupPayload());
        EXPECT_EQ(result["success"], true);
        EXPECT_EQ(result["bakTdeThumbprint"], c.Thumbprint);
        EXPECT_EQ(result["bakTdeCheckError"], c.CheckError);
    }
}

TEST_F(TasksDatabase, BackupFailureCarriesTheServerTextWithoutDriverTags) {
    // SQL Server sends two errors for one failed backup. Both must reach the message, joined by "
    // | ", because the second alone does not tell the cause.
    FServer.Answers = {
        {"BACKUP DATABASE", ServerError({{"Database 'Sales' does not exist.", 911},
                                         {"BACKUP DATABASE is terminating abnormally.", 3013}})}};

    const nlohmann::json result = RunMode("backup", BackupPayload());

    EXPECT_EQ(result,
              nlohmann::json({{"success", false},
                              {"message", "SQL Server backup basarisiz (" + kHostileName +
                                              "): Database 'Sales' does not exist. (911) | BACKUP DATABASE "
                                              "is terminating abnormally. (3013)"},
                              {"backupFilePath", ""},
                              {"bakTdeThumbprint", ""},
                              {"bakTdeCheckError", ""}}));
    EXPECT_EQ(FServer.Executed.size(), 1u);  // no header check of a file that was not written
}

TEST_F(TasksDatabase, RequestGapsAreRefusedBeforeConnecting) {
    // A name of blanks counts as empty. The folder case must also clear backupOutputDir, or the
    // config's folder would be used and the request accepted. The server case gives blanks in the
    // config instead of the payload.
    const struct {
        const char* Mode;
        nlohmann::json Payload;
        nlohmann::json Config;
        std::string Message;
    } cases[] = {
        {"backup", BackupPayload({{"databaseName", " "}}), Config(), "Veritabani adi bos."},
        {"backup", BackupPayload({{"backupFileName", ""}}), Config(), "SQL backup dosya adi bos."},
        {"backup", BackupPayload({{"backupDirectory", ""}}), ConfigWith({{"backupOutputDir", ""}}),
         "SQL backup klasoru belirtilmedi."},
        {"tdeStatus", {{"databaseName", ""}}, Config(), "Veritabani adi bos."},
        {"test", nlohmann::json::object(), {{"server", "  "}, {"userName", "yedek"}}, "SQL Server adi bos."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        const nlohmann::json result = RunMode(c.Mode, c.Payload, c.Config);
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["message"], c.Message);
        // ConnectedWith is not cleared between rows, so an attempt made by an earlier row would
        // show here too.
        EXPECT_TRUE(FServer.ConnectedWith.empty());
    }
}

// --- tdeStatus --------------------------------------------------------------

TEST_F(TasksDatabase, TdeStatusReadsTheKeyOfTheDatabase) {
    const std::vector<std::string> columns = {"encryption_state", "encryptor_thumbprint", "name"};
    // Expected for the states 2, 3 and 5. While encryption or decryption is still running, part of
    // the data is encrypted, so the certificate is needed just as for a fully encrypted database.
    const nlohmann::json encrypted = {{"success", true},
                                      {"tdeSupported", true},
                                      {"tdeError", ""},
                                      {"tdeIsEncrypted", true},
                                      {"tdeThumbprint", kThumbprintHex},
                                      {"tdeCertName", "TdeSertifika"}};
    // State 1 has a key row with a thumbprint and a certificate name, but the database is not
    // encrypted, so both are reported empty, the same as with no key row at all.
    const nlohmann::json plain = {{"success", true},         {"tdeSupported", true}, {"tdeError", ""},
                                  {"tdeIsEncrypted", false}, {"tdeThumbprint", ""},  {"tdeCertName", ""}};
    const std::string denied =
        "VIEW SERVER STATE permission was denied on object 'server', database 'master'.";
    // The case without the permission still succeeds: tdeSupported turns false and tdeError holds
    // the server's text, so the caller can tell "not encrypted" from "could not be seen".
    const struct {
        const char* Name;
        TAnswer Answer;
        nlohmann::json Expected;
    } cases[] = {
        {"encrypted", Rows(columns, {{"3", kThumbprint, "TdeSertifika"}}), encrypted},
        {"encryption in progress", Rows(columns, {{"2", kThumbprint, "TdeSertifika"}}), encrypted},
        {"decryption in progress", Rows(columns, {{"5", kThumbprint, "TdeSertifika"}}), encrypted},
        {"key but not encrypted", Rows(columns, {{"1", kThumbprint, "TdeSertifika"}}), plain},
        {"no key", Rows(columns, {}), plain},
        {"no VIEW SERVER STATE",
         ServerError({{denied, 300}}),
         {{"success", true},
          {"tdeSupported", false},
          {"tdeError", denied + " (300)"},
          {"tdeIsEncrypted", false},
          {"tdeThumbprint", ""},
          {"tdeCertName", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FServer.Executed.clear();
        // The first entry lets the lookup of the database succeed with id 7, and the second
        // answers the query for its key. The key query must not itself contain "DB_ID(?)", or it
        // would be given the id row.
        FServer.Answers = {{"DB_ID(?)", Rows({"id"}, {{"7"}})}, {"dm_database_encryption_keys", c.Answer}};
        const nlohmann::json result = RunMode("tdeStatus", {{"databaseName", kHostileName}});
        // Compares only the keys listed in the row. The message is left free and just has to be
        // there.
        for (const auto& [key, value] : c.Expected.items()) EXPECT_EQ(result[key], value) << key;
        EXPECT_FALSE(result["message"].get<std::string>().empty());
        ASSERT_EQ(FServer.Executed.size(), 2u);
        for (const TExecuted& executed : FServer.Executed)
            EXPECT_THAT(executed.Parameters, ElementsAre(kHostileName));
        ExpectOnlyParameters({kHostileName});
    }
}

TEST_F(TasksDatabase, TdeStatusOfAnUnknownDatabaseFails) {
    // DB_ID gives NULL for a name the server does not know, so the answer is one row with a NULL
    // cell and not an empty list.
    FServer.Answers = {{"DB_ID(?)", Rows({"id"}, {{std::nullopt}})}};

    const nlohmann::json result = RunMode("tdeStatus", {{"databaseName", "Yok"}});

    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["message"], "Veritabani bulunamadi: Yok");
    // The lookup alone was sent; asking for the key would make an unknown name look like a
    // database without encryption.
    EXPECT_EQ(FServer.Executed.size(), 1u);
}

// --- listDatabases and test -------------------------------------------------

TEST_F(TasksDatabase, ListDatabasesGivesOnlineUserDatabasesByName) {
    // Each dropped row fails for one reason: the four system databases by name, with MODEL showing
    // that case is ignored, a state other than 0, or a source_database_id, which marks a snapshot.
    // The rest arrive out of order, so the sorting is tested as well.
    FServer.Answers = {
        {"sys.databases", Rows({"name", "state", "source_database_id"}, {{"zeta", "0", std::nullopt},
                                                                         {"master", "0", std::nullopt},
                                                                         {"MODEL", "0", std::nullopt},
                                                                         {"msdb", "0", std::nullopt},
                                                                         {"tempdb", "0", std::nullopt},
                                                                         {"Alpha", "0", std::nullopt},
                                                                         {"offline_db", "6", std::nullopt},
                                                                         {"restoring_db", "1", std::nullopt},
                                                                         {"Alpha_snapshot", "0", "5"},
                                                                         {"beta", "0", std::nullopt}})}};

    const nlohmann::json result = RunMode("listDatabases", nlohmann::json::object());

    EXPECT_EQ(result["databases"], nlohmann::json({"Alpha", "beta", "zeta"}));
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["message"], "3 veritabani bulundu.");
}

TEST_F(TasksDatabase, ConnectionFailureIsTheResultOfEveryMode) {
    FServer.RefuseLogin = platform::EOdbcError(
        "odbc", {{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'yedek'."}});
    for (const char* mode : {"test", "backup", "tdeStatus", "listDatabases"}) {
        SCOPED_TRACE(mode);
        // BackupPayload goes to all four modes because it fills the fields that are checked before
        // connecting; without them "backup" and "tdeStatus" would stop at an empty name and never
        // reach the login.
        const nlohmann::json result = RunMode(mode, BackupPayload());
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["message"],
                  "SQL Server baglantisi kurulamadi: Login failed for user 'yedek'. (18456)");
        EXPECT_THAT(result.dump(), Not(HasSubstr(kPassword)));
    }
}

TEST_F(TasksDatabase, QueryFailureOfAModeIsItsResult) {
    for (const char* mode : {"test", "tdeStatus", "listDatabases"}) {
        SCOPED_TRACE(mode);
        // The fragment matches the first query of each of these modes. "backup" is left out
        // because its failures have a message of their own that names the database.
        FServer.Answers = {{"SELECT", ServerError({{"Invalid object name.", 208}})}};
        const nlohmann::json result = RunMode(mode, BackupPayload());
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["message"], "SQL Server sorgusu basarisiz: Invalid object name. (208)");
    }
}

TEST_F(TasksDatabase, TestModeReportsTheServerVersion) {
    FServer.Answers = {{"ProductVersion", Rows({"v"}, {{"16.0.4135.4"}})}};

    const nlohmann::json result = RunMode("test", nlohmann::json::object());

    EXPECT_EQ(result, nlohmann::json({{"success", true},
                                      {"message", "SQL Server baglantisi basarili (surum 16.0.4135.4)."}}));
    EXPECT_EQ(FServer.Executed.size(), 1u);
}

// --- connection string ------------------------------------------------------

TEST(TasksDatabaseConnect, DriverChoicePrefersMicrosoftNewest) {
    // A Microsoft driver wins over FreeTDS, and among several the highest number wins. Versions
    // are compared as numbers: as text, 9 would come after 18. A driver is returned in the
    // spelling it was registered with, as "freetds" shows, and an empty string means that none
    // fits.
    const struct {
        std::vector<std::string> Drivers;
        std::string Expected;
    } cases[] = {
        {{"FreeTDS"}, "FreeTDS"},
        {{"FreeTDS", "ODBC Driver 17 for SQL Server"}, "ODBC Driver 17 for SQL Server"},
        {{"ODBC Driver 9 for SQL Server", "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"},
         "ODBC Driver 18 for SQL Server"},
        {{"PostgreSQL Unicode", "freetds"}, "freetds"},
        {{"PostgreSQL Unicode"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseSqlServerDriver(c.Drivers), c.Expected);
}

TEST(TasksDatabaseConnect, ConnectionStringBracesValuesAndRequiresEncryption) {
    // Values are braced so that they cannot add attributes. The login is
    // always encrypted, and FreeTDS keeps to TDS 7.4 instead of retrying with
    // older versions that send the password in clear.
    const nlohmann::json config = {
        {"server", "db01,1444"}, {"userName", "yedek"}, {"password", "p;DATABASE=x}"}};
    EXPECT_EQ(SqlServerConnectionString(config, "FreeTDS"),
              "DRIVER={FreeTDS};SERVER={db01};PORT={1444};ClientCharset={UTF-8};TDS_Version={7.4};"
              "Encryption={require};UID={yedek};PWD={p;DATABASE=x}};");
    EXPECT_EQ(SqlServerConnectionString(config, "ODBC Driver 18 for SQL Server"),
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={db01,1444};Encrypt={yes};"
              "TrustServerCertificate={yes};UID={yedek};PWD={p;DATABASE=x}}};");
    // A named instance has no comma, so no PORT is written and the instance stays part of SERVER.
    EXPECT_EQ(SqlServerConnectionString({{"server", "SQL01\\INST"}, {"userName", "u"}, {"password", "p"}},
                                        "FreeTDS"),
              "DRIVER={FreeTDS};SERVER={SQL01\\INST};ClientCharset={UTF-8};TDS_Version={7.4};"
              "Encryption={require};UID={u};PWD={p};");
}

TEST(TasksDatabaseConnect, FreeTdsRefusesAValueItCannotQuote) {
    // The brace is not doubled for FreeTDS, so "a};b" would be written as {a};b} and the value
    // would end after the "a". The function raises an error instead of sending a cut password, and
    // the text must name the driver.
    EXPECT_THAT(
        test::ErrorOf([] {
            SqlServerConnectionString({{"server", "db"}, {"userName", "u"}, {"password", "a};b"}}, "FreeTDS");
        }),
        HasSubstr("FreeTDS"));
}

// --- the real program through unixODBC and FreeTDS --------------------------

// A loopback server that answers every PRELOGIN with the encryption it is
// told to offer and records every packet it gets. Any packet but a PRELOGIN
// ends the connection: a login is only recorded, never answered.
class TPreloginListener {
public:
    static constexpr uint8_t kPrelogin = 0x12;
    static constexpr uint8_t kLogin7 = 0x10;    // carries the password
    static constexpr uint8_t kOldLogin = 0x02;  // TDS 4.2 and 5.0: the password in clear
    static constexpr uint8_t kEncryptOn = 0x01;
    static constexpr uint8_t kEncryptNotSupported = 0x02;
    static constexpr uint8_t kTlsHandshake = 0x16;  // first byte of a TLS record

    // FirstByte is the first byte after the packet header, or 0 for an empty body. It tells a TLS
    // record from an ordinary PRELOGIN, as both travel under the same packet type.
    struct TPacket {
        uint8_t Type = 0;
        uint8_t FirstByte = 0;
    };

    explicit TPreloginListener(uint8_t encryption) : FEncryption(encryption) {
        // The port is left at 0 so that the system picks a free one, which getsockname then reads
        // back. The thread starts last, when the socket and the port are already set.
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(FSocket, 8) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("loopback listener failed");
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TPreloginListener() {
        ::shutdown(FSocket, SHUT_RDWR);  // wakes the blocked accept()
        // The socket is closed only after the thread has ended. Closed earlier, its number could
        // be given to another file while the thread still calls accept() on it.
        FThread.join();
        ::close(FSocket);
    }
    int Port() const { return FPort; }
    std::vector<TPacket> Packets() {
        // Returns a copy made under the lock, because the serving thread may add packets while the
        // caller walks through the list.
        std::lock_guard lock(FMutex);
        return FPackets;
    }

private:
    void Serve() {
        for (;;) {
            const int connection = ::accept(FSocket, nullptr, nullptr);
            if (connection < 0) return;
            // A client that connects and then stays silent is dropped after ten seconds without
            // data. Otherwise the thread would wait in recv() for good, and so would the join in
            // the destructor.
            timeval timeout{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            Answer(connection);
            ::close(connection);
        }
    }
    static bool ReadExactly(int connection, uint8_t* data, size_t size) {
        // recv() may deliver less than asked for, so it is repeated until the size is reached. A
        // closed connection, an error and a timeout all give false, and a size of 0 succeeds
        // without reading.
        for (size_t done = 0; done < size;) {
            const ssize_t got = ::recv(connection, data + done, size - done, 0);
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }
    void Answer(int connection) {
        for (;;) {
            uint8_t header[8];
            if (!ReadExactly(connection, header, sizeof(header))) return;
            // Bytes 2 and 3 hold the packet length, high byte first, and it includes the header of
            // 8 bytes. A length of 0x00 0x2F is 47 and leaves 39 bytes of body; one below 8 is
            // treated as an empty body.
            const size_t length = (size_t(header[2]) << 8) | header[3];
            std::vector<uint8_t> body(length > 8 ? length - 8 : 0);
            const bool complete = ReadExactly(connection, body.data(), body.size());
            {
                // The packet is recorded before anything is decided about it, so a login or a
                // packet cut short is seen by the test even though the connection ends right
                // after.
                std::lock_guard lock(FMutex);
                FPackets.push_back({header[0], body.empty() ? uint8_t(0) : body[0]});
            }
            // A TLS handshake ends the talk too, since this server cannot carry it on. That the
            // client began one is all the test wants to know.
            if (header[0] != kPrelogin || !complete || (!body.empty() && body[0] == kTlsHandshake)) return;
            const std::vector<uint8_t> answer = PreloginAnswer();
            if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
        }
    }
    // Options VERSION (0) and ENCRYPTION (1), the terminator, their data.
    std::vector<uint8_t> PreloginAnswer() const {
        // Two entries of five bytes (option, two bytes of offset, two of length) and the
        // terminator make 11, so the version data starts at 11 and fills 6 bytes. The encryption
        // byte follows at 17, and the body is 18 bytes long. A new option would move these
        // offsets.
        const uint8_t tableSize = 2 * 5 + 1;
        const std::vector<uint8_t> body = {0,          0,    tableSize,
                                           0,          6,  // VERSION at 11, 6 bytes
                                           1,          0,    tableSize + 6,
                                           0,          1,  // ENCRYPTION at 17, 1 byte
                                           0xFF,       0x0F, 0,
                                           0,          0,    0,
                                           0,  // 15.0, build 0
                                           FEncryption};
        // The header has type 4 for a server reply, status 1 for the last packet, the length, two
        // bytes of process id, packet number 1 and a closing 0. The length is 8 + 18 = 26; its
        // high byte is fixed at 0, so the whole packet must stay below 256 bytes.
        std::vector<uint8_t> packet = {0x04, 0x01, 0, uint8_t(8 + body.size()), 0, 0, 1, 0};
        packet.insert(packet.end(), body.begin(), body.end());
        return packet;
    }

    uint8_t FEncryption;
    int FSocket = -1;
    int FPort = 0;
    std::thread FThread;
    std::mutex FMutex;
    std::vector<TPacket> FPackets;
};

bool FreeTdsInstalled() {
    const std::vector<std::string> drivers = platform::OdbcDrivers();
    // True only if the task itself would pick FreeTDS. With a Microsoft driver installed beside it
    // the answer is false, because the login would then go through that one.
    return ChooseSqlServerDriver(drivers) == "FreeTDS";
}

TEST(TasksDatabaseLogin, FreeTdsSendsNoPasswordWithoutEncryption) {
    if (!FreeTdsInstalled()) GTEST_SKIP() << "needs unixODBC with the FreeTDS driver (tdsodbc)";
    // A server (or a machine in the middle) that would take the login in
    // clear gets none; one that offers encryption gets a TLS handshake first.
    const struct {
        const char* Name;
        uint8_t Encryption;
    } cases[] = {{"no encryption offered", TPreloginListener::kEncryptNotSupported},
                 {"encryption offered", TPreloginListener::kEncryptOn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new listener for each row, so the packets of one offer cannot be taken for those of
        // the other.
        TPreloginListener listener(c.Encryption);
        test::TTempDir folder;
        const test::TTaskRun run =
            test::RunTask("BackupDatabase", "test",
                          ConfigWith({{"server", "127.0.0.1," + std::to_string(listener.Port())}}),
                          nlohmann::json::object(), folder.Path());

        // Both rows have to fail, since the listener never completes a login. What differs is how
        // far the client goes, which the packets show.
        EXPECT_EQ(run.ExitCode, kExitFailure) << run.StdErr;
        ASSERT_TRUE(run.Result.has_value());
        EXPECT_EQ((*run.Result)["success"], false);
        EXPECT_THAT((*run.Result)["message"].get<std::string>(),
                    StartsWith("SQL Server baglantisi kurulamadi: "));
        EXPECT_THAT(run.Result->dump() + run.StdErr, Not(HasSubstr(kPassword)));
        const std::vector<TPreloginListener::TPacket> packets = listener.Packets();
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.front().Type, TPreloginListener::kPrelogin);
        bool handshake = false;
        for (const TPreloginListener::TPacket& packet : packets) {
            // Neither kind of login packet may appear in clear, not even as a retry with an older
            // version of the protocol after the first attempt failed.
            EXPECT_NE(packet.Type, TPreloginListener::kLogin7);
            EXPECT_NE(packet.Type, TPreloginListener::kOldLogin);
            handshake = handshake || (packet.Type == TPreloginListener::kPrelogin &&
                                      packet.FirstByte == TPreloginListener::kTlsHandshake);
        }
        // Tested in both directions: encryption that is offered must lead to a handshake, and
        // without an offer there must be none.
        EXPECT_EQ(handshake, c.Encryption == TPreloginListener::kEncryptOn);
    }
}

TEST(TasksDatabaseLogin, MissingDriverIsTheResult) {
    // unixODBC reads its driver list from ODBCSYSINI: an empty folder has none.
    test::TTempDir folder;
    const std::string empty = folder.File("odbc");
    platform::ForceDirectories(empty);
    // Without a driver no connection can be tried, so the server named in Config need not exist.
    // The result has to say which packages to install, as the exit code alone cannot tell this
    // from a refused login.
    const test::TTaskRun run = test::RunTask("BackupDatabase", "test", Config(), nlohmann::json::object(),
                                             folder.Path(), {{"ODBCSYSINI", empty}});

    EXPECT_EQ(run.ExitCode, kExitFailure) << run.StdErr;
    ASSERT_TRUE(run.Result.has_value());
    EXPECT_EQ(*run.Result,
              nlohmann::json({{"success", false},
                              {"message",
                               "SQL Server icin ODBC surucusu bulunamadi: tdsodbc (FreeTDS) veya "
                               "Microsoft ODBC Driver for SQL Server kurun."}}));
}

}  // namespace
}  // namespace strovik::tasks
