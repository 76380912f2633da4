/*
 * Reads environment variables and asks the system for folders, the machine name and the process
 * number. GetEnv gives an empty string for an unset variable, so for the folders unset and empty
 * both lead to the fallback.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace strovik::platform {

std::string GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

static std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string GetExecutableDir() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the length it returns. On
    // failure the current folder stands in.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return ".";
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

std::string GetTempDir() {
    std::string dir = GetEnv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    return WithoutTrailingSeparator(dir);
}

std::string GetProgramDataDir() {
    std::string dir = GetEnv("PROGRAMDATA");
    if (dir.empty()) dir = "/var/lib";
    return WithoutTrailingSeparator(dir);
}

std::string GetAppDataDir() {
    std::string dir = GetEnv("APPDATA");
    if (dir.empty()) dir = GetEnv("XDG_CONFIG_HOME");
    if (dir.empty()) {
        std::string home = GetEnv("HOME");
        if (home.empty()) {
            // Without HOME in the environment, the account's password entry names the home folder.
            if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
        }
        if (!home.empty()) dir = WithoutTrailingSeparator(home) + "/.config";
    }
    return WithoutTrailingSeparator(dir);
}

std::string GetConfigDirOverride() {
    return WithoutTrailingSeparator(GetEnv("STROVIK_CONFIG_DIR"));
}

std::string GetComputerName() {
    // The last byte stays zero because it is left out of the length below, so a name cut short
    // still ends properly.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) return {};
    return buffer;
}

int64_t GetCurrentProcessID() {
    return static_cast<int64_t>(::getpid());
}

}  // namespace strovik::platform
