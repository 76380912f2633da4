#pragma once

// The task BackupDatabase: SQL Server backups and queries through ODBC.
//   mode "backup"         payload databaseName, backupDirectory,
//                         backupFileName, useCompression, backupType ("Full"
//                         or "Diff"); result backupFilePath,
//                         bakTdeThumbprint, bakTdeCheckError.
//   mode "test"           connects and asks for the server's version.
//   mode "tdeStatus"      payload databaseName; result tdeSupported,
//                         tdeError, tdeIsEncrypted, tdeThumbprint,
//                         tdeCertName.
//   mode "listDatabases"  result databases: the online user databases.
// Config: server, userName, password, backupOutputDir.
//
// Names and paths from the payload reach the server only as parameter
// values, never as part of a statement's text.

#include "platform/OdbcConnection.h"
#include "tasks/uTaskContract.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strovik::tasks {

// One open connection as the task uses it. Query runs a statement with its
// "?" markers bound to the values and gives its first result set; it raises
// platform::EOdbcError with the server's diagnostics.
class IDatabaseSession {
public:
    virtual ~IDatabaseSession() = default;
    virtual platform::TOdbcResult Query(const std::string& statement,
                                        const std::vector<std::string>& parameters) = 0;
};

// Opens a session for the config; raises platform::EOdbcError when the
// server refuses, ETaskError when no connection can even be tried.
using TDatabaseConnector = std::function<std::unique_ptr<IDatabaseSession>(const nlohmann::json& config)>;

// The modes over ODBC, and over another connector (the tests' stand-in).
TTaskModes DatabaseBackupModes();
TTaskModes DatabaseBackupModes(TDatabaseConnector connect);

// Microsoft's newest SQL Server driver among these, else FreeTDS; empty when
// neither is installed.
std::string ChooseSqlServerDriver(const std::vector<std::string>& drivers);

// The connection string for the config and driver: every value braced,
// the login always encrypted. Raises ETaskError for a value the driver
// cannot carry.
std::string SqlServerConnectionString(const nlohmann::json& config, const std::string& driver);

}  // namespace strovik::tasks
