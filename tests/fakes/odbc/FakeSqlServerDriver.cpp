// A stand-in SQL Server behind the ODBC driver manager, for tests that run
// the real programs where no SQL Server can be installed. unixODBC loads it
// as the driver of an odbcinst.ini that the test writes (ODBCSYSINI).
//
// The server is described by the JSON file named in $STROVIK_FAKE_SQLSERVER:
//   {"server": "sql.example", "user": "yedek", "password": "...",
//    "version": "16.0.4135.4",
//    "databases": [{"name": "Satis", "state": 0, "content": "what a backup holds",
//                   "tde": {"state": 3, "thumbprint": "0A1B...", "certificate": "TdeCert"}}]}
// Like a server that forces encryption, it takes only encrypted logins to
// that server with that user and password. It understands the few
// statements the backup work sends (the version, the database list, DB_ID,
// the TDE status, BACKUP DATABASE, RESTORE FILELISTONLY) with values as "?"
// markers, DECLAREd variables, [names] or N'texts'; anything else, a wrong
// login or a failing backup gets the error SQL Server would give (SQLSTATE,
// number, text). A backup is a file with a header that FILELISTONLY reads
// back.
//
// Every connection (its attributes, the password hidden) and every
// statement with its parameter values and outcome is appended as one JSON
// line to the file named in $STROVIK_FAKE_SQLSERVER_RECORD.

#include <sql.h>
#include <sqlext.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using TValue = std::optional<std::string>;

// Fail, FailBackup, Error and the informational messages put this in front of their text, in the
// bracketed form ODBC drivers use to say where a message comes from.
constexpr const char* kTag = "[Strovik][SQL Server]";
// First line of a backup file. Backup writes it and ReadBackupHeader compares the same number of
// bytes; the newline at its end makes the JSON header start on a line of its own.
constexpr const char* kBackupMagic = "STROVIK-FAKE-SQLSERVER-BACKUP 1\n";

// One ODBC diagnostic record. It waits in the Diags of a handle until SQLGetDiagRecW reads it out.
struct TDiag {
    std::string State;
    long Native = 0;
    std::string Text;
};

// What the server answers with instead of a result: one or more records,
// like SQL Server's error and its "terminating abnormally" follow-up.
struct EServerError {
    // Holds at least one record: Execute and SQLDriverConnectW take front() for the outcome they
    // write to the record.
    std::vector<TDiag> Diags;
};

// Throwing lets code deep inside a statement give up at once. Execute and SQLDriverConnectW catch
// the exception and turn it into SQL_ERROR, so it does not travel through the C interface.
[[noreturn]] void Fail(const char* state, long native, const std::string& text) {
    throw EServerError{{{state, native, kTag + text}}};
}

// The specific error comes first and 3013 second. The order matters, as only the first text goes
// into the record, while the caller can read both through SQLGetDiagRecW.
[[noreturn]] void FailBackup(long native, const std::string& text, const std::string& what) {
    throw EServerError{
        {{"42000", native, kTag + text}, {"42000", 3013, kTag + what + " is terminating abnormally."}}};
}

// The type does not change how a cell is stored, but SQLGetData uses it to choose the default C
// type and to recognise hex text that stands for binary data.
struct TColumn {
    std::string Name;
    SQLSMALLINT Type = SQL_WVARCHAR;
};

// Cells are kept as text whatever the column type, and an empty optional is NULL. A row needs one
// cell per column, because SQLGetData checks the column number against Columns only and then
// indexes the row.
struct TResultSet {
    std::vector<TColumn> Columns;
    std::vector<std::vector<TValue>> Rows;
};

struct TBatchResult {
    // Result sets in the order the statements made them; SQLMoreResults steps through them.
    std::vector<TResultSet> Sets;
    std::vector<TDiag> Messages;  // informational, SQLSTATE 01000
};

// --- text ------------------------------------------------------------------

