/*
 * Backs up SQL Server databases and answers questions about them, each mode running in one session
 * opened for it and closed when it ends. The payload is checked before the session opens, so a bad
 * request fails without a connection. Unusable input, a failed connection and a failed essential
 * query leave as ETaskError, while a refused backup or an unreadable encryption status comes back
 * as a result. The connector is passed in: the ODBC one picks a driver, builds the connection
 * string and opens it, and the modes work the same over a substitute.
 */
#include "tasks/uDatabaseBackupTask.h"

#include "platform/TextUtils.h"

#include <algorithm>
#include <regex>
#include <utility>

namespace strovik::tasks {

namespace {

constexpr int kLoginTimeoutSeconds = 30;
constexpr const char* kSystemDatabases[] = {"master", "model", "msdb", "tempdb"};
// sys.databases.state of a database in use.
constexpr const char* kOnline = "0";

constexpr const char* kVersionQuery = "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128))";
// DB_ID gives one row holding NULL for an unknown name, so the caller has to test the value and
// not just the row count.
constexpr const char* kDatabaseIdQuery = "SELECT DB_ID(?)";
// The LEFT JOIN keeps the row of an encrypted database when no certificate in master matches the
// thumbprint; the name is then NULL. TdeStatus reads the columns by position: state, thumbprint,
// name.
constexpr const char* kTdeStatusQuery =
    "SET NOCOUNT ON; DECLARE @db sysname = ?; "
    "SELECT dek.encryption_state, dek.encryptor_thumbprint, cert.name "
    "FROM sys.dm_database_encryption_keys AS dek "
    "LEFT JOIN master.sys.certificates AS cert ON cert.thumbprint = dek.encryptor_thumbprint "
    "WHERE dek.database_id = DB_ID(@db);";
// ListDatabases reads these columns by position, so their order must not change.
// source_database_id is NULL except for a snapshot.
constexpr const char* kDatabasesQuery = "SELECT name, state, source_database_id FROM sys.databases";
// RESTORE takes its path from a literal or a variable, so the bound value goes through @path.
// NOCOUNT keeps row-count messages from coming ahead of the result set.
constexpr const char* kFileListQuery =
    "SET NOCOUNT ON; DECLARE @path nvarchar(4000) = ?; RESTORE FILELISTONLY FROM DISK = @path;";

// Only fixed pieces enter the text; the two markers are bound in order, database name first, then
// path. With both flags set the options read "DIFFERENTIAL, FORMAT, INIT, COMPRESSION".
std::string BackupStatement(bool differential, bool compression) {
    // FORMAT writes a new media header, so a file made with other options
    // (compression switched on or off) is overwritten instead of refused.
    std::string options = differential ? "DIFFERENTIAL, FORMAT, INIT" : "FORMAT, INIT";
    // Without this option the statement says nothing about compression, and the server's own
    // default decides.
    if (compression) options += ", COMPRESSION";
    return "SET NOCOUNT ON; DECLARE @db sysname = ?; DECLARE @path nvarchar(4000) = ?; "
           "BACKUP DATABASE @db TO DISK = @path WITH " +
           options + ";";
}

// sys.dm_database_encryption_keys.encryption_state: 0 and 1 mean the data is
// not encrypted; 2 to 6 mean it is, or is being encrypted, re-keyed or
// decrypted, and a backup then needs the certificate.
bool IsEncryptedState(const std::optional<std::string>& state) {
    // A NULL or a text that is no number counts as not encrypted: "3" gives true, "1" and NULL
    // give false.
    const std::optional<int32_t> value = state ? ParseInt32(Trim(*state)) : std::nullopt;
    return value && *value >= 2 && *value <= 6;
}

bool IsFreeTds(const std::string& driver) {
    return ContainsText(driver, "freetds");
}

// A connection-string value in braces, so that ";" or "=" in a password
// cannot add attributes of their own.
std::string QuoteValue(const std::string& value, const std::string& driver) {
    if (IsFreeTds(driver)) {
        // FreeTDS ends a braced value at the first "};" and knows no escape.
        if (value.find("};") != std::string::npos)
            throw ETaskError(
                "FreeTDS surucusu '};' iceren sunucu adi, kullanici adi veya parolayi desteklemiyor.");
        // A value that ends in a brace still works: "ab}" becomes "{ab}};" in the string, where
        // the first "};" starts at the closing brace.
        return "{" + value + "}";
    }
    // A closing brace inside the value is doubled, so "a}b" becomes "{a}}b}" and the driver reads
    // back "a}b".
    return "{" + ReplaceAll(value, "}", "}}") + "}";
}

// The server's words from the diagnostics, without the driver's "[...]"
// tags, each with its error number, joined with " | ".
std::string ServerText(const platform::EOdbcError& error) {
    // Anchored at the start, so the leading tags go together and a bracketed name later in the
    // message stays. "[ODBC Driver 18 for SQL Server][SQL Server]Login failed." with error 18456
    // ends up as "Login failed. (18456)".
    static const std::regex kTags(R"(^\s*(\[[^\]]*\]\s*)+)");
    std::vector<std::string> parts;
    for (const platform::TOdbcDiagnostic& diagnostic : error.Diagnostics()) {
        std::string part = Trim(std::regex_replace(diagnostic.Text, kTags, ""));
        if (part.empty()) continue;
        if (diagnostic.NativeError != 0) part += " (" + std::to_string(diagnostic.NativeError) + ")";
        parts.push_back(std::move(part));
    }
    // When no diagnostic has any text left, the exception's own message is used, so the caller
    // still has something to show.
    return parts.empty() ? std::string(error.what()) : JoinStrings(parts, " | ");
}

// A thumbprint as upper-case hex digits without "0x".
std::string HexText(const std::optional<std::string>& value) {
    if (!value) return {};
    const std::string text = Trim(*value);
    // Both sources of thumbprints, the status query and the backup file's header, pass through
    // here and can be compared as plain text: "0x9f3a" becomes "9F3A".
    return AsciiUpperCase(StartsText("0x", text) ? text.substr(2) : text);
}

// The backup file's path as the SQL Server service sees it; a Windows or UNC
// folder keeps its backslashes.
std::string ServerPath(const std::string& directory, const std::string& fileName) {
    // Decided from the untouched folder, before trailing separators are cut, so "D:\" still counts
    // as Windows and gives "D:\a.bak". "/var/backups/" gives "/var/backups/a.bak", and a folder
    // holding both kinds of slash gets "/".
    const bool windows =
        directory.find('\\') != std::string::npos && directory.find('/') == std::string::npos;
    std::string folder = directory;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + (windows ? "\\" : "/") + fileName;
}

std::string RequiredDatabaseName(const nlohmann::json& payload) {
    std::string database = Trim(MemberText(payload, "databaseName"));
    if (database.empty()) throw ETaskError("Veritabani adi bos.");
    return database;
}

// The connection is a member, so it ends together with the session that the mode holds.
class TOdbcSession : public IDatabaseSession {
public:
    explicit TOdbcSession(const std::string& connectionString)
        : FConnection(connectionString, kLoginTimeoutSeconds) {}
    platform::TOdbcResult Query(const std::string& statement,
                                const std::vector<std::string>& parameters) override {
        return FConnection.Execute(statement, parameters);
    }

private:
    platform::TOdbcConnection FConnection;
};

std::unique_ptr<IDatabaseSession> ConnectOdbc(const nlohmann::json& config) {
    const std::string driver = ChooseSqlServerDriver(platform::OdbcDrivers());
    if (driver.empty())
        throw ETaskError(
            "SQL Server icin ODBC surucusu bulunamadi: tdsodbc (FreeTDS) veya Microsoft ODBC Driver for SQL "
            "Server "
            "kurun.");
    return std::make_unique<TOdbcSession>(SqlServerConnectionString(config, driver));
}

// The session ends with the mode, also when the mode fails.
std::unique_ptr<IDatabaseSession> OpenSession(const TDatabaseConnector& connect,
                                              const nlohmann::json& config) {
    if (Trim(MemberText(config, "server")).empty()) throw ETaskError("SQL Server adi bos.");
    // Only ODBC errors are reworded here; the ETaskError for a missing driver or an unusable value
    // passes through with its own text.
    try {
        return connect(config);
    } catch (const platform::EOdbcError& error) {
        throw ETaskError("SQL Server baglantisi kurulamadi: " + ServerText(error));
    }
}

// A query whose failure ends the mode.
platform::TOdbcResult QueryOrFail(IDatabaseSession& session, const std::string& statement,
                                  const std::vector<std::string>& parameters) {
    // For queries a mode cannot do without. Where a failure can still be answered with a result,
    // the modes call Query directly and handle the error themselves.
    try {
        return session.Query(statement, parameters);
    } catch (const platform::EOdbcError& error) {
        throw ETaskError("SQL Server sorgusu basarisiz: " + ServerText(error));
    }
}

TTaskResult Test(const TDatabaseConnector& connect, const nlohmann::json& config) {
    const std::unique_ptr<IDatabaseSession> session = OpenSession(connect, config);
    const platform::TOdbcResult result = QueryOrFail(*session, kVersionQuery, {});
    // A missing row or a NULL version leaves the version blank in the message; the test still
    // succeeds, since the server has answered.
    const std::string version =
        !result.Rows.empty() && !result.Rows[0].empty() ? result.Rows[0][0].value_or("") : "";
    return {{"success", true}, {"message", "SQL Server baglantisi basarili (surum " + version + ")."}};
}

// (thumbprint, error) of the certificate that encrypts a backup file.
std::pair<std::string, std::string> ReadBackupThumbprint(IDatabaseSession& session, const std::string& path) {
    platform::TOdbcResult result;
    // The backup is already written when this runs, so a failure is returned as text instead of
    // raised and cannot turn a finished backup into a failed one.
    try {
        result = session.Query(kFileListQuery, {path});
    } catch (const platform::EOdbcError& error) {
        return {"", ServerText(error)};
    }
    // Found by name, since servers differ in the columns they return and older ones have no such
    // column.
    const auto column = std::find_if(result.Columns.begin(), result.Columns.end(),
                                     [](const std::string& name) { return SameText(name, "TDEThumbprint"); });
    if (column == result.Columns.end())
        return {"", "RESTORE FILELISTONLY sonucunda TDEThumbprint kolonu yok."};
    const size_t index = size_t(column - result.Columns.begin());
    // There is one row for each file of the database. A NULL thumbprint becomes an empty text and
    // is passed over; the first real one is taken.
    for (const platform::TOdbcRow& row : result.Rows) {
        const std::string thumbprint = index < row.size() ? HexText(row[index]) : "";
        if (!thumbprint.empty()) return {thumbprint, ""};
    }
    // Both texts empty means the list was read and names no certificate, which differs from a
    // failed check, where the second text is set.
    return {"", ""};
}

TTaskResult Backup(const TDatabaseConnector& connect, const nlohmann::json& config,
                   const nlohmann::json& payload) {
    const std::string database = RequiredDatabaseName(payload);
    std::string directory = Trim(MemberText(payload, "backupDirectory"));
    // The payload's folder wins; the configured one only fills in when the payload names none.
    if (directory.empty()) directory = Trim(MemberText(config, "backupOutputDir"));
    if (directory.empty()) throw ETaskError("SQL backup klasoru belirtilmedi.");
    const std::string fileName = Trim(MemberText(payload, "backupFileName"));
    if (fileName.empty()) throw ETaskError("SQL backup dosya adi bos.");
    // Any value other than "diff", a missing one included, selects a full backup.
    const bool differential = SameText(Trim(MemberText(payload, "backupType")), "diff");
    const bool compression = SameText(Trim(MemberText(payload, "useCompression")), "true");
    const std::string path = ServerPath(directory, fileName);

    const std::unique_ptr<IDatabaseSession> session = OpenSession(connect, config);
    try {
        // The parameters stand in the order of the statement's markers, so swapping them would
        // send the path as the database name.
        session->Query(BackupStatement(differential, compression), {database, path});
    } catch (const platform::EOdbcError& error) {
        return {{"success", false},
                {"message", "SQL Server backup basarisiz (" + database + "): " + ServerText(error)}};
    }
    // Runs in the same session, after the backup has finished, because it reads the new file's
    // header. Its error travels beside success true.
    const auto [thumbprint, checkError] = ReadBackupThumbprint(*session, path);
    return {{"success", true},
            {"message",
             std::string("SQL Server ") + (differential ? "Diff" : "Full") + " backup tamamlandi: " + path},
            {"backupFilePath", path},
            {"bakTdeThumbprint", thumbprint},
            {"bakTdeCheckError", checkError}};
}

TTaskResult TdeStatus(const TDatabaseConnector& connect, const nlohmann::json& config,
                      const nlohmann::json& payload) {
    const std::string database = RequiredDatabaseName(payload);
    const std::unique_ptr<IDatabaseSession> session = OpenSession(connect, config);
    // The status query returns no row both for an unknown database and for one without an
    // encryption key, so existence is settled first.
    platform::TOdbcResult result = QueryOrFail(*session, kDatabaseIdQuery, {database});
    if (result.Rows.empty() || result.Rows[0].empty() || !result.Rows[0][0])
        return {{"success", false}, {"message", "Veritabani bulunamadi: " + database}};
    try {
        result = session->Query(kTdeStatusQuery, {database});
    } catch (const platform::EOdbcError& error) {
        // Typically a login without VIEW SERVER STATE: the backup still
        // runs, and the engine checks the backup file's header instead.
        const std::string reason = ServerText(error);
        // success stays true and tdeSupported false carries the bad news, which lets a caller tell
        // an unknown status from an unencrypted database.
        return {{"success", true},
                {"message", "TDE durumu okunamadi: " + reason},
                {"tdeSupported", false},
                {"tdeError", reason}};
    }
    const auto encrypted = std::find_if(
        result.Rows.begin(), result.Rows.end(),
        [](const platform::TOdbcRow& row) { return row.size() >= 3 && IsEncryptedState(row[0]); });
    // Reached with no row at all, or with a state of 0 or 1.
    if (encrypted == result.Rows.end())
        return {{"success", true},
                {"message", "TDE durumu okundu: " + database + " sifreli degil."},
                {"tdeSupported", true}};
    const std::string state = Trim((*encrypted)[0].value_or(""));
    const std::string thumbprint = HexText((*encrypted)[1]);
    const std::string certificate = (*encrypted)[2].value_or("");
    return {{"success", true},
            {"message", "TDE durumu okundu: " + database + " sifreli (durum " + state +
                            ", sertifika: " + certificate + ", thumbprint: " + thumbprint + ")."},
            {"tdeSupported", true},
            {"tdeIsEncrypted", true},
            {"tdeThumbprint", thumbprint},
            {"tdeCertName", certificate}};
}

TTaskResult ListDatabases(const TDatabaseConnector& connect, const nlohmann::json& config) {
    const std::unique_ptr<IDatabaseSession> session = OpenSession(connect, config);
    const platform::TOdbcResult result = QueryOrFail(*session, kDatabasesQuery, {});
    std::vector<std::string> names;
    for (const platform::TOdbcRow& row : result.Rows) {
        // The later tests read three columns and dereference the name, so short rows and nameless
        // ones must go first.
        if (row.size() < 3 || !row[0] || row[0]->empty()) continue;
        const bool system = std::any_of(std::begin(kSystemDatabases), std::end(kSystemDatabases),
                                        [&](const char* name) { return SameText(*row[0], name); });
        // Snapshots (with a source database) cannot be backed up.
        if (!system && row[1] && Trim(*row[1]) == kOnline && !row[2]) names.push_back(*row[0]);
    }
    // Sorted without regard to ASCII case, with an exact comparison for names that differ only in
    // case, so the order is fixed: "sales", "archive", "Sales" becomes "archive", "Sales",
    // "sales".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string lowerA = AsciiLowerCase(a), lowerB = AsciiLowerCase(b);
        return lowerA != lowerB ? lowerA < lowerB : a < b;
    });
    return {{"success", true},
            {"message", std::to_string(names.size()) + " veritabani bulundu."},
            {"databases", names}};
}

}  // namespace

