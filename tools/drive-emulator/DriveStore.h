#pragma once

// The emulated Drive: folders, files and their revisions in memory, contents
// as files under DataDir/blobs. Every member is safe to call from the
// server's threads at once. Drive's own clock can be moved forward; every
// member first lets go of the revisions that clock has outlived, so reading
// may change the store.

#include "platform/Crypto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace strovik::emulator {

inline constexpr std::string_view kFolderMimeType = "application/vnd.google-apps.folder";

// A Drive error answer: {"error":{"code":Status,"message":Message,"errors":[...]}}.
class EApiError : public std::runtime_error {
public:
    EApiError(int status, std::string reason, const std::string& message, std::string domain = "global",
              std::string location = {}, std::string locationType = {});
    nlohmann::json Body() const;

    int Status;
    std::string Reason, Domain, Location, LocationType;
};

EApiError NotFoundError(const std::string& fileId);

int64_t NowMs();                          // milliseconds since 1970 (UTC)
std::string FormatRfc3339Ms(int64_t ms);  // "2025-04-14T12:01:20.935Z"
// Random letters, digits, '-' and '_', as Drive's identifiers are made of.
std::string RandomId(size_t length);

struct TRevision {
    std::string Id;
    int64_t Size = 0;
    std::string Md5;
    std::string Sha256;  // empty for contents stored before it was kept
    int64_t ModifiedMs = 0;
    bool KeepForever = false;
    std::string OriginalFilename;
    std::string MimeType;
    int64_t ReplacedMs = 0;  // when newer content replaced it (Drive's clock); 0 while the head
};

struct TItem {
    std::string Id, Name, MimeType;
    std::string ParentId;  // empty for the root only
    bool Trashed = false;
    int64_t CreatedMs = 0, ModifiedMs = 0;
    int64_t Seq = 0;                   // creation order
    std::vector<TRevision> Revisions;  // files only; the last is the head

    bool IsFolder() const { return MimeType == kFolderMimeType; }
};

// Content received into a temporary file of the store (NewTempPath).
struct TNewContent {
    std::string TempPath;
    int64_t Size = 0;
    std::string Md5, Sha256;
};

// The checksums of a content, fed with its bytes as they arrive.
class TContentHash {
public:
    void Update(const void* data, size_t size) {
        FMd5.Update(data, size);
        FSha256.Update(data, size);
    }
    // Fills the content's checksums; the hash is spent afterwards.
    void Finish(TNewContent& content) {
        content.Md5 = FMd5.FinalHex();
        content.Sha256 = FSha256.FinalHex();
    }

private:
    platform::TDigest FMd5{platform::THashAlgorithm::Md5};
    platform::TDigest FSha256{platform::THashAlgorithm::Sha256};
};

class TDriveStore {
public:
    TDriveStore(std::string dataDir, bool persist, int64_t storageLimit);
    ~TDriveStore();
    TDriveStore(const TDriveStore&) = delete;
    TDriveStore& operator=(const TDriveStore&) = delete;

    const std::string& DataDir() const { return FDataDir; }
    std::string RootId() const;
    // The alias "root" stands for the root's ID.
    std::string Resolve(const std::string& id) const;

    // Drive's clock: the real time, moved forward by AdvanceClock.
    int64_t Now() const;
    void AdvanceClock(int64_t ms);

    std::optional<TItem> Find(const std::string& id);
    TItem Get(const std::string& id);  // raises 404 notFound
    // Copies of the items the predicate accepts, in creation order; never the root.
    std::vector<TItem> Select(const std::function<bool(const TItem&)>& accept);
    // The same among the direct children of one folder only, without a look
    // at the rest of the Drive.
    std::vector<TItem> SelectChildren(const std::string& parentId,
                                      const std::function<bool(const TItem&)>& accept);

    TItem CreateFolder(const std::string& name, const std::string& parentId);
    // The content's temporary file moves into the store; on an error it is deleted.
    TItem CreateFile(const std::string& name, const std::string& mimeType, const std::string& parentId,
                     const TNewContent& content);
    // The content becomes the head revision; name, parents and ID stay unless
    // a new name is given.
    TItem UpdateContent(const std::string& fileId, const TNewContent& content,
                        const std::string& newName = {});
    void Delete(const std::string& id);

    TRevision GetRevision(const std::string& fileId, const std::string& revisionId);
    // Pinning beyond the limit of kept-forever revisions per file is refused,
    // and so is unpinning: a pin goes only with its revision.
    TRevision SetKeepForever(const std::string& fileId, const std::string& revisionId, bool keepForever);
    // Any revision but the head, its bytes with it.
    void DeleteRevision(const std::string& fileId, const std::string& revisionId);

    std::string NewTempPath();
    std::string BlobPath(const std::string& revisionId) const;
    // A temporary file with these bytes (seeding by tests).
    TNewContent StoreBytes(std::string_view bytes);

    // Raises 403 storageQuotaExceeded when that many more bytes would not fit.
    void CheckQuota(int64_t additionalBytes);
    void SetStorageLimit(int64_t bytes);
    int64_t StorageLimit() const;
    int64_t Usage();
    int64_t TrashUsage();

    void SetModifiedTime(const std::string& id, int64_t ms);
    void SetTrashed(const std::string& id, bool trashed);
    // Replaces the checksums held for the file's head revision.
    void SetHeadChecksums(const std::string& id, const std::string& md5, const std::string& sha256);

    // Writes the index now when something changed (persisting stores only).
    void Flush();

private:
    TItem& ItemLocked(const std::string& id);
    const TItem& ParentFolderLocked(const std::string& parentId);
    void CheckQuotaLocked(int64_t additionalBytes) const;
    void PurgeOldRevisionsLocked(TItem& item, std::vector<std::string>& dropped);
    // Drops the unpinned revisions replaced too long ago by Drive's clock.
    void ExpireRevisionsLocked();
    void MarkDirtyLocked();
    void AddLocked(TItem item);
    void Load();
    void FlushLoop();
    std::string IndexPath() const;

    std::string FDataDir;
    bool FPersist;
    mutable std::mutex FMutex;
    std::unordered_map<std::string, TItem> FItems;
    std::map<int64_t, std::string> FOrder;                                      // Seq -> ID
    std::unordered_map<std::string, std::map<int64_t, std::string>> FChildren;  // parent ID -> Seq -> ID
    std::string FRootId;
    int64_t FNextSeq = 1;
    int64_t FStorageLimit;
    int64_t FUsage = 0;
    std::atomic<int64_t> FClockOffsetMs{0};
    // No revision expires before this time (Drive's clock); the lowest value
    // until the first look, so that a loaded index is looked at once.
    int64_t FNextExpiryMs = std::numeric_limits<int64_t>::min();

    std::mutex FWriteMutex;  // one index writer at a time
    bool FDirty = false;
    bool FStopping = false;
    std::condition_variable FFlushSignal;
    std::thread FFlusher;
};

}  // namespace strovik::emulator
