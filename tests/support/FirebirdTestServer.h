#pragma once

// The real Firebird server of the CTest fixture firebird_server
// (scripts/firebird-test-server.sh) and the tools the tests check backups
// with: isql-fb and gbak, the credentials in their environment.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace strovik::test {

inline constexpr const char* kFirebirdHost = "127.0.0.1";
inline constexpr int32_t kFirebirdPort = 3050;

// The rows of every test database; "Merkez Şube Çalışanı" must come back with
// its letters.
using TFirebirdRows = std::vector<std::pair<int, std::string>>;
const TFirebirdRows& FirebirdRows();

// The SYSDBA password of the server, from $FIREBIRD_TEST_PASSWORD_FILE.
std::string SysdbaPassword();
// "host/port:path", a database reached through the server.
std::string FirebirdServerReference(const std::string& path);
// Creates the folder for databases of the server (user firebird), which must
// own it; the folders above it must let the server pass (0711).
void MakeFirebirdFolder(const std::string& path);

class TFirebirdTools {
public:
    // scratchDir holds the tools' scripts and output.
    TFirebirdTools(std::string password, std::string scratchDir);

    // Runs a tool under the C locale (the tools misread their configuration
    // under a Turkish one); raises unless it ends with 0.
    void Run(const std::string& program, const std::vector<std::string>& arguments, bool credentials) const;
    // A database with the table ITEMS holding FirebirdRows().
    void CreateDatabase(const std::string& reference, bool credentials) const;
    TFirebirdRows ReadRows(const std::string& reference, bool credentials) const;

private:
    std::string FPassword;
    std::string FScratchDir;
};

}  // namespace strovik::test
