/*
 * Implements the file layer over Win32: path splitting, attribute queries, listing, creating and
 * removing folders, and reading, writing and replacing files. Two views of a path run through it:
 * Attributes looks at the name itself and sees a link as a link, while FollowedInformation
 * describes what the path reaches. OpenOwn opens the program's own files and refuses a link at the
 * name. Win32 error codes turn into errno values or into exceptions with the system's message, so
 * GetLastError has to be read before a cleanup call can replace it.
 */
#include "platform/FileSystem.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystemCommon.h"
#include "platform/TextUtils.h"
#include "platform/win/WideText.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

// Ours are the functions of platform/FileSystem.h, not the system's macros.
#undef CopyFile
#undef DeleteFile
#undef MoveFile
#undef CreateFile

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace strovik::platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Where the last separator of a path stands; npos without one.
size_t LastSeparator(std::string_view path) {
    return path.find_last_of("\\/");
}

std::wstring Wide(const std::string& path) {
    return win::Widen(path);
}

TDateTime FileTimeToLocal(const FILETIME& time) {
    // 100 ns steps since 1601-01-01 UTC.
    const int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The 11,644,473,600 seconds between 1601 and 1970, at ten million ticks each.
    constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
    const int64_t ms = (ticks - kUnixEpochTicks) / 10'000;
    // Rounds towards the past so that the milliseconds stay within 0..999 before 1970 too: -1 ms
    // gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return UnixToLocal(static_cast<std::time_t>(seconds), static_cast<int>(ms - seconds * 1000));
}

FILETIME LocalToFileTime(TDateTime localTime) {
    // The reverse of FileTimeToLocal, exact to the millisecond, which is 10,000 ticks.
    const int64_t ticks = LocalToUnixMilliseconds(localTime) * 10'000 + 116'444'736'000'000'000;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

// A link at the last name is not followed, so a dangling one still has attributes. Callers read
// GetLastError right after a nullopt; nothing that changes it may come before that return.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> Attributes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

// Any reparse point counts, so a junction is treated as a link just as a symbolic link is.
bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes of what the path reaches, links followed.
std::optional<BY_HANDLE_FILE_INFORMATION> FollowedInformation(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened. Asking for attributes only,
    // with full sharing, also lets a file that others are using be examined. A dangling link fails
    // here and gives nullopt.
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok) return std::nullopt;
    return info;
}

// The values steer callers as well as messages: AppendWhole creates the file on ENOENT and tries
// again on EEXIST, so moving a code to another group changes what they do. Codes not listed become
// EIO.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

std::string OpenErrorText(const std::string& path, DWORD error) {
    return "Dosya acilamadi: " + path + " | " + win::WindowsErrorText(error);
}

std::string WriteErrorText(const std::string& path, DWORD error) {
    return "Dosya yazilamadi: " + path + " | " + win::WindowsErrorText(error);
}

[[noreturn]] void ThrowOpenError(const std::string& path, DWORD error) {
    // Denied access has its own exception type, so a caller can tell it from a missing or busy
    // file.
    if (error == ERROR_ACCESS_DENIED) throw EFAccessDenied(OpenErrorText(path, error));
    throw EFOpenError(OpenErrorText(path, error));
}

// A handle closed with its owner.
struct TFileHandle {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    TFileHandle() = default;
    explicit TFileHandle(HANDLE handle) : Handle(handle) {}
    ~TFileHandle() { Close(); }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    bool Ok() const { return Handle != INVALID_HANDLE_VALUE; }
    // Clearing Handle keeps the destructor from closing a value that the system may have given out
    // again. Closing an empty owner succeeds, so a second call does no harm.
    bool Close() {
        const bool ok = !Ok() || ::CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
        return ok;
    }
};

// Opens a file of the program's own: a link (a reparse point) at the name
// itself is never followed and raises EFLinkRefused.
HANDLE OpenOwn(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
    // Reading the attributes tells a link apart (and lets the appender learn the size).
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), access | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
    // The caller gets the invalid handle and reads GetLastError itself; only a link is reported by
    // an exception from here.
    if (handle == INVALID_HANDLE_VALUE) return handle;
    // The open handle is examined, not the path, so the answer holds for the very object that will
    // be used even if the name changes meanwhile. FILE_FLAG_OPEN_REPARSE_POINT makes that object
    // the link and not its target.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        IsLink(tag.FileAttributes)) {
        ::CloseHandle(handle);
        throw EFLinkRefused("Dosyanin yerinde sembolik baglanti var, izlenmedi: " + path);
    }
    return handle;
}

