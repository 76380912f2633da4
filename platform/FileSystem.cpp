/*
 * Does the program's file and folder work on POSIX calls. Its own files are opened by name through
 * OpenOwnFile, which refuses a symbolic link there, while a file the caller merely points to may
 * be reached through one. Queries answer with false or nullopt on failure; the functions that
 * read, write and copy content throw, with the system's error text added. Where handles are closed
 * or files removed before the report, errno is saved first, since those calls may change it.
 */
#include "platform/FileSystem.h"

#include "platform/Errors.h"
#include "platform/FileSystemCommon.h"
#include "platform/TextUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace strovik::platform {

namespace {

TDateTime TimespecToLocal(const timespec& ts) {
    return UnixToLocal(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1'000'000));
}

// Opens for reading, honouring the test seam.
int OpenForRead(const std::string& path, TLinkAtName links) {
    // An injected failure looks like a busy file: EBUSY makes ThrowOpenError raise EFOpenError and
    // not EFAccessDenied.
    if (detail::OpenFailureInjected(path)) {
        errno = EBUSY;
        return -1;
    }
    if (links == TLinkAtName::Refuse) return OpenOwnFile(path, O_RDONLY);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A folder this process just made gets exactly mode whatever the umask,
// through its handle: the name may meanwhile have become a link elsewhere.
void SetModeOfNewDirectory(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string OpenErrorText(const std::string& path, int err) {
    return "Dosya acilamadi: " + path + " | " + SystemErrorText(err);
}

// A file that permissions refuse is told apart from one held by another program.
[[noreturn]] void ThrowOpenError(const std::string& path, int err) {
    // EFAccessDenied derives from EFOpenError, so a handler for the general case catches both; one
    // for refused access must stand before it.
    if (err == EACCES || err == EPERM) throw EFAccessDenied(OpenErrorText(path, err));
    throw EFOpenError(OpenErrorText(path, err));
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take part of the data: of 100 bytes it may accept 60, and the next turn offers
        // the other 40. On failure errno is left for the caller.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename durable: the new name lives in the folder, which has to be flushed on its own.
// Failures are passed over, as the file is already in place.
void SyncDirectoryOf(const std::string& path) {
    int dfd = ::open(ExtractFileDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

// O_NOFOLLOW looks at the last name of the path; links among the folders leading to it are still
// followed. A link at the name throws rather than returning -1, so a caller that holds other
// handles must close them, as CopyFile does.
int OpenOwnFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // ELOOP also comes from too many links on the way: only a link at the
    // name itself is this refusal.
    if (fd < 0 && errno == ELOOP && GetEntryKind(path) == TEntryKind::SymbolicLink)
        throw EFLinkRefused("Dosyanin yerinde sembolik baglanti var, izlenmedi: " + path);
    return fd;
}

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string("error ") + std::to_string(errorNumber);
}

std::string IncludeTrailingPathDelimiter(std::string path) {
    if (path.empty() || path.back() != kPathDelim) path += kPathDelim;
    return path;
}

std::string ExcludeTrailingPathDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == kPathDelim) path.pop_back();
    return path;
}

std::string ExtractFileName(std::string_view path) {
    size_t slash = path.rfind(kPathDelim);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
    size_t slash = path.rfind(kPathDelim);
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryReadable(const std::string& path) {
    // The identity this process opens files with, not the one it started as.
    return DirectoryExists(path) && ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
}

// lstat sees the name itself, so a dangling link counts as present; MoveFile relies on this to
// leave one alone.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEntryKind GetEntryKind(const std::string& path) {
    struct stat st {};
    // None also covers a path that cannot be looked up, such as one in a folder this account may
    // not search.
    if (::lstat(path.c_str(), &st) != 0) return TEntryKind::None;
    if (S_ISLNK(st.st_mode)) return TEntryKind::SymbolicLink;
    if (S_ISDIR(st.st_mode)) return TEntryKind::Directory;
    if (S_ISREG(st.st_mode)) return TEntryKind::File;
    return TEntryKind::Other;
}

std::optional<int64_t> GetFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::optional<TDateTime> GetFileLastWriteTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return TimespecToLocal(st.st_mtim);
}

