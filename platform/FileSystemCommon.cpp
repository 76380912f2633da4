/*
 * Holds the file system helpers that need no system-specific call of their own: path text
 * handling, error classification, sorting and the recursive creation of folders. The text
 * functions build on ExtractFileName and IncludeTrailingPathDelimiter, while MakeDirectories walks
 * up to a parent that exists and then creates one level at a time through
 * detail::MakeOneDirectory. The test hook is the only shared state, and a mutex guards both
 * setting and running it.
 */
#include "platform/FileSystem.h"

#include "platform/FileSystemCommon.h"
#include "platform/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

// The part of platform/FileSystem.h that is the same on every system.

namespace strovik::platform {

namespace {

std::mutex& HookMutex() {
    static std::mutex* m = new std::mutex;  // lives until the process ends
    return *m;
}

// Starts as an empty function, which OpenFailureInjected tests for before calling. Hold HookMutex
// for as long as the returned reference is used.
std::function<bool(const std::string&)>& OpenFailureHook() {
    static auto* hook = new std::function<bool(const std::string&)>;
    return *hook;
}

}  // namespace

void SetOpenFailureHookForTesting(std::function<bool(const std::string& path)> hook) {
    std::lock_guard lock(HookMutex());
    OpenFailureHook() = std::move(hook);
}

// The hook runs with the mutex held, and std::mutex is not recursive: a hook must not set another
// hook or come back here.
bool detail::OpenFailureInjected(const std::string& path) {
    std::lock_guard lock(HookMutex());
    return OpenFailureHook() && OpenFailureHook()(path);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    return IncludeTrailingPathDelimiter(std::string(dir)) + std::string(name);
}

// The dot is looked up in the last component only, so "/a.b/file" has no extension. A leading dot
// counts as well: ".profile" is all extension.
std::string ExtractFileExt(std::string_view path) {
    const std::string name = ExtractFileName(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::string name = ExtractFileName(path);
    size_t dot = name.rfind('.');
    std::string base(path);
    // For "/x/data.tar.gz" the name has 11 bytes and its last dot is at 8, so 3 bytes go and
    // "/x/data.tar" remains.
    if (dot != std::string::npos) base.resize(path.size() - (name.size() - dot));
    return base + std::string(ext);
}

TFsError FsErrorOf(int errorNumber) {
    if (errorNumber == 0) return {};
    TFsErrorKind kind = TFsErrorKind::Other;
    if (errorNumber == ENOENT || errorNumber == ENOTDIR) kind = TFsErrorKind::NotFound;
    if (errorNumber == EACCES || errorNumber == EPERM) kind = TFsErrorKind::AccessDenied;
    return {kind, SystemErrorText(errorNumber)};
}

void detail::SortListing(TDirectoryListing& listing) {
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
    std::sort(listing.UnreachableLinks.begin(), listing.UnreachableLinks.end());
}

std::vector<TDirEntry> ListDirectory(const std::string& dir, std::string_view pattern, TListKind kind) {
    return ReadDirectory(dir, pattern, kind).Entries;
}

TFsError MakeDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return FsErrorOf(ENOENT);
    if (DirectoryExists(path)) return {};
    const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(path));
    // Recursion ends at a parent that exists, equals the path or is ".".
    if (parent != path && parent != "." && !DirectoryExists(parent)) {
        TFsError error = MakeDirectories(parent, mode);
        if (error.Kind != TFsErrorKind::None) return error;
    }
    // EEXIST is no failure yet: another process may have made the folder since the check above.
    if (const int error = detail::MakeOneDirectory(path, mode); error != 0 && error != EEXIST)
        return FsErrorOf(error);
    // EEXIST for an entry that is no folder.
    return DirectoryExists(path) ? TFsError{} : FsErrorOf(ENOTDIR);
}

bool ForceDirectories(const std::string& path, mode_t mode) {
    return MakeDirectories(path, mode).Kind == TFsErrorKind::None;
}

std::string NumberedFileName(const std::string& name, int counter) {
    if (counter == 0) return name;
    const std::string extension = ExtractFileExt(name);
    std::string stem = name.substr(0, name.size() - extension.size());
    const std::string tail = "_" + std::to_string(counter) + extension;
    // A folder entry holds 255 bytes on Linux, 255 UTF-16 units on Windows:
    // counted in UTF-8 bytes, the name fits both.
    constexpr size_t kNameMax = 255;
    // With 250 letters before ".txt" and counter 12, the tail "_12.txt" takes 7 bytes, room is
    // 248, and the stem loses 2 letters to give exactly 255.
    const size_t room = kNameMax - std::min(kNameMax, tail.size());
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + tail;
}

}  // namespace strovik::platform
