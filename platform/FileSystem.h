#pragma once

// File system operations used by every layer. Failures that the callers must
// tell apart raise the typed errors of platform/Errors.h with the system's
// text; simple queries answer false or nothing instead.

#include "platform/DateTime.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strovik::platform {

inline constexpr char kPathDelim = '/';
// Mode of files that may hold secrets: owner and the directory's group only.
inline constexpr mode_t kPrivateSharedFileMode = 0660;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;
// Mode of the configuration directory: owner and group may replace files in
// it, and the setgid bit gives every new file the directory's group.
inline constexpr mode_t kPrivateSharedDirMode = 02770;

// The text of an errno value, as the system gives it.
std::string SystemErrorText(int errorNumber);

std::string IncludeTrailingPathDelimiter(std::string path);
std::string ExcludeTrailingPathDelimiter(std::string path);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string ExtractFileName(std::string_view path);  // last component
std::string ExtractFileDir(std::string_view path);   // without trailing separator
std::string ExtractFileExt(std::string_view path);   // ".ext" of the last component, or ""
std::string ChangeFileExt(std::string_view path, std::string_view ext);

bool FileExists(const std::string& path);  // a regular file (links followed)
bool DirectoryExists(const std::string& path);
// Whether this process may list the folder and open what is in it (an
// account outside the folder's group may see it exist and still not read it).
bool DirectoryReadable(const std::string& path);
bool PathExists(const std::string& path);  // any entry, a dangling link included

// What a path names, a symbolic link at its end not followed.
enum class TEntryKind { None, File, Directory, SymbolicLink, Other };
TEntryKind GetEntryKind(const std::string& path);
std::optional<int64_t> GetFileSize(const std::string& path);
std::optional<TDateTime> GetFileLastWriteTime(const std::string& path);  // local time
bool SetFileLastWriteTime(const std::string& path, TDateTime localTime);

struct TDirEntry {
    std::string Name;  // name only
    bool IsDirectory = false;
    // A symbolic link: the other fields describe what it reaches.
    bool IsLink = false;
    int64_t Size = 0;
    TDateTime LastWriteTime = 0;
};

enum class TListKind { Files, Directories, All };

// Why the file system refused: the kind callers branch on, and the system's
// text for messages.
enum class TFsErrorKind { None, NotFound, AccessDenied, Other };
struct TFsError {
    TFsErrorKind Kind = TFsErrorKind::None;
    std::string Text;  // empty with kind None
};
TFsError FsErrorOf(int errorNumber);

struct TDirectoryListing {
    std::vector<TDirEntry> Entries;
    // Names of the links matching the pattern that reach nothing this process
    // can look at (dangling, a loop of links, or behind a closed folder),
    // sorted; they are not among the entries.
    std::vector<std::string> UnreachableLinks;
    TFsError Error;  // kind None when the whole folder was read
    bool Ok() const { return Error.Kind == TFsErrorKind::None; }
};

// Entries directly in dir whose names match pattern (* and ?, ignoring letter
// case), sorted by name; "." and ".." never appear. A folder that cannot be
// opened, read, or whose entries cannot be looked at (a folder readable but
// not searchable) gives no entries and the error; an entry that vanished is
// left out, a link that reaches nothing goes to UnreachableLinks.
TDirectoryListing ReadDirectory(const std::string& dir, std::string_view pattern = "*",
                                TListKind kind = TListKind::Files);
// ReadDirectory's entries: empty when dir cannot be read.
std::vector<TDirEntry> ListDirectory(const std::string& dir, std::string_view pattern = "*",
                                     TListKind kind = TListKind::Files);

// Creates the folder with all missing parents; the error of the level that
// could not be made, kind None when the folder exists afterwards.
TFsError MakeDirectories(const std::string& path, mode_t mode = 0775);
// MakeDirectories without the reason: true when the folder exists afterwards.
bool ForceDirectories(const std::string& path, mode_t mode = 0775);
// As ForceDirectories; when this call creates the last folder, that folder
// gets exactly kPrivateSharedDirMode whatever the umask. A folder that exists
// keeps the mode its owner gave it.
bool ForceSharedDirectory(const std::string& path);
// Creates a fresh private folder (0700) with a unique name under parent.
std::string CreatePrivateTempDir(const std::string& parent, std::string_view prefix);
// The folder of this account under parent, named prefix followed by the
// account's number, created private (0700) when missing. nullopt unless it is
// a real folder (not a link) owned by this account that neither its group nor
// others may write: a folder another account made or can change must not hold
// what this program runs.
std::optional<std::string> OpenAccountPrivateDir(const std::string& parent, std::string_view prefix);
// Removes a folder with everything in it; true when it is gone.
bool RemoveDirectoryTree(const std::string& path);
// Removes the folders of the tree that hold no file, deepest first, path
// included; a folder holding anything else stays, and links are never
// followed. True when path is gone.
bool RemoveEmptyDirectories(const std::string& path);