bool SetFileLastWriteTime(const std::string& path, TDateTime localTime) {
    // LocalToUnix keeps whole seconds, so the milliseconds are worked out from the time of day:
    // 12:01:20.935 is 43,280,935 ms, whose last three digits become 935,000,000 ns.
    const int64_t ms = ToMilliseconds(localTime) - ToMilliseconds(DateOf(localTime));
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = LocalToUnix(localTime);
    times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

TDirectoryListing ReadDirectory(const std::string& dir, std::string_view pattern, TListKind kind) {
    TDirectoryListing listing;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        listing.Error = FsErrorOf(errno);
        return listing;
    }
    // A listing is complete or an error: what was gathered so far is dropped, so that no caller
    // takes half a folder for the whole.
    const auto fail = [&](int err) {
        ::closedir(d);
        listing.Entries.clear();
        listing.UnreachableLinks.clear();
        listing.Error = FsErrorOf(err);
        return listing;
    };
    for (;;) {
        // readdir returns null both at the end and on failure; errno, cleared first, tells them
        // apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) return fail(errno);
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Filtered before lstat, so a name the caller did not ask for costs no lookup and cannot
        // fail the listing.
        if (!WildcardMatch(pattern, name)) continue;
        const std::string path = JoinPath(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // Gone meanwhile: no entry. Anything else (a folder that may be
            // read but not searched) hides what is there.
            if (errno == ENOENT) continue;
            return fail(errno);
        }
        // Must be taken before the stat below overwrites st with the link's target; from there on
        // kind, size and time are the target's.
        const bool isLink = S_ISLNK(st.st_mode);
        if (isLink && ::stat(path.c_str(), &st) != 0) {
            // The link itself was seen: only its target is out of reach.
            listing.UnreachableLinks.push_back(name);
            continue;
        }
        const bool isDir = S_ISDIR(st.st_mode);
        if (kind == TListKind::Files && !S_ISREG(st.st_mode)) continue;
        if (kind == TListKind::Directories && !isDir) continue;
        listing.Entries.push_back(
            {name, isDir, isLink, static_cast<int64_t>(st.st_size), TimespecToLocal(st.st_mtim)});
    }
    ::closedir(d);
    detail::SortListing(listing);
    return listing;
}

int detail::MakeOneDirectory(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

bool ForceSharedDirectory(const std::string& path) {
    if (path.empty()) return false;
    // A folder already there keeps its mode; the shared mode goes to the last folder of the path
    // when it is made here, and its parents are left to ForceDirectories.
    if (DirectoryExists(path)) return true;
    // Without the strip the parent of a/b/ would come out as a/b, the folder itself.
    const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(path));
    if (parent != "." && !ForceDirectories(parent)) return false;
    // EEXIST means the name was taken in the meantime, which is as good as making it, provided a
    // folder stands there.
    if (::mkdir(path.c_str(), kPrivateSharedDirMode & 0777) != 0)
        return errno == EEXIST && DirectoryExists(path);
    // mkdir narrows the mode by the umask and does not set the setgid bit.
    SetModeOfNewDirectory(path, kPrivateSharedDirMode);
    return true;
}

std::string CreatePrivateTempDir(const std::string& parent, std::string_view prefix) {
    if (const TFsError error = MakeDirectories(parent); error.Kind != TFsErrorKind::None)
        throw EWriteError("Klasor olusturulamadi: " + parent + " | " + error.Text);
    std::string templ = JoinPath(parent, std::string(prefix) + "XXXXXX");
    if (!::mkdtemp(templ.data())) {
        throw EWriteError("Klasor olusturulamadi: " + templ + " | " + SystemErrorText(errno));
    }
    SetModeOfNewDirectory(templ, kPrivateDirMode);
    return templ;
}

