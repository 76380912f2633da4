#include "drive/uGoogleDrive.h"

#include "drive/uGoogleAuth.h"
#include "drive/uJsonFields.h"
#include "foundation/uLogger.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace strovik {

namespace {

using nlohmann::json;
using platform::THttpRequest;
using platform::THttpResponse;

constexpr const char* kMultipartBoundary = "StrovikBoundary7E8F9A";
constexpr const char* kUploadFields = "fields=id,name,size,md5Checksum";
constexpr const char* kFileFields = "id,name,size,md5Checksum,mimeType,modifiedTime";
constexpr int kSessionStartAttempts = 3;
constexpr int kChunkAttempts = 5;
constexpr int kRequestAttempts = 5;
constexpr int64_t kProgressLogIntervalMs = 15'000;
// A Retry-After beyond this is not waited for in one piece: the pause blocks
// the caller's thread.
constexpr int64_t kLongestRetryAfterMs = 300'000;
constexpr const char* kDailyUploadCapMessage = "User rate limit exceeded.";

bool IsRetryableStatus(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

struct TDriveErrorInfo {
    std::string Reason;
    bool DailyUploadCap = false;
};

// Reason of a Drive error answer ({"error":{"errors":[{"reason":..}]}}).
TDriveErrorInfo ReadDriveError(const std::string& body) {
    TDriveErrorInfo info;
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return info;
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) return info;
    bool capMessage = drive_json::Text(*error, "message") == kDailyUploadCapMessage;
    const auto errors = error->find("errors");
    if (errors != error->end() && errors->is_array() && !errors->empty()) {
        const json& first = (*errors)[0];
        info.Reason = drive_json::Text(first, "reason");
        capMessage = capMessage || drive_json::Text(first, "message") == kDailyUploadCapMessage;
    }
    // The daily upload cap arrives as a rate limit whose message is worded
    // in lower case; it lifts only after 24 hours.
    info.DailyUploadCap = info.Reason == "userRateLimitExceeded" && capMessage;
    return info;
}

bool IsRateLimitRefusal(const THttpResponse& response) {
    if (response.Status != 403) return false;
    const TDriveErrorInfo error = ReadDriveError(response.Body);
    return (error.Reason == "userRateLimitExceeded" || error.Reason == "rateLimitExceeded") &&
           !error.DailyUploadCap;
}

// Whether sending the same request again can succeed.
bool IsRetryableAnswer(const THttpResponse& response) {
    return IsRetryableStatus(response.Status) || IsRateLimitRefusal(response);
}

// Names the refusals that no retry cures, so the log tells them apart.
void LogPermanentRefusal(const THttpResponse& response) {
    if (response.Status != 403) return;
    const TDriveErrorInfo error = ReadDriveError(response.Body);
    if (error.Reason == "storageQuotaExceeded") {
        LogError("Drive depolama alani dolu (storageQuotaExceeded); yukleme tekrar denenmeyecek");
    } else if (error.DailyUploadCap) {
        LogError("Drive gunluk yukleme siniri doldu; 24 saat boyunca yukleme yapilamaz, tekrar denenmeyecek");
    }
}

// Pause before retry number attempt: Retry-After when Drive names one, else attempt seconds.
int64_t RetryPauseMs(int attempt, const THttpResponse* answer) {
    if (answer) {
        if (auto seconds = ParseInt64(Trim(answer->Header("Retry-After"))); seconds && *seconds >= 0) {
            return std::min(*seconds * 1000, kLongestRetryAfterMs);
        }
    }
    return attempt * 1000LL;
}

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

std::string NewFileMetadata(const std::string& localPath, const std::string& parentFolderID) {
    nlohmann::ordered_json metadata;
    metadata["name"] = platform::ExtractFileName(localPath);
    if (!parentFolderID.empty()) metadata["parents"] = nlohmann::ordered_json::array({parentFolderID});
    return JsonAsciiDump(metadata);
}

// How many bytes a 308 answer says the session holds: "Range: bytes=0-N"
// means N + 1, no Range means none. False for a malformed Range.
bool ReadReceivedBytes(const THttpResponse& response, int64_t& received) {
    received = 0;
    if (!response.HasHeader("Range")) return true;
    const std::string range = response.Header("Range");
    const size_t dash = range.rfind('-');
    if (dash == std::string::npos) return false;
    received = ParseInt64(Trim(range.substr(dash + 1))).value_or(-1) + 1;
    return true;
}

// MD5 of the file as its bytes go out. Chunks sent again after a partial
// answer repeat positions already hashed; those are skipped.
class TSentBytesHash {
public:
    explicit TSentBytesHash(platform::TInputFile& file) : FFile(file) {}