std::string ChooseSqlServerDriver(const std::vector<std::string>& drivers) {
    static const std::regex kMicrosoft(R"(ODBC Driver (\d+) for SQL Server)");
    std::string best;
    int bestVersion = -1;
    // Versions are compared as numbers, since as text "9" would rank above "18". The whole name
    // must match, so a name with anything added is passed over, as is a version that does not
    // parse.
    for (const std::string& name : drivers) {
        std::smatch match;
        if (!std::regex_match(name, match, kMicrosoft)) continue;
        const std::optional<int32_t> version = ParseInt32(match[1].str());
        if (version && *version > bestVersion) {
            bestVersion = *version;
            best = name;
        }
    }
    if (!best.empty()) return best;
    // Used only when no Microsoft driver matched; the first FreeTDS entry in the list's order is
    // taken.
    const auto freeTds = std::find_if(drivers.begin(), drivers.end(), IsFreeTds);
    return freeTds == drivers.end() ? std::string() : *freeTds;
}

std::string SqlServerConnectionString(const nlohmann::json& config, const std::string& driver) {
    const std::string server = Trim(MemberText(config, "server"));
    std::vector<std::pair<std::string, std::string>> attributes = {{"DRIVER", driver}};
    if (IsFreeTds(driver)) {
        // FreeTDS takes host\instance in SERVER but the port only on its own.
        const size_t comma = server.find(',');
        // "db1\sql, 1433" is split into SERVER "db1\sql" and PORT "1433". Without a comma, substr
        // takes the whole text and no PORT is added.
        attributes.emplace_back("SERVER", Trim(server.substr(0, comma)));
        const std::string port = comma == std::string::npos ? "" : Trim(server.substr(comma + 1));
        if (!port.empty()) attributes.emplace_back("PORT", port);
        attributes.emplace_back("ClientCharset", "UTF-8");
        // Every login is encrypted. The version is fixed because FreeTDS
        // would retry a failed pre-login with older versions that send the
        // password in clear.
        attributes.emplace_back("TDS_Version", "7.4");
        attributes.emplace_back("Encryption", "require");
    } else {
        // This driver accepts "host,port" in SERVER, so the configured text goes in unsplit.
        attributes.emplace_back("SERVER", server);
        attributes.emplace_back("Encrypt", "yes");
        // Servers use self-generated certificates, so the certificate is not
        // verified (FreeTDS verifies none without a CA file either): the
        // password cannot be read on the way, but a machine in the middle
        // that shows a certificate of its own is not detected.
        attributes.emplace_back("TrustServerCertificate", "yes");
    }
    // Unlike the server name, these two are not trimmed, because a space at either end may belong
    // to the password.
    attributes.emplace_back("UID", MemberText(config, "userName"));
    attributes.emplace_back("PWD", MemberText(config, "password"));
    std::string text;
    // Each value passes through QuoteValue here, the driver's name included, giving pieces such as
    // "SERVER={db1};". FreeTDS may raise at this step for a value it cannot carry.
    for (const auto& [name, value] : attributes) text += name + "=" + QuoteValue(value, driver) + ";";
    return text;
}