HANDLE OpenForRead(const std::string& path, TLinkAtName links) {
    // An injected failure takes the same route as a file held by another program: an invalid
    // handle with a sharing violation as the last error.
    if (detail::OpenFailureInjected(path)) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (links == TLinkAtName::Refuse) return OpenOwn(path, GENERIC_READ, OPEN_EXISTING);
    return ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

bool WriteAll(HANDLE handle, const char* data, size_t size) {
    // WriteFile may take less than it was given, so the loop moves on by what was written. Pieces
    // of up to 1 GiB fit the DWORD count, and empty data succeeds without a call.
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::WriteFile(handle, data, piece, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Another program that has the file open (a reader, a virus scanner) makes
// a replace fail for a moment: it is tried again for about two seconds.
bool ReplaceWithRetry(const std::wstring& from, const std::wstring& to, DWORD& error) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = ::GetLastError();
        // Attempts 0 to 39 each sleep 50 ms, 2 seconds in all, and attempt 40 is the last. Other
        // errors would not pass with time and end the loop at once; the caller finds the code in
        // error.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 40) return false;
        ::Sleep(50);
    }
}

}  // namespace

// Translates POSIX open flags into Win32 access and disposition. Failure to open gives -1 with
// errno set, but a link at the name raises EFLinkRefused, so callers have to expect both.
int OpenOwnFile(const std::string& path, int flags, mode_t) {
    DWORD access = (flags & O_ACCMODE) == O_RDONLY   ? GENERIC_READ
                   : (flags & O_ACCMODE) == O_WRONLY ? GENERIC_WRITE
                                                     : GENERIC_READ | GENERIC_WRITE;
    // With FILE_APPEND_DATA and no right to write elsewhere, the system itself puts each write at
    // the end, also when several processes append. GENERIC_WRITE would bring back writing at a
    // position. SYNCHRONIZE normally comes with the generic rights and is named because they are
    // absent.
    if (flags & O_APPEND)
        access = FILE_APPEND_DATA | SYNCHRONIZE | ((flags & O_ACCMODE) == O_RDWR ? GENERIC_READ : 0);
    DWORD disposition = OPEN_EXISTING;
    // The pairs are tested before the single flags: with O_CREAT first, O_CREAT | O_EXCL would
    // open an existing file instead of failing with EEXIST.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    const HANDLE handle = OpenOwn(path, access, disposition);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    // On success the descriptor owns the handle, and _close releases both; only a failed call
    // leaves the handle to be closed here. Binary mode keeps line ends unchanged.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (flags & O_APPEND) | _O_BINARY);
    if (fd < 0) ::CloseHandle(handle);
    return fd;
}

std::string SystemErrorText(int errorNumber) {
    return std::strerror(errorNumber);
}

std::string IncludeTrailingPathDelimiter(std::string path) {
    // An empty path becomes the delimiter alone; a path that already ends in either kind of
    // separator stays as it is.
    if (path.empty() || !IsSeparator(path.back())) path += kPathDelim;
    return path;
}

std::string ExcludeTrailingPathDelimiter(std::string path) {
    // "C:\Logs\\" becomes "C:\Logs", but "C:\" and a lone separator stay, since without it they
    // would no longer name the root.
    while (path.size() > 1 && IsSeparator(path.back()) && !(path.size() == 3 && path[1] == ':'))
        path.pop_back();
    return path;
}

std::string ExtractFileName(std::string_view path) {
    const size_t slash = LastSeparator(path);
    // "C:\Logs\a.txt" gives "a.txt"; a path that ends in a separator gives an empty name.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
    const size_t slash = LastSeparator(path);
    // A bare name lies in the current folder, so the result can still be joined with a name, as
    // WriteFileAtomic does.
    if (slash == std::string_view::npos) return ".";
    // A drive's root keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return std::string(path.substr(0, slash + 1));
    // In "C:\Logs\a.txt" the last separator stands at 7, which leaves "C:\Logs"; in "C:\a.txt" it
    // stands at 2 and the case above answers "C:\".
    return std::string(path.substr(0, slash));
}

