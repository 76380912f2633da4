/*
 * Carries out the Drive v3 work of the program: folder lookup and creation, listings, quota,
 * uploads, updates, downloads and revisions. An operation builds its address and body and hands
 * them to Request, which has Send add the bearer token, classifies the answer and repeats the
 * attempt for as long as DecideRetry allows. Work that must not take effect twice brings along a
 * look at Drive that is asked before each repeat. Large files leave this path once
 * OpenUploadSession has a session address, and TResumableUpload moves their content over the same
 * HTTP client. FLastFailure is shared by all of this: operations clear it when they start, and it
 * then tells why an empty or false result came back.
 */
#include "drive/uGoogleDrive.h"

#include "drive/uDriveRequest.h"
#include "drive/uGoogleAuth.h"
#include "drive/uJsonFields.h"
#include "drive/uResumableUpload.h"
#include "foundation/uLogger.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace strovik {

namespace {

using nlohmann::json;
using platform::THttpRequest;
using platform::THttpResponse;

// UploadMultipart writes this string between the parts of the body and names it in the
// Content-Type header; the two must agree, or the server cannot find the parts.
constexpr const char* kMultipartBoundary = "StrovikBoundary7E8F9A";
// Drive answers with just the fields asked for, so md5Checksum has to stay in this list for the
// answer to an upload to carry a digest that can be held against the bytes sent.
constexpr const char* kUploadFields = "fields=id,name,size,md5Checksum";
// ParseFileResource reads these six fields, so the two must change together. Without mimeType, for
// example, ListTreeLevel could no longer tell a folder from a file and would not descend into it.
constexpr const char* kFileFields = "id,name,size,md5Checksum,mimeType,modifiedTime";
// Counts the first try too, so a session start is repeated at most twice.
constexpr int kSessionStartAttempts = 3;
constexpr int kRequestAttempts = 5;  // idempotent requests; others go once
// Partial downloads: prefix, the six letters and digits mkstemps puts in, suffix.
constexpr const char* kPartialPrefix = ".strovik-";
constexpr const char* kPartialSuffix = ".part";
constexpr size_t kPartialUniqueLength = 6;
constexpr double kStalePartialDays = 1;
// Limits of a listing, far above what real folders and trees hold, so that
// only a server that pages without end or lists a folder inside itself meets
// them: pages of one folder (up to 1000 items each), the depth of a tree and
// the folders in it.
constexpr int kMaxListPages = 2000;
// The folder a listing starts from has depth 0, so the deepest folder still listed has depth 255.
constexpr int kMaxTreeDepth = 256;
// Counts the starting folder as well, because TryListTree puts it into the set first.
constexpr size_t kMaxTreeFolders = 200'000;
constexpr const char* kListingStopped = "Drive listelemesi durduruldu: ";

// What a person is told of a refusal: Google's own words, never the raw answer.
std::string RefusalText(const THttpResponse& response) {
    // Without a message in the body the status stands in for it: 503 becomes "HTTP 503".
    const std::string message = DriveErrorMessage(response.Body);
    return message.empty() ? "HTTP " + std::to_string(response.Status) : message;
}

// The name in Drive is the last part of the local path. With an empty parent the parents field is
// left out, and Drive then puts the file in the root of the account; an array holding an empty
// string would name a folder that does not exist.
std::string NewFileMetadata(const std::string& localPath, const std::string& parentFolderID) {
    nlohmann::ordered_json metadata;
    metadata["name"] = platform::ExtractFileName(localPath);
    if (!parentFolderID.empty()) metadata["parents"] = nlohmann::ordered_json::array({parentFolderID});
    return JsonAsciiDump(metadata);
}

// A digest on a worker thread, so that hashing a download overlaps receiving
// it instead of adding to it. At most kMaxQueued bytes wait; beyond that the
// receiver waits for the hash.
class TPipelinedDigest {
public:
    explicit TPipelinedDigest(platform::THashAlgorithm algorithm)
        : FDigest(algorithm), FWorker([this] { Run(); }) {}
    // Also runs for a digest dropped halfway, as when FetchContent starts another attempt. The
    // worker first hashes what is still queued and then ends; destroying a std::thread that was
    // not joined would terminate the program.
    ~TPipelinedDigest() { Close(); }
    TPipelinedDigest(const TPipelinedDigest&) = delete;
    TPipelinedDigest& operator=(const TPipelinedDigest&) = delete;

    // Copies the bytes, so the caller may reuse its buffer at once. The limit is tested before the
    // piece is added: with one byte less than 16 MiB waiting, a whole further piece still goes in.
    // That also lets a single piece larger than the limit through, where a test that included its
    // size would wait for ever.
    void Update(std::string_view bytes) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FQueuedBytes < kMaxQueued; });
        std::string piece;
        if (!FSpare.empty()) {
            // A buffer the worker has finished with keeps its capacity, so the assign below
            // usually needs no new memory.
            piece = std::move(FSpare.back());
            FSpare.pop_back();
        }
        piece.assign(bytes.data(), bytes.size());
        FQueuedBytes += piece.size();
        FQueue.push_back(std::move(piece));
        FChanged.notify_all();
    }

    // To be called after the last Update. Close joins the worker first, so the queue is hashed to
    // its end and no other thread touches FDigest when the result is taken. Bytes handed in later
    // would stay in the queue, as nothing reads it any more.
    std::string FinishHex() {
        Close();
        return FDigest.FinalHex();
    }

private:
    static constexpr size_t kMaxQueued = 16 * 1024 * 1024;

    // The flag is set under the lock so that the worker cannot miss it between testing its
    // condition and going to sleep. It may run twice, from FinishHex and again from the
    // destructor: the second call finds a thread that is no longer joinable.
    void Close() {
        {
            std::lock_guard lock(FLock);
            FClosed = true;
        }
        FChanged.notify_all();
        if (FWorker.joinable()) FWorker.join();
    }

    // The worker's loop. It holds the lock only to hand back a buffer and take the next piece; the
    // hashing runs outside it, so the receiver can go on queueing meanwhile.
    void Run() {
        std::string piece;
        for (;;) {
            {
                std::unique_lock lock(FLock);
                if (!piece.empty()) FSpare.push_back(std::move(piece));  // its buffer serves again
                FChanged.wait(lock, [this] { return !FQueue.empty() || FClosed; });
                // The wait ends with an empty queue only after Close. While pieces are left they
                // are still hashed, even when FClosed is already set; leaving on the flag alone
                // would cut off the end of the content.
                if (FQueue.empty()) return;
                piece = std::move(FQueue.front());
                FQueue.pop_front();
                // Room counts as free once a piece is taken, before it is hashed, so the piece in
                // work comes on top of the queued bytes.
                FQueuedBytes -= piece.size();
            }
            FChanged.notify_all();
            FDigest.Update(piece.data(), piece.size());
        }
    }

    std::mutex FLock;
    // Serves both directions: the worker waits on it for a piece or the end, the receiver for room
    // in the queue. The predicates of the two waits sort out which wake-up was meant for whom.
    std::condition_variable FChanged;
    std::deque<std::string> FQueue;
    std::vector<std::string> FSpare;
    // The sum of the piece sizes in FQueue; like the queue, the spare buffers and FClosed it
    // changes only under FLock.
    size_t FQueuedBytes = 0;
    bool FClosed = false;
    // Needs no lock: the worker alone updates it, and FinishHex reads it after the join.
    platform::TDigest FDigest;
    std::thread FWorker;  // last: starts once everything above exists
};

}  // namespace

