#include "platform/Process.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/ProcessCommon.h"
#include "platform/TextUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace strovik::platform {

bool IsProgramFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

std::vector<std::string> BuildEnvironment(const TEnvironmentList& extra,
                                          const std::vector<std::string>& removed) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::find(removed.begin(), removed.end(), name) != removed.end();
        for (const auto& [extraName, value] : extra) replaced = replaced || name == extraName;
        if (!replaced) result.emplace_back(text);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Spawn settings that do not depend on the program: standard input from
// /dev/null, no descriptor besides standard input, output and error (open
// network connections and files of this process are none of the child's
// business, whether or not their owner asked for close-on-exec), no blocked
// signals and no ignored ones (a caller that ignores SIGPIPE or blocks
// SIGTERM for its own stop handling must not pass that on).
// A caller that collects the output hands in the writing ends of its pipes;
// a detached program gets a session of its own, a program that may have to
// be ended with everything it started a process group of its own.
enum class TSpawnGrouping { Inherit, OwnGroup, OwnSession };

class TSpawnSettings {
public:
    explicit TSpawnSettings(int outputFd = -1, int errorFd = -1,
                            TSpawnGrouping grouping = TSpawnGrouping::Inherit) {
        FActionsError = ::posix_spawn_file_actions_init(&FActions);
        if (FActionsError == 0)
            FActionsError =
                ::posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (FActionsError == 0 && outputFd >= 0)
            FActionsError = ::posix_spawn_file_actions_adddup2(&FActions, outputFd, STDOUT_FILENO);
        if (FActionsError == 0 && errorFd >= 0)
            FActionsError = ::posix_spawn_file_actions_adddup2(&FActions, errorFd, STDERR_FILENO);
        if (FActionsError == 0)
            FActionsError = ::posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1);
        FAttributesError = ::posix_spawnattr_init(&FAttributes);
        if (FAttributesError == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigset_t all;
            sigfillset(&all);
            sigdelset(&all, SIGKILL);
            sigdelset(&all, SIGSTOP);
            ::posix_spawnattr_setsigmask(&FAttributes, &none);
            ::posix_spawnattr_setsigdefault(&FAttributes, &all);
            short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
            if (grouping == TSpawnGrouping::OwnSession) flags |= POSIX_SPAWN_SETSID;
            if (grouping == TSpawnGrouping::OwnGroup) {
                flags |= POSIX_SPAWN_SETPGROUP;
                ::posix_spawnattr_setpgroup(&FAttributes, 0);  // the child's own pid
            }
            FAttributesError = ::posix_spawnattr_setflags(&FAttributes, flags);
        }
    }
    ~TSpawnSettings() {
        ::posix_spawn_file_actions_destroy(&FActions);
        ::posix_spawnattr_destroy(&FAttributes);
    }
    TSpawnSettings(const TSpawnSettings&) = delete;
    TSpawnSettings& operator=(const TSpawnSettings&) = delete;

    int Error() const { return FActionsError != 0 ? FActionsError : FAttributesError; }
    const posix_spawn_file_actions_t* Actions() const { return &FActions; }
    const posix_spawnattr_t* Attributes() const { return &FAttributes; }

private:
    posix_spawn_file_actions_t FActions{};
    posix_spawnattr_t FAttributes{};
    int FActionsError = 0;
    int FAttributesError = 0;
};

}  // namespace

std::string FindProgramOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* pathVariable = std::getenv("PATH");
    // Without PATH, the system's default search path (as execvp uses it).
    const std::string path = pathVariable ? pathVariable : "/bin:/usr/bin";
    for (const std::string& dir : SplitString(path, ':')) {
        // An empty entry stands for the current folder.
        const std::string candidate = JoinPath(dir.empty() ? "." : dir, name);
        if (IsProgramFile(candidate)) return candidate;
    }
    return {};
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, error);
    // Only a current folder that is gone leaves it relative.
    if (error) return path;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return absolute.string();
}

std::vector<std::string> FirebirdToolFolders() {
    // Debian's packages, then the installer of the Firebird project.
    return {"/usr/bin", "/opt/firebird/bin"};
}

std::vector<std::string> RarToolFolders() {
    // The maker's own installer, then Debian's package.
    return {"/usr/local/bin", "/usr/bin"};
}