// A link counts as what it reaches: a dangling one is neither a file nor a folder, although
// PathExists finds it.
bool FileExists(const std::string& path) {
    const auto info = FollowedInformation(path);
    return info && !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const auto info = FollowedInformation(path);
    return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryReadable(const std::string& path) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    // The right to list a folder is the same bit as the right to read a file's data, so the open
    // succeeds on a plain file too and the kind must still be checked.
    return DirectoryExists(path);
}

bool PathExists(const std::string& path) {
    return Attributes(path).has_value();
}

TEntryKind GetEntryKind(const std::string& path) {
    const auto data = Attributes(path);
    if (!data) return TEntryKind::None;
    // Tested before the folder attribute, because a link to a folder carries both.
    if (IsLink(data->dwFileAttributes)) return TEntryKind::SymbolicLink;
    if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return TEntryKind::Directory;
    return TEntryKind::File;
}

std::optional<int64_t> GetFileSize(const std::string& path) {
    const auto info = FollowedInformation(path);
    if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    // The size comes in two 32-bit halves: high 1 and low 0 make 4 GiB.
    return (static_cast<int64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
}

std::optional<TDateTime> GetFileLastWriteTime(const std::string& path) {
    const auto info = FollowedInformation(path);
    if (!info) return std::nullopt;
    return FileTimeToLocal(info->ftLastWriteTime);
}

bool SetFileLastWriteTime(const std::string& path, TDateTime localTime) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const FILETIME time = LocalToFileTime(localTime);
    // The null arguments leave the creation and access times as they are.
    const bool ok = ::SetFileTime(handle, nullptr, nullptr, &time);
    ::CloseHandle(handle);
    return ok;
}