namespace {

// Fills everything except RelativePath, which a single resource cannot know; ListTreeLevel adds it
// from the folders it came through. Drive sends 64-bit numbers such as size as JSON strings, so a
// plain numeric get on the object would throw; they go through drive_json::Int64.
TDriveFileInfo ParseFileResource(const json& object) {
    TDriveFileInfo info;
    info.FileID = drive_json::Text(object, "id");
    info.Name = drive_json::Text(object, "name");
    info.Size = drive_json::Int64(object, "size");
    info.MD5 = drive_json::Text(object, "md5Checksum");
    info.MimeType = drive_json::Text(object, "mimeType");
    info.ModifiedTime = ParseDriveTime(drive_json::Text(object, "modifiedTime"));
    return info;
}

}  // namespace

// False means the body is not a JSON object, and info is then back at its defaults instead of
// holding older values. An error answer is a JSON object as well and returns true here, so the
// caller has to check the HTTP status first, as GetFileMetadata does.
bool ParseDriveFileResource(const std::string& body, TDriveFileInfo& info) {
    info = TDriveFileInfo{};
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return false;
    info = ParseFileResource(answer);
    return true;
}

// Appends to items, so that a caller can gather several pages in one vector. An empty files array
// is a valid page, as for an empty folder; a missing one makes the page unreadable and returns
// false. An empty nextPageToken marks the last page.
bool ParseDriveFilePage(const std::string& body, std::vector<TDriveFileInfo>& items,
                        std::string& nextPageToken) {
    nextPageToken.clear();
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return false;
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array()) return false;
    for (const json& file : *files) {
        // Skipping the entry would make the listing look complete while a file is missing from it,
        // and FindFileInFolder could then report that file as absent. The exception leaves the
        // entries read so far in items; TrySearchFiles clears them when it catches it.
        if (!file.is_object()) throw EDriveError("Drive listeleme yaniti gecersiz");
        items.push_back(ParseFileResource(file));
    }
    nextPageToken = drive_json::Text(answer, "nextPageToken");
    return true;
}

// Appends one page of revisions. The token is cleared before anything is read, so a body without a
// new one ends the loop in ListFileRevisions instead of asking for the same page again.
void ParseDriveRevisionPage(const std::string& body, std::vector<TDriveRevisionInfo>& revisions,
                            std::string& nextPageToken) {
    nextPageToken.clear();
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return;
    if (auto list = answer.find("revisions"); list != answer.end() && list->is_array()) {
        for (const json& item : *list) {
            TDriveRevisionInfo revision;
            revision.RevisionID = drive_json::Text(item, "id");
            revision.ModifiedTime = ParseDriveTime(drive_json::Text(item, "modifiedTime"));
            revision.Size = drive_json::Int64(item, "size");
            revision.MD5 = drive_json::Text(item, "md5Checksum");
            // Compared as text: anything other than true counts as not kept.
            revision.KeepForever = SameText(drive_json::Text(item, "keepForever"), "true");
            revision.OriginalFilename = drive_json::Text(item, "originalFilename");
            revisions.push_back(revision);
        }
    }
    nextPageToken = drive_json::Text(answer, "nextPageToken");
}

// False when the body or its storageQuota part is not a JSON object; quota is then at its
// defaults, not at the values of an earlier call. All four numbers are bytes.
bool ParseDriveStorageQuota(const std::string& body, TDriveStorageQuota& quota) {
    quota = TDriveStorageQuota{};
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return false;
    const auto q = answer.find("storageQuota");
    if (q == answer.end() || !q->is_object()) return false;
    quota.LimitBytes = drive_json::Int64(*q, "limit");
    quota.UsedBytes = drive_json::Int64(*q, "usage");
    quota.UsedInDriveBytes = drive_json::Int64(*q, "usageInDrive");
    quota.TrashBytes = drive_json::Int64(*q, "usageInDriveTrash");
    return true;
}

// Turns both kinds of separator into slashes and trims them at the two ends: "\Backups\Daily\"
// becomes "Backups/Daily". A path of nothing but separators gives an empty string. Doubled
// separators inside, as in "a//b", stay; EnsureFolderPath skips the empty segment they make.
std::string NormalizeDrivePath(const std::string& path) {
    std::string s = ReplaceAll(path, "\\", "/");
    const size_t first = s.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of('/');
    return s.substr(first, last - first + 1);
}

// Tries the strict form with a zone first and the looser ones only after it fails. 0 stands for no
// time, both for empty text and for text that no form fits, so a caller cannot tell the two apart.
TDateTime ParseDriveTime(const std::string& text) {
    const std::string s = Trim(text);
    if (s.empty()) return 0;
    TDateTime value = 0;
    if (platform::TryParseRfc3339ToLocal(s, value)) return value;
    // Forms without a zone are taken as local wall-clock time.
    std::string t = s;
    if (EndsWith(t, "Z")) t.pop_back();
    // Brings the ISO form into the shape with a blank and without fractions:
    // "2024-05-01T10:20:30.250" becomes "2024-05-01 10:20:30". Text without a T goes on to the two
    // parsers below as it is.
    const size_t tee = t.find('T');
    if (tee != std::string::npos) {
        std::string time = t.substr(tee + 1);
        const size_t dot = time.find('.');
        if (dot != std::string::npos) time.resize(dot);
        t = t.substr(0, tee) + " " + time;
    }
    if (platform::TryParseFixedDateTime(t, value)) return value;
    if (platform::TryParseLocaleDateTime(t, value)) return value;
    return 0;
}

// For a value placed between single quotes in a Drive search: O'Brien becomes O\'Brien.
// Backslashes must be doubled first. In the other order the backslash put before the quote would
// be doubled too, and the quote would end the value early.
std::string EscapeDriveQueryValue(const std::string& value) {
    return ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "'", "\\'");
}

// auth may be null; requests then go out with an empty bearer value. Trailing slashes are taken
// off the base address because every address built here goes on with one: a base ending in "/"
// would otherwise give "//drive/v3".
TGoogleDrive::TGoogleDrive(TGoogleAuth* auth, std::string apiBaseUrl, platform::IClock& clock)
    : FAuth(auth),
      FApiBaseUrl(std::move(apiBaseUrl)),
      FHttpClient(std::make_unique<platform::THttpClient>()),
      FClock(clock) {
    while (EndsWith(FApiBaseUrl, "/")) FApiBaseUrl.pop_back();
    // Defaults until SetHttpTimeouts is called: 30 seconds to connect, and 1800 seconds, half an
    // hour, for a transfer that stands still.
    FHttpClient->SetConnectTimeoutMs(30'000);
    FHttpClient->SetStallTimeoutSeconds(1'800);
}

TGoogleDrive::~TGoogleDrive() = default;

void TGoogleDrive::SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds) {
    FHttpClient->SetConnectTimeoutMs(connectMs);
    FHttpClient->SetStallTimeoutSeconds(stallSeconds);
}

// Asking for the value can itself go to the network, since GetValidToken renews a token that is
// about to expire. Without a usable token the result is exactly "Bearer " with its blank, and
// UploadMultipart compares against that text.
std::string TGoogleDrive::GetAuthorizationValue() {
    return "Bearer " + (FAuth ? FAuth->GetValidToken() : std::string());
}

// Shows nothing unless the sign-in object exists, runs interactively and has a prompt, so
// unattended runs are not held up by a modal box. Whatever matters has to be logged or kept in
// FLastFailure as well.
void TGoogleDrive::ShowDriveMessage(const std::string& text) {
    if (FAuth && FAuth->InteractiveMessages() && FAuth->Prompt()) FAuth->Prompt()->ShowMessage(text);
}

// One attempt as Request counts it, though it may send twice. A second 401 is returned as it came,
// so a token that Drive keeps refusing cannot cause a loop.
THttpResponse TGoogleDrive::Send(THttpRequest& request) {
    auto authorize = [&] {
        auto& headers = request.Headers;
        // The request object is used again for the repeat after a 401 and for later attempts.
        // Without removing the earlier header each sending would add another, and the outdated
        // token would travel along with the new one.
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const auto& h) { return SameText(h.first, "Authorization"); }),
                      headers.end());
        headers.insert(headers.begin(), {"Authorization", GetAuthorizationValue()});
    };
    authorize();
    THttpResponse response = FHttpClient->Execute(request);
    // The local clock may call a token valid that Drive already refuses
    // (clock changes, a token revoked elsewhere): renew once and repeat.
    if (response.Status == 401 && FAuth && FAuth->RenewAccessToken()) {
        authorize();
        response = FHttpClient->Execute(request);
    }
    return response;
}