    void Observe(int64_t fileOffset, std::string_view bytes) {
        const int64_t end = fileOffset + static_cast<int64_t>(bytes.size());
        if (end <= FHashedUpTo) return;
        if (fileOffset > FHashedUpTo) HashFromFile(fileOffset);
        const size_t skip = static_cast<size_t>(FHashedUpTo - fileOffset);
        FMd5.Update(bytes.data() + skip, bytes.size() - skip);
        FHashedUpTo = end;
    }

    // Bytes the session took without having been sent in this run are read from the file.
    std::string Finish() {
        HashFromFile(FFile.Size());
        return FMd5.FinalHex();
    }

private:
    void HashFromFile(int64_t upTo) {
        std::string buffer(1 << 20, '\0');
        while (FHashedUpTo < upTo) {
            const size_t want = static_cast<size_t>(
                std::min<int64_t>(upTo - FHashedUpTo, static_cast<int64_t>(buffer.size())));
            const size_t n = FFile.ReadAt(FHashedUpTo, buffer.data(), want);
            if (n == 0) break;
            FMd5.Update(buffer.data(), n);
            FHashedUpTo += static_cast<int64_t>(n);
        }
    }

    platform::TInputFile& FFile;
    platform::TMd5 FMd5;
    int64_t FHashedUpTo = 0;
};

// A digest on a worker thread, so that hashing a download overlaps receiving
// it instead of adding to it. At most kMaxQueued bytes wait; beyond that the
// receiver waits for the hash.
class TPipelinedDigest {
public:
    explicit TPipelinedDigest(platform::THashAlgorithm algorithm)
        : FDigest(algorithm), FWorker([this] { Run(); }) {}
    ~TPipelinedDigest() { Close(); }
    TPipelinedDigest(const TPipelinedDigest&) = delete;
    TPipelinedDigest& operator=(const TPipelinedDigest&) = delete;

    void Update(std::string_view bytes) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FQueuedBytes < kMaxQueued; });
        std::string piece;
        if (!FSpare.empty()) {
            piece = std::move(FSpare.back());
            FSpare.pop_back();
        }
        piece.assign(bytes.data(), bytes.size());
        FQueuedBytes += piece.size();
        FQueue.push_back(std::move(piece));
        FChanged.notify_all();
    }

    std::string FinishHex() {
        Close();
        return FDigest.FinalHex();
    }

private:
    static constexpr size_t kMaxQueued = 16 * 1024 * 1024;

    void Close() {
        {
            std::lock_guard lock(FLock);
            FClosed = true;
        }
        FChanged.notify_all();
        if (FWorker.joinable()) FWorker.join();
    }

    void Run() {
        std::string piece;
        for (;;) {
            {
                std::unique_lock lock(FLock);
                if (!piece.empty()) FSpare.push_back(std::move(piece));  // its buffer serves again
                FChanged.wait(lock, [this] { return !FQueue.empty() || FClosed; });
                if (FQueue.empty()) return;
                piece = std::move(FQueue.front());
                FQueue.pop_front();
                FQueuedBytes -= piece.size();
            }
            FChanged.notify_all();
            FDigest.Update(piece.data(), piece.size());
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::string> FQueue;
    std::vector<std::string> FSpare;
    size_t FQueuedBytes = 0;
    bool FClosed = false;
    platform::TDigest FDigest;
    std::thread FWorker;  // last: starts once everything above exists
};

}  // namespace

std::string NormalizeDrivePath(const std::string& path) {
    std::string s = ReplaceAll(path, "\\", "/");
    const size_t first = s.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of('/');
    return s.substr(first, last - first + 1);
}

TDateTime ParseDriveTime(const std::string& text) {
    const std::string s = Trim(text);
    if (s.empty()) return 0;
    TDateTime value = 0;
    if (platform::TryParseRfc3339ToLocal(s, value)) return value;
    // Forms without a zone are taken as local wall-clock time.
    std::string t = s;
    if (EndsWith(t, "Z")) t.pop_back();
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

std::string EscapeDriveQueryValue(const std::string& value) {
    return ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "'", "\\'");
}