std::optional<std::string> OpenAccountPrivateDir(const std::string& parent, std::string_view prefix) {
    const uid_t account = ::geteuid();
    if (!ForceDirectories(parent)) return std::nullopt;
    const std::string path = JoinPath(parent, std::string(prefix) + std::to_string(account));
    if (::mkdir(path.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // A folder that already existed may have been made by anyone, so its entry is checked: a real
    // folder and not a link, owned by this account, and writable by neither group nor others.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != account || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    return path;
}

bool RemoveDirectoryTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // As lstat does not follow a link, the link itself is removed here and its target stays.
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // The result is not needed: a child that stays makes the rmdir below fail, and that is
            // what the caller sees.
            RemoveDirectoryTree(JoinPath(path, name));
        }
        ::closedir(d);
    }
    return ::rmdir(path.c_str()) == 0;
}

// Files stay, and so does each folder that leads to one; the result is then false, though empty
// folders beside them are gone.
bool RemoveEmptyDirectories(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") RemoveEmptyDirectories(JoinPath(path, name));
        }
        ::closedir(d);
    }
    return ::rmdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool MoveFile(const std::string& from, const std::string& to) {
    if (PathExists(to)) return false;  // never replaces, as the system's move
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // EXDEV means the two names lie on different file systems, where rename cannot move; the file
    // is then copied with its times and the source deleted.
    if (errno != EXDEV) return false;
    try {
        CopyFile(from, to, true, true);
    } catch (const std::exception&) {
        return false;
    }
    return DeleteFile(from);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists, bool keepTimes,
              std::optional<mode_t> targetMode) {
    // The source is whatever the caller chose to copy; the target is this
    // program's own file.
    int in = OpenForRead(from, TLinkAtName::Follow);
    if (in < 0) ThrowOpenError(from, errno);
    struct stat st {};
    ::fstat(in, &st);
    int out = -1;
    try {
        out = OpenOwnFile(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC),
                          targetMode.value_or(st.st_mode & 0777));
    } catch (...) {
        ::close(in);
        throw;
    }
    // The umask narrows a mode given at creation, and an existing target keeps its own.
    if (out < 0 || (targetMode && ::fchmod(out, *targetMode) != 0)) {
        int err = errno;
        ::close(in);
        if (out >= 0) {
            ::close(out);
            ::unlink(to.c_str());
        }
        throw EWriteError(OpenErrorText(to, err));
    }
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(in);
            ::close(out);
            ::unlink(to.c_str());
            throw EReadError("Dosya okunamadi: " + from + " | " + SystemErrorText(err));
        }
        if (n == 0) break;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            int err = errno;
            ::close(in);
            ::close(out);
            ::unlink(to.c_str());
            throw EWriteError("Dosya yazilamadi: " + to + " | " + SystemErrorText(err));
        }
    }
    if (keepTimes) {
        // Set after the last write, since writing moves the modification time again.
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(in);
    if (::close(out) != 0) throw EWriteError("Dosya yazilamadi: " + to + " | " + SystemErrorText(errno));
}

// Reads until read returns 0 rather than relying on a size taken beforehand, so a file that grows
// meanwhile is read to its end. Zero bytes are kept.
std::string ReadFileToString(const std::string& path) {
    int fd = OpenForRead(path, TLinkAtName::Refuse);
    if (fd < 0) ThrowOpenError(path, errno);
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw EReadError("Dosya okunamadi: " + path + " | " + SystemErrorText(err));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// Writes a temporary file beside the target and renames it over, so a reader who opens path gets
// the old content or the new, never a mix. Both stand in one folder because rename cannot cross
// file systems. For a.txt the temporary name is .a.txt.tmp plus six characters chosen by mkostemp.
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // Built piece by piece: GCC 12 warns (-Wrestrict) about the chained form at -O3.
    std::string temp = IncludeTrailingPathDelimiter(ExtractFileDir(path));
    temp += '.';
    temp += ExtractFileName(path);
    temp += ".tmpXXXXXX";
    // O_CREAT | O_EXCL: a name planted in the folder, a link included, is
    // never opened; the rename then replaces a link at path, not its target.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(errno));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(err));
    };
    // mkostemp makes the file with mode 0600; the wanted mode is set before the rename, so the new
    // file never stands at path with another.
    if (::fchmod(fd, mode) != 0) fail(errno);
    if (!WriteAll(fd, data.data(), data.size())) fail(errno);
    // Flushed before the rename: after a power cut the new name could otherwise stand for data
    // that never reached the disk.
    if (::fsync(fd) != 0) fail(errno);
    // From here on fail cannot be used, as it would close the handle a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(err));
    }
    SyncDirectoryOf(path);
}