// What a look at Drive says of a failed attempt of a request that must not
// take effect twice.
enum class TEarlierAttempt { NotDone, Done, Unknown };

struct TGoogleDrive::TRequestOptions {
    explicit TRequestOptions(int attempts = 1) : Attempts(attempts) {}

    // Counts the first try: the default of 1 means no repeat.
    int Attempts;
    // Runs before every attempt, the first included, to set up state that must not carry over from
    // one attempt to the next, such as the digest of a download.
    std::function<void()> BeforeAttempt;
    // A 200 answer this refuses is retried like trouble on the way.
    std::function<bool(const THttpResponse&)> Readable;
    // The log line of a retry; a general one when not set.
    std::function<void(const TDriveResult&, int attempt)> OnRetry;
    // Set for a request that makes something: asked before each retry, as
    // Drive may have done the work of an attempt whose answer was lost (or
    // that answered with an error). Done and Unknown end the retries; the
    // caller takes what the look found.
    std::function<TEarlierAttempt()> TookEffect;
};

// A single try, for requests without a way to find out whether a lost answer had taken effect.
TDriveResult TGoogleDrive::Request(THttpRequest& request) {
    return Request(request, TRequestOptions{});
}

// Runs attempts until one succeeds, DecideRetry gives up or the look at Drive ends the matter. The
// result holds either an answer or a network failure, and Answer() raises the latter. Callers that
// set TookEffect must first check what their look found: after Done the result returned is still
// that of the failed attempt.
TDriveResult TGoogleDrive::Request(THttpRequest& request, const TRequestOptions& options) {
    for (int attempt = 1;; ++attempt) {
        if (options.BeforeAttempt) options.BeforeAttempt();
        TDriveResult result;
        try {
            // Only transport errors become a result that can be retried. Any other exception, such
            // as a read error of the file being sent, passes straight through to the caller.
            result = ClassifyDriveAnswer(Send(request));
        } catch (const platform::EHttpError& e) {
            result = ClassifyNetworkFailure(e);
        }
        result.Attempts = attempt;
        const bool unreadable =
            options.Readable && result.Status == 200 && !options.Readable(result.Response);
        // The status is 200, so without this mark DecideRetry would see nothing to repeat.
        if (unreadable) result.Failure = TDriveFailure::Transient;
        const TRetryDecision next = DecideRetry(result, attempt, options.Attempts);
        if (!next.Retry) {
            // Only the failure that ends the request is recorded. A success does not clear an
            // older entry; that is why operations reset FLastFailure at their start.
            if (!result.Ok()) FLastFailure = {result.Failure, result.Status, result.Message};
            return result;
        }
        if (options.OnRetry)
            options.OnRetry(result, attempt);
        else if (unreadable)
            LogWarnFmt("Drive istegi tekrar denenecek: yanit okunamadi (deneme %d)", attempt);
        else if (result.NetworkError)
            LogWarnFmt("Drive istegi tekrar denenecek: %s (deneme %d)", result.Message, attempt);
        else
            LogWarnFmt("Drive istegi tekrar denenecek: HTTP %d (deneme %d)", result.Status, attempt);
        // The wait comes before the look, which gives an attempt that Drive is still working on
        // some time to become visible.
        FClock.Sleep(next.WaitMs);
        if (options.TookEffect) {
            const TEarlierAttempt earlier = options.TookEffect();
            // The look sends requests of its own through this same method, so FLastFailure may
            // hold traces of them or of the failed attempt. The work is done, and nothing of that
            // should reach the caller.
            if (earlier == TEarlierAttempt::Done) {
                FLastFailure = {};
                return result;
            }
            // TrySearchFiles and GetFileMetadata clear FLastFailure when they run as the look, so
            // the failure of the request itself is written back before it is returned.
            if (earlier == TEarlierAttempt::Unknown) {
                // Sending again could make a second copy.
                FLastFailure = {result.Failure, result.Status, result.Message};
                return result;
            }
        }
    }
}

// ---- Folders, listings, metadata -------------------------------------------

bool TGoogleDrive::TryFindSubFolder(const std::string& parentFolderID, const std::string& folderName,
                                    std::string& folderID) {
    folderID.clear();
    // True with an empty folderID means that the search worked and found nothing; false means the
    // search failed and says nothing about the folder. CreateFolder and EnsureFolderPath depend on
    // this difference. Both values are escaped because a quote in a folder name would otherwise
    // end the string in the query.
    const std::string q = "'" + EscapeDriveQueryValue(parentFolderID) + "' in parents and name='" +
                          EscapeDriveQueryValue(folderName) + "' and mimeType='" + kDriveFolderMimeType +
                          "' and trashed=false";
    try {
        THttpRequest request;
        request.Url = FApiBaseUrl + "/drive/v3/files?fields=files(id,name)&q=" + platform::UrlEncode(q);
        const THttpResponse response = Request(request, TRequestOptions(kRequestAttempts)).Answer();
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || !answer.contains("files") ||
            !answer["files"].is_array()) {
            LogWarnFmt("FindSubFolder HTTP %d: %s | %s", response.Status, folderName, response.Body);
            return false;
        }
        const json& files = answer["files"];
        // Drive allows several folders of one name under the same parent; the first one it lists
        // is taken.
        if (!files.empty()) folderID = drive_json::Text(files[0], "id");
        return true;
    } catch (const std::exception& e) {
        LogException("FindSubFolder: " + folderName, e);
        return false;
    }
}

// Gives an empty ID for a missing folder and for a failed search alike. A caller that would create
// the folder on an empty result needs TryFindSubFolder instead.
std::string TGoogleDrive::FindSubFolder(const std::string& parentFolderID, const std::string& folderName) {
    FLastFailure = {};
    std::string folderID;
    TryFindSubFolder(parentFolderID, folderName, folderID);
    return folderID;
}

// Returns the ID of the new folder, or an empty string when Drive refuses. It does not look for an
// existing folder before the first attempt, so calling it for a name already there makes a second
// one; EnsureFolderPath searches first.
std::string TGoogleDrive::CreateFolder(const std::string& folderName, const std::string& parentFolderID) {
    FLastFailure = {};
    nlohmann::ordered_json metadata;
    metadata["name"] = folderName;
    metadata["mimeType"] = kDriveFolderMimeType;
    if (!parentFolderID.empty()) metadata["parents"] = nlohmann::ordered_json::array({parentFolderID});
    const std::string body = JsonAsciiDump(metadata);

    THttpRequest request;
    request.Method = "POST";
    request.Url = FApiBaseUrl + "/drive/v3/files?fields=id,name";
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = body;
    // The search needs a parent to look in, so the alias root takes the place of an empty one. The
    // metadata above simply leaves the parent out, which leads to the same folder.
    const std::string parent = parentFolderID.empty() ? std::string("root") : parentFolderID;
    std::string found;
    TRequestOptions options(kRequestAttempts);
    // If Drive made the folder but the answer was lost, the search finds it and its ID is used as
    // if the answer had come. If the search fails too, the retries stop, since another POST could
    // make a second folder of the same name.
    options.TookEffect = [&] {
        if (!TryFindSubFolder(parent, folderName, found)) return TEarlierAttempt::Unknown;
        return found.empty() ? TEarlierAttempt::NotDone : TEarlierAttempt::Done;
    };
    const TDriveResult result = Request(request, options);
    // Must come before Answer(): after a network failure whose work was done all the same,
    // Answer() would throw although the folder is there.
    if (!found.empty()) return found;
    const THttpResponse& response = result.Answer();  // a network failure reaches the caller
    if (response.Status == 200) {
        const json answer = ParseOutsideJson(response.Body);
        if (answer.is_object() && answer.contains("error")) {
            LogErrorFmt("Klasor olusturma API hatasi: %s", response.Body);
            ShowDriveMessage("Klasör oluşturma hatası: " + RefusalText(response));
            return {};
        }
        return drive_json::Text(answer, "id");
    }
    LogErrorFmt("Klasor olusturma HTTP %d: %s", response.Status, response.Body);
    const std::string message = DriveErrorMessage(response.Body);
    ShowDriveMessage("Klasör oluşturma hatası (HTTP " + std::to_string(response.Status) + ")" +
                     (message.empty() ? "" : ": " + message));
    return {};
}