TGoogleDrive::TGoogleDrive(TGoogleAuth* auth, std::string apiBaseUrl)
    : FAuth(auth),
      FApiBaseUrl(std::move(apiBaseUrl)),
      FHttpClient(std::make_unique<platform::THttpClient>()) {
    while (EndsWith(FApiBaseUrl, "/")) FApiBaseUrl.pop_back();
    FHttpClient->SetConnectTimeoutMs(30'000);
    FHttpClient->SetStallTimeoutSeconds(1'800);
}

TGoogleDrive::~TGoogleDrive() = default;

std::string TGoogleDrive::GetAuthorizationValue() {
    return "Bearer " + (FAuth ? FAuth->GetValidToken() : std::string());
}

void TGoogleDrive::ShowDriveMessage(const std::string& text) {
    if (FAuth && FAuth->InteractiveMessages() && FAuth->Prompt()) FAuth->Prompt()->ShowMessage(text);
}

void TGoogleDrive::Pause(int64_t milliseconds) {
    if (FSleep)
        FSleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

THttpResponse TGoogleDrive::Send(THttpRequest& request) {
    auto authorize = [&] {
        auto& headers = request.Headers;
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

THttpResponse TGoogleDrive::SendWithRetry(THttpRequest& request, const std::function<void()>& beforeAttempt,
                                          const std::function<bool(const THttpResponse&)>& readable) {
    for (int attempt = 1;; ++attempt) {
        if (beforeAttempt) beforeAttempt();
        try {
            THttpResponse response = Send(request);
            const bool unreadable = readable && response.Status == 200 && !readable(response);
            if (attempt >= kRequestAttempts || !(unreadable || IsRetryableAnswer(response))) return response;
            if (unreadable)
                LogWarnFmt("Drive istegi tekrar denenecek: yanit okunamadi (deneme %d)", attempt);
            else
                LogWarnFmt("Drive istegi tekrar denenecek: HTTP %d (deneme %d)", response.Status, attempt);
            Pause(RetryPauseMs(attempt, &response));
        } catch (const platform::EHttpError& e) {
            if (attempt >= kRequestAttempts) throw;
            LogWarnFmt("Drive istegi tekrar denenecek: %s (deneme %d)", e.what(), attempt);
            Pause(RetryPauseMs(attempt, nullptr));
        }
    }
}

// ---- Folders, listings, metadata -------------------------------------------

bool TGoogleDrive::TryFindSubFolder(const std::string& parentFolderID, const std::string& folderName,
                                    std::string& folderID) {
    folderID.clear();
    const std::string q = "'" + EscapeDriveQueryValue(parentFolderID) + "' in parents and name='" +
                          EscapeDriveQueryValue(folderName) + "' and mimeType='" + kDriveFolderMimeType +
                          "' and trashed=false";
    try {
        THttpRequest request;
        request.Url = FApiBaseUrl + "/drive/v3/files?fields=files(id,name)&q=" + platform::UrlEncode(q);
        const THttpResponse response = SendWithRetry(request);
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || !answer.contains("files") ||
            !answer["files"].is_array()) {
            LogWarnFmt("FindSubFolder HTTP %d: %s | %s", response.Status, folderName, response.Body);
            return false;
        }
        const json& files = answer["files"];
        if (!files.empty()) folderID = drive_json::Text(files[0], "id");
        return true;
    } catch (const std::exception& e) {
        LogException("FindSubFolder: " + folderName, e);
        return false;
    }
}

std::string TGoogleDrive::FindSubFolder(const std::string& parentFolderID, const std::string& folderName) {
    std::string folderID;
    TryFindSubFolder(parentFolderID, folderName, folderID);
    return folderID;
}

std::string TGoogleDrive::CreateFolder(const std::string& folderName, const std::string& parentFolderID) {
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
    const THttpResponse response = Send(request);  // a network failure reaches the caller
    if (response.Status == 200) {
        const json answer = ParseOutsideJson(response.Body);
        if (answer.is_object() && answer.contains("error")) {
            LogErrorFmt("Klasor olusturma API hatasi: %s", response.Body);
            ShowDriveMessage("Klasör oluşturma hatası: " + response.Body);
            return {};
        }
        return drive_json::Text(answer, "id");
    }
    LogErrorFmt("Klasor olusturma HTTP %d: %s", response.Status, response.Body);
    ShowDriveMessage("Klasör oluşturma hatası (HTTP " + std::to_string(response.Status) +
                     "): " + response.Body);
    return {};
}

std::string TGoogleDrive::EnsureFolderPath(const std::string& rootFolderID, const std::string& relativePath) {
    std::string result = rootFolderID;
    const std::string rel = NormalizeDrivePath(relativePath);
    if (rel.empty()) return rootFolderID;
    std::string parent = rootFolderID;
    std::string path;
    for (const std::string& segment : SplitString(rel, '/')) {
        if (segment.empty()) continue;
        path = path.empty() ? segment : path + "/" + segment;
        const std::string key = rootFolderID + "|" + path;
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
            FFolderCache[key] = result;
        }
        parent = result;
    }
    return result;
}

bool TGoogleDrive::TryListFiles(const std::string& parentFolderID, std::vector<TDriveFileInfo>& items) {
    items.clear();
    std::string pageToken;
    try {
        do {
            std::string url =
                FApiBaseUrl + "/drive/v3/files?pageSize=1000&fields=nextPageToken,files(" + kFileFields + ")";
            if (!parentFolderID.empty()) {
                url += "&q=" + platform::UrlEncode("'" + EscapeDriveQueryValue(parentFolderID) +
                                                   "' in parents and trashed=false");
            }
            if (!pageToken.empty()) url += "&pageToken=" + platform::UrlEncode(pageToken);
            THttpRequest request;
            request.Url = url;
            const THttpResponse response = SendWithRetry(request);
            const json answer = ParseOutsideJson(response.Body);
            if (response.Status != 200 || !answer.is_object() || !answer.contains("files") ||
                !answer["files"].is_array()) {
                LogWarnFmt("Drive listeleme HTTP %d: %s | %s", response.Status, parentFolderID,
                           response.Body);
                items.clear();
                return false;
            }
            for (const json& file : answer["files"]) {
                if (!file.is_object()) throw EDriveError("Drive listeleme yaniti gecersiz");
                items.push_back(ParseFileResource(file));
            }
            pageToken = drive_json::Text(answer, "nextPageToken");
        } while (!pageToken.empty());
        return true;
    } catch (const std::exception& e) {
        items.clear();
        LogException("Drive listeleme istisnasi: " + parentFolderID, e);
        ShowDriveMessage(std::string("Liste hatası: ") + e.what());
        return false;
    }
}

std::vector<TDriveFileInfo> TGoogleDrive::ListFiles(const std::string& parentFolderID) {
    std::vector<TDriveFileInfo> items;
    TryListFiles(parentFolderID, items);
    return items;
}

TDriveFileInfo TGoogleDrive::FindFileInFolder(const std::string& parentFolderID,
                                              const std::string& fileName) {
    if (Trim(parentFolderID).empty() || Trim(fileName).empty()) return {};
    std::vector<TDriveFileInfo> items;
    // Taking a failed listing for "no such file" would upload a second file of the same name.
    if (!TryListFiles(parentFolderID, items))
        throw EDriveError("Drive klasoru listelenemedi: " + parentFolderID);
    for (const TDriveFileInfo& item : items) {
        if (SameText(item.Name, fileName) && item.MimeType != kDriveFolderMimeType) return item;
    }
    return {};
}

TDriveFileInfo TGoogleDrive::GetFileMetadata(const std::string& fileID) {
    TDriveFileInfo result;
    try {
        THttpRequest request;
        request.Url = FApiBaseUrl + "/drive/v3/files/" + fileID + "?fields=" + kFileFields;
        const THttpResponse response = SendWithRetry(request);
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status == 200 && answer.is_object()) result = ParseFileResource(answer);
    } catch (const std::exception& e) {
        ShowDriveMessage(std::string("Metadata hatası: ") + e.what());
    }
    return result;
}

bool TGoogleDrive::DeleteFile(const std::string& fileID) {
    try {
        THttpRequest request;
        request.Method = "DELETE";
        request.Url = FApiBaseUrl + "/drive/v3/files/" + fileID;
        return Send(request).Status == 204;
    } catch (const std::exception&) {
        return false;
    }
}

int64_t TGoogleDrive::GetFolderSize(const std::string& folderID) {
    if (Trim(folderID).empty()) return 0;
    int64_t total = 0;
    for (const TDriveFileInfo& item : ListFiles(folderID)) {
        total += SameText(item.MimeType, kDriveFolderMimeType) ? GetFolderSize(item.FileID) : item.Size;
    }
    return total;
}

bool TGoogleDrive::GetStorageQuota(TDriveStorageQuota& quota) {
    quota = TDriveStorageQuota{};
    try {
        THttpRequest request;
        request.Url =
            FApiBaseUrl + "/drive/v3/about?fields=storageQuota(limit,usage,usageInDrive,usageInDriveTrash)";
        const THttpResponse response = SendWithRetry(request);
        if (response.Status != 200) {
            LogWarnFmt("Drive kota bilgisi alinamadi HTTP %d: %s", response.Status, response.Body);
            return false;
        }
        const json answer = ParseOutsideJson(response.Body);
        if (!answer.is_object() || !answer.contains("storageQuota") || !answer["storageQuota"].is_object())
            return false;
        const json& q = answer["storageQuota"];
        quota.LimitBytes = drive_json::Int64(q, "limit");
        quota.UsedBytes = drive_json::Int64(q, "usage");
        quota.UsedInDriveBytes = drive_json::Int64(q, "usageInDrive");
        quota.TrashBytes = drive_json::Int64(q, "usageInDriveTrash");
        return true;
    } catch (const std::exception& e) {
        LogException("Drive kota sorgu hatasi", e);
        ShowDriveMessage(std::string("Drive kota bilgisi alınamadı: ") + e.what());
        return false;
    }
}

// ---- Uploads ------------------------------------------------------------------

TDriveFileInfo TGoogleDrive::UploadFile(const std::string& localPath, const std::string& parentFolderID,
                                        const TUploadProgress& onProgress) {
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    platform::TInputFile file(localPath);  // its size comes from the file system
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
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    platform::TInputFile file(localPath);
    return UploadThroughSession("POST",
                                FApiBaseUrl + "/upload/drive/v3/files?uploadType=resumable&" + kUploadFields,
                                NewFileMetadata(localPath, parentFolderID), file, localPath, onProgress);
}

TDriveFileInfo TGoogleDrive::UpdateFileContent(const std::string& fileID, const std::string& localPath,
                                               const TUploadProgress& onProgress) {
    if (Trim(fileID).empty()) throw EDriveError("Guncellenecek Drive dosya ID bos.");
    if (!platform::FileExists(localPath)) throw EDriveError("Dosya bulunamadı: " + localPath);
    platform::TInputFile file(localPath);
    // Large files go through a session, so a hiccup costs one chunk, not the whole file.
    if (file.Size() > kMultipartLimit) {
        return UploadThroughSession(
            "PATCH",
            FApiBaseUrl + "/upload/drive/v3/files/" + fileID + "?uploadType=resumable&" + kUploadFields, "{}",
            file, localPath, onProgress);
    }
    return UpdateMedia(file, fileID, localPath, onProgress);
}

TDriveFileInfo TGoogleDrive::FinishUpload(const std::string& body, const std::string& sentMd5,
                                          const std::string& localPath) {
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return {};
    TDriveFileInfo result;
    result.FileID = drive_json::Text(answer, "id");
    result.Name = drive_json::Text(answer, "name");
    result.Size = drive_json::Int64(answer, "size");
    result.MD5 = drive_json::Text(answer, "md5Checksum");
    if (!result.FileID.empty() && !result.MD5.empty() && !SameText(result.MD5, sentMd5)) {
        LogErrorFmt("Drive upload MD5 uyusmazligi: %s (gonderilen %s, Drive %s)",
                    platform::ExtractFileName(localPath), sentMd5, result.MD5);
        return {};
    }
    return result;
}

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
    const size_t contentStart = body.size();
    body.resize(contentStart + static_cast<size_t>(file.Size()));
    size_t read = 0;
    while (read < static_cast<size_t>(file.Size())) {  // a read error reaches the caller
        const size_t n = file.ReadAt(static_cast<int64_t>(read), body.data() + contentStart + read,
                                     static_cast<size_t>(file.Size()) - read);
        if (n == 0) throw EReadError("Dosya okunamadi: " + localPath + " | dosya kisaldi");
        read += n;
    }
    platform::TMd5 md5;
    md5.Update(body.data() + contentStart, read);
    body += "\r\n--" + boundary + "--";

    try {
        THttpRequest request;
        request.Method = "POST";
        request.Url = FApiBaseUrl + "/upload/drive/v3/files?uploadType=multipart&" + kUploadFields;
        request.Headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
        request.Body = body;
        request.FollowRedirects = false;
        const THttpResponse response = Send(request);
        LogDebugFmt("Upload HTTP %d: %s", response.Status, platform::ExtractFileName(localPath));
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || answer.contains("error")) {
            LogErrorFmt("Drive upload hatasi: %s", response.Body);
            LogPermanentRefusal(response);
            ShowDriveMessage("Drive hatası: " + response.Body);
            return {};
        }
        return FinishUpload(response.Body, md5.FinalHex(), localPath);
    } catch (const platform::EHttpError& e) {
        LogException("Upload istisna: " + localPath, e);
        ShowDriveMessage(std::string("Upload hatası: ") + e.what());
        return {};
    }
}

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
        const THttpResponse response = Send(request);  // a read error of the file reaches the caller
        LogDebugFmt("Drive update HTTP %d: %s", response.Status, platform::ExtractFileName(localPath));
        if (onProgress) onProgress(file.Size(), file.Size());
        const json answer = ParseOutsideJson(response.Body);
        if (response.Status != 200 || !answer.is_object() || answer.contains("error")) {
            LogErrorFmt("Drive update hatasi: %s", response.Body);
            LogPermanentRefusal(response);
            ShowDriveMessage("Drive güncelleme hatası: " + response.Body);
            return {};
        }
        return FinishUpload(response.Body, hash.Finish(), localPath);
    } catch (const platform::EHttpError& e) {
        LogException("Drive dosya guncelleme istisnasi: " + localPath, e);
        ShowDriveMessage(std::string("Drive güncelleme hatası: ") + e.what());
        return {};
    }
}

