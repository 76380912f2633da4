/*
 * Answers questions about the process's surroundings: environment variables, standard folders, the
 * computer's name and the process id. Text is fetched through the wide Windows calls and narrowed
 * before it is returned. The data folders come from the environment first and from the shell only
 * when the variable is empty.
 */
#include "platform/Environment.h"

#include "platform/win/WideText.h"

#include <windows.h>
#include <shlobj.h>

// Ours is the function of platform/Environment.h, not the system's macro.
#undef GetComputerName

#include <string>

namespace strovik::platform {

namespace {

// "C:\Data\\" becomes "C:\Data"; a lone separator also stays, as the loop stops at one character.
std::string WithoutTrailingSeparator(std::string path) {
    // "C:\" keeps its separator: without it the name means the drive's current folder.
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
           !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
    return path;
}

std::string KnownFolder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::string result;
    // The shell allocates path. A failure leaves it null, which CoTaskMemFree accepts, so one
    // release serves both outcomes.
    if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) result = win::Narrow(path);
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace

std::string GetEnv(const std::string& name) {
    const std::wstring wideName = win::Widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // An unset variable and an empty one both read as an empty string.
        if (length == 0) return {};
        // Success reports the length without the terminator, hence below the buffer's size. A
        // value of 300 characters first reports 301; the next round returns 300. Looping also
        // covers a value that grows between two calls.
        if (length < value.size()) {
            value.resize(length);
            return win::Narrow(value);
        }
        value.resize(length);  // the size asked for, the terminator included
    }
}

std::string GetExecutableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return ".";
        // A cut-off path fills the whole buffer, so an equal length means too small: 260, then
        // 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return ".";
    // The separator is passed along so that "C:\app.exe" gives "C:\", while "C:\Bin\app.exe" gives
    // "C:\Bin".
    return WithoutTrailingSeparator(win::Narrow(path.substr(0, slash + 1)));
}

std::string GetTempDir() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return WithoutTrailingSeparator(GetEnv("TEMP"));
    return WithoutTrailingSeparator(win::Narrow(std::wstring_view(buffer, length)));
}

std::string GetProgramDataDir() {
    std::string dir = GetEnv("ProgramData");
    if (dir.empty()) dir = KnownFolder(FOLDERID_ProgramData);
    return WithoutTrailingSeparator(dir);
}

std::string GetAppDataDir() {
    std::string dir = GetEnv("APPDATA");
    if (dir.empty()) dir = KnownFolder(FOLDERID_RoamingAppData);
    return WithoutTrailingSeparator(dir);
}

std::string GetConfigDirOverride() {
    return WithoutTrailingSeparator(GetEnv("STROVIK_CONFIG_DIR"));
}

std::string GetComputerName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's size and comes back as the length without the terminator.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buffer, &length)) return {};
    return win::Narrow(std::wstring_view(buffer, length));
}

int64_t GetCurrentProcessID() {
    return static_cast<int64_t>(::GetCurrentProcessId());
}

}  // namespace strovik::platform