// Walks the path from the root, finding or creating one folder after the other, and returns the ID
// of the last. An empty path gives the root itself; an empty result means that a step failed.
// Folders made before that step stay in Drive and in the cache, so a later call goes on from
// there.
std::string TGoogleDrive::EnsureFolderPath(const std::string& rootFolderID, const std::string& relativePath) {
    FLastFailure = {};
    std::string result = rootFolderID;
    const std::string rel = NormalizeDrivePath(relativePath);
    if (rel.empty()) return rootFolderID;
    std::string parent = rootFolderID;
    std::string path;
    for (const std::string& segment : SplitString(rel, '/')) {
        if (segment.empty()) continue;
        path = path.empty() ? segment : path + "/" + segment;
        // The key holds the whole path below the root, because a folder name alone can occur under
        // several parents. For root R and "A\B" the keys are "R|A" and "R|A/B".
        const std::string key = rootFolderID + "|" + path;
        // A hit saves the search. The ID is not checked against Drive again while it stays in the
        // map.
        if (auto cached = FFolderCache.find(key); cached != FFolderCache.end()) {
            result = cached->second;
        } else {
            // A search that failed says nothing about the folder: creating
            // one now could split the plan's backups over two folders.
            if (!TryFindSubFolder(parent, segment, result)) {
                LogErrorFmt("Alt klasor aranamadi: %s (parent=%s)", segment, parent);
                return {};
            }
            if (result.empty()) {
                LogDebugFmt("Alt klasor olusturuluyor: %s (parent=%s)", segment, parent);
                result = CreateFolder(segment, parent);
                if (result.empty()) {
                    LogErrorFmt("Alt klasor olusturulamadi: %s (parent=%s)", segment, parent);
                    return {};
                }
                LogDebugFmt("Alt klasor olusturuldu: %s -> %s", segment, result);
            }
            // Reached only with an ID that was found or created, so a failed search never leaves
            // an empty entry behind.
            FFolderCache[key] = result;
        }
        parent = result;
    }
    return result;
}

// An empty parent gives an empty query. The listing then has neither a folder nor a trash
// condition and covers the files of the account as Drive returns them.
bool TGoogleDrive::TryListFiles(const std::string& parentFolderID, std::vector<TDriveFileInfo>& items) {
    return TrySearchFiles(parentFolderID.empty() ? std::string()
                                                 : "'" + EscapeDriveQueryValue(parentFolderID) +
                                                       "' in parents and trashed=false",
                          parentFolderID, items);
}

// Gathers all pages of a search. On false items is empty, never partly filled, so a caller cannot
// take the first pages for the whole. parentFolderID does not limit the search, which the query
// alone does; it only names the folder in the log.
bool TGoogleDrive::TrySearchFiles(const std::string& query, const std::string& parentFolderID,
                                  std::vector<TDriveFileInfo>& items) {
    FLastFailure = {};
    items.clear();
    std::string pageToken;
    std::set<std::string> pageTokens;
    int pages = 0;
    try {
        do {
            // A token given again or pages without end come from a server that
            // would keep this loop going for ever.
            if (!pageToken.empty() && !pageTokens.insert(pageToken).second) {
                return FailListingLimit("ayni sayfa ikinci kez geldi: " + parentFolderID, items);
            }
            // Page 2000 is still fetched and page 2001 is not. At 1000 items a page this allows
            // listings of up to two million items.
            if (++pages > kMaxListPages) {
                return FailListingLimit(
                    fmt::format("liste {} sayfadan uzun: {}", kMaxListPages, parentFolderID), items);
            }
            std::string url =
                FApiBaseUrl + "/drive/v3/files?pageSize=1000&fields=nextPageToken,files(" + kFileFields + ")";
            if (!query.empty()) url += "&q=" + platform::UrlEncode(query);
            if (!pageToken.empty()) url += "&pageToken=" + platform::UrlEncode(pageToken);
            THttpRequest request;
            request.Url = url;
            const THttpResponse response = Request(request, TRequestOptions(kRequestAttempts)).Answer();
            // Parsing also replaces pageToken: with the token of the next page, or with an empty
            // one that ends the loop. A 200 answer that cannot be read counts as a failure, as it
            // could hide files.
            if (response.Status != 200 || !ParseDriveFilePage(response.Body, items, pageToken)) {
                LogWarnFmt("Drive listeleme HTTP %d: %s | %s", response.Status, parentFolderID,
                           response.Body);
                items.clear();
                return false;
            }
        } while (!pageToken.empty());
        return true;
    } catch (const std::exception& e) {
        items.clear();
        LogException("Drive listeleme istisnasi: " + parentFolderID, e);
        ShowDriveMessage(std::string("Liste hatası: ") + e.what());
        return false;
    }
}

// Returns false in every case, so that a caller can end with it in one statement. The list is
// emptied because a cut-off listing must not pass for a full one, and the kind ListingLimit tells
// this stop from a refusal by Drive.
bool TGoogleDrive::FailListingLimit(const std::string& what, std::vector<TDriveFileInfo>& items) {
    items.clear();
    FLastFailure.Kind = TDriveFailure::ListingLimit;
    FLastFailure.Message = kListingStopped + what;
    LogError(FLastFailure.Message);
    return false;
}

// Fills files with the non-folder items of the whole tree, each with its path relative to
// folderID. If any folder cannot be listed the call fails with an empty list.
bool TGoogleDrive::TryListTree(const std::string& folderID, std::vector<TDriveFileInfo>& files) {
    files.clear();
    // The starting folder is entered first, so a tree that leads back to its own root is noticed
    // on the first return.
    std::set<std::string> listed{folderID};
    if (ListTreeLevel(folderID, {}, 0, listed, files)) return true;
    files.clear();
    return false;
}