TDirectoryListing ReadDirectory(const std::string& dir, std::string_view pattern, TListKind kind) {
    TDirectoryListing listing;
    WIN32_FIND_DATAW found{};
    // All names are fetched and WildcardMatch applies the pattern, because the system's own
    // matching can also hit short 8.3 names.
    HANDLE search = ::FindFirstFileExW(Wide(JoinPath(dir, "*")).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty folder has no entries, not even "." in a drive's root.
        if (error != ERROR_FILE_NOT_FOUND || !DirectoryExists(dir)) listing.Error = FsErrorOf(ErrnoOf(error));
        return listing;
    }
    do {
        const std::string name = win::Narrow(found.cFileName);
        // Filtering by name first spares the costlier look at a link's target for names nobody
        // asked for.
        if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
        const bool isLink = IsLink(found.dwFileAttributes);
        bool isDir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        int64_t size = (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        FILETIME written = found.ftLastWriteTime;
        // The search describes the link itself, so kind, size and time are taken from its target.
        // The entry keeps its link mark, by which RemoveEmptyDirectories knows not to go into it.
        if (isLink) {
            const auto target = FollowedInformation(JoinPath(dir, name));
            if (!target) {
                // Recorded whichever kind was asked for: without a target nobody can tell whether
                // it was a file or a folder.
                listing.UnreachableLinks.push_back(name);
                continue;
            }
            isDir = (target->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            size = (static_cast<int64_t>(target->nFileSizeHigh) << 32) | target->nFileSizeLow;
            written = target->ftLastWriteTime;
        }
        if (kind == TListKind::Files && isDir) continue;
        if (kind == TListKind::Directories && !isDir) continue;
        listing.Entries.push_back({name, isDir, isLink, isDir ? 0 : size, FileTimeToLocal(written)});
    } while (::FindNextFileW(search, &found));
    // The loop ends in the same way after the last entry and on a failure, and only this code
    // tells them apart. It must be read before FindClose.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        // A listing that broke off is emptied, so that a part is not taken for the whole folder.
        listing.Entries.clear();
        listing.UnreachableLinks.clear();
        listing.Error = FsErrorOf(ErrnoOf(error));
        return listing;
    }
    detail::SortListing(listing);
    return listing;
}

int detail::MakeOneDirectory(const std::string& path, mode_t) {
    // The errno value is the result itself, with 0 for success; a name already taken comes back as
    // EEXIST.
    return ::CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : ErrnoOf(::GetLastError());
}

bool ForceSharedDirectory(const std::string& path) {
    // The configuration folder's rights come from the installer on Windows.
    return ForceDirectories(path);
}

std::string CreatePrivateTempDir(const std::string& parent, std::string_view prefix) {
    if (const TFsError error = MakeDirectories(parent); error.Kind != TFsErrorKind::None)
        throw EWriteError("Klasor olusturulamadi: " + parent + " | " + error.Text);
    for (;;) {
        // Creating the folder is also the test whether the name is free, so the folder returned
        // was made by this call. Six random bytes give twelve hex digits; a taken name leads to
        // another draw.
        const std::string path = JoinPath(parent, std::string(prefix) + HexLower(RandomBytes(6)));
        if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw EWriteError("Klasor olusturulamadi: " + path + " | " +
                              win::WindowsErrorText(::GetLastError()));
    }
}

std::optional<std::string> OpenAccountPrivateDir(const std::string& parent, std::string_view prefix) {
    // The folder of this account: named by the account's name, a real folder, not a link.
    wchar_t name[257] = {};
    // Room for 256 characters, the longest account name, and the terminator.
    DWORD length = 257;
    if (!::GetUserNameW(name, &length) || !ForceDirectories(parent)) return std::nullopt;
    const std::string path = JoinPath(parent, std::string(prefix) + win::Narrow(name));
    if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return std::nullopt;
    // The creation reports "already exists" for a file or a link as well, so only the kind tells
    // whether a real folder stands there.
    if (GetEntryKind(path) != TEntryKind::Directory) return std::nullopt;
    return path;
}

// Contents go before their folder, since RemoveDirectoryW takes only an empty one. Failures
// further down are not passed up directly: what stays behind makes the last call fail, and that
// gives false. A path already gone counts as removed.
bool RemoveDirectoryTree(const std::string& path) {
    const auto data = Attributes(path);
    if (!data) return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
    // The read-only attribute is taken off first, since Windows refuses to delete an entry that
    // carries it.
    const std::wstring wide = Wide(path);
    ::SetFileAttributesW(wide.c_str(), data->dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileW(wide.c_str());
    // A link to a folder goes as a link; what it reaches stays.
    if (!IsLink(data->dwFileAttributes))
        for (const TDirEntry& entry : ListDirectory(path, "*", TListKind::All))
            RemoveDirectoryTree(JoinPath(path, entry.Name));
    return ::RemoveDirectoryW(wide.c_str());
}

// Works from the bottom up and deletes no files. With a\b empty and a file in a\c, b goes, c and a
// stay, and the result for a is false.
bool RemoveEmptyDirectories(const std::string& path) {
    const auto data = Attributes(path);
    if (!data) return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(data->dwFileAttributes)) return false;
    for (const TDirEntry& entry : ListDirectory(path, "*", TListKind::Directories))
        if (!entry.IsLink) RemoveEmptyDirectories(JoinPath(path, entry.Name));
    return ::RemoveDirectoryW(Wide(path).c_str());
}

bool DeleteFile(const std::string& path) {
    return ::DeleteFileW(Wide(path).c_str());
}

// MOVEFILE_COPY_ALLOWED lets the move cross volumes, where it becomes a copy and a delete and is
// no longer one step. RenameFile lacks that flag, so it stays within a volume, but it waits for a
// busy target.
bool MoveFile(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
}

bool RenameFile(const std::string& from, const std::string& to) {
    DWORD error = 0;
    return ReplaceWithRetry(Wide(from), Wide(to), error);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists, bool keepTimes,
              std::optional<mode_t>) {
    // The target is this program's own file: a link at its name is refused.
    if (GetEntryKind(to) == TEntryKind::SymbolicLink)
        throw EFLinkRefused("Dosyanin yerinde sembolik baglanti var, izlenmedi: " + to);
    // The source is opened before the target, so a source that cannot be read fails before
    // CREATE_ALWAYS empties an existing target.
    TInputFile in(from, TLinkAtName::Follow);
    TFileHandle out(OpenOwn(to, GENERIC_WRITE, failIfExists ? CREATE_NEW : CREATE_ALWAYS));
    if (!out.Ok()) throw EWriteError(OpenErrorText(to, ::GetLastError()));
    std::string buffer(1 << 20, '\0');
    int64_t offset = 0;
    try {
        for (size_t n; (n = in.ReadAt(offset, buffer.data(), buffer.size())) > 0;
             offset += static_cast<int64_t>(n))
            if (!WriteAll(out.Handle, buffer.data(), n))
                throw EWriteError(WriteErrorText(to, ::GetLastError()));
    } catch (...) {
        // The partial copy is closed and deleted so that it cannot pass for a full one; the first
        // exception then goes on to the caller.
        out.Close();
        ::DeleteFileW(Wide(to).c_str());
        throw;
    }
    // Set after the last write, because a later write would move the time again. The creation time
    // stays that of the copy.
    if (keepTimes) {
        if (const auto info = FollowedInformation(from))
            ::SetFileTime(out.Handle, nullptr, &info->ftLastAccessTime, &info->ftLastWriteTime);
    }
    // Closed by hand because the destructor could not report a failure.
    if (!out.Close()) throw EWriteError(WriteErrorText(to, ::GetLastError()));
}

std::string ReadFileToString(const std::string& path) {
    TInputFile file(path);
    // The size is the one found at opening. A file that grows meanwhile is read up to that size;
    // for one that shrinks, the loop ends at a read of 0 and the unused rest is cut off.
    std::string data(static_cast<size_t>(file.Size()), '\0');
    size_t total = 0;
    for (size_t n; total < data.size() && (n = file.ReadAt(static_cast<int64_t>(total), data.data() + total,
                                                           data.size() - total)) > 0;)
        total += n;
    data.resize(total);
    return data;
}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t) {
    // The temporary file lies beside the target, so the final move stays on one volume. For
    // "C:\Logs\a.txt" it is "C:\Logs\.a.txt.tmp" followed by twelve hex digits.
    std::string temp = IncludeTrailingPathDelimiter(ExtractFileDir(path));
    temp += '.';
    temp += ExtractFileName(path);
    temp += ".tmp";
    temp += HexLower(RandomBytes(6));
    // CREATE_NEW: a name planted in the folder is never opened.
    TFileHandle file(::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Ok()) throw EWriteError(WriteErrorText(path, ::GetLastError()));
    // The order matters: the data reaches the disk before the name changes hands, and the file
    // must be closed before the move, since it was opened without sharing.
    if (!WriteAll(file.Handle, data.data(), data.size()) || !::FlushFileBuffers(file.Handle) ||
        !file.Close()) {
        // Kept before the cleanup calls, which may set an error of their own.
        const DWORD error = ::GetLastError();
        file.Close();
        ::DeleteFileW(Wide(temp).c_str());
        throw EWriteError(WriteErrorText(path, error));
    }
    DWORD error = 0;
    // Up to this move the old target is untouched, so a failure costs only the temporary file.
    if (!ReplaceWithRetry(Wide(temp), Wide(path), error)) {
        ::DeleteFileW(Wide(temp).c_str());
        throw EWriteError(WriteErrorText(path, error));
    }
}