TDriveFileInfo TGoogleDrive::UploadThroughSession(const std::string& method, const std::string& url,
                                                  const std::string& metadata, platform::TInputFile& file,
                                                  const std::string& localPath,
                                                  const TUploadProgress& onProgress) {
    std::string session;
    if (!OpenUploadSession(method, url, metadata, file.Size(), localPath, session)) return {};
    return RunUploadSession(session, file, localPath, onProgress);
}

bool TGoogleDrive::OpenUploadSession(const std::string& method, const std::string& url,
                                     const std::string& metadata, int64_t size, const std::string& localPath,
                                     std::string& session) {
    session.clear();
    int attempt = 0;
    for (;;) {
        THttpRequest request;
        request.Method = method;
        request.Url = url;
        request.Headers = {{"Content-Type", "application/json; charset=UTF-8"},
                           {"X-Upload-Content-Type", "application/octet-stream"},
                           {"X-Upload-Content-Length", std::to_string(size)}};
        request.Body = metadata;
        request.FollowRedirects = false;
        THttpResponse response;
        try {
            response = Send(request);
        } catch (const platform::EHttpError& e) {
            ++attempt;
            LogWarnFmt("Resumable init istisna (deneme %d): %s", attempt, e.what());
            if (attempt < kSessionStartAttempts) {
                Pause(RetryPauseMs(attempt, nullptr));
                continue;
            }
            LogException("Resumable init istisna: " + localPath, e);
            return false;
        }
        if (IsRetryableAnswer(response) && attempt < kSessionStartAttempts - 1) {
            ++attempt;
            LogWarnFmt("Resumable init retry HTTP %d (deneme %d)", response.Status, attempt);
            Pause(RetryPauseMs(attempt, &response));
            continue;
        }
        if (response.Status != 200) {
            LogErrorFmt("Resumable init HTTP %d: %s", response.Status, response.Body);
            LogPermanentRefusal(response);
            return false;
        }
        session = response.Header("Location");
        if (session.empty()) {
            LogError("Resumable init: Location header yok");
            return false;
        }
        LogDebugFmt("Resumable session acildi: %s (boyut=%d)", platform::ExtractFileName(localPath), size);
        return true;
    }
}