// Goes depth first: a folder is listed completely before its subfolders are entered. prefix is the
// path of this folder below the start and is empty at the top; a file x.bak in folder B of folder
// A gets "A\B\x.bak", joined with backslashes.
bool TGoogleDrive::ListTreeLevel(const std::string& folderID, const std::string& prefix, int depth,
                                 std::set<std::string>& listed, std::vector<TDriveFileInfo>& files) {
    std::vector<TDriveFileInfo> items;
    if (!TryListFiles(folderID, items)) return false;
    for (TDriveFileInfo& item : items) {
        if (item.FileID.empty() || item.Name.empty()) continue;
        const std::string rel = prefix.empty() ? item.Name : prefix + "\\" + item.Name;
        if (item.MimeType != kDriveFolderMimeType) {
            item.RelativePath = rel;
            files.push_back(std::move(item));
            continue;
        }
        // insert reports false when the ID was seen before, anywhere in the tree and not only
        // among the parents of this folder. Going on would count its files twice or never come to
        // an end.
        if (!listed.insert(item.FileID).second)
            return FailListingLimit("klasor agacta ikinci kez geldi (dongu): " + rel, files);
        // At depth 254 a subfolder may still be entered and becomes depth 255; a subfolder found
        // there stops the listing. This also bounds the recursion and with it the stack.
        if (depth + 1 >= kMaxTreeDepth)
            return FailListingLimit(fmt::format("klasor agaci {} duzeyden derin: {}", kMaxTreeDepth, rel),
                                    files);
        if (listed.size() > kMaxTreeFolders)
            return FailListingLimit(
                fmt::format("klasor agacinda {} klasorden fazlasi var: {}", kMaxTreeFolders, rel), files);
        // The deeper call has already recorded its reason in FLastFailure, so it is passed up
        // without a further entry.
        if (!ListTreeLevel(item.FileID, rel, depth + 1, listed, files)) return false;
    }
    return true;
}

// An empty vector stands for an empty folder and for a failed listing. Where the difference
// matters, use TryListFiles.
std::vector<TDriveFileInfo> TGoogleDrive::ListFiles(const std::string& parentFolderID) {
    std::vector<TDriveFileInfo> items;
    TryListFiles(parentFolderID, items);
    return items;
}

// Returns an empty record when there is no such file or when an argument is blank, and throws when
// the folder cannot be listed. The names are compared here and not by Drive. The first match wins,
// and a folder of the same name is passed over. A failure without a recorded kind, as when an
// answer arrived but could not be read, is thrown as Permanent.
TDriveFileInfo TGoogleDrive::FindFileInFolder(const std::string& parentFolderID,
                                              const std::string& fileName) {
    if (Trim(parentFolderID).empty() || Trim(fileName).empty()) return {};
    std::vector<TDriveFileInfo> items;
    // Taking a failed listing for "no such file" would upload a second file of the same name.
    if (!TryListFiles(parentFolderID, items))
        throw EDriveError(
            "Drive klasoru listelenemedi: " + parentFolderID,
            FLastFailure.Kind == TDriveFailure::None ? TDriveFailure::Permanent : FLastFailure.Kind);
    for (const TDriveFileInfo& item : items) {
        if (SameText(item.Name, fileName) && item.MimeType != kDriveFolderMimeType) return item;
    }
    return {};
}

// Failure shows as an empty FileID; the look in UpdateMedia relies on that to tell an unanswered
// question from a file with other content.
TDriveFileInfo TGoogleDrive::GetFileMetadata(const std::string& fileID) {
    FLastFailure = {};
    TDriveFileInfo result;
    try {
        THttpRequest request;
        request.Url = FApiBaseUrl + "/drive/v3/files/" + fileID + "?fields=" + kFileFields;
        const THttpResponse response = Request(request, TRequestOptions(kRequestAttempts)).Answer();
        if (response.Status == 200) ParseDriveFileResource(response.Body, result);
    } catch (const std::exception& e) {
        ShowDriveMessage(std::string("Metadata hatası: ") + e.what());
    }
    return result;
}

// Sent once. False therefore also covers a deletion that Drive carried out but whose answer was
// lost. Success is 204, the answer without a body.
bool TGoogleDrive::DeleteFile(const std::string& fileID) {
    FLastFailure = {};
    try {
        THttpRequest request;
        request.Method = "DELETE";
        request.Url = FApiBaseUrl + "/drive/v3/files/" + fileID;
        return Request(request).Answer().Status == 204;
    } catch (const std::exception&) {
        return false;
    }
}

// Adds up the sizes of the files in the whole tree. A tree that cannot be listed completely gives
// 0 and not a partial sum, because TryListTree empties the list when it fails.
int64_t TGoogleDrive::GetFolderSize(const std::string& folderID) {
    FLastFailure = {};
    if (Trim(folderID).empty()) return 0;
    std::vector<TDriveFileInfo> files;
    TryListTree(folderID, files);
    int64_t total = 0;
    for (const TDriveFileInfo& file : files) total += file.Size;
    return total;
}

bool TGoogleDrive::GetStorageQuota(TDriveStorageQuota& quota) {
    FLastFailure = {};
    quota = TDriveStorageQuota{};
    try {
        THttpRequest request;
        request.Url =
            FApiBaseUrl + "/drive/v3/about?fields=storageQuota(limit,usage,usageInDrive,usageInDriveTrash)";
        const THttpResponse response = Request(request, TRequestOptions(kRequestAttempts)).Answer();
        if (response.Status != 200) {
            LogWarnFmt("Drive kota bilgisi alinamadi HTTP %d: %s", response.Status, response.Body);
            return false;
        }
        return ParseDriveStorageQuota(response.Body, quota);
    } catch (const std::exception& e) {
        LogException("Drive kota sorgu hatasi", e);
        ShowDriveMessage(std::string("Drive kota bilgisi alınamadı: ") + e.what());
        return false;
    }
}

// ---- Uploads ------------------------------------------------------------------

TDriveFileInfo TGoogleDrive::UploadFile(const std::string& localPath, const std::string& parentFolderID,
                                        const TUploadProgress& onProgress) {
    FLastFailure = {};
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    // A backup source, whose links the folder walk has judged; its size comes
    // from the file system.
    platform::TInputFile file(localPath, platform::TLinkAtName::Follow);
    // A file of exactly kMultipartLimit bytes still goes in one request; one byte more opens a
    // session. onProgress is served only on the session path, as the single request takes no
    // callback.
    if (file.Size() > kMultipartLimit) {
        return UploadThroughSession(
            "POST", FApiBaseUrl + "/upload/drive/v3/files?uploadType=resumable&" + kUploadFields,
            NewFileMetadata(localPath, parentFolderID), file, localPath, onProgress);
    }
    return UploadMultipart(file, localPath, parentFolderID);
}

TDriveFileInfo TGoogleDrive::UploadFileResumable(const std::string& localPath,
                                                 const std::string& parentFolderID,
                                                 const TUploadProgress& onProgress) {
    // Uses a session whatever the size of the file, unlike UploadFile, so onProgress goes along
    // for small files too.
    FLastFailure = {};
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    platform::TInputFile file(localPath, platform::TLinkAtName::Follow);
    return UploadThroughSession("POST",
                                FApiBaseUrl + "/upload/drive/v3/files?uploadType=resumable&" + kUploadFields,
                                NewFileMetadata(localPath, parentFolderID), file, localPath, onProgress);
}

// Gives an existing file new content under the same ID, which Drive keeps as a new revision. The
// session variant sends "{}" as metadata, so name and folder stay as they are. A blank ID is
// refused at once, because the address would otherwise lack the part that names the file.
TDriveFileInfo TGoogleDrive::UpdateFileContent(const std::string& fileID, const std::string& localPath,
                                               const TUploadProgress& onProgress) {
    FLastFailure = {};
    if (Trim(fileID).empty()) throw EDriveError("Guncellenecek Drive dosya ID bos.");
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    platform::TInputFile file(localPath, platform::TLinkAtName::Follow);
    // Large files go through a session, so a hiccup costs one chunk, not the whole file.
    if (file.Size() > kMultipartLimit) {
        return UploadThroughSession(
            "PATCH",
            FApiBaseUrl + "/upload/drive/v3/files/" + fileID + "?uploadType=resumable&" + kUploadFields, "{}",
            file, localPath, onProgress);
    }
    return UpdateMedia(file, fileID, localPath, onProgress);
}

