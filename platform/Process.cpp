#include "platform/Process.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace strovik::platform {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> BuildEnvironment(const TEnvironmentList& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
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
class TSpawnSettings {
public:
    TSpawnSettings() {
        FActionsError = ::posix_spawn_file_actions_init(&FActions);
        if (FActionsError == 0)
            FActionsError =
                ::posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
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
            FAttributesError =
                ::posix_spawnattr_setflags(&FAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

TProcessOutcome RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const TEnvironmentList& extraEnvironment) {
    TProcessOutcome outcome;
    // Resolving the name here makes a missing program a start failure on
    // every C library, instead of a child that ends with 127.
    const std::string executable =
        program.find('/') != std::string::npos ? program : FindProgramOnPath(program);
    if (executable.empty()) {
        outcome.StartError = SystemErrorText(ENOENT);
        return outcome;
    }

    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = BuildEnvironment(extraEnvironment);
    std::vector<char*> argv = PointerArray(argumentTexts);
    std::vector<char*> envp = PointerArray(environmentTexts);

    TSpawnSettings settings;
    if (settings.Error() != 0) {
        outcome.StartError = SystemErrorText(settings.Error());
        return outcome;
    }
    pid_t pid = 0;
    // glibc reports a failed exec of the child as the result of posix_spawn.
    const int spawnError = ::posix_spawn(&pid, executable.c_str(), settings.Actions(), settings.Attributes(),
                                         argv.data(), envp.data());
    if (spawnError != 0) {
        outcome.StartError = SystemErrorText(spawnError);
        return outcome;
    }
    outcome.Started = true;

    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
    return outcome;
}

}  // namespace strovik::platform