TGoogleDrive::TSessionState TGoogleDrive::QueryUploadStatus(const std::string& session, int64_t size,
                                                            int64_t& received, std::string& completedBody) {
    received = 0;
    completedBody.clear();
    THttpRequest request;
    request.Method = "PUT";
    request.Url = session;
    request.Headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
    request.FollowRedirects = false;
    const THttpResponse response = FHttpClient->Execute(request);  // a network failure reaches the caller
    if (response.Status == 200 || response.Status == 201) {
        // The upload is complete: the answer is the finished file.
        received = size;
        completedBody = response.Body;
        return TSessionState::Complete;
    }
    if (response.Status == 308 && ReadReceivedBytes(response, received)) return TSessionState::Partial;
    return TSessionState::Unknown;
}

TDriveFileInfo TGoogleDrive::RunUploadSession(std::string session, platform::TInputFile& file,
                                              const std::string& localPath,
                                              const TUploadProgress& onProgress) {
    const std::string name = platform::ExtractFileName(localPath);
    const int64_t size = file.Size();
    TSentBytesHash hash(file);
    const int64_t started = platform::MonotonicMilliseconds();
    int64_t lastLog = 0;
    bool loggedOnce = false;
    int64_t offset = 0;  // bytes the session is known to hold
    int attempt = 0;

    auto complete = [&](const std::string& body) {
        TDriveFileInfo result = FinishUpload(body, hash.Finish(), localPath);
        if (!result.FileID.empty()) {
            if (onProgress) onProgress(size, size);
            LogInfoFmt("Resumable upload tamam: %s -> %s (%d B)", name, result.FileID, result.Size);
        }
        return result;
    };
    auto logProgress = [&] {
        const int64_t now = platform::MonotonicMilliseconds();
        if (loggedOnce && now - lastLog < kProgressLogIntervalMs && offset < size) return;
        const double percent =
            size > 0 ? static_cast<double>(offset) * 100.0 / static_cast<double>(size) : 100.0;
        const double elapsed = static_cast<double>(now - started) / 1000.0;
        const double eta = (offset > 0 && elapsed > 0)
                               ? elapsed * static_cast<double>(size - offset) / static_cast<double>(offset)
                               : 0.0;
        LogInfoFmt("Drive upload ilerleme: %s %.1f%% (%d / %d MB), kalan yaklasik %.1f dk", name, percent,
                   offset / 1'048'576, size / 1'048'576, eta / 60.0);
        lastLog = now;
        loggedOnce = true;
    };

    while (offset < size) {
        const int64_t length = std::min(size - offset, kResumableChunkSize);
        const int64_t chunkStart = offset;
        THttpRequest request;
        request.Method = "PUT";
        request.Url = session;
        request.Headers = {
            {"Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size)}};
        request.BodyFile = &file;
        request.BodyOffset = offset;
        request.BodyLength = length;
        request.OnBodyRead = [&](int64_t position, std::string_view bytes) {
            hash.Observe(chunkStart + position, bytes);
        };
        request.FollowRedirects = false;

        std::shared_ptr<const std::exception> failure;
        bool dropped = false;
        THttpResponse response;
        try {
            response = FHttpClient->Execute(request);  // the session address needs no token
        } catch (const platform::EHttpError& e) {
            failure = std::make_shared<platform::EHttpError>(e);
            dropped = true;
        }

        if (!dropped) {
            LogDebugFmt("Chunk %d-%d/%d -> HTTP %d", offset, offset + length - 1, size, response.Status);
            if (response.Status == 200 || response.Status == 201) return complete(response.Body);
            if (response.Status == 308) {
                // Drive says how much it kept, which may be less than was sent.
                int64_t received = 0;
                if (!ReadReceivedBytes(response, received)) {
                    LogErrorFmt("Resumable chunk hata HTTP %d: gecersiz Range %s", response.Status,
                                response.Header("Range"));
                    return {};
                }
                if (const std::string moved = response.Header("Location"); !moved.empty()) session = moved;
                if (onProgress) onProgress(received, size);
                if (received > offset) {
                    offset = received;
                    attempt = 0;
                    logProgress();
                    continue;
                }
                failure = std::make_shared<EDriveError>("HTTP 308, ilerleme yok");
            } else if (IsRetryableAnswer(response)) {
                failure = std::make_shared<EDriveError>(fmt::format("HTTP {}", response.Status));
            } else {
                LogErrorFmt("Resumable chunk hata HTTP %d: %s", response.Status, response.Body);
                LogPermanentRefusal(response);
                return {};
            }
        }

        ++attempt;
        LogWarnFmt("Chunk PUT hata (deneme %d): %s", attempt, failure->what());
        if (attempt < kChunkAttempts) {
            Pause(RetryPauseMs(attempt, dropped ? nullptr : &response));
            if (dropped) {
                // Part of the chunk may have arrived before the connection
                // broke: ask, so the next attempt starts where Drive stands.
                try {
                    int64_t received = 0;
                    std::string completedBody;
                    const TSessionState state = QueryUploadStatus(session, size, received, completedBody);
                    if (state == TSessionState::Complete) return complete(completedBody);
                    if (state == TSessionState::Partial) offset = received;
                } catch (const platform::EHttpError&) {
                    // The next attempt meets the same network and counts.
                }
            }
            continue;
        }

        int64_t received = 0;
        std::string completedBody;
        TSessionState state = TSessionState::Unknown;
        try {
            state = QueryUploadStatus(session, size, received, completedBody);
        } catch (const platform::EHttpError&) {
            // No state either: the chunk's own failure is what ends the upload.
        }
        if (state == TSessionState::Complete) return complete(completedBody);
        if (state == TSessionState::Partial && received > offset) {
            LogWarnFmt("Chunk durumu sorgulandi, yukleme %d byte konumuna kadar ulasmis.", received);
            offset = received;
            attempt = 0;
            continue;
        }
        LogException("Chunk PUT nihai hata", *failure);
        return {};
    }

    // Nothing left to send (an empty file, or a session that took the last
    // chunk without finishing): the session's state decides.
    int64_t received = 0;
    std::string completedBody;
    if (QueryUploadStatus(session, size, received, completedBody) == TSessionState::Complete)
        return complete(completedBody);
    LogErrorFmt("Resumable upload tamamlanamadi: %s", name);
    return {};
}

// ---- Downloads and revisions -------------------------------------------------

bool TGoogleDrive::FetchChecksums(const std::string& checksumUrl, const std::string& destPath,
                                  TChecksums& checksums) {
    auto parse = [&](const THttpResponse& answer) {
        const json object = ParseOutsideJson(answer.Body);
        if (!object.is_object()) return false;
        checksums.Md5 = drive_json::Text(object, "md5Checksum");
        checksums.Sha256 = drive_json::Text(object, "sha256Checksum");
        return true;
    };
    THttpRequest request;
    request.Url = checksumUrl;
    const THttpResponse answer = SendWithRetry(request, {}, parse);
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
    request.OnResponseData = [&](std::string_view bytes) { digest->Update(bytes); };
    const THttpResponse response = SendWithRetry(request, [&] {
        digest = std::make_unique<TPipelinedDigest>(sha256 ? platform::THashAlgorithm::Sha256
                                                           : platform::THashAlgorithm::Md5);
    });
    if (response.Status != 200) {
        LogWarnFmt("Drive indirme HTTP %d: %s", response.Status, response.Body);
        return false;
    }
    digestHex = digest->FinishHex();
    return true;
}

bool TGoogleDrive::DownloadToFile(const std::string& mediaUrl, const std::string& checksumUrl,
                                  const std::string& destPath, const TUploadProgress& onProgress,
                                  const std::string& logContext, const std::string& messagePrefix) {
    std::string part;
    try {
        platform::ForceDirectories(platform::ExtractFileDir(destPath));
        // The checksum comes first: it decides which digest the content is hashed with
        // while it arrives.
        TChecksums checksums;
        if (!FetchChecksums(checksumUrl, destPath, checksums)) return false;
        // A fresh private name: whatever another account placed beside the
        // target is never written through, and the old target stays whole
        // until the one rename at the end.
        part = platform::CreateUniqueFile(destPath + ".", ".part");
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
            return false;
        }
        const int64_t size = platform::GetFileSize(part).value_or(0);
        if (!platform::RenameFile(part, destPath)) {
            throw EWriteError("Dosya yazilamadi: " + destPath + " | " + platform::SystemErrorText(errno));
        }
        if (onProgress) onProgress(size, size);
        return true;
    } catch (const std::exception& e) {
        if (!part.empty()) platform::DeleteFile(part);
        LogException(logContext + destPath, e);
        ShowDriveMessage(messagePrefix + e.what());
        return false;
    }
}

bool TGoogleDrive::DownloadFile(const std::string& fileID, const std::string& destPath,
                                const TUploadProgress& onProgress) {
    const std::string base = FApiBaseUrl + "/drive/v3/files/" + fileID;
    return DownloadToFile(base + "?alt=media", base + "?fields=md5Checksum,sha256Checksum", destPath,
                          onProgress, "Indirme istisna: ", "İndirme hatası: ");
}

bool TGoogleDrive::DownloadFileRevision(const std::string& fileID, const std::string& revisionID,
                                        const std::string& destPath, const TUploadProgress& onProgress) {
    if (Trim(fileID).empty() || Trim(revisionID).empty()) {
        throw EDriveError("Drive surum indirme icin dosya ya da surum kimligi bos.");
    }
    // Revisions carry only an MD5.
    const std::string base = FApiBaseUrl + "/drive/v3/files/" + fileID + "/revisions/" + revisionID;
    return DownloadToFile(base + "?alt=media", base + "?fields=md5Checksum", destPath, onProgress,
                          "Drive surum indirme istisnasi: ", "Surum indirme hatasi: ");
}

std::vector<TDriveRevisionInfo> TGoogleDrive::ListFileRevisions(const std::string& fileID) {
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
            const THttpResponse response = SendWithRetry(request);
            if (response.Status != 200) {
                LogWarnFmt("Drive revision listesi HTTP %d: %s", response.Status, response.Body);
                return {};
            }
            const json answer = ParseOutsideJson(response.Body);
            pageToken.clear();
            if (!answer.is_object()) continue;
            if (auto list = answer.find("revisions"); list != answer.end() && list->is_array()) {
                for (const json& item : *list) {
                    TDriveRevisionInfo revision;
                    revision.RevisionID = drive_json::Text(item, "id");
                    revision.ModifiedTime = ParseDriveTime(drive_json::Text(item, "modifiedTime"));
                    revision.Size = drive_json::Int64(item, "size");
                    revision.MD5 = drive_json::Text(item, "md5Checksum");
                    revision.KeepForever = SameText(drive_json::Text(item, "keepForever"), "true");
                    revision.OriginalFilename = drive_json::Text(item, "originalFilename");
                    revisions.push_back(revision);
                }
            }
            pageToken = drive_json::Text(answer, "nextPageToken");
        } while (!pageToken.empty());
    } catch (const std::exception& e) {
        LogException("Drive revision listeleme istisnasi: " + fileID, e);
        return {};
    }
    return revisions;
}

bool TGoogleDrive::SetRevisionKeepForever(const std::string& fileID, const std::string& revisionID,
                                          bool keepForever) {
    if (Trim(fileID).empty() || Trim(revisionID).empty()) return false;
    try {
        const std::string body = keepForever ? "{\"keepForever\":true}" : "{\"keepForever\":false}";
        THttpRequest request;
        request.Method = "PATCH";
        request.Url =
            FApiBaseUrl + "/drive/v3/files/" + fileID + "/revisions/" + revisionID + "?fields=id,keepForever";
        request.Headers = {{"Content-Type", "application/json"}};
        request.Body = body;
        const THttpResponse response = Send(request);
        if (response.Status == 200) return true;
        LogWarnFmt("Drive revision keepForever HTTP %d: %s", response.Status, response.Body);
        return false;
    } catch (const std::exception& e) {
        LogException("Drive revision keepForever istisnasi", e);
        return false;
    }
}

}  // namespace strovik
