#pragma once

// A local stand-in for the part of the Drive API v3 and of the OAuth 2.0
// endpoints that the system uses. Tests run it in-process on 127.0.0.1 with
// port 0; the drive-emulator program serves the same for the demo. Contents
// live on disk under DataDir and are streamed in both directions.

#include "tools/drive-emulator/TokenPair.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace strovik::emulator {

struct TEmulatorOptions {
    std::string DataDir;  // empty: a private temporary folder, removed on destruction
    std::string ClientID = "test-client";
    std::string ClientSecret = "test-secret";
    // The Google account whose Drive this is (about.user); every sign-in
    // consents as this account.
    std::string UserDisplayName = "Yedek Hesabi";
    std::string UserEmail = "yedek@example.com";
    int64_t StorageLimit = -1;  // bytes; -1 unlimited (about.storageQuota has no limit then)
    int AccessTokenLifetimeSeconds = 3599;
    // Keep the metadata and the refresh tokens in DataDir/index.json (written
    // atomically) and load them on Start, so that an emulator program can be
    // restarted on the same folder.
    bool PersistMetadata = false;
    // A flaky network: this share (0 to 1; 0 = off) of the API, upload and
    // download requests fails at random: an answer 500, 503 or 429, a
    // connection dropped before the answer, partway through the request's or
    // the download's body, or after the request was served. The token
    // endpoints are spared. The same seed gives the same faults for the same
    // order of requests.
    double FaultRate = 0;
    uint64_t FaultSeed = 1;
    // POST /emulator/advance-clock?ms=N moves Drive's clock as AdvanceClock
    // does (204; 400 for a bad N), for a harness that runs the emulator as a
    // separate process. Off: that path is 404 like any unknown one.
    bool ClockControl = false;
};

struct TFault {              // applies to the next Count requests matching Method and PathPrefix
    std::string Method;      // "GET","POST","PUT","PATCH","DELETE"; empty = any
    std::string PathPrefix;  // e.g. "/upload/drive/v3/files"; empty = any
    int Count = 1;
    int Status = 0;  // 0: no scripted status, the request is served normally
    // Body of a scripted status; empty: a Drive-style error JSON for Status
    // (reason rateLimitExceeded for 403 and 429, backendError for 5xx).
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;  // e.g. {"Retry-After","1"}
    int DelayMs = 0;                                           // wait before answering
    // >=0: read that many request body bytes (or send that many response body
    // bytes for downloads), then close the connection without an answer. Bytes
    // of a resumable chunk read before the drop stay in the session in whole
    // 256 KiB units, as Drive keeps them.
    int64_t DropAfterBodyBytes = -1;
    // >=0 on a resumable chunk: keep only this many bytes of the chunk and
    // answer 308 with the Range of what is really kept. A fault that does
    // nothing else skips requests other than chunks.
    int64_t Keep308Bytes = -1;
    // Serve the request in full, then close the connection instead of
    // answering: Drive did the work and the client never hears of it.
    bool DropAnswer = false;
};

// A revision as the emulator holds it, for tests.
struct TRevisionState {
    std::string Id;
    std::chrono::system_clock::time_point ModifiedTime;
    bool KeepForever = false;
    int64_t Size = 0;
};

class TDriveEmulator {
public:
    explicit TDriveEmulator(TEmulatorOptions options = {});
    ~TDriveEmulator();  // stops the server
    TDriveEmulator(const TDriveEmulator&) = delete;
    TDriveEmulator& operator=(const TDriveEmulator&) = delete;

    void Start(const std::string& host = "127.0.0.1", int port = 0);  // returns when listening
    void Stop();
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT": Drive API base (…/drive/v3, …/upload/drive/v3)
    std::string TokenUrl() const;  // BaseUrl() + "/token"
    std::string AuthUrl() const;   // BaseUrl() + "/o/oauth2/v2/auth"

    TTokenPair IssueTokens();   // a valid access + refresh token pair
    void ExpireAccessTokens();  // every access token issued so far now gets 401
    // The refresh token stops working; access tokens already issued keep
    // working until they expire.
    void RevokeRefreshToken(const std::string& refreshToken);

    void AddFault(const TFault& fault);
    void ClearFaults();  // scripted ones; random faults stay as set
    // Switches the random faults of TEmulatorOptions::FaultRate on (rate > 0)
    // or off, with a generator restarted from the seed.
    void SetRandomFaults(double rate, uint64_t seed);
    int64_t RandomFaultCount() const;  // random faults injected since start / last reset
    void SetStorageLimit(int64_t bytes);
    // Every open resumable session answers 404 from now on.
    void ExpireUploadSessions();

    // Drive's clock: it starts at the real time and only moves forward. It
    // stamps files and revisions and decides when an unpinned revision has
    // been replaced long enough to go. Access tokens and upload sessions keep
    // to the real clock, so that moving Drive's clock never expires the
    // tokens a test holds.
    void AdvanceClock(std::chrono::milliseconds by);
    std::chrono::system_clock::time_point Now() const;

    int64_t RequestCount() const;     // HTTP requests served since start / last reset
    int64_t ConnectionCount() const;  // distinct TCP connections seen (remote address and port)
    void ResetCounters();

    // Inspection and seeding for tests (bypass HTTP):
    std::string RootFolderId() const;  // the real ID behind the alias "root"
    std::string CreateFolder(const std::string& name, const std::string& parentId = "root");
    std::string CreateFile(const std::string& name, const std::string& parentId, const std::string& content);
    // New content for an existing file; the former content becomes an earlier revision.
    void UpdateContent(const std::string& fileId, const std::string& content);
    // IDs of the items of that exact name directly in the folder.
    std::vector<std::string> FindByName(const std::string& name, const std::string& parentId) const;
    std::vector<std::string> Children(const std::string& parentId) const;  // ids, in creation order
    std::string ReadContent(const std::string& fileId) const;              // head revision content
    int RevisionCount(const std::string& fileId) const;
    std::vector<std::string> RevisionIds(const std::string& fileId) const;   // oldest first
    std::vector<TRevisionState> Revisions(const std::string& fileId) const;  // oldest first
    // Marks a revision kept forever, under Drive's rules (limit included).
    void PinRevision(const std::string& fileId, const std::string& revisionId);
    bool Exists(const std::string& fileId) const;
    // Ages a file: its modifiedTime and that of its head revision.
    void SetModifiedTime(const std::string& fileId, std::chrono::system_clock::time_point time);
    void SetTrashed(const std::string& fileId, bool trashed);
    // A hostile server: listings of parentId show the item too, whatever its
    // own parent is (a folder listed inside itself when both are the same).
    void ListInside(const std::string& itemId, const std::string& parentId);
    // Called with the file's ID before the content of every download (a file
    // or a revision) is sent, on the server's thread: a test's moment inside
    // a client's download. An empty function: none.
    void SetBeforeContent(std::function<void(const std::string& fileId)> hook);
    // Replaces the checksums Drive holds for the file's head content, as if
    // they or the bytes had gone bad; an empty value: Drive has none.
    void SetHeadChecksums(const std::string& fileId, const std::string& md5, const std::string& sha256);
    int64_t StorageUsage() const;  // bytes of every revision of every file

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace strovik::emulator
