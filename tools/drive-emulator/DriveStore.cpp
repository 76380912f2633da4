/*
 * Keeps a tree of folders and files with their revisions in memory, the contents as one blob file
 * per revision, and the metadata in a JSON index. New content is first written to a temporary
 * file, then CreateFile or UpdateContent renames it into the blob directory and records the
 * revision. FMutex guards the items, their lookup tables and the usage total; methods ending in
 * Locked expect the caller to hold it. Changes set FDirty, and when persistence is on a background
 * thread writes the index at intervals, with a last write in the destructor. Old revisions expire
 * lazily, when a later call runs ExpireRevisionsLocked.
 */
#include "tools/drive-emulator/DriveStore.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unordered_set>

namespace strovik::emulator {

namespace {

// Drive drops the oldest unpinned revision once a file has this many.
constexpr size_t kMaxUnpinnedRevisions = 100;
// An unpinned revision is dropped once newer content replaced it longer ago than this.
constexpr int64_t kUnpinnedRevisionLifetimeMs = 30LL * 86'400'000;
// Counted apart from the unpinned revisions, so pinning one frees a place under the other limit.
constexpr size_t kMaxKeptForeverRevisions = 200;
// The pause between index writes; changes made within it share one write.
constexpr auto kFlushInterval = std::chrono::milliseconds(500);

// Rounds towards minus infinity, where C++ division rounds towards zero. FloorDiv(-1, 86400000) is
// -1 and not 0, which keeps times before 1970 on the right day. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

nlohmann::json RevisionToJson(const TRevision& r) {
    return {{"id", r.Id},
            {"size", r.Size},
            {"md5", r.Md5},
            {"sha256", r.Sha256},
            {"modifiedMs", r.ModifiedMs},
            {"replacedMs", r.ReplacedMs},
            {"keepForever", r.KeepForever},
            {"originalFilename", r.OriginalFilename},
            {"mimeType", r.MimeType}};
}

// Fields read with at() are required: a missing one throws, and through Load that makes the
// constructor fail. Fields read with value() may be absent.
TRevision RevisionFromJson(const nlohmann::json& j) {
    TRevision r;
    r.Id = j.at("id").get<std::string>();
    r.Size = j.at("size").get<int64_t>();
    r.Md5 = j.at("md5").get<std::string>();
    r.Sha256 = j.value("sha256", "");  // absent from indexes written before it was kept
    r.ModifiedMs = j.at("modifiedMs").get<int64_t>();
    r.ReplacedMs = j.value("replacedMs", int64_t{0});
    r.KeepForever = j.at("keepForever").get<bool>();
    r.OriginalFilename = j.at("originalFilename").get<std::string>();
    r.MimeType = j.at("mimeType").get<std::string>();
    return r;
}

nlohmann::json ItemToJson(const TItem& item) {
    nlohmann::json revisions = nlohmann::json::array();
    for (const auto& r : item.Revisions) revisions.push_back(RevisionToJson(r));
    return {{"id", item.Id},
            {"name", item.Name},
            {"mimeType", item.MimeType},
            {"parentId", item.ParentId},
            {"trashed", item.Trashed},
            {"createdMs", item.CreatedMs},
            {"modifiedMs", item.ModifiedMs},
            {"seq", item.Seq},
            {"revisions", revisions}};
}

TItem ItemFromJson(const nlohmann::json& j) {
    TItem item;
    item.Id = j.at("id").get<std::string>();
    item.Name = j.at("name").get<std::string>();
    item.MimeType = j.at("mimeType").get<std::string>();
    item.ParentId = j.at("parentId").get<std::string>();
    item.Trashed = j.at("trashed").get<bool>();
    item.CreatedMs = j.at("createdMs").get<int64_t>();
    item.ModifiedMs = j.at("modifiedMs").get<int64_t>();
    item.Seq = j.at("seq").get<int64_t>();
    for (const auto& r : j.at("revisions")) item.Revisions.push_back(RevisionFromJson(r));
    // Indexes written before the replacement time was kept: the next revision's arrival.
    for (size_t i = 0; i + 1 < item.Revisions.size(); ++i) {
        // The loop stops before the last revision, so the head keeps 0, meaning nothing has
        // replaced it.
        if (item.Revisions[i].ReplacedMs == 0)
            item.Revisions[i].ReplacedMs = item.Revisions[i + 1].ModifiedMs;
    }
    return item;
}

// Counts all revisions and not just the head, because older contents use storage too. Load builds
// FUsage from this sum.
int64_t ContentBytes(const TItem& item) {
    int64_t total = 0;
    for (const auto& r : item.Revisions) total += r.Size;
    return total;
}

}  // namespace

EApiError::EApiError(int status, std::string reason, const std::string& message, std::string domain,
                     std::string location, std::string locationType)
    : std::runtime_error(message),
      Status(status),
      Reason(std::move(reason)),
      Domain(std::move(domain)),
      Location(std::move(location)),
      LocationType(std::move(locationType)) {}

// The status and message appear both at the top level and, for the message, in the single entry of
// the errors array. The location fields are left out when no location was given.
nlohmann::json EApiError::Body() const {
    nlohmann::json detail = {{"domain", Domain}, {"reason", Reason}, {"message", what()}};
    if (!Location.empty()) {
        detail["location"] = Location;
        detail["locationType"] = LocationType;
    }
    return {{"error", {{"code", Status}, {"message", what()}, {"errors", nlohmann::json::array({detail})}}}};
}

EApiError NotFoundError(const std::string& fileId) {
    return EApiError(404, "notFound", "File not found: " + fileId + ".", "global", "fileId", "parameter");
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Times before 1970 work too: -1 gives a day count of -1 and a rest of 86399999, thus
// 1969-12-31T23:59:59.999Z.
std::string FormatRfc3339Ms(int64_t ms) {
    const int64_t dayMs = 86'400'000;
    int64_t days = FloorDiv(ms, dayMs);
    const int64_t rest = ms - days * dayMs;
    // Civil date from a day count (proleptic Gregorian calendar).
    days += 719468;
    // Eras are blocks of 400 years, 146097 days each. Years are counted from 1 March, which puts
    // the leap day at the end. For ms = 0: days 719468, era 4, doe 135080, yoe 369, doy 306.
    const int64_t era = FloorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0. Continuing with doy 306: mp is 10, day 1 and month 1.
    // January and February belong to the next civil year, so year is 369 + 1600 + 1 = 1970.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(rest / 3'600'000), static_cast<long long>(rest / 60'000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return text;
}

std::string RandomId(size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const std::string bytes = platform::RandomBytes(length);
    std::string id;
    id.reserve(length);
    // The alphabet has 64 characters, so the low six bits of a byte select one without favouring
    // any. None of them is a path separator, which matters because these IDs also serve as file
    // names.
    for (unsigned char b : bytes) id += kAlphabet[b & 63];
    return id;
}

// Runs without locks because the flusher starts last, after the items are in place. Load leaves
// FRootId empty when there is no index; a root is then created and marked dirty so that its ID is
// kept for the next run.
TDriveStore::TDriveStore(std::string dataDir, bool persist, int64_t storageLimit)
    : FDataDir(std::move(dataDir)), FPersist(persist), FStorageLimit(storageLimit) {
    platform::ForceDirectories(platform::JoinPath(FDataDir, "blobs"));
    // Half-received contents of an earlier run lead nowhere.
    platform::RemoveDirectoryTree(platform::JoinPath(FDataDir, "tmp"));
    platform::ForceDirectories(platform::JoinPath(FDataDir, "tmp"));
    if (FPersist) Load();
    if (FRootId.empty()) {
        TItem root;
        root.Id = "0A" + RandomId(17);
        root.Name = "My Drive";
        root.MimeType = std::string(kFolderMimeType);
        root.CreatedMs = root.ModifiedMs = Now();
        FRootId = root.Id;
        FItems.emplace(root.Id, std::move(root));
        FDirty = true;
    }
    if (FPersist) FFlusher = std::thread([this] { FlushLoop(); });
}

// The flusher exists only when persistence is on, so otherwise there is nothing to stop or write.
TDriveStore::~TDriveStore() {
    if (FFlusher.joinable()) {
        {
            std::lock_guard lock(FMutex);
            // Set under the mutex so that the flusher cannot miss the signal between testing
            // FStopping and starting to wait.
            FStopping = true;
        }
        FFlushSignal.notify_all();
        FFlusher.join();
        try {
            // FlushLoop leaves without writing once FStopping is set, so changes since its last
            // write are saved here, after the join.
            Flush();
        } catch (const std::exception&) {
            // A destructor cannot report it; the index keeps its last state.
        }
    }
}

// All times the store records come from here, so AdvanceClock shifts them and the expiry of
// revisions together.
int64_t TDriveStore::Now() const {
    return NowMs() + FClockOffsetMs.load();
}

// Nothing expires at this moment; the next call that runs ExpireRevisionsLocked sees the new time.
void TDriveStore::AdvanceClock(int64_t ms) {
    if (ms < 0) throw std::invalid_argument("Drive's clock only moves forward.");
    FClockOffsetMs += ms;
}

// FNextExpiryMs caches the earliest time at which a revision can expire, so most calls return
// after one comparison. A full scan recomputes it. Code that makes a revision expire sooner must
// lower it, as UpdateContent does, or the revision stays too long.
void TDriveStore::ExpireRevisionsLocked() {
    const int64_t now = Now();
    if (now <= FNextExpiryMs) return;
    int64_t next = std::numeric_limits<int64_t>::max();
    bool changed = false;
    for (auto& [id, item] : FItems) {
        auto& revisions = item.Revisions;
        for (size_t i = 0; i + 1 < revisions.size();) {  // never the head
            const TRevision& r = revisions[i];
            const int64_t expires = r.ReplacedMs + kUnpinnedRevisionLifetimeMs;
            // Pinned revisions stay, as do those with no known replacement time. The limit itself
            // still counts as alive: a revision goes only when now is past expires.
            if (r.KeepForever || r.ReplacedMs == 0 || now <= expires) {
                if (!r.KeepForever && r.ReplacedMs != 0) next = std::min(next, expires);
                ++i;
                continue;
            }
            FUsage -= r.Size;
            platform::DeleteFile(BlobPath(r.Id));
            // The index is not advanced after an erase, because the next revision has moved into
            // this place. The size and ID were read from r beforehand, as the erase invalidates
            // that reference.
            revisions.erase(revisions.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    FNextExpiryMs = next;
    if (changed) MarkDirtyLocked();
}

std::string TDriveStore::RootId() const {
    std::lock_guard lock(FMutex);
    return FRootId;
}

// Takes FMutex through RootId, so it must not be called with the mutex held. Locked methods
// compare with FRootId directly instead.
std::string TDriveStore::Resolve(const std::string& id) const {
    return id == "root" ? RootId() : id;
}

// Returns a copy, which stays valid after the lock is released but does not follow later changes.
std::optional<TItem> TDriveStore::Find(const std::string& id) {
    const std::string key = Resolve(id);
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    const auto it = FItems.find(key);
    if (it == FItems.end()) return std::nullopt;
    return it->second;
}

TItem TDriveStore::Get(const std::string& id) {
    auto item = Find(id);
    if (!item) throw NotFoundError(id);
    return std::move(*item);
}

// The root is not in FOrder and is therefore never offered to accept. The callback runs under
// FMutex, so it must not call store methods that lock it.
std::vector<TItem> TDriveStore::Select(const std::function<bool(const TItem&)>& accept) {
    std::vector<TItem> result;
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    for (const auto& [seq, id] : FOrder) {
        const TItem& item = FItems.at(id);
        if (accept(item)) result.push_back(item);
    }
    return result;
}

// An unknown parent, or one without children, gives an empty list rather than an error. The
// callback is bound by the same locking rule as in Select.
std::vector<TItem> TDriveStore::SelectChildren(const std::string& parentId,
                                               const std::function<bool(const TItem&)>& accept) {
    std::vector<TItem> result;
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    const auto children = FChildren.find(parentId == "root" ? FRootId : parentId);
    if (children == FChildren.end()) return result;
    for (const auto& [seq, id] : children->second) {
        const TItem& item = FItems.at(id);
        if (accept(item)) result.push_back(item);
    }
    return result;
}

// Enters the item in all three tables, which Delete must clear together. FRootId has to be set
// beforehand, or the root would be listed as an ordinary item.
void TDriveStore::AddLocked(TItem item) {
    if (item.Id != FRootId) {
        FOrder.emplace(item.Seq, item.Id);
        FChildren[item.ParentId].emplace(item.Seq, item.Id);
    }
    FItems.emplace(item.Id, std::move(item));
}

// The reference points into FItems, so use it only while the mutex is held and the item has not
// been erased.
TItem& TDriveStore::ItemLocked(const std::string& id) {
    const auto it = FItems.find(id == "root" ? FRootId : id);
    if (it == FItems.end()) throw NotFoundError(id);
    return it->second;
}

// An empty parent means the root. A missing parent gives 404 and a parent that is a file gives
// 400.
const TItem& TDriveStore::ParentFolderLocked(const std::string& parentId) {
    const auto it = FItems.find(parentId.empty() || parentId == "root" ? FRootId : parentId);
    if (it == FItems.end()) {
        throw EApiError(404, "notFound", "File not found: " + parentId + ".", "global", "fileId",
                        "parameter");
    }
    if (!it->second.IsFolder()) {
        throw EApiError(400, "badRequest", "The parent of an item must be a folder.");
    }
    return it->second;
}

TItem TDriveStore::CreateFolder(const std::string& name, const std::string& parentId) {
    std::lock_guard lock(FMutex);
    const TItem& parent = ParentFolderLocked(parentId);
    TItem item;
    item.Id = "1" + RandomId(32);
    item.Name = name;
    item.MimeType = std::string(kFolderMimeType);
    item.ParentId = parent.Id;
    item.CreatedMs = item.ModifiedMs = Now();
    item.Seq = FNextSeq++;
    AddLocked(item);
    MarkDirtyLocked();
    return item;
}

// Takes over the temporary file: on success it becomes the blob, and on failure it is deleted, so
// a caller cannot retry with the same content.
TItem TDriveStore::CreateFile(const std::string& name, const std::string& mimeType,
                              const std::string& parentId, const TNewContent& content) {
    try {
        std::lock_guard lock(FMutex);
        ExpireRevisionsLocked();
        const TItem& parent = ParentFolderLocked(parentId);
        CheckQuotaLocked(content.Size);
        TItem item;
        item.Id = "1" + RandomId(32);
        item.Name = name;
        item.MimeType = mimeType;
        item.ParentId = parent.Id;
        item.CreatedMs = item.ModifiedMs = Now();
        TRevision revision{"0B" + RandomId(44), content.Size, content.Md5, content.Sha256,
                           item.ModifiedMs,     false,        name,        mimeType};
        // The rename comes before the item is added, so a failure here leaves no item pointing to
        // a blob that does not exist.
        if (!platform::RenameFile(content.TempPath, BlobPath(revision.Id))) {
            throw EApiError(500, "backendError", "Backend Error");
        }
        item.Revisions.push_back(std::move(revision));
        item.Seq = FNextSeq++;
        FUsage += content.Size;
        AddLocked(item);
        MarkDirtyLocked();
        return item;
    } catch (...) {
        platform::DeleteFile(content.TempPath);
        throw;
    }
}

// Adds a new head revision and keeps the earlier ones, so the whole new size counts against the
// quota. An empty newName keeps the name. The temporary file is used up as in CreateFile.
TItem TDriveStore::UpdateContent(const std::string& fileId, const TNewContent& content,
                                 const std::string& newName) {
    std::vector<std::string> dropped;
    TItem result;
    try {
        std::lock_guard lock(FMutex);
        ExpireRevisionsLocked();
        TItem& item = ItemLocked(fileId);
        if (item.IsFolder() || item.Id == FRootId) {
            throw EApiError(403, "fileNotDownloadable", "A folder has no content to replace.");
        }
        CheckQuotaLocked(content.Size);
        if (!newName.empty()) item.Name = newName;
        const int64_t now = Now();
        // Makes the time grow with each update even within one millisecond: if the item was
        // modified at 5000 and now is 5000, the new time is 5001.
        item.ModifiedMs = std::max(now, item.ModifiedMs + 1);
        TRevision revision{"0B" + RandomId(44), content.Size, content.Md5, content.Sha256,
                           item.ModifiedMs,     false,        item.Name,   item.MimeType};
        if (!platform::RenameFile(content.TempPath, BlobPath(revision.Id))) {
            throw EApiError(500, "backendError", "Backend Error");
        }
        if (!item.Revisions.empty()) {
            // The former head starts its expiry period now. Lowering FNextExpiryMs makes sure a
            // scan happens when that period ends.
            item.Revisions.back().ReplacedMs = now;
            FNextExpiryMs = std::min(FNextExpiryMs, now + kUnpinnedRevisionLifetimeMs);
        }
        item.Revisions.push_back(std::move(revision));
        FUsage += content.Size;
        PurgeOldRevisionsLocked(item, dropped);
        MarkDirtyLocked();
        result = item;
    } catch (...) {
        platform::DeleteFile(content.TempPath);
        throw;
    }
    // The blobs are deleted after the lock is released, so other calls do not wait for the disk.
    for (const auto& id : dropped) platform::DeleteFile(BlobPath(id));
    return result;
}

// Removes the oldest unpinned revisions until the limit holds. The head counts but is never
// removed. With 101 unpinned revisions behind a pinned one at index 0, index 1 goes. The caller
// deletes the blobs listed in dropped.
void TDriveStore::PurgeOldRevisionsLocked(TItem& item, std::vector<std::string>& dropped) {
    size_t unpinned = 0;
    for (const auto& r : item.Revisions) unpinned += r.KeepForever ? 0 : 1;
    for (size_t i = 0; unpinned > kMaxUnpinnedRevisions && i + 1 < item.Revisions.size();) {
        if (item.Revisions[i].KeepForever) {
            ++i;
            continue;
        }
        FUsage -= item.Revisions[i].Size;
        dropped.push_back(item.Revisions[i].Id);
        item.Revisions.erase(item.Revisions.begin() + static_cast<std::ptrdiff_t>(i));
        --unpinned;
    }
}

void TDriveStore::Delete(const std::string& id) {
    std::vector<std::string> blobs;
    {
        std::lock_guard lock(FMutex);
        const TItem& target = ItemLocked(id);
        if (target.Id == FRootId) {
            throw EApiError(403, "insufficientFilePermissions",
                            "The user does not have sufficient permissions for this file.");
        }
        std::vector<std::string> doomed{target.Id};
        // Collects the whole subtree breadth first. The list grows while it is read, so the loop
        // uses an index; push_back could invalidate iterators.
        for (size_t i = 0; i < doomed.size(); ++i) {
            const auto children = FChildren.find(doomed[i]);
            if (children == FChildren.end()) continue;
            for (const auto& [seq, childId] : children->second) doomed.push_back(childId);
        }
        for (const auto& doomedId : doomed) {
            const auto it = FItems.find(doomedId);
            for (const auto& r : it->second.Revisions) {
                FUsage -= r.Size;
                blobs.push_back(r.Id);
            }
            FOrder.erase(it->second.Seq);
            FChildren.erase(doomedId);
            // Parents come before their children in doomed, and their child tables are already
            // gone when the children are reached. The lookup therefore finds a table only for the
            // target itself, whose parent survives.
            if (const auto siblings = FChildren.find(it->second.ParentId); siblings != FChildren.end()) {
                siblings->second.erase(it->second.Seq);
                if (siblings->second.empty()) FChildren.erase(siblings);
            }
            FItems.erase(it);
        }
        MarkDirtyLocked();
    }
    for (const auto& blob : blobs) platform::DeleteFile(BlobPath(blob));
}

// Works on a copy from Get, so the result is a snapshot taken after expired revisions were
// removed.
TRevision TDriveStore::GetRevision(const std::string& fileId, const std::string& revisionId) {
    const TItem item = Get(fileId);
    if (item.IsFolder()) {
        throw EApiError(403, "revisionsNotSupported", "The file does not support revisions.");
    }
    for (const auto& r : item.Revisions) {
        if (r.Id == revisionId) return r;
    }
    throw EApiError(404, "notFound", "Revision not found: " + revisionId + ".", "global", "revisionId",
                    "parameter");
}

TRevision TDriveStore::SetKeepForever(const std::string& fileId, const std::string& revisionId,
                                      bool keepForever) {
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    TItem& item = ItemLocked(fileId);
    const auto kept = std::count_if(item.Revisions.begin(), item.Revisions.end(),
                                    [](const TRevision& r) { return r.KeepForever; });
    for (auto& r : item.Revisions) {
        if (r.Id != revisionId) continue;
        if (r.KeepForever && !keepForever) {
            throw EApiError(400, "illegalKeepForeverModification",
                            "Revisions that are kept forever cannot be set back.");
        }
        // Pinning a revision that is already pinned passes even at the limit, since it adds
        // nothing. With 200 pinned, pinning another is refused.
        if (keepForever && !r.KeepForever && static_cast<size_t>(kept) >= kMaxKeptForeverRevisions) {
            throw EApiError(400, "keepForeverLimitExceeded",
                            "A file can have at most " + std::to_string(kMaxKeptForeverRevisions) +
                                " revisions kept forever.");
        }
        r.KeepForever = keepForever;
        MarkDirtyLocked();
        return r;
    }
    throw EApiError(404, "notFound", "Revision not found: " + revisionId + ".", "global", "revisionId",
                    "parameter");
}

// Pinned revisions can be deleted this way, but the head cannot, so a file keeps at least one
// revision.
void TDriveStore::DeleteRevision(const std::string& fileId, const std::string& revisionId) {
    {
        std::lock_guard lock(FMutex);
        ExpireRevisionsLocked();
        TItem& item = ItemLocked(fileId);
        if (item.IsFolder()) {
            throw EApiError(403, "revisionsNotSupported", "The file does not support revisions.");
        }
        auto& revisions = item.Revisions;
        const auto it = std::find_if(revisions.begin(), revisions.end(),
                                     [&](const TRevision& r) { return r.Id == revisionId; });
        if (it == revisions.end()) {
            throw EApiError(404, "notFound", "Revision not found: " + revisionId + ".", "global",
                            "revisionId", "parameter");
        }
        if (it + 1 == revisions.end()) {
            throw EApiError(400, "cannotDeleteHeadRevision",
                            "The head revision of a file cannot be deleted.");
        }
        FUsage -= it->Size;
        revisions.erase(it);
        MarkDirtyLocked();
    }
    platform::DeleteFile(BlobPath(revisionId));
}

std::string TDriveStore::NewTempPath() {
    return platform::JoinPath(platform::JoinPath(FDataDir, "tmp"), RandomId(24));
}

std::string TDriveStore::BlobPath(const std::string& revisionId) const {
    return platform::JoinPath(platform::JoinPath(FDataDir, "blobs"), revisionId);
}

// Writes and hashes the bytes without taking FMutex. The result counts towards usage only once
// CreateFile or UpdateContent accepts it.
TNewContent TDriveStore::StoreBytes(std::string_view bytes) {
    TNewContent content;
    content.TempPath = NewTempPath();
    platform::WriteFilePlain(content.TempPath, bytes);
    content.Size = static_cast<int64_t>(bytes.size());
    TContentHash hash;
    hash.Update(bytes.data(), bytes.size());
    hash.Finish(content);
    return content;
}

void TDriveStore::CheckQuotaLocked(int64_t additionalBytes) const {
    // A negative limit means no limit. Filling the quota exactly is allowed: with a limit of 100
    // and 90 in use, 10 more bytes pass and 11 are refused.
    if (FStorageLimit >= 0 && FUsage + additionalBytes > FStorageLimit) {
        throw EApiError(403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.",
                        "usageLimits");
    }
}

// Reserves nothing, so CreateFile and UpdateContent check again under their own lock.
void TDriveStore::CheckQuota(int64_t additionalBytes) {
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    CheckQuotaLocked(additionalBytes);
}

void TDriveStore::SetStorageLimit(int64_t bytes) {
    std::lock_guard lock(FMutex);
    FStorageLimit = bytes;
}

int64_t TDriveStore::StorageLimit() const {
    std::lock_guard lock(FMutex);
    return FStorageLimit;
}

int64_t TDriveStore::Usage() {
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    return FUsage;
}

int64_t TDriveStore::TrashUsage() {
    std::lock_guard lock(FMutex);
    ExpireRevisionsLocked();
    int64_t total = 0;
    for (const auto& [id, item] : FItems) {
        if (item.Trashed) total += ContentBytes(item);
    }
    return total;
}

// The head revision gets the same time as the item, matching what new content does. Older
// revisions keep theirs.
void TDriveStore::SetModifiedTime(const std::string& id, int64_t ms) {
    std::lock_guard lock(FMutex);
    TItem& item = ItemLocked(id);
    item.ModifiedMs = ms;
    if (!item.Revisions.empty()) item.Revisions.back().ModifiedMs = ms;
    MarkDirtyLocked();
}

// Only this item's flag changes; items inside a folder keep their own flags.
void TDriveStore::SetTrashed(const std::string& id, bool trashed) {
    std::lock_guard lock(FMutex);
    ItemLocked(id).Trashed = trashed;
    MarkDirtyLocked();
}

// Replaces the recorded checksums alone; the stored bytes stay as they are. Only the head is
// affected.
void TDriveStore::SetHeadChecksums(const std::string& id, const std::string& md5, const std::string& sha256) {
    std::lock_guard lock(FMutex);
    TItem& item = ItemLocked(id);
    if (item.Revisions.empty()) throw EApiError(403, "fileNotDownloadable", "A folder has no content.");
    item.Revisions.back().Md5 = md5;
    item.Revisions.back().Sha256 = sha256;
    MarkDirtyLocked();
}

void TDriveStore::MarkDirtyLocked() {
    FDirty = true;
}

std::string TDriveStore::IndexPath() const {
    return platform::JoinPath(FDataDir, "index.json");
}

// Called from the constructor before the flusher starts, so it needs no lock. FRootId is read
// before the items because AddLocked compares against it.
void TDriveStore::Load() {
    const std::string path = IndexPath();
    if (!platform::FileExists(path)) return;
    const auto index = nlohmann::json::parse(platform::ReadFileToString(path));
    FRootId = index.at("rootId").get<std::string>();
    FNextSeq = index.at("nextSeq").get<int64_t>();
    for (const auto& j : index.at("items")) {
        TItem item = ItemFromJson(j);
        FUsage += ContentBytes(item);
        AddLocked(std::move(item));
    }
}

// FWriteMutex is held throughout so that an older snapshot cannot overwrite a newer one. It is
// taken before FMutex, and that order must be kept. FMutex covers only the snapshot, so other
// calls go on during the disk write.
void TDriveStore::Flush() {
    if (!FPersist) return;
    std::lock_guard writeLock(FWriteMutex);
    std::string text;
    {
        std::lock_guard lock(FMutex);
        if (!FDirty) return;
        nlohmann::json items = nlohmann::json::array();
        for (const auto& [id, item] : FItems) items.push_back(ItemToJson(item));
        text = nlohmann::json{{"rootId", FRootId}, {"nextSeq", FNextSeq}, {"items", items}}.dump();
        // Cleared with the snapshot and not after the write, so a change made during the write
        // sets the flag again and is saved next time.
        FDirty = false;
    }
    platform::WriteFileAtomic(IndexPath(), text, platform::kPrivateFileMode);
}

void TDriveStore::FlushLoop() {
    std::unique_lock lock(FMutex);
    while (!FStopping) {
        FFlushSignal.wait_for(lock, kFlushInterval);
        // A stop request goes back to the loop condition and ends the thread; the destructor does
        // the final write.
        if (FStopping || !FDirty) continue;
        // Flush locks FMutex itself, so it must be released here first and taken again before the
        // next wait.
        lock.unlock();
        try {
            Flush();
        } catch (const std::exception&) {
            // The disk refused the index; try again with the next change.
            std::lock_guard again(FMutex);
            // Flush cleared the flag before the write failed. Setting it again keeps the unsaved
            // changes pending for a later pass.
            FDirty = true;
        }
        lock.lock();
    }
}

}  // namespace strovik::emulator
