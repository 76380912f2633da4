#pragma once

// Client of the Google Drive REST interface (v3): folders, listings, metadata,
// deletion, the storage quota, uploads (multipart and resumable), content
// updates kept by Drive as revisions, downloads and revisions. HTTP statuses
// are never raised: operations answer with empty results or false and log.

#include "drive/uDriveRequest.h"
#include "foundation/uAppConfig.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace strovik {

namespace platform {
class THttpClient;
class TInputFile;
struct THttpRequest;
struct THttpResponse;
}  // namespace platform

class TGoogleAuth;

inline constexpr const char* kDriveFolderMimeType = "application/vnd.google-apps.folder";
// Largest file sent in one multipart request; one byte more goes resumable.
inline constexpr int64_t kMultipartLimit = 5'242'880;
inline constexpr int64_t kResumableChunkSize = 8'388'608;

struct TDriveFileInfo {
    std::string FileID;  // empty: nothing found, or the transfer failed
    std::string Name;
    std::string RelativePath;  // filled by the engine's listing helpers only
    std::string MimeType;
    int64_t Size = 0;
    std::string MD5;
    TDateTime ModifiedTime = 0;  // local time
};

struct TDriveRevisionInfo {
    std::string RevisionID;
    TDateTime ModifiedTime = 0;
    int64_t Size = 0;
    std::string MD5;
    bool KeepForever = false;
    std::string OriginalFilename;
};

struct TDriveStorageQuota {
    int64_t LimitBytes = 0;  // 0: no limit reported
    int64_t UsedBytes = 0;
    int64_t UsedInDriveBytes = 0;
    int64_t TrashBytes = 0;
};

using TUploadProgress = std::function<void(int64_t bytesSent, int64_t totalBytes)>;

// A Drive failure that must not pass for an empty answer (a search that
// could not be made), or an invalid argument of a transfer.
class EDriveError : public EStrovikError {
public:
    explicit EDriveError(const std::string& message, TDriveFailure kind = TDriveFailure::Permanent)
        : EStrovikError(message), FKind(kind) {}
    TDriveFailure Kind() const { return FKind; }

private:
    TDriveFailure FKind;
};

class TGoogleDrive {
public:
    // auth is not owned and may be null (requests then carry no token). The
    // clock times the pauses between retries and must outlive the client.
    explicit TGoogleDrive(TGoogleAuth* auth, std::string apiBaseUrl = kDefaultDriveApiUrl,
                          platform::IClock& clock = platform::SystemClock());
    ~TGoogleDrive();
    TGoogleDrive(const TGoogleDrive&) = delete;
    TGoogleDrive& operator=(const TGoogleDrive&) = delete;

    void ResetFolderCache() { FFolderCache.clear(); }
    // Bounds the client's network waits: opening a connection, and a
    // transfer standing still (0: no limit). A quick look such as a quota
    // read on a window's thread keeps both short.
    void SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds);
    // Empty when there is no such folder or the search failed (logged).
    std::string FindSubFolder(const std::string& parentFolderID, const std::string& folderName);
    // Empty on an error answer; a network failure raises.
    std::string CreateFolder(const std::string& folderName, const std::string& parentFolderID);
    // Empty when a folder can be neither found nor created, or a search failed.
    std::string EnsureFolderPath(const std::string& rootFolderID, const std::string& relativePath);
    // All non-trashed items directly in the folder; false when any page failed
    // or the server pages on without end (LastFailure: ListingLimit).
    bool TryListFiles(const std::string& parentFolderID, std::vector<TDriveFileInfo>& items);
    // Every non-folder item of the folder's tree, RelativePath the names below
    // the folder joined with "\". False when a listing failed, or with
    // LastFailure ListingLimit when the tree is one no real Drive holds: a
    // folder met twice (listed inside itself), too deep, of too many folders.
    bool TryListTree(const std::string& folderID, std::vector<TDriveFileInfo>& files);
    // As TryListFiles; a failed listing comes back empty.
    std::vector<TDriveFileInfo> ListFiles(const std::string& parentFolderID);
    // The first non-folder item named fileName (ASCII case ignored); an empty
    // record when there is none. Raises EDriveError when the folder cannot be listed.
    TDriveFileInfo FindFileInFolder(const std::string& parentFolderID, const std::string& fileName);
    TDriveFileInfo GetFileMetadata(const std::string& fileID);
    bool DeleteFile(const std::string& fileID);
    // The bytes of the folder's tree; 0 when it cannot be listed.
    int64_t GetFolderSize(const std::string& folderID);
    bool GetStorageQuota(TDriveStorageQuota& quota);

    // Transfers. A missing local file, an empty ID and every error opening or
    // reading the local file raise; other failures give an empty FileID.
    TDriveFileInfo UploadFile(const std::string& localPath, const std::string& parentFolderID,
                              const TUploadProgress& onProgress = {});
    TDriveFileInfo UploadFileResumable(const std::string& localPath, const std::string& parentFolderID,
                                       const TUploadProgress& onProgress = {});
    TDriveFileInfo UpdateFileContent(const std::string& fileID, const std::string& localPath,
                                     const TUploadProgress& onProgress = {});
    // The content arrives in a partial file of its own in destPath's folder
    // and takes destPath at the end, replacing what is there. With
    // newNamePath nothing is ever replaced, not even an entry that appeared
    // during the download: the file takes the first free one of destPath,
    // "name_1.ext", "name_2.ext" ... and newNamePath says which. Partial
    // files of this account that earlier downloads left in the folder more
    // than a day ago go first.
    bool DownloadFile(const std::string& fileID, const std::string& destPath,
                      const TUploadProgress& onProgress = {}, std::string* newNamePath = nullptr);
    std::vector<TDriveRevisionInfo> ListFileRevisions(const std::string& fileID);
    bool DownloadFileRevision(const std::string& fileID, const std::string& revisionID,
                              const std::string& destPath, const TUploadProgress& onProgress = {},
                              std::string* newNamePath = nullptr);
    bool SetRevisionKeepForever(const std::string& fileID, const std::string& revisionID, bool keepForever);
    // Drive lets go of a revision kept forever only by deleting it; the head
    // revision cannot be deleted. True when the revision is gone, also when a
    // retry after an unanswered attempt finds it gone already.
    bool DeleteFileRevision(const std::string& fileID, const std::string& revisionID);

    // Why the last operation failed, for callers that branch on it: the last
    // request it gave up on. Kind None when every request of the last
    // operation succeeded (its failure, if any, was the answer's content or,
    // for a download, local: Message then says what went wrong).
    const TDriveFailureInfo& LastFailure() const { return FLastFailure; }