// Sends metadata and content in one body built in memory, which is why UploadFile limits the size
// of the files that come here. Every attempt sends these same bytes, even if the file on disk
// changes meanwhile. A refusal or a network failure gives an empty record; a local read error is
// thrown.
TDriveFileInfo TGoogleDrive::UploadMultipart(platform::TInputFile& file, const std::string& localPath,
                                             const std::string& parentFolderID) {
    if (GetAuthorizationValue() == "Bearer ") {
        ShowDriveMessage("Hata: Token yüklü değil!");
        return {};
    }
    const std::string boundary = kMultipartBoundary;
    std::string body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                       NewFileMetadata(localPath, parentFolderID) + "\r\n--" + boundary +
                       "\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The content begins here in the body; the file is read straight into this place, without a
    // second buffer.
    const size_t contentStart = body.size();
    body.resize(contentStart + static_cast<size_t>(file.Size()));
    size_t read = 0;
    while (read < static_cast<size_t>(file.Size())) {  // a read error reaches the caller
        const size_t n = file.ReadAt(static_cast<int64_t>(read), body.data() + contentStart + read,
                                     static_cast<size_t>(file.Size()) - read);
        // Reading nothing before the expected size is reached means the file became shorter after
        // it was opened. Going on would loop for ever or upload zero bytes in place of the missing
        // end.
        if (n == 0) throw EReadError("Dosya okunamadi: " + localPath + " | dosya kisaldi");
        read += n;
    }
    platform::TMd5 md5;
    // Hashes the bytes in the body and not the file again, so the digest belongs to exactly what
    // is sent.
    md5.Update(body.data() + contentStart, read);
    const std::string sentMd5 = md5.FinalHex();
    // The two closing dashes mark the end of the multipart body; without them the server would
    // expect another part.
    body += "\r\n--" + boundary + "--";
    const std::string parent = parentFolderID.empty() ? std::string("root") : parentFolderID;
    const std::string name = platform::ExtractFileName(localPath);

    try {
        THttpRequest request;
        request.Method = "POST";
        request.Url = FApiBaseUrl + "/upload/drive/v3/files?uploadType=multipart&" + kUploadFields;
        request.Headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
        request.Body = body;
        request.FollowRedirects = false;
        TDriveFileInfo found;
        TRequestOptions options(kRequestAttempts);
        options.TookEffect = [&] {
            // Our upload is a file of that name in the folder with our content.
            std::vector<TDriveFileInfo> items;
            const std::string q = "'" + EscapeDriveQueryValue(parent) + "' in parents and name='" +
                                  EscapeDriveQueryValue(name) + "' and trashed=false";
            if (!TrySearchFiles(q, parent, items)) return TEarlierAttempt::Unknown;
            for (const TDriveFileInfo& item : items) {
                // The name alone proves nothing, since Drive allows several files of one name in a
                // folder; the digest decides. A file with the same name and content that was there
                // before counts as this upload too.
                if (item.MimeType != kDriveFolderMimeType && SameText(item.MD5, sentMd5)) {
                    found = item;
                    return TEarlierAttempt::Done;
                }
            }
            return TEarlierAttempt::NotDone;
        };
        const TDriveResult result = Request(request, options);
        // Taken before result.Answer(), which after a lost answer would throw although the file
        // has arrived.
        if (!found.FileID.empty()) return found;
        const THttpResponse& response = result.Answer();
        LogDebugFmt("Upload HTTP %d: %s", response.Status, name);
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || answer.contains("error")) {
            LogErrorFmt("Drive upload hatasi: %s", response.Body);
            LogPermanentRefusal(result);
            ShowDriveMessage("Drive hatası: " + RefusalText(response));
            return {};
        }
        return ReadUploadedFile(response.Body, sentMd5, localPath);
    } catch (const platform::EHttpError& e) {
        // Only transport errors end in an empty record here. Other exceptions, such as one raised
        // while the answer is checked, go on to the caller.
        LogException("Upload istisna: " + localPath, e);
        ShowDriveMessage(std::string("Upload hatası: ") + e.what());
        return {};
    }
}

// Replaces the content in one request, streaming it from the file instead of holding it in memory.
// The hash sees the bytes as they are read for sending, together with their position, because a
// repeated attempt starts again at position 0.
TDriveFileInfo TGoogleDrive::UpdateMedia(platform::TInputFile& file, const std::string& fileID,
                                         const std::string& localPath, const TUploadProgress& onProgress) {
    TSentBytesHash hash(file);
    THttpRequest request;
    request.Method = "PATCH";
    request.Url = FApiBaseUrl + "/upload/drive/v3/files/" + fileID + "?uploadType=media&" + kUploadFields;
    request.Headers = {{"Content-Type", "application/octet-stream"}};
    request.BodyFile = &file;
    request.BodyLength = file.Size();
    request.OnBodyRead = [&](int64_t position, std::string_view bytes) { hash.Observe(position, bytes); };
    request.FollowRedirects = false;
    try {
        TDriveFileInfo found;
        TRequestOptions options(kRequestAttempts);
        // The hash of the sent bytes is no help here, as the failed attempt may have broken off
        // halfway; the file is hashed anew from disk and compared with what Drive holds now. Equal
        // digests mean the content has arrived. No metadata leaves the question open and ends the
        // retries.
        options.TookEffect = [&] {
            // Sent again, the same content would become a second revision.
            const std::string fileMd5 = platform::Md5OfFileHex(localPath);
            const TDriveFileInfo now = GetFileMetadata(fileID);
            if (now.FileID.empty()) return TEarlierAttempt::Unknown;
            if (!SameText(now.MD5, fileMd5)) return TEarlierAttempt::NotDone;
            found = now;
            return TEarlierAttempt::Done;
        };
        // A read error of the file reaches the caller.
        const TDriveResult result = Request(request, options);
        if (!found.FileID.empty()) {
            if (onProgress) onProgress(file.Size(), file.Size());
            return found;
        }
        const THttpResponse& response = result.Answer();
        LogDebugFmt("Drive update HTTP %d: %s", response.Status, platform::ExtractFileName(localPath));
        if (onProgress) onProgress(file.Size(), file.Size());
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || answer.contains("error")) {
            LogErrorFmt("Drive update hatasi: %s", response.Body);
            LogPermanentRefusal(result);
            ShowDriveMessage("Drive güncelleme hatası: " + RefusalText(response));
            return {};
        }
        return ReadUploadedFile(response.Body, hash.Finish(), localPath);
    } catch (const platform::EHttpError& e) {
        LogException("Drive dosya guncelleme istisnasi: " + localPath, e);
        ShowDriveMessage(std::string("Drive güncelleme hatası: ") + e.what());
        return {};
    }
}

// Opens the session, then lets TResumableUpload send the content. The file must stay open until
// Run returns. An empty record means that one of the two steps failed.
TDriveFileInfo TGoogleDrive::UploadThroughSession(const std::string& method, const std::string& url,
                                                  const std::string& metadata, platform::TInputFile& file,
                                                  const std::string& localPath,
                                                  const TUploadProgress& onProgress) {
    std::string session;
    if (!OpenUploadSession(method, url, metadata, file.Size(), localPath, session)) return {};
    TResumableUpload upload(*FHttpClient, FClock, session, file, localPath);
    TDriveFileInfo uploaded = upload.Run(onProgress);
    // The content does not pass through Request, so nothing has written its failure to
    // FLastFailure yet; it is copied here for the caller.
    if (uploaded.FileID.empty() && upload.Failure().Kind != TDriveFailure::None)
        FLastFailure = upload.Failure();
    return uploaded;
}

