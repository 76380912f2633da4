#pragma once

// A connection to a database server through the system's ODBC driver
// manager (unixODBC, odbc32 on Windows). Text goes in and out as UTF-8; every
// column is read as text (binary columns as upper-case hex digits, NULL as
// nullopt). A failure raises EOdbcError with the driver's diagnostics.

#include "platform/Errors.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strovik::platform {

// One diagnostic record: SQLSTATE, the server's error number (0 when the
// driver raised it itself) and the text with the driver's "[...]" tags.
struct TOdbcDiagnostic {
    std::string SqlState;
    long NativeError = 0;
    std::string Text;
};

class EOdbcError : public EStrovikError {
public:
    EOdbcError(const std::string& what, std::vector<TOdbcDiagnostic> diagnostics);
    const std::vector<TOdbcDiagnostic>& Diagnostics() const { return FDiagnostics; }

private:
    std::vector<TOdbcDiagnostic> FDiagnostics;
};

using TOdbcRow = std::vector<std::optional<std::string>>;

struct TOdbcResult {
    // The first result set of the statement; empty when it gave none.
    std::vector<std::string> Columns;
    std::vector<TOdbcRow> Rows;
    // The informational messages on the way (PRINT, BACKUP's progress).
    std::vector<TOdbcDiagnostic> Messages;
};

// The names of the installed drivers.
std::vector<std::string> OdbcDrivers();

class TOdbcConnection {
public:
    // Connects in autocommit mode; raises EOdbcError.
    TOdbcConnection(const std::string& connectionString, int loginTimeoutSeconds);
    ~TOdbcConnection();
    TOdbcConnection(const TOdbcConnection&) = delete;
    TOdbcConnection& operator=(const TOdbcConnection&) = delete;

    // Runs a statement with its "?" markers bound to these values (as
    // Unicode text) and reads every result set: a server reports errors met
    // after the first result only further on. Raises EOdbcError.
    TOdbcResult Execute(const std::string& statement, const std::vector<std::string>& parameters);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace strovik::platform
