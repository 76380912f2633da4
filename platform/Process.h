#pragma once

// Starting outside programs (the task program, rar) and waiting for them. A
// program is started from an argument vector, never through a shell, so no
// argument is ever interpreted; it reads nothing (standard input is
// /dev/null) and inherits no descriptor besides standard input, output and
// error.

#include "platform/Clock.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace strovik::platform {

struct TProcessOutcome {
    bool Started = false;
    // The program's exit status; -1 when it cannot be read or the program
    // was ended by a signal.
    int ExitCode = -1;
    // The system's text for the reason the program could not be started.
    std::string StartError;
    // Ended by the caller for running over its time limit (ExitCode -1).
    bool TimedOut = false;
};

using TEnvironmentList = std::vector<std::pair<std::string, std::string>>;

// Runs program with arguments (argv[1..]; argv[0] is program as given) in
// the caller's folder, with the caller's environment plus extraEnvironment
// (which replaces variables of the same name), and waits until it ends. A
// program name without a slash is looked up on PATH.
TProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const TEnvironmentList& extraEnvironment = {});

// RunProcess for a program that must not hold up its caller: it gets a
// process group of its own, and when it has not ended within
// limitMilliseconds the whole group (the program and whatever it started)
// gets SIGTERM and, what is left of it after graceMilliseconds, SIGKILL;
// the outcome is then TimedOut. Both times are counted in the clock's waits.
// A member that left the group (a new session of its own) is not reached.
// On Windows a job object holds the program and what it starts; instead of
// SIGTERM it gets a console break, which reaches it only where it shares this
// process's console (not under Wine), and the job is ended after the grace time.
TProcessOutcome RunProcessWithLimit(const std::string& program, const std::vector<std::string>& arguments,
                                    IClock& clock, int64_t limitMilliseconds, int64_t graceMilliseconds,
                                    const TEnvironmentList& extraEnvironment = {});

// What a program wrote, besides how it ended.
struct TProcessOutput : TProcessOutcome {
    std::string StdOut;
    std::string StdErr;
};

// RunProcess that collects the program's standard output and error instead
// of passing them on to the caller's.
// The variables named in removedEnvironment are not passed on at all (the
// caller's credentials must not stand in for ones it leaves out).
TProcessOutput RunProcessCapture(const std::string& program, const std::vector<std::string>& arguments,
                                 const TEnvironmentList& extraEnvironment = {},
                                 const std::vector<std::string>& removedEnvironment = {});

// Starts program in a session of its own and returns without waiting for it
// (a browser opened for the user may live longer than this process); the
// program is reaped in the background. False with the system's text in
// startError when it cannot be started.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& startError);

// Opens a file or an address with the desktop's own program for it
// (xdg-open), without waiting; false with the system's text in startError.
bool OpenWithDesktop(const std::string& target, std::string& startError);
// Whether a graphical display is there for such a program to show on.
bool DesktopDisplayAvailable();
// Ends the process at once with the exit code, without running destructors
// or waiting for other threads (for leaving while a worker still runs).
[[noreturn]] void ExitProcessNow(int exitCode);

// This process's resident memory in KiB and its count of open descriptors,
// for watching a long run for leaks; -1 when the system does not tell.
int64_t ResidentMemoryKiB();
int OpenDescriptorCount();

// Full path of the first executable file named name on PATH; empty when
// there is none.
std::string FindProgramOnPath(const std::string& name);
// The absolute form of path against this process's current folder, with
// "." and ".." taken out by the text alone (links are not looked at, nothing
// need exist) and no separator at the end.
std::string AbsolutePath(const std::string& path);
// Whether path is a file this process may run.
bool IsProgramFile(const std::string& path);
// Where the installers of this system put the Firebird client tools (gbak,
// fbsvcmgr), in the order they are looked at before PATH.
std::vector<std::string> FirebirdToolFolders();
// Where the installers of this system put rar, in the order they are looked
// at before PATH.
std::vector<std::string> RarToolFolders();
// The file name of the program called baseName on this system ("gbak",
// "StrovikTasks"): Windows adds ".exe".
std::string ProgramFileName(const std::string& baseName);
// This process's arguments after its own name, as UTF-8 text (Windows hands
// main() the arguments in the code page of the system, not UTF-8).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Standard output and error pass bytes as written: Windows would otherwise
// turn every "\n" into "\r\n" on the way.
void UseBinaryStandardStreams();

}  // namespace strovik::platform