// Announces the upload with its metadata and size and receives the address that the content is
// then sent to. No content travels yet, so a repeat can at worst leave an unused session behind
// and not a second file; no look at Drive is needed between attempts.
bool TGoogleDrive::OpenUploadSession(const std::string& method, const std::string& url,
                                     const std::string& metadata, int64_t size, const std::string& localPath,
                                     std::string& session) {
    session.clear();
    THttpRequest request;
    request.Method = method;
    request.Url = url;
    request.Headers = {{"Content-Type", "application/json; charset=UTF-8"},
                       {"X-Upload-Content-Type", "application/octet-stream"},
                       {"X-Upload-Content-Length", std::to_string(size)}};
    request.Body = metadata;
    request.FollowRedirects = false;
    TRequestOptions options(kSessionStartAttempts);
    options.OnRetry = [](const TDriveResult& failed, int attempt) {
        if (failed.NetworkError)
            LogWarnFmt("Resumable init istisna (deneme %d): %s", attempt, failed.Message);
        else
            LogWarnFmt("Resumable init retry HTTP %d (deneme %d)", failed.Status, attempt);
    };
    const TDriveResult result = Request(request, options);
    if (result.NetworkError) {
        LogWarnFmt("Resumable init istisna (deneme %d): %s", result.Attempts, result.Message);
        // Rethrown only to get the exception object back for LogException. The failure ends here
        // as false and does not reach the caller as an exception.
        try {
            std::rethrow_exception(result.NetworkError);
        } catch (const platform::EHttpError& e) {
            LogException("Resumable init istisna: " + localPath, e);
        }
        return false;
    }
    const THttpResponse& response = result.Response;
    if (response.Status != 200) {
        LogErrorFmt("Resumable init HTTP %d: %s", response.Status, response.Body);
        LogPermanentRefusal(result);
        return false;
    }
    // Drive returns the session address in this header and not in the body; without it there is
    // nowhere to send the content.
    session = response.Header("Location");
    if (session.empty()) {
        LogError("Resumable init: Location header yok");
        return false;
    }
    LogDebugFmt("Resumable session acildi: %s (boyut=%d)", platform::ExtractFileName(localPath), size);
    return true;
}

// ---- Downloads and revisions -------------------------------------------------

bool TGoogleDrive::FetchChecksums(const std::string& checksumUrl, const std::string& destPath,
                                  TChecksums& checksums) {
    // Used twice: as the Readable test, so that a garbled 200 answer is asked for again, and once
    // more below, because Request also returns the last answer when the attempts run out. An
    // object without checksums passes and leaves both strings empty, which DownloadToFile takes as
    // "Drive has none".
    auto parse = [&](const THttpResponse& answer) {
        const json object = ParseOutsideJson(answer.Body);
        if (!object.is_object()) return false;
        checksums.Md5 = drive_json::Text(object, "md5Checksum");
        checksums.Sha256 = drive_json::Text(object, "sha256Checksum");
        return true;
    };
    THttpRequest request;
    request.Url = checksumUrl;
    TRequestOptions options(kRequestAttempts);
    options.Readable = parse;
    const THttpResponse answer = Request(request, options).Answer();
    if (answer.Status != 200) {
        LogWarnFmt("Drive indirme HTTP %d: %s", answer.Status, answer.Body);
        return false;
    }
    // An answer that cannot be read verifies nothing.
    if (!parse(answer)) {
        LogErrorFmt("Drive saglama degeri yaniti okunamadi: %s", destPath);
        return false;
    }
    return true;
}

bool TGoogleDrive::FetchContent(const std::string& mediaUrl, const std::string& part, bool sha256,
                                std::string& digestHex) {
    std::unique_ptr<TPipelinedDigest> digest;
    THttpRequest request;
    request.Url = mediaUrl;
    request.ResponseFile = part;
    // Refers to the pointer and not to one digest, so the bytes reach whichever digest the current
    // attempt has set up.
    request.OnResponseData = [&](std::string_view bytes) { digest->Update(bytes); };
    TRequestOptions options(kRequestAttempts);
    // A repeated attempt receives the content from its beginning. A digest that had already seen
    // part of it would give a wrong result, so each attempt gets a new one; replacing it also ends
    // the old worker thread.
    options.BeforeAttempt = [&] {
        digest = std::make_unique<TPipelinedDigest>(sha256 ? platform::THashAlgorithm::Sha256
                                                           : platform::THashAlgorithm::Md5);
    };
    const THttpResponse response = Request(request, options).Answer();
    if (response.Status != 200) {
        LogWarnFmt("Drive indirme HTTP %d: %s", response.Status, response.Body);
        return false;
    }
    // Waits until the worker has hashed everything still queued.
    digestHex = digest->FinishHex();
    return true;
}