std::string ProgramFileName(const std::string& baseName) {
    return baseName;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void UseBinaryStandardStreams() {}

namespace {

// Starts the program; false with the system's text in startError when it
// cannot be started.
bool Spawn(const std::string& program, const std::vector<std::string>& arguments,
           const TEnvironmentList& extraEnvironment, const TSpawnSettings& settings, pid_t& pid,
           std::string& startError, const std::vector<std::string>& removedEnvironment = {}) {
    // Resolving the name here makes a missing program a start failure on
    // every C library, instead of a child that ends with 127.
    const std::string executable =
        program.find('/') != std::string::npos ? program : FindProgramOnPath(program);
    if (executable.empty()) {
        startError = SystemErrorText(ENOENT);
        return false;
    }
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = BuildEnvironment(extraEnvironment, removedEnvironment);
    std::vector<char*> argv = PointerArray(argumentTexts);
    std::vector<char*> envp = PointerArray(environmentTexts);
    if (settings.Error() != 0) {
        startError = SystemErrorText(settings.Error());
        return false;
    }
    // glibc reports a failed exec of the child as the result of posix_spawn.
    const int spawnError = ::posix_spawn(&pid, executable.c_str(), settings.Actions(), settings.Attributes(),
                                         argv.data(), envp.data());
    if (spawnError != 0) {
        startError = SystemErrorText(spawnError);
        return false;
    }
    return true;
}

// The exit status of the ended child; -1 for one ended by a signal.
int WaitForExit(pid_t pid) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit status (as WaitForExit) once the child has ended and is reaped;
// nothing while it runs.
std::optional<int> TryReap(pid_t pid) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) return std::nullopt;
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether any process is left in the group (a process of another account
// counts: it is there, only not ours to signal).
bool GroupExists(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Ends the process group led by pid: SIGTERM to all of it, so that each
// member can end on its own; SIGKILL to whatever is left after the grace
// time. The leader is reaped.
void EndProcessGroup(pid_t pid, IClock& clock, int64_t graceMilliseconds) {
    ::kill(-pid, SIGTERM);
    bool leaderReaped = false;
    // The group keeps the leader's pid while the leader is unreaped or any
    // member lives, and it was there at the last look: the SIGKILL below
    // goes to no other program's group. A member that ended but is not
    // reaped yet keeps the group there until the grace time is over.
    const bool ended = detail::WaitFor(clock, graceMilliseconds, [&] {
        leaderReaped = leaderReaped || TryReap(pid).has_value();
        return leaderReaped && !GroupExists(pid);
    });
    if (ended) return;
    ::kill(-pid, SIGKILL);
    if (!leaderReaped) WaitForExit(pid);
}

class TPipe {
public:
    TPipe() { FOk = ::pipe2(FEnds, O_CLOEXEC) == 0; }
    ~TPipe() {
        CloseRead();
        CloseWrite();
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    bool Ok() const { return FOk; }
    int ReadEnd() const { return FEnds[0]; }
    int WriteEnd() const { return FEnds[1]; }
    void CloseRead() { Close(FEnds[0]); }
    void CloseWrite() { Close(FEnds[1]); }

private:
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int FEnds[2] = {-1, -1};
    bool FOk = false;
};

// Reads both pipes until the program has closed them, so that neither
// fills up while the other is read.
void CollectOutput(TPipe& output, TPipe& error, std::string& outputText, std::string& errorText) {
    pollfd fds[2] = {{output.ReadEnd(), POLLIN, 0}, {error.ReadEnd(), POLLIN, 0}};
    std::string* texts[2] = {&outputText, &errorText};
    char buffer[4096];
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

TProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const TEnvironmentList& extraEnvironment) {
    TProcessOutcome outcome;
    TSpawnSettings settings;
    pid_t pid = 0;
    if (!Spawn(program, arguments, extraEnvironment, settings, pid, outcome.StartError)) return outcome;
    outcome.Started = true;
    outcome.ExitCode = WaitForExit(pid);
    return outcome;
}

TProcessOutcome RunProcessWithLimit(const std::string& program, const std::vector<std::string>& arguments,
                                    IClock& clock, int64_t limitMilliseconds, int64_t graceMilliseconds,
                                    const TEnvironmentList& extraEnvironment) {
    TProcessOutcome outcome;
    TSpawnSettings settings(-1, -1, TSpawnGrouping::OwnGroup);
    pid_t pid = 0;
    if (!Spawn(program, arguments, extraEnvironment, settings, pid, outcome.StartError)) return outcome;
    outcome.Started = true;
    std::optional<int> exitCode;
    if (detail::WaitFor(clock, limitMilliseconds, [&] { return (exitCode = TryReap(pid)).has_value(); })) {
        outcome.ExitCode = *exitCode;
        return outcome;
    }
    outcome.TimedOut = true;
    EndProcessGroup(pid, clock, graceMilliseconds);
    return outcome;
}

TProcessOutput RunProcessCapture(const std::string& program, const std::vector<std::string>& arguments,
                                 const TEnvironmentList& extraEnvironment,
                                 const std::vector<std::string>& removedEnvironment) {
    TProcessOutput outcome;
    TPipe output, error;
    if (!output.Ok() || !error.Ok()) {
        outcome.StartError = SystemErrorText(errno);
        return outcome;
    }
    pid_t pid = 0;
    {
        TSpawnSettings settings(output.WriteEnd(), error.WriteEnd());
        if (!Spawn(program, arguments, extraEnvironment, settings, pid, outcome.StartError,
                   removedEnvironment))
            return outcome;
    }
    outcome.Started = true;
    // Only the child may hold the writing ends, or the reads never see their end.
    output.CloseWrite();
    error.CloseWrite();
    CollectOutput(output, error, outcome.StdOut, outcome.StdErr);
    outcome.ExitCode = WaitForExit(pid);
    return outcome;
}

bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& startError) {
    TSpawnSettings settings(-1, -1, TSpawnGrouping::OwnSession);
    pid_t pid = 0;
    if (!Spawn(program, arguments, {}, settings, pid, startError)) return false;
    std::thread([pid] { WaitForExit(pid); }).detach();
    return true;
}

bool OpenWithDesktop(const std::string& target, std::string& startError) {
    return StartDetachedProcess("xdg-open", {target}, startError);
}

bool DesktopDisplayAvailable() {
    return !GetEnv("DISPLAY").empty() || !GetEnv("WAYLAND_DISPLAY").empty();
}

void ExitProcessNow(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

int64_t ResidentMemoryKiB() {
    // The second field of statm: resident pages.
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) return -1;
    long long total = 0;
    long long resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &total, &resident);
    std::fclose(file);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (read != 2 || pageSize <= 0) return -1;
    return static_cast<int64_t>(resident) * pageSize / 1024;
}

int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    // The listing's own descriptor is not one of the process's.
    const int own = ::dirfd(dir);
    ::closedir(dir);
    return own >= 0 ? count - 1 : count;
}

}  // namespace strovik::platform