bool DeleteFile(const std::string& path);
// Renames, or copies and deletes across file systems. False on failure.
bool MoveFile(const std::string& from, const std::string& to);
bool RenameFile(const std::string& from, const std::string& to);
// Copies a file. With failIfExists an existing target is left alone and the
// copy fails. The target gets the source's mode, or exactly targetMode when
// given (not narrowed by the umask); a link at the target's name is never
// written through. Raises EFOpenError, EReadError or EWriteError with the
// system's text.
void CopyFile(const std::string& from, const std::string& to, bool failIfExists, bool keepTimes = false,
              std::optional<mode_t> targetMode = std::nullopt);

// Whether an open goes through a symbolic link at the file's own name.
// Refuse for every file of the program's own (stores, caches, locks, the log,
// the heartbeat): an account that may add names to their folder must not
// turn the service's reads and writes onto another file. Follow only for
// backup sources, whose links the folder walk has judged already.
enum class TLinkAtName { Refuse, Follow };

// The open(2) of a file of the program's own, for platform's units: a link
// at path is never followed and raises EFLinkRefused naming the file; any
// other failure gives -1 with errno set.
int OpenOwnFile(const std::string& path, int flags, mode_t mode = 0);

// Whole-file reads. Raise EFOpenError when the file cannot be opened
// (EFAccessDenied when permissions refuse it, EFLinkRefused for a link at
// path) and EReadError when reading fails.
std::string ReadFileToString(const std::string& path);

// Replaces the file atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over the target, so a crash never leaves a
// truncated file. A link at path is replaced, never written through. Raises
// EWriteError with the system's text.
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = kPrivateSharedFileMode);

// Writes a whole file in place (new files only, private scratch files); a
// link at path raises EFLinkRefused.
void WriteFilePlain(const std::string& path, std::string_view data, mode_t mode = kPrivateFileMode);

// A file opened for reading in pieces (uploads, hashing). Raises EFOpenError
// on open (EFAccessDenied when permissions refuse it, EFLinkRefused for a
// refused link) and EReadError on a failed read.
class TInputFile {
public:
    explicit TInputFile(const std::string& path, TLinkAtName links = TLinkAtName::Refuse);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    int64_t Size() const { return FSize; }
    // Reads up to length bytes at offset; returns the number read (0 at end).
    size_t ReadAt(int64_t offset, char* buffer, size_t length);
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    int FHandle = -1;
    int64_t FSize = 0;
};

// Test seam: when set, opening a file for reading whose path the hook accepts
// fails as if the file were locked by another process.
void SetOpenFailureHookForTesting(std::function<bool(const std::string& path)> hook);

// Creates a new empty file named prefix + a unique part + suffix, readable and
// writable by the owner only. An existing entry, a symbolic link included, is
// never followed, truncated or reused. Returns the path; raises EWriteError.
std::string CreateUniqueFile(const std::string& prefix, std::string_view suffix);

// What tells one state of a file from another without any clock: which file
// it is (device and inode), its size and modification time as the file
// system stores them, and the time of its last change of content or
// metadata, which the file system sets itself and no program can set back.
// A file replaced or rewritten in between gives another identity, whatever
// clock set its time.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    int64_t ChangedSeconds = 0;
    int64_t ChangedNanoseconds = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// nullopt when the path names no regular file (links followed).
std::optional<TFileIdentity> GetFileIdentity(const std::string& path);

// Which folder a path reaches (links followed): two paths with equal IDs are
// the same folder. nullopt when the path names no folder.
struct TFolderId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFolderId&) const = default;
};
std::optional<TFolderId> GetFolderId(const std::string& path);

// The absolute path with every link, "." and ".." resolved; nullopt when
// some part of it cannot be reached.
std::optional<std::string> RealPath(const std::string& path);

#if defined(_WIN32)
// Windows names accounts by security identifier, not by number.
using uid_t = unsigned int;
#endif
// A symbolic link, who made it and what it reaches in the end (links after
// links followed): whether to trust a link depends on both owners.
struct TLinkTarget {
    uid_t LinkOwner = 0;
    uid_t TargetOwner = 0;
    std::string TargetPath;  // RealPath of the target
};
// nullopt when path is no symbolic link or its target cannot be reached.
std::optional<TLinkTarget> ResolveLink(const std::string& path);

// The counter'th numbered form of a file name: "name_1.ext", "name_2.ext" ...,
// the name itself for 0. Where the number would make it longer than a folder
// entry may be, the part before the extension is cut on a UTF-8 character
// boundary.
std::string NumberedFileName(const std::string& name, int counter);

// Renames from to the first free one of to's numbered names (to itself
// first). A name that is taken, even by an entry made the moment before, is
// never replaced: the name is taken atomically (renameat2 with
// RENAME_NOREPLACE, else link and unlink where the file system lacks it).
// Returns the path taken; raises EWriteError with the system's text.
std::string RenameToFreeName(const std::string& from, const std::string& to);

// The modification time (local time) of a regular file this account owns;
// nullopt for anything else, a link at the end not followed.
std::optional<TDateTime> GetOwnFileLastWriteTime(const std::string& path);

}  // namespace strovik::platform