private:
    std::string GetAuthorizationValue();
    void ShowDriveMessage(const std::string& text);
    // One request with a fresh Authorization header; a token that Drive
    // refuses (401) is renewed once and the request repeated.
    platform::THttpResponse Send(platform::THttpRequest& request);
    struct TRequestOptions;
    // Every request of the client: sent once, or under the retry policy up to
    // options.Attempts times (idempotent requests only).
    TDriveResult Request(platform::THttpRequest& request);
    TDriveResult Request(platform::THttpRequest& request, const TRequestOptions& options);
    bool TryFindSubFolder(const std::string& parentFolderID, const std::string& folderName,
                          std::string& folderID);
    // Every item matching the files.list query (empty: all), over all pages;
    // false when any page failed. parentFolderID names the folder in the log.
    bool TrySearchFiles(const std::string& query, const std::string& parentFolderID,
                        std::vector<TDriveFileInfo>& items);

    TDriveFileInfo UploadMultipart(platform::TInputFile& file, const std::string& localPath,
                                   const std::string& parentFolderID);
    TDriveFileInfo UpdateMedia(platform::TInputFile& file, const std::string& fileID,
                               const std::string& localPath, const TUploadProgress& onProgress);
    // Opens a resumable session (POST for a new file, PATCH for new content)
    // and sends the file through it in chunks.
    TDriveFileInfo UploadThroughSession(const std::string& method, const std::string& url,
                                        const std::string& metadata, platform::TInputFile& file,
                                        const std::string& localPath, const TUploadProgress& onProgress);
    bool OpenUploadSession(const std::string& method, const std::string& url, const std::string& metadata,
                           int64_t size, const std::string& localPath, std::string& session);
    struct TChecksums {
        std::string Md5, Sha256;  // empty: Drive holds none
    };
    // False (logged) when Drive gave no readable answer.
    bool FetchChecksums(const std::string& checksumUrl, const std::string& destPath, TChecksums& checksums);
    // The content into the file part, hashed as it arrives. False on an error answer (logged).
    bool FetchContent(const std::string& mediaUrl, const std::string& part, bool sha256, std::string& digest);
    bool DownloadToFile(const std::string& mediaUrl, const std::string& checksumUrl,
                        const std::string& destPath, const TUploadProgress& onProgress,
                        const std::string& logContext, const std::string& messagePrefix,
                        std::string* newNamePath);
    void RemoveStalePartialDownloads(const std::string& folder);
    bool ListTreeLevel(const std::string& folderID, const std::string& prefix, int depth,
                       std::set<std::string>& listed, std::vector<TDriveFileInfo>& files);
    // False with the listing emptied and the reason in LastFailure.
    bool FailListingLimit(const std::string& what, std::vector<TDriveFileInfo>& items);

    TGoogleAuth* FAuth;
    std::string FApiBaseUrl;
    std::unique_ptr<platform::THttpClient> FHttpClient;
    std::map<std::string, std::string> FFolderCache;  // "root|A/B" -> folder ID
    platform::IClock& FClock;
    TDriveFailureInfo FLastFailure;
};

// "\" to "/", slashes removed from both ends; inner repeated slashes stay.
std::string NormalizeDrivePath(const std::string& path);
// Drive's RFC 3339 time as local time; 0 when it does not parse.
TDateTime ParseDriveTime(const std::string& text);

// Readers of Drive's answers, pure so that they can be driven with any text.
// A file resource; false (and an empty info) when the answer is no object.
bool ParseDriveFileResource(const std::string& body, TDriveFileInfo& info);
// One page of a file listing appended to items; false when the answer is no
// listing. Raises EDriveError for a listed entry that is no object.
bool ParseDriveFilePage(const std::string& body, std::vector<TDriveFileInfo>& items,
                        std::string& nextPageToken);
// One page of a revision list appended to revisions; an unreadable answer adds none.
void ParseDriveRevisionPage(const std::string& body, std::vector<TDriveRevisionInfo>& revisions,
                            std::string& nextPageToken);
// The storage quota of an "about" answer; false when it holds none.
bool ParseDriveStorageQuota(const std::string& body, TDriveStorageQuota& quota);
// A value for a quoted string of a files.list query: "\" and "'" escaped.
std::string EscapeDriveQueryValue(const std::string& value);

}  // namespace strovik