// Writes in place: the file is emptied first, so a reader or a failure midway can leave partial
// content in view. An existing file stays the same inode, with its other hard links.
void WriteFilePlain(const std::string& path, std::string_view data, mode_t mode) {
    int fd = OpenOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw EWriteError(OpenErrorText(path, errno));
    ::fchmod(fd, mode);
    if (!WriteAll(fd, data.data(), data.size())) {
        int err = errno;
        ::close(fd);
        throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(err));
    }
    if (::close(fd) != 0) throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(errno));
}

TInputFile::TInputFile(const std::string& path, TLinkAtName links) : FPath(path) {
    FHandle = OpenForRead(path, links);
    if (FHandle < 0) ThrowOpenError(path, errno);
    struct stat st {};
    // The destructor does not run when a constructor throws, so the handle is closed by hand.
    if (::fstat(FHandle, &st) != 0) {
        int err = errno;
        ::close(FHandle);
        throw EReadError("Dosya okunamadi: " + path + " | " + SystemErrorText(err));
    }
    FSize = static_cast<int64_t>(st.st_size);
}

TInputFile::~TInputFile() {
    if (FHandle >= 0) ::close(FHandle);
}

// pread takes its own offset and leaves the handle's position alone. The result may be less than
// length, and 0 for a nonzero length means the end of the file, so a caller that needs it all must
// loop.
size_t TInputFile::ReadAt(int64_t offset, char* buffer, size_t length) {
    for (;;) {
        ssize_t n = ::pread(FHandle, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Dosya okunamadi: " + FPath + " | " + SystemErrorText(errno));
        return static_cast<size_t>(n);
    }
}

// The empty file is left in place to hold the name; the caller opens it again by the returned
// path.
std::string CreateUniqueFile(const std::string& prefix, std::string_view suffix) {
    std::string path = prefix + "XXXXXX" + std::string(suffix);
    // O_CREAT | O_EXCL with mode 0600: a name already taken is never opened.
    const int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw EWriteError("Dosya olusturulamadi: " + path + " | " + SystemErrorText(errno));
    ::close(fd);
    return path;
}

// Device and inode say which file it is; size and times show whether it changed. The change time
// moves even when the modification time is set back by hand.
std::optional<TFileIdentity> GetFileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return TFileIdentity{static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
                         static_cast<int64_t>(st.st_size),         static_cast<int64_t>(st.st_mtim.tv_sec),
                         static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                         static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

// Times are left out: they move when an entry is added or removed, while device and inode stay.
std::optional<TFolderId> GetFolderId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return TFolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string result(resolved);
    ::free(resolved);
    return result;
}

// lstat gives the owner of the link, stat that of what it leads to. A dangling link gives nullopt.
std::optional<TLinkTarget> ResolveLink(const std::string& path) {
    struct stat link {};
    struct stat target {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::nullopt;
    if (::stat(path.c_str(), &target) != 0) return std::nullopt;
    std::optional<std::string> real = RealPath(path);
    if (!real) return std::nullopt;
    return TLinkTarget{link.st_uid, target.st_uid, std::move(*real)};
}

std::string RenameToFreeName(const std::string& from, const std::string& to) {
    const std::string dir = ExtractFileDir(to);
    const std::string name = ExtractFileName(to);
    for (int counter = 0;; ++counter) {
        const std::string path = counter == 0 ? to : JoinPath(dir, NumberedFileName(name, counter));
        // RENAME_NOREPLACE checks and renames in one step, so another program cannot take the name
        // in between. A taken name leads to the next number.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link fails on a taken name just as well.
            if (::link(from.c_str(), path.c_str()) == 0) {
                ::unlink(from.c_str());
                return path;
            }
        }
        if (errno != EEXIST) throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(errno));
    }
}

// Someone else's file, or a link, gives nullopt just as a missing one does.
std::optional<TDateTime> GetOwnFileLastWriteTime(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    return TimespecToLocal(st.st_mtim);
}

}  // namespace strovik::platform