std::string Utf8(const SQLWCHAR* text, SQLLEN length) {
    // The length counts UTF-16 units, not bytes, so callers that hold a byte count divide first.
    // SQL_NTS means the text runs up to its zero unit.
    std::string out;
    if (text == nullptr) return out;
    if (length == SQL_NTS) {
        length = 0;
        while (text[length] != 0) ++length;
    }
    for (SQLLEN i = 0; i < length; ++i) {
        char32_t code = text[i];
        // A high surrogate joins with the unit after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra ++i keeps the second half from being encoded again.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::basic_string<SQLWCHAR> Utf16(const std::string& text) {
    std::basic_string<SQLWCHAR> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone tells the length of the sequence: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, otherwise four.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: the mask is 0x1F for two bytes,
        // 0x0F for three and 0x07 for four.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        // The second condition stops at the end of the text when the last sequence is cut short.
        for (size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
        i += length;
        if (code >= 0x10000) {
            // Code points above U+FFFF need two units. 0x1F600 less 0x10000 is 0xF600; its upper
            // ten bits 0x3D give D83D and its lower ten 0x200 give DE00.
            code -= 0x10000;
            out += SQLWCHAR(0xD800 + (code >> 10));
            out += SQLWCHAR(0xDC00 + (code & 0x3FF));
        } else {
            out += SQLWCHAR(code);
        }
    }
    return out;
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact and the
// locale plays no part. Letters outside ASCII therefore still compare by case in SameText.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

bool SameText(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A text of blanks alone has no first character; without this return, substr would throw for a
    // start of npos.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Copies text into an output buffer of bufferBytes; true when it fitted.
template <typename TChar>
bool CopyOut(const std::basic_string<TChar>& text, SQLPOINTER buffer, SQLLEN bufferBytes,
             SQLLEN* lengthBytes) {
    // The length reported is that of the whole text, without the terminator, even when the copy is
    // cut. Callers use it to tell how large a buffer they need.
    if (lengthBytes != nullptr) *lengthBytes = SQLLEN(text.size() * sizeof(TChar));
    // Without room for even the terminator nothing is written. That counts as fitting only for an
    // empty text with no buffer, which is why some callers test for a null buffer themselves.
    if (buffer == nullptr || bufferBytes < SQLLEN(sizeof(TChar))) return text.empty() && buffer == nullptr;
    // One unit is kept back for the terminating zero: 10 bytes of 2-byte units hold 4 characters
    // and the zero.
    const size_t room = size_t(bufferBytes) / sizeof(TChar) - 1;
    const size_t count = std::min(room, text.size());
    std::memcpy(buffer, text.data(), count * sizeof(TChar));
    static_cast<TChar*>(buffer)[count] = 0;
    return count == text.size();
}

// --- the record ------------------------------------------------------------

void Record(const json& entry) {
    const char* path = std::getenv("STROVIK_FAKE_SQLSERVER_RECORD");
    // Recording is optional: with the variable unset or empty the driver works the same and writes
    // nothing.
    if (path == nullptr || *path == 0) return;
    // The stream lives for this one statement, so the line is flushed and the file closed before
    // the call returns. dump() escapes line breaks inside strings, which keeps an entry on one
    // line.
    std::ofstream(path, std::ios::app) << entry.dump() << '\n';
}

// --- the server ------------------------------------------------------------

json ServerDescription() {
    const char* path = std::getenv("STROVIK_FAKE_SQLSERVER");
    if (path == nullptr) Fail("08001", 0, "Unable to connect: STROVIK_FAKE_SQLSERVER names no server");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, bad JSON comes back as a discarded value, which is no object. A
    // file that cannot be opened leaves the text empty and ends in the same error.
    json description = json::parse(text.str(), nullptr, false);
    if (!description.is_object()) Fail("08001", 0, std::string("Unable to connect: unreadable ") + path);
    return description;
}

// The attributes of a connection string. A value in braces may hold ";";
// it ends at "}" where "}}" stands for "}", or, read as FreeTDS does, at the
// first "};" or the end.
std::map<std::string, std::string> ParseConnectionString(const std::string& text) {
    std::map<std::string, std::string> attributes;
    // Set once a DRIVER attribute naming FreeTDS has been read. It affects only the values after
    // it, so DRIVER has to come before a braced value that depends on the FreeTDS reading.
    bool freeTds = false;
    size_t i = 0;
    while (i < text.size()) {
        const size_t equals = text.find('=', i);
        if (equals == std::string::npos) break;
        // Names are stored trimmed and in capitals, so a lookup has to use capitals, such as
        // "UID".
        const std::string name = Upper(Trim(text.substr(i, equals - i)));
        std::string value;
        i = equals + 1;
        if (i < text.size() && text[i] == '{') {
            for (++i; i < text.size(); ++i) {
                if (text[i] == '}' && freeTds) {
                    // For FreeTDS a "}" that is not followed by ";" belongs to the value: "{a}b};"
                    // gives "a}b". At the end of the text it closes the value.
                    if (i + 1 < text.size() && text[i + 1] != ';') {
                        value += '}';
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '}') {
                    // In the standard reading a doubled brace stands for one: "{a}}b}" gives
                    // "a}b". Both characters are consumed, so the second cannot close the value.
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i];
            }
            // Whatever stands between the closing brace and the next ";" is skipped, so the next
            // name starts cleanly after the separator.
            const size_t semicolon = text.find(';', i);
            i = semicolon == std::string::npos ? text.size() : semicolon + 1;
        } else {
            const size_t semicolon = text.find(';', i);
            value = text.substr(i, semicolon == std::string::npos ? std::string::npos : semicolon - i);
            i = semicolon == std::string::npos ? text.size() : semicolon + 1;
        }
        if (name == "DRIVER") freeTds = Upper(value).find("FREETDS") != std::string::npos;
        // When a name occurs twice the later value replaces the earlier one.
        if (!name.empty()) attributes[name] = value;
    }
    return attributes;
}

// The server as one connection sees it. Run splits a batch into statements, RunStatement
// recognises each by its wording, and Argument fetches the values they name. Results collect in a
// TBatchResult; an error leaves as EServerError.
class TServer {
public:
    explicit TServer(json description) : FDescription(std::move(description)) {}

    // Runs one batch with its "?" values in order.
    TBatchResult Run(const std::string& batch, const std::vector<TValue>& parameters) {
        // The values are borrowed from the caller for the length of this call. The position and
        // the variables start afresh, since a DECLARE is valid only within its own batch.
        FParameters = &parameters;
        FNextParameter = 0;
        FVariables.clear();
        TBatchResult result;
        // Statements share one result, so their sets and messages add up in order. The first
        // failure throws and abandons the rest of the batch with what was collected.
        for (const std::string& part : SplitBatch(batch)) RunStatement(part, result);
        // Only after the last statement is it known how many values the markers consumed. Too few
        // have already failed in Argument; this catches values left over.
        if (FNextParameter != parameters.size()) Fail("07002", 0, "COUNT field incorrect or syntax error");
        return result;
    }

private:
    static std::vector<std::string> SplitBatch(const std::string& batch) {
        std::vector<std::string> parts;
        std::string current;
        bool quoted = false, bracketed = false;
        for (char c : batch) {
            // A doubled '' inside a text toggles twice and so leaves the state as it was. Quotes
            // inside [brackets] are plain characters, so [O'Neil] does not open a text.
            if (c == '\'' && !bracketed) quoted = !quoted;
            if (c == '[' && !quoted) bracketed = true;
            if (c == ']' && !quoted) bracketed = false;
            // Only a ";" outside quotes and brackets ends a statement: N'a;b' stays whole. Blank
            // pieces are dropped, so a trailing ";" does not make an empty statement.
            if (c == ';' && !quoted && !bracketed) {
                if (!Trim(current).empty()) parts.push_back(Trim(current));
                current.clear();
            } else {
                current += c;
            }
        }
        // The last statement needs no ";" after it.
        if (!Trim(current).empty()) parts.push_back(Trim(current));
        return parts;
    }

    [[noreturn]] static void SyntaxError(const std::string& statement) {
        // The error names the first word; without a space, find gives npos and the whole statement
        // is taken.
        std::string near = statement.substr(0, statement.find(' '));
        Fail("42000", 102, "Incorrect syntax near '" + near + "'.");
    }

    // The value of "?", "@name", "[name]" or "N'text'".
    TValue Argument(const std::string& text) {
        if (text == "?") {
            // More markers than bound values is the same ODBC error as fewer markers, which Run
            // detects at the end.
            if (FNextParameter >= FParameters->size())
                Fail("07002", 0, "COUNT field incorrect or syntax error");
            // Reading also moves the position on, so a marker must be evaluated exactly once.
            return (*FParameters)[FNextParameter++];
        }
        if (text.size() > 1 && text[0] == '@') {
            // The key includes the "@" and is in capitals, just as the DECLARE branch of
            // RunStatement stores it, so @Path and @PATH are one variable.
            const auto found = FVariables.find(Upper(text));
            if (found == FVariables.end())
                Fail("42000", 137, "Must declare the scalar variable \"" + text + "\".");
            return found->second;
        }
        if (text.size() > 2 && text.front() == '[' && text.back() == ']')
            return text.substr(1, text.size() - 2);
        // Inside the quotes stands anything but a quote, or a doubled quote that is then folded
        // into one: N'O''Neil' gives O'Neil. The N may be missing.
        static const std::regex kLiteral(R"(N?'((?:[^']|'')*)')", std::regex::icase);
        std::smatch match;
        if (std::regex_match(text, match, kLiteral))
            return std::regex_replace(match[1].str(), std::regex("''"), "'");
        // Text in none of the accepted forms, a bare name for example, is a syntax error.
        SyntaxError(text);
    }

    const json* Database(const TValue& name) const {
        // A NULL name matches no database. Callers get a null pointer for it just as for an
        // unknown name.
        if (!name) return nullptr;
        const auto list = FDescription.find("databases");
        if (list == FDescription.end() || !list->is_array()) return nullptr;
        for (const json& database : *list)
            if (SameText(database.value("name", ""), *name)) return &database;
        return nullptr;
    }

    void RunStatement(const std::string& statement, TBatchResult& result) {
        // These patterns must match a whole statement, single spaces included and case aside. A
        // program that changes the wording of a query gets a syntax error until its pattern is
        // changed too. Being static, they are compiled once.
        static const std::regex kSetNoCount(R"(SET NOCOUNT (ON|OFF))", std::regex::icase);
        // Group 1 is the variable, group 3 the width, present only for nvarchar(n), and group 4
        // the value, which Argument resolves.
        static const std::regex kDeclare(R"(DECLARE (@\w+) (sysname|nvarchar\((\d+)\)) = (.+))",
                                         std::regex::icase);
        static const std::regex kVersion(
            R"(SELECT CAST\(SERVERPROPERTY\('ProductVersion'\) AS nvarchar\(128\)\))", std::regex::icase);
        // The group takes whatever stands in the parentheses and leaves it to Argument to accept
        // or refuse.
        static const std::regex kDatabaseId(R"(SELECT DB_ID\((.+)\))", std::regex::icase);
        static const std::regex kDatabases(R"(SELECT name, state, source_database_id FROM sys\.databases)",
                                           std::regex::icase);
        static const std::regex kTde(
            R"(SELECT dek\.encryption_state, dek\.encryptor_thumbprint, cert\.name )"
            R"(FROM sys\.dm_database_encryption_keys AS dek )"
            R"(LEFT JOIN master\.sys\.certificates AS cert ON cert\.thumbprint = dek\.encryptor_thumbprint )"
            R"(WHERE dek\.database_id = DB_ID\((.+)\))",
            std::regex::icase);
        // Name and path can be a marker, a variable or a quoted text; the N'.*' form lets a path
        // contain blanks. Group 3 is the option list and stays empty without WITH.
        static const std::regex kBackup(R"(BACKUP DATABASE (\S+) TO DISK = (\S+|N'.*')(?: WITH (.+))?)",
                                        std::regex::icase);
        static const std::regex kRestore(R"(RESTORE FILELISTONLY FROM DISK = (\S+|N'.*'))",
                                         std::regex::icase);
        std::smatch match;
        if (std::regex_match(statement, kSetNoCount)) return;
        if (std::regex_match(statement, match, kDeclare)) {
            TValue value = Argument(match[4].str());
            // A sysname has no width of its own in the text and holds 128 characters.
            const size_t width = match[3].matched ? std::stoul(match[3].str()) : 128;
            // A value too long for its variable is cut without an error, as SQL Server does:
            // 'Satis' in an nvarchar(4) becomes 'Sati'. A test can so notice a variable declared
            // too narrow.
            if (value && value->size() > width) value->resize(width);  // bytes stand in for characters here
            FVariables[Upper(match[1].str())] = value;
            return;
        }
        if (std::regex_match(statement, kVersion)) {
            result.Sets.push_back({{{"", SQL_WVARCHAR}}, {{FDescription.value("version", "16.0.1000.6")}}});
            return;
        }
        if (std::regex_match(statement, match, kDatabaseId)) {
            // An unknown database still gives one row, holding NULL, rather than an empty set or
            // an error.
            const json* database = Database(Argument(match[1].str()));
            result.Sets.push_back(
                {{{"", SQL_INTEGER}},
                 {{database ? TValue(std::to_string(database->value("id", 5))) : TValue()}}});
            return;
        }
        if (std::regex_match(statement, kDatabases)) {
            TResultSet set{
                {{"name", SQL_WVARCHAR}, {"state", SQL_INTEGER}, {"source_database_id", SQL_INTEGER}}, {}};
            // The system databases come ahead of the described ones, online and without a source,
            // so a program that lists databases has to cope with them.
            for (const std::string name : {"master", "tempdb", "model", "msdb"})
                set.Rows.push_back({name, "0", {}});
            // "source" should be a JSON number: dump() writes a number as bare digits, but would
            // keep the quotes of a string, and PutNumber could not read that. A database without
            // it gets NULL.
            for (const json& database : FDescription.value("databases", json::array()))
                set.Rows.push_back(
                    {database.value("name", ""), std::to_string(database.value("state", 0)),
                     database.contains("source") ? TValue(database["source"].dump()) : TValue()});
            result.Sets.push_back(std::move(set));
            return;
        }
        if (std::regex_match(statement, match, kTde)) {
            TResultSet set{{{"encryption_state", SQL_INTEGER},
                            {"encryptor_thumbprint", SQL_VARBINARY},
                            {"name", SQL_WVARCHAR}},
                           {}};
            // An unknown database and one without "tde" both leave the set without rows; only a
            // "tde" object produces one.
            const json* database = Database(Argument(match[1].str()));
            if (database != nullptr && database->contains("tde")) {
                // The thumbprint stays hex text here. SQLGetData turns it into bytes when the
                // caller asks for binary.
                const json& tde = (*database)["tde"];
                set.Rows.push_back({std::to_string(tde.value("state", 3)), tde.value("thumbprint", ""),
                                    tde.value("certificate", "")});
            }
            result.Sets.push_back(std::move(set));
            return;
        }
        if (std::regex_match(statement, match, kBackup)) {
            Backup(Argument(match[1].str()), Argument(match[2].str()), match[3].str(), result);
            return;
        }
        if (std::regex_match(statement, match, kRestore)) {
            FileList(Argument(match[1].str()), result);
            return;
        }
        // Reached when no pattern fitted; the program under test sent something this server does
        // not know.
        SyntaxError(statement);
    }

    // Checks options first, then the database, then the file, so a refused statement leaves an
    // existing backup file untouched.
    void Backup(const TValue& name, const TValue& path, const std::string& options, TBatchResult& result) {
        static const std::vector<std::string> kKnown = {"FORMAT",       "INIT",        "NOINIT",
                                                        "DIFFERENTIAL", "COMPRESSION", "NO_COMPRESSION",
                                                        "CHECKSUM",     "COPY_ONLY"};
        std::vector<std::string> chosen;
        std::stringstream list(options);
        // Without WITH the list is empty and the loop does not run. Options are compared as whole
        // words, so one with a value, like "STATS = 10", is refused.
        for (std::string option; std::getline(list, option, ',');) {
            option = Upper(Trim(option));
            if (std::find(kKnown.begin(), kKnown.end(), option) == kKnown.end())
                Fail("42000", 102, "Incorrect syntax near '" + option + "'.");
            chosen.push_back(option);
        }
        // Looks for an exact option in capitals, so NO_COMPRESSION does not count as COMPRESSION.
        const auto has = [&](const char* option) {
            return std::find(chosen.begin(), chosen.end(), option) != chosen.end();
        };
        const json* database = Database(name);
        // A database that is described but not in state 0 is refused with the same error as an
        // unknown one.
        if (database == nullptr || database->value("state", 0) != 0)
            FailBackup(911,
                       "Database '" + name.value_or("") +
                           "' does not exist. Make sure that the name is entered correctly.",
                       "BACKUP DATABASE");
        // INIT or FORMAT overwrites the file; otherwise the backup is appended. ReadBackupHeader
        // reads from the start, so after an append it still reports the first backup in the file.
        const bool replace = has("INIT") || has("FORMAT");
        // A NULL path becomes an empty file name, which cannot be opened and ends in error 3201
        // below.
        std::ofstream file(path.value_or(""),
                           replace ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
        if (!file)
            FailBackup(3201,
                       "Cannot open backup device '" + path.value_or("") +
                           "'. Operating system error 3(The system cannot find the path specified.).",
                       "BACKUP DATABASE");
        // Pairs of name and value make this a JSON object. Dumped without indentation it takes one
        // line, which is how ReadBackupHeader finds its end.
        const json header = {
            {"database", database->value("name", "")},
            {"type", has("DIFFERENTIAL") ? "Differential" : "Full"},
            {"compressed", has("COMPRESSION")},
            {"tdeThumbprint", database->contains("tde") ? (*database)["tde"].value("thumbprint", "") : ""},
            {"version", FDescription.value("version", "16.0.1000.6")}};
        // The layout is the magic line, the header line, then the content as it is. A database
        // without "content" gets a text built from its name, such as "pages of Satis".
        file << kBackupMagic << header.dump() << '\n'
             << database->value("content", "pages of " + database->value("name", ""));
        // Closing flushes the buffer, so a write that failed late, on a full disk for instance,
        // shows in the test that follows.
        file.close();
        if (!file)
            FailBackup(3202, "Write on '" + *path + "' failed: 112(There is not enough space on the disk.)",
                       "BACKUP DATABASE");
        // These messages make a successful backup return SQL_SUCCESS_WITH_INFO, so callers must
        // not take anything but SQL_SUCCESS for a failure. The page counts and the speed are fixed
        // texts.
        result.Messages.push_back({"01000", 4035,
                                   kTag + std::string("Processed 328 pages for database '") +
                                       database->value("name", "") + "', file '" +
                                       database->value("name", "") + "' on file 1."});
        result.Messages.push_back(
            {"01000", 3014,
             kTag +
                 std::string(
                     "BACKUP DATABASE successfully processed 330 pages in 0.021 seconds (122.675 MB/sec).")});
    }

    // The header a BACKUP of this server wrote at the path.
    static json ReadBackupHeader(const TValue& path, const std::string& what) {
        std::ifstream file(path.value_or(""), std::ios::binary);
        // A NULL path and a file that cannot be opened give the same error.
        if (!path || !file)
            FailBackup(3201,
                       "Cannot open backup device '" + path.value_or("") +
                           "'. Operating system error 2(The system cannot find the file specified.).",
                       what);
        // The buffer is as long as the magic and filled with zeros. A shorter file leaves zeros at
        // the end and so fails the comparison.
        std::string magic(std::strlen(kBackupMagic), '\0');
        std::string line;
        file.read(magic.data(), std::streamsize(magic.size()));
        std::getline(file, line);
        const json header = json::parse(line, nullptr, false);
        // Both must hold: the right first line and a header that parses to an object. Any other
        // file, such as a plain text, gets error 3241.
        if (magic != kBackupMagic || !header.is_object())
            FailBackup(3241,
                       "The media family on device '" + *path +
                           "' is incorrectly formed. SQL Server cannot process this media family.",
                       what);
        return header;
    }

    void FileList(const TValue& path, TBatchResult& result) {
        const json header = ReadBackupHeader(path, "RESTORE FILELIST");
        const std::string name = header.value("database", "");
        const std::string thumbprint = header.value("tdeThumbprint", "");
        // Backup writes an empty string for a database without TDE; it becomes NULL here, so the
        // caller can tell an unencrypted backup.
        const TValue tde = thumbprint.empty() ? TValue() : TValue(thumbprint);
        // One data file and one log file are made up from the database name: Satis gives Satis.mdf
        // and Satis_log.ldf. The log belongs to no file group, hence its NULL.
        result.Sets.push_back(
            {{{"LogicalName", SQL_WVARCHAR},
              {"PhysicalName", SQL_WVARCHAR},
              {"Type", SQL_WCHAR},
              {"FileGroupName", SQL_WVARCHAR},
              {"Size", SQL_BIGINT},
              {"TDEThumbprint", SQL_VARBINARY}},
             {{name, "/var/opt/mssql/data/" + name + ".mdf", "D", "PRIMARY", "8388608", tde},
              {name + "_log", "/var/opt/mssql/data/" + name + "_log.ldf", "L", {}, "8388608", tde}}});
    }

    // Taken at login and kept by the connection, so a later change of the JSON file reaches new
    // connections only.
    json FDescription;
    // Points at the values given to Run and is meaningful only while Run executes.
    const std::vector<TValue>* FParameters = nullptr;
    size_t FNextParameter = 0;
    std::map<std::string, TValue> FVariables;
};

// --- handles ---------------------------------------------------------------

struct THandle {
    std::vector<TDiag> Diags;
};

struct TEnv : THandle {};

struct TDbc : THandle {
    // Empty until a login succeeds and again after SQLDisconnect; Execute takes its presence as
    // the sign of an open connection.
    std::optional<TServer> Server;
};

// A binding holds the caller's addresses, not the values. Value and Indicator are read at
// execution, so they must still be valid then, and a program can change them between two
// executions.
struct TParameter {
    SQLSMALLINT CType = SQL_C_WCHAR;
    SQLPOINTER Value = nullptr;
    SQLLEN BufferLength = 0;
    SQLLEN* Indicator = nullptr;
};

// A statement with its text, its bindings and its place in the results: which set, which row, and
// how far into which column. Execute resets the set and the row, SQLFetch the place in the column.
struct TStmt : THandle {
    // Not owned; the connection has to outlive its statements.
    TDbc* Dbc = nullptr;
    std::string Prepared;
    // Ordered by parameter number, which Execute relies on to build the value list and to find
    // gaps.
    std::map<SQLUSMALLINT, TParameter> Parameters;
    std::vector<TResultSet> Sets;
    size_t Set = 0;
    // -1 stands before the first row, and the number of rows stands after the last. SQLGetData
    // refuses both.
    long Row = -1;
    SQLUSMALLINT ReadColumn = 0;
    // Counted in bytes for character and binary values. For a NULL it merely changes to 1 to mark
    // it as delivered.
    size_t ReadOffset = 0;
    // Only the addresses of these are used, as four distinct descriptor handles for
    // SQLGetStmtAttrW to give out.
    int Descriptors[4] = {};
};

SQLRETURN Error(THandle& handle, const char* state, const std::string& text, long native = 0) {
    // Adds to the records already there; the entry points clear the list when a new call begins.
    handle.Diags.push_back({state, native, kTag + text});
    return SQL_ERROR;
}

// The void pointer must first be cast back to the type it was made from, and only then to the
// base. Other handle types, descriptors among them, give null, which callers report as
// SQL_INVALID_HANDLE.
THandle* AsHandle(SQLSMALLINT type, SQLHANDLE handle) {
    if (handle == nullptr) return nullptr;
    switch (type) {
        case SQL_HANDLE_ENV:
            return static_cast<TEnv*>(handle);
        case SQL_HANDLE_DBC:
            return static_cast<TDbc*>(handle);
        case SQL_HANDLE_STMT:
            return static_cast<TStmt*>(handle);
        default:
            return nullptr;
    }
}

std::optional<long long> Number(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        // The whole text has to be a number: "12a" stops after two characters and gives nothing.
        // An empty text or one out of range throws and ends the same way.
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The bound value of a parameter at execution.
TValue ParameterValue(const TParameter& parameter) {
    // Without an indicator the value counts as a zero-terminated text that is not NULL.
    const SQLLEN indicator = parameter.Indicator ? *parameter.Indicator : SQL_NTS;
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    switch (parameter.CType) {
        case SQL_C_WCHAR:
            // The indicator counts bytes and Utf8 wants units: 10 bytes are 5 characters. SQL_NTS
            // is a marker, not a length, and must not be divided.
            return Utf8(static_cast<const SQLWCHAR*>(parameter.Value),
                        indicator == SQL_NTS ? SQL_NTS : indicator / SQLLEN(sizeof(SQLWCHAR)));
        case SQL_C_CHAR:
            return indicator == SQL_NTS
                       ? std::string(static_cast<const char*>(parameter.Value))
                       : std::string(static_cast<const char*>(parameter.Value), size_t(indicator));
        case SQL_C_LONG:
        case SQL_C_SLONG:
            return std::to_string(*static_cast<const SQLINTEGER*>(parameter.Value));
        case SQL_C_SBIGINT:
            return std::to_string(*static_cast<const SQLBIGINT*>(parameter.Value));
        default:
            // An unsupported type does not stop the execution; the placeholder travels on as the
            // value and shows up in the record.
            return std::string("<C type " + std::to_string(parameter.CType) + ">");
    }
}

SQLRETURN Execute(TStmt& stmt) {
    std::vector<TValue> values;
    for (const auto& [number, parameter] : stmt.Parameters) {
        // Parameters must be numbered 1, 2, 3 without gaps. With 1 and 3 bound, the second round
        // sees 3 where 2 is due and fails before anything runs.
        if (number != values.size() + 1) return Error(stmt, "07002", "COUNT field incorrect or syntax error");
        values.push_back(ParameterValue(parameter));
    }
    // Old results go before the batch runs, so a failed execution does not leave rows of the
    // previous one to be fetched.
    stmt.Sets.clear();
    stmt.Set = 0;
    stmt.Row = -1;
    json entry = {{"event", "statement"}, {"text", stmt.Prepared}, {"parameters", json::array()}};
    // NULL is recorded as JSON null, which keeps it apart from an empty string.
    for (const TValue& value : values) entry["parameters"].push_back(value ? json(*value) : json());
    if (!stmt.Dbc->Server) return Error(stmt, "08003", "Connection not open");
    try {
        TBatchResult result = stmt.Dbc->Server->Run(stmt.Prepared, values);
        stmt.Sets = std::move(result.Sets);
        // Informational messages take the place of earlier records; if there are any, the return
        // code below tells the caller to read them.
        stmt.Diags = std::move(result.Messages);
        entry["result"] = "ok";
        Record(entry);
        return stmt.Diags.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    } catch (const EServerError& error) {
        stmt.Diags = error.Diags;
        entry["result"] = error.Diags.front().Text;
        Record(entry);
        return SQL_ERROR;
    }
}

const TResultSet* CurrentSet(const TStmt& stmt) {
    // Null means there is nothing to fetch: the statement returned no rows, was closed, or is past
    // its last set.
    return stmt.Set < stmt.Sets.size() ? &stmt.Sets[stmt.Set] : nullptr;
}

std::string HexToBytes(const std::string& hex) {
    std::string bytes;
    // Two digits make a byte: "0A1B" gives 0x0A and 0x1B. A single digit left at the end is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Chooses the C type for a caller that asks SQLGetData for SQL_C_DEFAULT, following the type of
// the column.
SQLSMALLINT DefaultCType(SQLSMALLINT type) {
    switch (type) {
        case SQL_INTEGER:
            return SQL_C_SLONG;
        case SQL_SMALLINT:
            return SQL_C_SSHORT;
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_VARBINARY:
            return SQL_C_BINARY;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            return SQL_C_WCHAR;
        default:
            return SQL_C_CHAR;
    }
}

template <typename TNumber>
SQLRETURN PutNumber(TStmt& stmt, const std::string& text, SQLPOINTER target, SQLLEN* indicator) {
    // Cells are text, so the number is parsed on each read; a text that is no number gives 22018.
    const std::optional<long long> value = Number(text);
    if (!value) return Error(stmt, "22018", "Invalid character value for a number");
    *static_cast<TNumber*>(target) = TNumber(*value);
    if (indicator != nullptr) *indicator = sizeof(TNumber);
    return SQL_SUCCESS;
}

// A piece of a character or binary value from ReadOffset on.
template <typename TChar>
SQLRETURN PutPiece(TStmt& stmt, const std::basic_string<TChar>& whole, SQLPOINTER target, SQLLEN bufferBytes,
                   SQLLEN* indicator, bool terminated) {
    // With a 10-byte buffer and 2-byte units, "abcdefg" arrives as "abcd" with indicator 14, then
    // "efg" with indicator 6, and the third call finds offset 7 of 7 and returns SQL_NO_DATA.
    const size_t offset = stmt.ReadOffset / sizeof(TChar);
    // The test for a positive offset lets an empty value be delivered once before the end is
    // reported.
    if (offset > 0 && offset >= whole.size()) return SQL_NO_DATA;
    const std::basic_string<TChar> rest = whole.substr(std::min(offset, whole.size()));
    // Reports what was left before this piece, not the size of the piece, so the caller can
    // enlarge its buffer for the rest.
    if (indicator != nullptr) *indicator = SQLLEN(rest.size() * sizeof(TChar));
    // Text gives up one unit of the buffer for the terminator, binary data none.
    const size_t room =
        size_t(std::max<SQLLEN>(bufferBytes, 0)) / sizeof(TChar) - (terminated && bufferBytes > 0 ? 1 : 0);
    const size_t count = std::min(room, rest.size());
    if (target != nullptr && bufferBytes > 0) {
        std::memcpy(target, rest.data(), count * sizeof(TChar));
        if (terminated) static_cast<TChar*>(target)[count] = 0;
    }
    // Moves on by at least one unit, so that an empty value, too, is followed by SQL_NO_DATA
    // instead of being delivered again and again.
    stmt.ReadOffset += std::max<size_t>(count, 1) * sizeof(TChar);
    if (count < rest.size()) {
        stmt.Diags.push_back({"01004", 0, kTag + std::string("String data, right truncated")});
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// The information the driver manager and pyodbc ask for after connecting.
std::optional<std::string> InfoText(SQLUSMALLINT type) {
    // Types not listed give no value, and SQLGetInfoW answers them with HY096.
    switch (type) {
        case SQL_DRIVER_ODBC_VER:
            return "03.52";
        case SQL_DBMS_NAME:
            return "Microsoft SQL Server";
        case SQL_DESCRIBE_PARAMETER:
        case SQL_NEED_LONG_DATA_LEN:
            return "N";
        default:
            return std::nullopt;
    }
}

}  // namespace

// --- the ODBC entry points --------------------------------------------------

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    // Nothing but memory is set up here; a connection gets its server at login. Descriptors cannot
    // be allocated, so that type is an error.
    switch (type) {
        case SQL_HANDLE_ENV:
            *output = new TEnv;
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC:
            *output = new TDbc;
            return SQL_SUCCESS;
        case SQL_HANDLE_STMT: {
            auto* stmt = new TStmt;
            // The input handle of a statement is the connection it belongs to.
            stmt->Dbc = static_cast<TDbc*>(input);
            *output = stmt;
            return SQL_SUCCESS;
        }
        default:
            return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    // The handle is deleted as the concrete type that SQLAllocHandle created, because the base has
    // no virtual destructor.
    switch (type) {
        case SQL_HANDLE_ENV:
            delete static_cast<TEnv*>(handle);
            return SQL_SUCCESS;
        case SQL_HANDLE_DBC:
            delete static_cast<TDbc*>(handle);
            return SQL_SUCCESS;
        case SQL_HANDLE_STMT:
            delete static_cast<TStmt*>(handle);
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    auto& stmt = *static_cast<TStmt*>(handle);
    // SQL_DROP ends the life of the handle itself, so the function returns before it touches the
    // statement again.
    if (option == SQL_DROP) {
        delete &stmt;
        return SQL_SUCCESS;
    }
    if (option == SQL_RESET_PARAMS) stmt.Parameters.clear();
    // Closing drops the results but keeps the text and the bindings, so the statement can be
    // executed again.
    if (option == SQL_CLOSE) {
        stmt.Sets.clear();
        stmt.Row = -1;
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    // Settings are accepted and not stored; SQLGetEnvAttr reports ODBC 3 whatever was set.
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                SQLINTEGER* length) {
    if (value != nullptr)
        *static_cast<SQLINTEGER*>(value) = attribute == SQL_ATTR_ODBC_VERSION ? SQL_OV_ODBC3 : 0;
    if (length != nullptr) *length = sizeof(SQLINTEGER);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    // Connection settings report success but have no effect here.
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                  SQLINTEGER* length) {
    auto& stmt = *static_cast<TStmt*>(handle);
    if (value == nullptr) return SQL_SUCCESS;
    // The driver manager asks for the four descriptor handles of a statement, so each gets an
    // address of its own. Other attributes read as zero.
    switch (attribute) {
        case SQL_ATTR_APP_ROW_DESC:
            *static_cast<SQLPOINTER*>(value) = &stmt.Descriptors[0];
            break;
        case SQL_ATTR_APP_PARAM_DESC:
            *static_cast<SQLPOINTER*>(value) = &stmt.Descriptors[1];
            break;
        case SQL_ATTR_IMP_ROW_DESC:
            *static_cast<SQLPOINTER*>(value) = &stmt.Descriptors[2];
            break;
        case SQL_ATTR_IMP_PARAM_DESC:
            *static_cast<SQLPOINTER*>(value) = &stmt.Descriptors[3];
            break;
        default:
            *static_cast<SQLULEN*>(value) = 0;
    }
    if (length != nullptr) *length = sizeof(SQLPOINTER);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND, SQLWCHAR* in, SQLSMALLINT inLength,
                                    SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT) {
    auto& dbc = *static_cast<TDbc*>(handle);
    dbc.Diags.clear();
    const std::string text = Utf8(in, inLength);
    const std::map<std::string, std::string> attributes = ParseConnectionString(text);
    // Built before the checks, so a refused login is recorded as well. The value of PWD is
    // replaced before it enters the entry.
    json entry = {{"event", "connect"}, {"attributes", json::object()}};
    for (const auto& [name, value] : attributes)
        entry["attributes"][name] = name == "PWD" ? "<hidden>" : value;
    // A missing attribute reads as an empty string and so equals a field the description leaves
    // out.
    const auto attribute = [&](const char* name) {
        const auto found = attributes.find(name);
        return found == attributes.end() ? std::string() : found->second;
    };
    try {
        // Read anew for each connection, so a test can change the server between two logins.
        const json description = ServerDescription();
        // The checks run from server to encryption to login, and the first one that fails decides
        // the error. FreeTDS spells the encryption ENCRYPTION=require, Microsoft's driver
        // ENCRYPT=yes, and either will do.
        if (!SameText(attribute("SERVER"), description.value("server", "")))
            Fail("08001", 0, "Unable to connect: Adaptive Server is unavailable or does not exist");
        // The server forces encryption: a login that would go in clear is refused.
        if (!SameText(attribute("ENCRYPTION"), "require") && !SameText(attribute("ENCRYPT"), "yes"))
            Fail("08001", 0, "Unable to connect: the server requires an encrypted connection");
        // Unlike the server name, user and password must match in case.
        if (attribute("UID") != description.value("user", "") ||
            attribute("PWD") != description.value("password", ""))
            Fail("28000", 18456, "Login failed for user '" + attribute("UID") + "'.");
        // From here on the connection counts as open for Execute.
        dbc.Server.emplace(description);
    } catch (const EServerError& error) {
        dbc.Diags = error.Diags;
        entry["result"] = error.Diags.front().Text;
        Record(entry);
        return SQL_ERROR;
    }
    entry["result"] = "ok";
    Record(entry);
    if (out != nullptr && outMax > 0) {
        SQLLEN bytes = 0;
        // The completed connection string is the one that came in. Its buffer is measured in
        // characters, CopyOut works in bytes, so the size is multiplied here and the length
        // divided again below.
        CopyOut(Utf16(text), out, SQLLEN(outMax) * SQLLEN(sizeof(SQLWCHAR)), &bytes);
        if (outLength != nullptr) *outLength = SQLSMALLINT(bytes / SQLLEN(sizeof(SQLWCHAR)));
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    // Statements that still exist keep pointing at this connection; executing one now gives 08003.
    static_cast<TDbc*>(handle)->Server.reset();
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferBytes,
                              SQLSMALLINT* lengthBytes) {
    auto& dbc = *static_cast<TDbc*>(handle);
    dbc.Diags.clear();
    const std::optional<std::string> text = InfoText(type);
    if (!text) return Error(dbc, "HY096", "Information type out of range");
    SQLLEN bytes = 0;
    // The buffer size is in bytes here, and so is the length returned, unlike in
    // SQLDriverConnectW.
    const bool fitted = CopyOut(Utf16(*text), value, bufferBytes, &bytes);
    if (lengthBytes != nullptr) *lengthBytes = SQLSMALLINT(bytes);
    // A call without a buffer only asks for the length and is no truncation.
    return fitted || value == nullptr ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT) {
    // No type catalogue: callers fall back to their defaults.
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    stmt.Sets = {TResultSet{
        {{"TYPE_NAME", SQL_WVARCHAR}, {"DATA_TYPE", SQL_SMALLINT}, {"COLUMN_SIZE", SQL_INTEGER}}, {}}};
    stmt.Set = 0;
    stmt.Row = -1;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    // Nothing is parsed yet, so an unknown statement fails in SQLExecute, not here.
    stmt.Prepared = Utf8(text, length);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    return Execute(stmt);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    // The text takes the place of a prepared one, and parameters bound earlier on this handle are
    // used.
    stmt.Prepared = Utf8(text, length);
    return Execute(stmt);
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
    const std::string& text = static_cast<TStmt*>(handle)->Prepared;
    // Taken from the text alone, as the statement is not analysed before it runs.
    if (count != nullptr) *count = SQLSMALLINT(std::count(text.begin(), text.end(), '?'));
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT cType,
                                   SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN bufferLength,
                                   SQLLEN* indicator) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    // Parameters count from 1; binding a number again replaces its earlier binding.
    if (number == 0) return Error(stmt, "07009", "Invalid descriptor index");
    stmt.Parameters[number] = {cType == SQL_C_DEFAULT ? SQLSMALLINT(SQL_C_CHAR) : cType, value, bufferLength,
                               indicator};
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
    const TResultSet* set = CurrentSet(*static_cast<TStmt*>(handle));
    // Zero columns is how a caller learns that a statement, such as BACKUP, has no result set.
    if (count != nullptr) *count = set ? SQLSMALLINT(set->Columns.size()) : 0;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN* count) {
    // In ODBC -1 means that the number of rows is not known.
    if (count != nullptr) *count = -1;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                  SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                  SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    const TResultSet* set = CurrentSet(stmt);
    if (set == nullptr || column == 0 || column > set->Columns.size())
        return Error(stmt, "07009", "Invalid descriptor index");
    const TColumn& described = set->Columns[column - 1];
    SQLLEN bytes = 0;
    // nameMax counts characters, so it is turned into bytes for CopyOut and the length back into
    // characters.
    CopyOut(Utf16(described.Name), name, SQLLEN(nameMax) * SQLLEN(sizeof(SQLWCHAR)), &bytes);
    if (nameLength != nullptr) *nameLength = SQLSMALLINT(bytes / SQLLEN(sizeof(SQLWCHAR)));
    if (type != nullptr) *type = described.Type;
    if (size != nullptr) *size = described.Type == SQL_INTEGER ? 10 : 4000;
    if (digits != nullptr) *digits = 0;
    if (nullable != nullptr) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT textMax, SQLSMALLINT* textLength, SQLLEN* number) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    const TResultSet* set = CurrentSet(stmt);
    // Answered before the column is checked, since the count does not belong to a column and must
    // work without a result set.
    if (field == SQL_DESC_COUNT) {
        if (number != nullptr) *number = set ? SQLLEN(set->Columns.size()) : 0;
        return SQL_SUCCESS;
    }
    if (set == nullptr || column == 0 || column > set->Columns.size())
        return Error(stmt, "07009", "Invalid descriptor index");
    const TColumn& described = set->Columns[column - 1];
    if (field == SQL_DESC_NAME || field == SQL_DESC_LABEL || field == SQL_COLUMN_NAME) {
        SQLLEN bytes = 0;
        // Here the buffer size and the returned length are both bytes, in contrast to
        // SQLDescribeColW.
        CopyOut(Utf16(described.Name), text, textMax, &bytes);
        if (textLength != nullptr) *textLength = SQLSMALLINT(bytes);
    } else if (number != nullptr) {
        *number = field == SQL_DESC_TYPE || field == SQL_DESC_CONCISE_TYPE ? described.Type : 0;
    }
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    const TResultSet* set = CurrentSet(stmt);
    if (set == nullptr) return Error(stmt, "24000", "Invalid cursor state");
    // A new row starts with no column being read, so reading the same column again begins at its
    // start.
    stmt.ReadColumn = 0;
    stmt.ReadOffset = 0;
    // From -1 the first fetch tests row 0, so an empty set ends at once. Past the end Row stays at
    // the row count, so further fetches keep returning SQL_NO_DATA.
    if (size_t(stmt.Row + 1) >= set->Rows.size()) {
        stmt.Row = long(set->Rows.size());
        return SQL_NO_DATA;
    }
    ++stmt.Row;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    // Past the last set the sets are dropped, so a later fetch fails with 24000 rather than
    // reading the old rows.
    if (stmt.Set + 1 >= stmt.Sets.size()) {
        stmt.Sets.clear();
        stmt.Set = 0;
        return SQL_NO_DATA;
    }
    ++stmt.Set;
    stmt.Row = -1;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                             SQLLEN bufferBytes, SQLLEN* indicator) {
    auto& stmt = *static_cast<TStmt*>(handle);
    stmt.Diags.clear();
    const TResultSet* set = CurrentSet(stmt);
    if (set == nullptr || stmt.Row < 0 || size_t(stmt.Row) >= set->Rows.size())
        return Error(stmt, "24000", "Invalid cursor state");
    if (column == 0 || column > set->Columns.size()) return Error(stmt, "07009", "Invalid descriptor index");
    // Repeated calls for one column continue where the last piece ended; another column starts
    // from the beginning. ReadColumn is 0 after a fetch, which is no valid column.
    if (column != stmt.ReadColumn) {
        stmt.ReadColumn = column;
        stmt.ReadOffset = 0;
    }
    const TValue& value = set->Rows[size_t(stmt.Row)][column - 1];
    const SQLSMALLINT sqlType = set->Columns[column - 1].Type;
    if (!value) {
        // A NULL is delivered once, like any value; asking again gives SQL_NO_DATA.
        if (stmt.ReadOffset > 0) return SQL_NO_DATA;
        stmt.ReadOffset = 1;
        // A NULL can be reported only through the indicator, so ODBC makes its absence an error.
        if (indicator == nullptr) return Error(stmt, "22002", "Indicator variable required but not supplied");
        *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    if (cType == SQL_C_DEFAULT) cType = DefaultCType(sqlType);
    switch (cType) {
        case SQL_C_WCHAR:
            // Binary data read as text comes as hex digits in capitals, whatever case the
            // description uses.
            return PutPiece(stmt, Utf16(sqlType == SQL_VARBINARY ? Upper(*value) : *value), target,
                            bufferBytes, indicator, true);
        case SQL_C_CHAR:
            return PutPiece(stmt, sqlType == SQL_VARBINARY ? Upper(*value) : *value, target, bufferBytes,
                            indicator, true);
        case SQL_C_BINARY:
            // Binary reads get the bytes behind the hex digits and no terminator.
            return PutPiece(stmt, sqlType == SQL_VARBINARY ? HexToBytes(*value) : *value, target, bufferBytes,
                            indicator, false);
        case SQL_C_LONG:
        case SQL_C_SLONG:
            return PutNumber<SQLINTEGER>(stmt, *value, target, indicator);
        case SQL_C_ULONG:
            return PutNumber<SQLUINTEGER>(stmt, *value, target, indicator);
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
            return PutNumber<SQLSMALLINT>(stmt, *value, target, indicator);
        case SQL_C_SBIGINT:
            return PutNumber<SQLBIGINT>(stmt, *value, target, indicator);
        case SQL_C_BIT:
            return PutNumber<SQLCHAR>(stmt, *value, target, indicator);
        default:
            return Error(stmt, "07006", "Restricted data type attribute violation");
    }
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT textMax,
                                 SQLSMALLINT* textLength) {
    THandle* owner = AsHandle(handleType, handle);
    if (owner == nullptr) return SQL_INVALID_HANDLE;
    // Records count from 1. Callers ask for 1, 2, 3 until SQL_NO_DATA; reading does not remove a
    // record.
    if (record < 1 || size_t(record) > owner->Diags.size()) return SQL_NO_DATA;
    const TDiag& diag = owner->Diags[size_t(record) - 1];
    // The buffer for an SQLSTATE holds five characters and the terminator by definition, so there
    // is no size to pass.
    if (state != nullptr) CopyOut(Utf16(diag.State), state, 6 * sizeof(SQLWCHAR), nullptr);
    if (native != nullptr) *native = SQLINTEGER(diag.Native);
    SQLLEN bytes = 0;
    const bool fitted = CopyOut(Utf16(diag.Text), text, SQLLEN(textMax) * SQLLEN(sizeof(SQLWCHAR)), &bytes);
    if (textLength != nullptr) *textLength = SQLSMALLINT(bytes / SQLLEN(sizeof(SQLWCHAR)));
    return fitted || text == nullptr ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Without this entry point the driver manager reports a driver's errors as
// "no error reporting API found" instead of reading them with SQLGetDiagRecW.
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT, SQLSMALLINT field,
                                   SQLPOINTER value, SQLSMALLINT, SQLSMALLINT*) {
    THandle* owner = AsHandle(handleType, handle);
    if (owner == nullptr) return SQL_INVALID_HANDLE;
    // Only the number of records is served; the records themselves are read through
    // SQLGetDiagRecW.
    if (field != SQL_DIAG_NUMBER) return SQL_ERROR;
    if (value != nullptr) *static_cast<SQLINTEGER*>(value) = SQLINTEGER(owner->Diags.size());
    return SQL_SUCCESS;
}