namespace {

// Accepts names such as ".strovik-aB3x9Z.part": 9 characters of prefix, 6 in the middle and 5 of
// suffix, 20 in all. The length is checked first, so prefix and suffix cannot overlap and the
// middle part always lies inside the name.
bool IsPartialDownloadName(std::string_view name) {
    const std::string_view prefix = kPartialPrefix, suffix = kPartialSuffix;
    if (name.size() != prefix.size() + kPartialUniqueLength + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view unique = name.substr(prefix.size(), kPartialUniqueLength);
    // mkstemps' letters and digits, ASCII whatever the locale.
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

// Clears up after downloads that were cut off before they could delete their partial file. The
// directory pattern only narrows the list; IsPartialDownloadName decides, so a user's file that
// merely starts the same way is left alone.
void TGoogleDrive::RemoveStalePartialDownloads(const std::string& folder) {
    const TDateTime limit = FClock.Now() - kStalePartialDays;
    for (const platform::TDirEntry& entry :
         platform::ListDirectory(folder, std::string(kPartialPrefix) + "*", platform::TListKind::All)) {
        // Ours only: the name mkstemps gives, a file of this account, left long enough
        // that no running download can still be writing it.
        if (!IsPartialDownloadName(entry.Name)) continue;
        const std::string path = platform::JoinPath(folder, entry.Name);
        const std::optional<TDateTime> modified = platform::GetOwnFileLastWriteTime(path);
        // A file without a readable time, or not owned by this account, is skipped. With a limit
        // of 99.5 a file from 99.6 stays and one from 99.4 goes.
        if (!modified || *modified >= limit) continue;
        if (platform::DeleteFile(path)) LogInfoFmt("Yarim kalmis indirme silindi: %s", path);
    }
}

// Fetches the expected checksum, receives the content into a partial file, compares, and renames
// only after a match. Each way out that is not a success deletes the partial file if one was made.
// With newNamePath the download takes a free name and reports it there; without it the file takes
// the place of destPath.
bool TGoogleDrive::DownloadToFile(const std::string& mediaUrl, const std::string& checksumUrl,
                                  const std::string& destPath, const TUploadProgress& onProgress,
                                  const std::string& logContext, const std::string& messagePrefix,
                                  std::string* newNamePath) {
    std::string part;
    try {
        const std::string folder = platform::ExtractFileDir(destPath);
        platform::ForceDirectories(folder);
        RemoveStalePartialDownloads(folder);
        // The checksum comes first: it decides which digest the content is hashed with
        // while it arrives.
        TChecksums checksums;
        if (!FetchChecksums(checksumUrl, destPath, checksums)) return false;
        // A fresh private name, short so that it fits wherever the target's
        // does: whatever another account placed beside the target is never
        // written through, and the old target stays whole until the one
        // rename at the end.
        part = platform::CreateUniqueFile(platform::JoinPath(folder, kPartialPrefix), kPartialSuffix);
        // At most two passes: only the first may ask for the content again, so a file that keeps
        // changing in Drive cannot hold the download in this loop.
        for (bool firstPass = true;; firstPass = false) {
            // SHA-256 where Drive has one (it hashes faster here), else MD5.
            const bool useSha256 = !checksums.Sha256.empty();
            const std::string expected = useSha256 ? checksums.Sha256 : checksums.Md5;
            const char* algorithmName = useSha256 ? "SHA-256" : "MD5";
            if (expected.empty()) {
                // Drive gives checksums for every binary content; a file without one
                // (not binary content) is taken as it comes.
                LogWarnFmt("Indirilecek dosyanin saglama degeri Drive'da yok, dogrulanmadan aliniyor: %s",
                           destPath);
            }
            std::string received;
            if (!FetchContent(mediaUrl, part, useSha256, received)) {
                platform::DeleteFile(part);  // an error answer is never left on disk
                return false;
            }
            if (expected.empty() || SameText(expected, received)) break;

            // A new head revision may have arrived between the checksum and
            // the content: what Drive holds now decides.
            TChecksums now;
            if (FetchChecksums(checksumUrl, destPath, now)) {
                // Suppose the first checksum was A and the content hashes to B. If Drive now says
                // B, the content is the newer version and is accepted. If Drive now says C, the
                // first pass fetches again and expects C. If it still says A, the content was
                // damaged on the way and the download fails.
                if (SameText(useSha256 ? now.Sha256 : now.Md5, received)) break;
                if (firstPass && (now.Md5 != checksums.Md5 || now.Sha256 != checksums.Sha256)) {
                    LogWarnFmt("Drive dosyasi indirme sirasinda degisti, yeniden indiriliyor: %s", destPath);
                    checksums = now;
                    continue;
                }
            }
            platform::DeleteFile(part);
            LogErrorFmt("Indirilen dosyanin %s degeri tutmuyor: %s (Drive %s, gelen %s)", algorithmName,
                        destPath, expected, received);
            FLastFailure.Message = std::string("Indirilen dosyanin ") + algorithmName + " degeri tutmuyor.";
            return false;
        }
        // Read before the rename, while the file is still known by this name.
        const int64_t size = platform::GetFileSize(part).value_or(0);
        if (newNamePath) {
            // The name is taken at this moment: an entry that appeared during the
            // download is never replaced.
            *newNamePath = platform::RenameToFreeName(part, destPath);
        } else if (!platform::RenameFile(part, destPath)) {
            throw EWriteError("Dosya yazilamadi: " + destPath + " | " + platform::SystemErrorText(errno));
        }
        if (onProgress) onProgress(size, size);
        return true;
    } catch (const std::exception& e) {
        // part is still empty when the failure came before the file was created, for example in
        // ForceDirectories.
        if (!part.empty()) platform::DeleteFile(part);
        // A local failure (the target cannot be written) is told with the system's reason.
        if (FLastFailure.Kind == TDriveFailure::None) FLastFailure.Message = e.what();
        LogException(logContext + destPath, e);
        ShowDriveMessage(messagePrefix + e.what());
        return false;
    }
}

// Both addresses name the same file: alt=media asks for its content, the fields form for its
// checksums. Returns false on failure, with the reason in FLastFailure.
bool TGoogleDrive::DownloadFile(const std::string& fileID, const std::string& destPath,
                                const TUploadProgress& onProgress, std::string* newNamePath) {
    FLastFailure = {};
    const std::string base = FApiBaseUrl + "/drive/v3/files/" + fileID;
    return DownloadToFile(base + "?alt=media", base + "?fields=md5Checksum,sha256Checksum", destPath,
                          onProgress, "Indirme istisna: ", "İndirme hatası: ", newNamePath);
}

// Blank IDs throw here instead of returning false as in the other revision methods. destPath and
// newNamePath work as in DownloadFile.
bool TGoogleDrive::DownloadFileRevision(const std::string& fileID, const std::string& revisionID,
                                        const std::string& destPath, const TUploadProgress& onProgress,
                                        std::string* newNamePath) {
    FLastFailure = {};
    if (Trim(fileID).empty() || Trim(revisionID).empty()) {
        throw EDriveError("Drive surum indirme icin dosya ya da surum kimligi bos.");
    }
    // Revisions carry only an MD5.
    const std::string base = FApiBaseUrl + "/drive/v3/files/" + fileID + "/revisions/" + revisionID;
    return DownloadToFile(base + "?alt=media", base + "?fields=md5Checksum", destPath, onProgress,
                          "Drive surum indirme istisnasi: ", "Surum indirme hatasi: ", newNamePath);
}

// Collects all pages of up to 200 revisions each, so 450 revisions take at least three requests. A
// failure on any page returns an empty list and drops the pages already read.
std::vector<TDriveRevisionInfo> TGoogleDrive::ListFileRevisions(const std::string& fileID) {
    FLastFailure = {};
    if (Trim(fileID).empty()) return {};
    std::vector<TDriveRevisionInfo> revisions;
    std::string pageToken;
    try {
        do {
            std::string url = FApiBaseUrl + "/drive/v3/files/" + fileID +
                              "/revisions?pageSize=200&fields=nextPageToken,revisions(id,modifiedTime,size,"
                              "md5Checksum,keepForever,originalFilename)";
            if (!pageToken.empty()) url += "&pageToken=" + platform::UrlEncode(pageToken);
            THttpRequest request;
            request.Url = url;
            const THttpResponse response = Request(request, TRequestOptions(kRequestAttempts)).Answer();
            if (response.Status != 200) {
                LogWarnFmt("Drive revision listesi HTTP %d: %s", response.Status, response.Body);
                return {};
            }
            ParseDriveRevisionPage(response.Body, revisions, pageToken);
        } while (!pageToken.empty());
    } catch (const std::exception& e) {
        LogException("Drive revision listeleme istisnasi: " + fileID, e);
        return {};
    }
    return revisions;
}

// Sent once. False means the change was not confirmed, which includes the case that Drive made it
// and the answer was lost.
bool TGoogleDrive::SetRevisionKeepForever(const std::string& fileID, const std::string& revisionID,
                                          bool keepForever) {
    FLastFailure = {};
    if (Trim(fileID).empty() || Trim(revisionID).empty()) return false;
    try {
        const std::string body = keepForever ? "{\"keepForever\":true}" : "{\"keepForever\":false}";
        THttpRequest request;
        request.Method = "PATCH";
        request.Url =
            FApiBaseUrl + "/drive/v3/files/" + fileID + "/revisions/" + revisionID + "?fields=id,keepForever";
        request.Headers = {{"Content-Type", "application/json"}};
        request.Body = body;
        const THttpResponse response = Request(request).Answer();
        if (response.Status == 200) return true;
        LogWarnFmt("Drive revision keepForever HTTP %d: %s", response.Status, response.Body);
        return false;
    } catch (const std::exception& e) {
        LogException("Drive revision keepForever istisnasi", e);
        return false;
    }
}

// Unlike DeleteFile this may be repeated, because a revision that is gone by the second attempt is
// recognised as a success below.
bool TGoogleDrive::DeleteFileRevision(const std::string& fileID, const std::string& revisionID) {
    FLastFailure = {};
    if (Trim(fileID).empty() || Trim(revisionID).empty()) return false;
    try {
        THttpRequest request;
        request.Method = "DELETE";
        request.Url = FApiBaseUrl + "/drive/v3/files/" + fileID + "/revisions/" + revisionID;
        const TDriveResult result = Request(request, TRequestOptions(kRequestAttempts));
        if (result.Status == 204) return true;
        // An earlier attempt may have reached Drive without its answer reaching us.
        if (result.Failure == TDriveFailure::NotFound && result.Attempts > 1) {
            // Example: the first attempt deletes the revision but its answer is lost, and the
            // second gets 404 with Attempts at 2. Request has recorded that 404 as a failure, so
            // it is cleared here. A 404 on the very first attempt stays a failure, since then the
            // revision was not there to begin with.
            FLastFailure = {};
            return true;
        }
        LogWarnFmt("Drive surum silme HTTP %d: %s | %s", result.Status, revisionID, result.Response.Body);
        return false;
    } catch (const std::exception& e) {
        LogException("Drive surum silme istisnasi: " + revisionID, e);
        return false;
    }
}

}  // namespace strovik