// Each mode's function captures its own copy of the connector, so the returned modes do not depend
// on the argument's lifetime. The list after each function names the extra result fields with
// their empty values.
TTaskModes DatabaseBackupModes(TDatabaseConnector connect) {
    return {
        {"backup",
         {[connect](const nlohmann::json& config, const nlohmann::json& payload) {
              return Backup(connect, config, payload);
          },
          {{"backupFilePath", ""}, {"bakTdeThumbprint", ""}, {"bakTdeCheckError", ""}}}},
        {"test",
         {[connect](const nlohmann::json& config, const nlohmann::json&) { return Test(connect, config); },
          {}}},
        {"tdeStatus",
         {[connect](const nlohmann::json& config, const nlohmann::json& payload) {
              return TdeStatus(connect, config, payload);
          },
          {{"tdeSupported", false},
           {"tdeError", ""},
           {"tdeIsEncrypted", false},
           {"tdeThumbprint", ""},
           {"tdeCertName", ""}}}},
        {"listDatabases",
         {[connect](const nlohmann::json& config, const nlohmann::json&) {
              return ListDatabases(connect, config);
          },
          {{"databases", nlohmann::json::array()}}}},
    };
}

// Nothing is connected here; drivers are looked up and the connection string is built when a mode
// runs.
TTaskModes DatabaseBackupModes() {
    return DatabaseBackupModes(ConnectOdbc);
}

}  // namespace strovik::tasks