void WriteFilePlain(const std::string& path, std::string_view data, mode_t) {
    // The target is emptied at once and written in place, so a failure midway leaves it short.
    // WriteFileAtomic is the one to use where the old content must survive.
    TFileHandle file(OpenOwn(path, GENERIC_WRITE, CREATE_ALWAYS));
    if (!file.Ok()) throw EWriteError(OpenErrorText(path, ::GetLastError()));
    if (!WriteAll(file.Handle, data.data(), data.size()) || !file.Close())
        throw EWriteError(WriteErrorText(path, ::GetLastError()));
}

TInputFile::TInputFile(const std::string& path, TLinkAtName links) : FPath(path) {
    const HANDLE handle = OpenForRead(path, links);
    if (handle == INVALID_HANDLE_VALUE) ThrowOpenError(path, ::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        throw EReadError("Dosya okunamadi: " + path + " | " + win::WindowsErrorText(error));
    }
    FSize = size.QuadPart;
    // From here the descriptor owns the handle. Until then each failure has to close it by hand,
    // because a constructor that throws is not followed by the destructor.
    FHandle = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (FHandle < 0) {
        ::CloseHandle(handle);
        throw EReadError("Dosya okunamadi: " + path);
    }
}

TInputFile::~TInputFile() {
    if (FHandle >= 0) ::_close(FHandle);
}

// The position travels with the call, so no seek is needed beforehand. The result may be less than
// length, at most 1 GiB, and is 0 at the end of the file, so callers loop.
size_t TInputFile::ReadAt(int64_t offset, char* buffer, size_t length) {
    OVERLAPPED at{};
    // An offset of 5 GiB, 0x140000000, splits into low 0x40000000 and high 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    // Reading at or past the end with an OVERLAPPED position fails with ERROR_HANDLE_EOF. That is
    // the normal end, and got stays 0.
    if (!::ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(FHandle)), buffer, piece, &got, &at) &&
        ::GetLastError() != ERROR_HANDLE_EOF)
        throw EReadError("Dosya okunamadi: " + FPath + " | " + win::WindowsErrorText(::GetLastError()));
    return got;
}

