#pragma once

// The task BackupFirebird: Firebird backups with gbak.
//   mode "backup"  payload databasePath, backupDirectory, backupFileName;
//                  result backupFilePath (the .fbk written by gbak).
//   mode "test"    proves the user name and password through the server.
// Config: server, port, userName, password, gbackPath, backupOutputDir.
//
// The password reaches the Firebird tools only through ISC_PASSWORD in their
// environment, never through their argument list, which every user of the
// machine can read. Whether a configured gbak may be trusted at all is the
// engine's question, asked before the task starts.

#include "tasks/uTaskContract.h"

namespace strovik::tasks {

TTaskModes FirebirdBackupModes();

}  // namespace strovik::tasks
