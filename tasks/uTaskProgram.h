#pragma once

// StrovikTasks: the work the engine hands to a program of its own (database
// backups, readable copies, the report mail), each task under its name:
//     StrovikTasks TASK -Mode M -ConfigPath C -PayloadPath P -ResultPath R
// A task's name is the base name of the script it replaces
// (BackupFirebird, CopyLockedFile), in any letter case.

#include <iosfwd>
#include <string>
#include <vector>

namespace strovik::tasks {

// Runs the task named by the first argument with the others (argv without
// the program's own name) and returns the exit code (uTaskContract.h). A
// missing or unknown task is told on errors with the usage, and ends with
// kExitUsage; --help prints the usage on output.
int RunTaskProgram(const std::vector<std::string>& arguments, std::ostream& output, std::ostream& errors);

}  // namespace strovik::tasks
