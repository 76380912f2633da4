/*
 * Creates databases on the Firebird server and reads their rows back through its command-line
 * tool. CreateDatabase and ReadRows each write an SQL script to the scratch folder and hand it to
 * Run, which raises when the tool fails; ReadRows then parses the output file. The file names are
 * fixed, so two calls must not use one scratch folder at the same time.
 */
#include "support/FirebirdTestServer.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "support/TestSupport.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace strovik::test {

const TFirebirdRows& FirebirdRows() {
    // The literals are split because a hex escape takes in every hex digit that follows: \x87
    // directly before the "a" of "al" would be read as \x87a, too large for one byte.
    static const TFirebirdRows rows = {{1,
                                        "Merkez \xC5\x9E"
                                        "ube \xC3\x87"
                                        "al\xC4\xB1\xC5\x9F"
                                        "an\xC4\xB1"},
                                       {2, "ikinci kayit"}};
    return rows;
}

std::string SysdbaPassword() {
    std::string file = platform::GetEnv("FIREBIRD_TEST_PASSWORD_FILE");
    if (file.empty()) file = "/etc/firebird/3.0/SYSDBA.password";
    for (const std::string& line : SplitString(platform::ReadFileToString(file), '\n')) {
        if (!StartsWith(line, "ISC_PASSWORD=")) continue;
        // 13 is the length of "ISC_PASSWORD=". A pair of surrounding quotes is then dropped, so a
        // quoted value of 5 characters gives 3; the size test keeps a lone quote mark from
        // counting as both ends.
        std::string value = Trim(line.substr(13));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    throw std::runtime_error("no ISC_PASSWORD line in " + file);
}

std::string FirebirdServerReference(const std::string& path) {
    return std::string(kFirebirdHost) + "/" + std::to_string(kFirebirdPort) + ":" + path;
}

// Changing the owner needs privileges; without them, or without a firebird account, mode 0777
// opens the folder to the server instead. chmod sets that mode regardless of the umask.
void MakeFirebirdFolder(const std::string& path) {
    platform::ForceDirectories(path);
    if (const passwd* account = ::getpwnam("firebird"))
        if (::chown(path.c_str(), account->pw_uid, account->pw_gid) == 0) return;
    ::chmod(path.c_str(), 0777);
}

TFirebirdTools::TFirebirdTools(std::string password, std::string scratchDir)
    : FPassword(std::move(password)), FScratchDir(std::move(scratchDir)) {}

void TFirebirdTools::Run(const std::string& program, const std::vector<std::string>& arguments,
                         bool credentials) const {
    platform::TEnvironmentList environment = {{"LC_ALL", "C.UTF-8"}};
    if (credentials) {
        environment.push_back({"ISC_USER", "SYSDBA"});
        environment.push_back({"ISC_PASSWORD", FPassword});
    }
    const auto outcome = platform::RunProcess(program, arguments, environment);
    if (!outcome.Started || outcome.ExitCode != 0)
        throw std::runtime_error(program + " failed: " + outcome.StartError + " exit " +
                                 std::to_string(outcome.ExitCode));
}

void TFirebirdTools::CreateDatabase(const std::string& reference, bool credentials) const {
    // The reference and the names are placed between single quotes as they are, so they must hold
    // no apostrophe. The script names the database itself, which is why isql-fb gets no database
    // argument here.
    std::string sql = "CREATE DATABASE '" + reference +
                      "' DEFAULT CHARACTER SET UTF8;\n"
                      "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60));\n";
    for (const auto& [id, name] : FirebirdRows())
        sql += "INSERT INTO ITEMS VALUES (" + std::to_string(id) + ", '" + name + "');\n";
    sql += "COMMIT;\n";
    const std::string script = platform::JoinPath(FScratchDir, "create.sql");
    WriteText(script, sql);
    Run("isql-fb", {"-q", "-ch", "UTF8", "-i", script}, credentials);
}

TFirebirdRows TFirebirdTools::ReadRows(const std::string& reference, bool credentials) const {
    const std::string script = platform::JoinPath(FScratchDir, "select.sql");
    const std::string output = platform::JoinPath(FScratchDir, "rows.txt");
    WriteText(script, "SET LIST ON;\nSELECT ID, NAME FROM ITEMS ORDER BY ID;\n");
    // Output of an earlier call is removed so that its rows cannot mix with those of this run.
    platform::DeleteFile(output);
    Run("isql-fb", {"-q", "-ch", "UTF8", "-i", script, "-o", output, reference}, credentials);
    TFirebirdRows rows;
    // SET LIST ON prints one column per line, name first. "ID   2" opens a row with 2 and the NAME
    // line after it fills in the text; a number that cannot be parsed becomes -1, and other lines
    // are skipped.
    for (const std::string& line : SplitString(ReadText(output), '\n')) {
        if (StartsWith(line, "ID "))
            rows.emplace_back(ParseInt32(Trim(line.substr(3))).value_or(-1), "");
        else if (StartsWith(line, "NAME ") && !rows.empty())
            rows.back().second = Trim(line.substr(5));
    }
    return rows;
}

}  // namespace strovik::test
