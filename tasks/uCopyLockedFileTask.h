#pragma once

// The task CopyLockedFile: a readable copy of a backup file that the upload
// could not read.
//   mode "copy"  payload sourcePath, destinationPath; result backupFilePath.
// A system without mandatory file locks reads such a file all the same, so
// a plain copy that keeps the file's times is the readable copy; where the
// source cannot be read the result says why.

#include "tasks/uTaskContract.h"

namespace strovik::tasks {

TTaskModes CopyLockedFileModes();

}  // namespace strovik::tasks
