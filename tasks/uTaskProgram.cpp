/*
 * Picks a task by the first argument and hands the remaining ones to RunTaskModes, whose exit code
 * it returns. One table serves both the lookup and the names listed in the usage, so an entry
 * added there reaches both.
 */
#include "tasks/uTaskProgram.h"

#include "platform/TextUtils.h"
#include "tasks/uCopyLockedFileTask.h"
#include "tasks/uDatabaseBackupTask.h"
#include "tasks/uFirebirdBackupTask.h"
#include "tasks/uSendReportTask.h"
#include "tasks/uTaskContract.h"

#include <ostream>

namespace strovik::tasks {

namespace {

// Modes is a function pointer, so a mode map is built only for the task that was chosen.
struct TTaskEntry {
    const char* Name;
    TTaskModes (*Modes)();
};

constexpr TTaskEntry kTasks[] = {
    {"BackupDatabase", DatabaseBackupModes},
    {"BackupFirebird", FirebirdBackupModes},
    {"CopyLockedFile", CopyLockedFileModes},
    {"SendBackupReport", SendBackupReportModes},
};

void PrintUsage(std::ostream& stream) {
    stream << kTaskUsage << "\nGorevler:";
    for (const TTaskEntry& task : kTasks) stream << ' ' << task.Name;
    stream << '\n';
}

}  // namespace

int RunTaskProgram(const std::vector<std::string>& arguments, std::ostream& output, std::ostream& errors) {
    // The empty test comes first because front needs an element. A leading dash means the task
    // name was left out; help counts only as the sole argument.
    if (arguments.empty() || StartsWith(arguments.front(), "-")) {
        if (arguments.size() == 1 && (arguments.front() == "--help" || arguments.front() == "-h")) {
            PrintUsage(output);
            return kExitSuccess;
        }
        errors << "Gorev adi eksik.\n";
        PrintUsage(errors);
        return kExitUsage;
    }
    for (const TTaskEntry& task : kTasks) {
        if (SameText(arguments.front(), task.Name))
            return RunTaskModes({arguments.begin() + 1, arguments.end()}, task.Modes(), errors);
    }
    errors << "Bilinmeyen gorev: " << arguments.front() << '\n';
    PrintUsage(errors);
    return kExitUsage;
}

}  // namespace strovik::tasks