std::string CreateUniqueFile(const std::string& prefix, std::string_view suffix) {
    for (;;) {
        const std::string path = prefix + HexLower(RandomBytes(6)) + std::string(suffix);
        // The empty file keeps the name taken after the handle is closed, so another caller cannot
        // be given the same one.
        const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            return path;
        }
        // Only a taken name is worth another draw; a missing folder or denied access would fail
        // again with any name.
        if (::GetLastError() != ERROR_FILE_EXISTS)
            throw EWriteError("Dosya olusturulamadi: " + path + " | " +
                              win::WindowsErrorText(::GetLastError()));
    }
}

std::optional<TFileIdentity> GetFileIdentity(const std::string& path) {
    const auto info = FollowedInformation(path);
    if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // Windows keeps no change time apart from the write time.
    const int64_t written = ticks(info->ftLastWriteTime);
    // Ticks split into seconds and nanoseconds: 15,000,003 become 1 s and 500,000,300 ns. They
    // count from 1601, so they suit comparison with each other, not with Unix times. The write
    // time fills both pairs.
    return TFileIdentity{info->dwVolumeSerialNumber,
                         (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow,
                         (static_cast<int64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow,
                         written / 10'000'000,
                         (written % 10'000'000) * 100,
                         written / 10'000'000,
                         (written % 10'000'000) * 100};
}

std::optional<TFolderId> GetFolderId(const std::string& path) {
    const auto info = FollowedInformation(path);
    if (!info || !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    // The index is unique only within its volume, so the serial number belongs to the identity.
    return TFolderId{info->dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

std::optional<std::string> RealPath(const std::string& path) {
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // A buffer that is too small reports the size needed with the terminator, a success the length
    // without it. The second answer is checked again below, as the path may have grown longer
    // meanwhile.
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    // The prefixes are then dropped: "\\?\C:\Logs" loses four characters, while
    // "\\?\UNC\server\share" is cut at 7, which keeps one backslash, and gets another in front to
    // give "\\server\share".
    buffer.resize(length);
    // The system answers in the "\\?\C:\..." form.
    if (buffer.starts_with(L"\\\\?\\UNC\\"))
        buffer = L"\\" + buffer.substr(7);
    else if (buffer.starts_with(L"\\\\?\\"))
        buffer = buffer.substr(4);
    return win::Narrow(buffer);
}

std::optional<TLinkTarget> ResolveLink(const std::string& path) {
    // Only a link at the last name counts; a plain file below a linked folder gives nullopt.
    if (GetEntryKind(path) != TEntryKind::SymbolicLink) return std::nullopt;
    std::optional<std::string> real = RealPath(path);
    if (!real) return std::nullopt;
    // Accounts have no numbers here: both owners read as the same.
    return TLinkTarget{0, 0, std::move(*real)};
}

std::string RenameToFreeName(const std::string& from, const std::string& to) {
    const std::string dir = ExtractFileDir(to);
    const std::string name = ExtractFileName(to);
    // Round 0 tries the wanted name, later rounds the numbered ones from 1. No round asks
    // beforehand whether a name is free, since that could change before the move.
    for (int counter = 0;; ++counter) {
        const std::string path = counter == 0 ? to : JoinPath(dir, NumberedFileName(name, counter));
        // Without MOVEFILE_REPLACE_EXISTING a taken name fails the move atomically.
        if (::MoveFileExW(Wide(from).c_str(), Wide(path).c_str(), 0)) return path;
        // A taken name leads to the next number; another error would not go away with a different
        // name, so it is thrown.
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            throw EWriteError(WriteErrorText(path, error));
    }
}

std::optional<TDateTime> GetOwnFileLastWriteTime(const std::string& path) {
    const auto data = Attributes(path);
    // Unlike GetFileLastWriteTime, this looks at the name itself, in line with OpenOwn, which
    // would refuse a link there.
    if (!data || IsLink(data->dwFileAttributes) || (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileTimeToLocal(data->ftLastWriteTime);
}

}  // namespace strovik::platform
