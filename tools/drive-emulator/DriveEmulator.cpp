/*
 * Serves an HTTP imitation of the Google Drive v3 API for tests: files, revisions, uploads,
 * downloads and the OAuth endpoints, with faults on demand. The server hands each request to
 * Handle, which counts it, picks a fault for it and passes it to Route, which checks the access
 * token and calls the method for the path. Items live in the store and tokens in the OAuth
 * authority, while faults, upload sessions and connection records belong to TImpl under its Mutex.
 * Errors travel as EApiError up to Handle, which turns them into Drive-style JSON. The public
 * methods at the end act on the same state directly, without a request.
 */
#include "tools/drive-emulator/DriveEmulator.h"

#include "tools/drive-emulator/DriveQuery.h"
#include "tools/drive-emulator/DriveStore.h"
#include "tools/drive-emulator/FieldMask.h"
#include "tools/drive-emulator/MultipartRelated.h"
#include "tools/drive-emulator/OAuthAuthority.h"

#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/SocketDrop.h"
#include "platform/TextUtils.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace strovik::emulator {

namespace {

using httplib::Request;
using httplib::Response;
using json = nlohmann::json;

// 262144 bytes. SessionPut rounds what it keeps of an unfinished upload down to a multiple of
// this.
constexpr int64_t kChunkUnit = 256 * 1024;  // resumable chunks are kept in these units
// Measured on the steady clock from the start of the session, so advancing the store's clock does
// not age a session. ExpireUploadSessions is the way to make one expire early.
constexpr auto kSessionLifetime = std::chrono::hours(24 * 7);
constexpr size_t kMaxJsonBody = 1024 * 1024;
constexpr size_t kDownloadPiece = 1024 * 1024;  // fewer, larger reads and sends
constexpr size_t kServerThreads = 64;           // a kept-alive connection holds one thread
constexpr time_t kKeepAliveSeconds = 60;
constexpr time_t kSocketTimeoutSeconds = 60;
constexpr std::string_view kJsonType = "application/json; charset=UTF-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The schemas list the names a "fields" mask may select. Null stands for a value without named
// members, and a pointer leads to the schema of the nested object. A field added to FileJson,
// RevisionJson or About has to be added here too, or RequestedFields refuses a mask that names it.
const TSchema kFileSchema{{{"kind", nullptr},
                           {"id", nullptr},
                           {"name", nullptr},
                           {"mimeType", nullptr},
                           {"parents", nullptr},
                           {"trashed", nullptr},
                           {"createdTime", nullptr},
                           {"modifiedTime", nullptr},
                           {"size", nullptr},
                           {"md5Checksum", nullptr},
                           {"sha256Checksum", nullptr},
                           {"originalFilename", nullptr},
                           {"headRevisionId", nullptr}}};
// The entries of "files" are checked against kFileSchema, so a mask like files(id,name) is judged
// by the same names as one for a single file.
const TSchema kFileListSchema{
    {{"kind", nullptr}, {"nextPageToken", nullptr}, {"incompleteSearch", nullptr}, {"files", &kFileSchema}}};
const TSchema kRevisionSchema{{{"kind", nullptr},
                               {"id", nullptr},
                               {"mimeType", nullptr},
                               {"modifiedTime", nullptr},
                               {"keepForever", nullptr},
                               {"size", nullptr},
                               {"md5Checksum", nullptr},
                               {"originalFilename", nullptr}}};
const TSchema kRevisionListSchema{
    {{"kind", nullptr}, {"nextPageToken", nullptr}, {"revisions", &kRevisionSchema}}};
const TSchema kQuotaSchema{
    {{"limit", nullptr}, {"usage", nullptr}, {"usageInDrive", nullptr}, {"usageInDriveTrash", nullptr}}};
const TSchema kUserSchema{{{"kind", nullptr},
                           {"displayName", nullptr},
                           {"emailAddress", nullptr},
                           {"me", nullptr},
                           {"permissionId", nullptr}}};
const TSchema kAboutSchema{{{"kind", nullptr}, {"storageQuota", &kQuotaSchema}, {"user", &kUserSchema}}};

// The name goes into the error's location, so the client can tell which parameter was refused.
EApiError InvalidParameter(const std::string& name, const std::string& message) {
    return EApiError(400, "invalid", message, "global", name, "parameter");
}

EApiError BadRequest(const std::string& message) {
    return EApiError(400, "badRequest", message);
}

EApiError ParseError() {
    return EApiError(400, "parseError", "Parse Error");
}

// The Drive-style answer to a scripted status without a body of its own.
EApiError ScriptedError(int status) {
    // Rate limiting comes in two forms, 403 and 429, both with the reason rateLimitExceeded, so a
    // client has to look at the reason of a 403 and not take each one for missing rights. A status
    // of 500 or more without a case of its own becomes backendError.
    switch (status) {
        case 400:
            return BadRequest("Bad Request");
        case 401:
            return EApiError(401, "authError", "Invalid Credentials", "global", "Authorization", "header");
        case 403:
            return EApiError(403, "rateLimitExceeded", "Rate Limit Exceeded", "usageLimits");
        case 404:
            return EApiError(404, "notFound", "Not Found");
        case 429:
            return EApiError(429, "rateLimitExceeded", "Rate Limit Exceeded", "usageLimits");
        default:
            if (status >= 500) return EApiError(status, "backendError", "Backend Error");
            return EApiError(status, "error", "Error");
    }
}

// The replace handler matters: by default dump throws on invalid UTF-8, and a listing with one
// such name would end as a 500.
void SendJson(Response& res, int status, const json& body) {
    res.status = status;
    // Names seeded by tests may be any bytes; Drive only ever sends UTF-8.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), std::string(kJsonType));
}

void SendError(Response& res, const EApiError& error) {
    SendJson(res, error.Status, error.Body());
}

// A missing parameter and an empty one both give an empty string; callers that must tell them
// apart ask has_param themselves.
std::string Param(const Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Builds the complete resource, and Render then cuts it down to the mask. Fields without a value
// are left out rather than sent as null.
json FileJson(const TItem& item) {
    json j = {{"kind", "drive#file"},
              {"id", item.Id},
              {"name", item.Name},
              {"mimeType", item.MimeType},
              {"trashed", item.Trashed},
              {"createdTime", FormatRfc3339Ms(item.CreatedMs)},
              {"modifiedTime", FormatRfc3339Ms(item.ModifiedMs)}};
    if (!item.ParentId.empty()) j["parents"] = json::array({item.ParentId});
    // Content fields exist only for files with a revision. Size, checksums and headRevisionId come
    // from the last revision, but originalFilename comes from the first, so later uploads under
    // another name do not change it.
    if (!item.IsFolder() && !item.Revisions.empty()) {
        const TRevision& head = item.Revisions.back();
        // Drive writes 64-bit integers as JSON strings, so 1024 bytes is sent as "1024".
        j["size"] = std::to_string(head.Size);
        if (!head.Md5.empty()) j["md5Checksum"] = head.Md5;
        if (!head.Sha256.empty()) j["sha256Checksum"] = head.Sha256;
        j["originalFilename"] = item.Revisions.front().OriginalFilename;
        j["headRevisionId"] = head.Id;
    }
    return j;
}

// Revisions carry only an MD5, as Drive's do.
json RevisionJson(const TRevision& r) {
    json j = {{"kind", "drive#revision"},
              {"id", r.Id},
              {"mimeType", r.MimeType},
              {"modifiedTime", FormatRfc3339Ms(r.ModifiedMs)},
              {"keepForever", r.KeepForever},
              {"size", std::to_string(r.Size)},
              {"originalFilename", r.OriginalFilename}};
    if (!r.Md5.empty()) j["md5Checksum"] = r.Md5;
    return j;
}

// The "fields" mask of a request, checked against what the answer holds;
// nullopt when the request has none.
std::optional<TFieldMask> RequestedFields(const std::string& text, const TSchema& schema) {
    // A blank mask counts as none, which lets Render fall back to the defaults of the method.
    if (Trim(text).empty()) return std::nullopt;
    TFieldMask mask;
    try {
        mask = ParseFieldMask(text);
    } catch (const EFieldMaskError&) {
        throw EApiError(400, "invalidParameter", "Invalid field selection " + text, "global", "fields",
                        "parameter");
    }
    // A mask can be well formed and still name something the answer does not have, so it is
    // checked against the schema as well. The error quotes the unknown field, while a syntax error
    // quotes the whole mask.
    const std::string unknown = FindUnknownField(mask, schema);
    if (!unknown.empty()) {
        throw EApiError(400, "invalidParameter", "Invalid field selection " + unknown, "global", "fields",
                        "parameter");
    }
    return mask;
}

// Handlers that change something call this before the change, so that a request refused for its
// mask leaves the store as it was.
std::optional<TFieldMask> RequestedFields(const Request& req, const TSchema& schema) {
    return RequestedFields(Param(req, "fields"), schema);
}

// The defaults go through the same parser as a client's mask, so they are written in the same
// syntax.
json Render(const json& full, const std::optional<TFieldMask>& mask, std::string_view defaults) {
    return ApplyFieldMask(full, mask ? *mask : ParseFieldMask(defaults));
}

// The fallback applies only when the parameter is absent. A value that is not a number or lies
// outside 1 to 1000 is refused, not clamped: 0 and 1001 both give a 400.
int PageSize(const Request& req, int fallback) {
    if (!req.has_param("pageSize")) return fallback;
    const std::string text = req.get_param_value("pageSize");
    const auto value = ParseInt32(text);
    if (!value || *value < 1 || *value > 1000) {
        throw InvalidParameter("pageSize",
                               "Invalid value '" + text + "'. Values must be within the range: [1, 1000]");
    }
    return *value;
}

// Page tokens are opaque to clients; these carry the offset of the next page
// in a form that must be URL-encoded, as Drive's own tokens must.
std::string MakePageToken(size_t offset) {
    return "~!!~" + platform::Base64Encode("offset:" + std::to_string(offset));
}

// Undoes MakePageToken: strips the 4 characters of the prefix, decodes the rest and reads the
// number after the 7 characters of "offset:". No token means the first page. Anything that fails
// one of these steps, a negative offset included, is answered with 400. An offset past the end of
// the list is accepted and yields an empty last page.
size_t PageOffset(const Request& req) {
    const std::string token = Param(req, "pageToken");
    if (token.empty()) return 0;
    if (StartsWith(token, "~!!~")) {
        const auto decoded = platform::Base64Decode(token.substr(4));
        if (decoded && StartsWith(*decoded, "offset:")) {
            if (const auto offset = ParseInt64(decoded->substr(7)); offset && *offset >= 0) {
                return static_cast<size_t>(*offset);
            }
        }
    }
    throw InvalidParameter("pageToken", "Invalid Value");
}

// A Transfer-Encoding header counts as a body even though its size is unknown. A Content-Length of
// 0, or one that does not parse, counts as no body.
bool HasRequestBody(const Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    const auto length = ParseInt64(req.get_header_value("Content-Length"));
    return length && *length > 0;
}

// The body of a request, read once, in pieces. Reading never stops early
// (except to drop the connection): bytes left unread would be taken for the
// next request of a kept-alive connection.
class TRequestBody {
public:
    // Without a body, or without a reader as for GET, FReader stays null and reading succeeds at
    // once without touching the connection.
    TRequestBody(const Request& req, const httplib::ContentReader* reader)
        : FReader(reader && HasRequestBody(req) ? reader : nullptr) {}

    // Streams the body to the sink; a sink that answers false stops the
    // reading for good. False when the connection failed or the sink stopped.
    bool Read(const std::function<bool(const char*, size_t)>& sink) {
        if (FDone) return true;
        // Set before the reading starts, so that after a failed or stopped read a later Drain does
        // not touch the connection again. This is also what makes Drain harmless after a handler
        // has taken the body.
        FDone = true;
        if (!FReader) return true;
        return (*FReader)([&](const char* data, size_t size) { return sink(data, size); });
    }

    // A small body (JSON, form); raises 400 when larger than max.
    std::string ReadSmall(size_t max = kMaxJsonBody) {
        std::string text;
        bool tooLarge = false;
        Read([&](const char* data, size_t size) {
            // Past the limit the text stops growing but the sink keeps answering true, so the rest
            // of the body is still consumed. The error is raised only after that, and memory stays
            // bounded by max.
            if (text.size() + size > max) tooLarge = true;
            if (!tooLarge) text.append(data, size);
            return true;
        });
        if (tooLarge) throw BadRequest("Request body too large.");
        return text;
    }

    // Called before an answer is sent by a path that may not have read the body. It does nothing
    // when the body was already read.
    void Drain() {
        Read([](const char*, size_t) { return true; });
    }

private:
    const httplib::ContentReader* FReader;
    bool FDone = false;
};

// A temporary file of the store receiving content, with its checksums on the way.
class TContentWriter {
public:
    // A constructor that throws runs no destructor, which is fine here because no file was opened
    // in that case.
    explicit TContentWriter(TDriveStore& store) : FPath(store.NewTempPath()) {
        FFile = std::fopen(FPath.c_str(), "wb");
        if (!FFile) throw EApiError(500, "backendError", "Backend Error");
    }
    // Unless Finish succeeded, the temporary file is removed, so a handler may throw at any point
    // while it holds a writer. The file is closed first because Windows does not delete a file
    // that is still open this way.
    ~TContentWriter() {
        if (FFile) std::fclose(FFile);
        if (!FFinished) platform::DeleteFile(FPath);
    }
    TContentWriter(const TContentWriter&) = delete;
    TContentWriter& operator=(const TContentWriter&) = delete;

    // Reports success even after a failed write, so that the request body is read to its end; the
    // failure is remembered and raised by Finish.
    bool Write(const char* data, size_t size) {
        if (!FFailed && std::fwrite(data, 1, size, FFile) != size) FFailed = true;
        FHash.Update(data, size);
        FSize += static_cast<int64_t>(size);
        return true;
    }

    // Closes the file and hands it over with its size and checksums. After this the destructor
    // leaves the file alone, so the receiver of the TNewContent is responsible for it. May be
    // called once.
    TNewContent Finish() {
        // Buffered bytes reach the disk only on closing, so a full disk can show up here for the
        // first time. FFile is cleared before the check so that the destructor does not close it
        // twice.
        const bool closed = std::fclose(FFile) == 0;
        FFile = nullptr;
        if (FFailed || !closed) throw EApiError(500, "backendError", "Backend Error");
        FFinished = true;
        TNewContent content{FPath, FSize, {}, {}};
        FHash.Finish(content);
        return content;
    }

private:
    std::string FPath;
    std::FILE* FFile = nullptr;
    TContentHash FHash;
    int64_t FSize = 0;
    bool FFailed = false;
    bool FFinished = false;
};

// Metadata of a new file or of an update, from a JSON body.
struct TMetadata {
    std::string Name, MimeType, ParentId;
};

// Empty strings in the result mean "not given", and the callers put in their own defaults. An
// explicit "name": "" therefore acts like a missing name. Keys other than the three read here are
// ignored.
TMetadata ParseMetadata(const std::string& text) {
    TMetadata meta;
    if (Trim(text).empty()) return meta;
    // With exceptions turned off a syntax error gives a discarded value, which is not an object
    // either, so one check covers broken JSON and JSON of the wrong kind.
    const json body = json::parse(text, nullptr, false);
    if (!body.is_object()) throw ParseError();
    if (const auto it = body.find("name"); it != body.end()) {
        if (!it->is_string()) throw BadRequest("Invalid value for name.");
        meta.Name = it->get<std::string>();
    }
    if (const auto it = body.find("mimeType"); it != body.end()) {
        if (!it->is_string()) throw BadRequest("Invalid value for mimeType.");
        meta.MimeType = it->get<std::string>();
    }
    if (const auto it = body.find("parents"); it != body.end()) {
        if (!it->is_array() ||
            !std::all_of(it->begin(), it->end(), [](const json& p) { return p.is_string(); })) {
            throw BadRequest("Invalid value for parents.");
        }
        // An item has at most one parent here. An empty array passes and leaves ParentId empty, as
        // if the key were missing.
        if (it->size() > 1) {
            throw EApiError(403, "cannotAddParent", "Increasing the number of parents is not allowed.");
        }
        if (it->size() == 1) meta.ParentId = (*it)[0].get<std::string>();
    }
    return meta;
}

// First and Last are both inclusive, so the length is Last - First + 1. The initial values 0 and
// -1 describe an empty range.
struct TContentRange {
    bool Query = false;  // "bytes */total": asks for the state
    int64_t First = 0, Last = -1;
    int64_t Total = -1;  // -1: "*"
};

TContentRange ParseContentRange(const std::string& text) {
    const EApiError bad = BadRequest("Failed to parse Content-Range header.");
    if (!StartsWith(text, "bytes ")) throw bad;
    const std::string rangeText = Trim(text.substr(6));
    const size_t slash = rangeText.find('/');
    if (slash == std::string::npos) throw bad;
    TContentRange range;
    const std::string span = rangeText.substr(0, slash), total = rangeText.substr(slash + 1);
    if (total != "*") {
        const auto value = ParseInt64(total);
        if (!value || *value < 0) throw bad;
        range.Total = *value;
    }
    if (span == "*") {
        range.Query = true;
        return range;
    }
    const size_t dash = span.find('-');
    if (dash == std::string::npos) throw bad;
    const auto first = ParseInt64(span.substr(0, dash)), last = ParseInt64(span.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first) throw bad;
    // Last is inclusive and has to stay below the total: 0-99/100 is accepted, 0-100/100 is not.
    if (range.Total >= 0 && *last >= range.Total) throw bad;
    range.First = *first;
    range.Last = *last;
    return range;
}

// Feeds the bytes [from, to) of a file to the hash.
void HashFileRange(const std::string& path, int64_t from, int64_t to, TContentHash& hash) {
    if (from >= to) return;
    platform::TInputFile file(path);
    // The buffer is never larger than the range, and at most 1 MiB, so a short range does not cost
    // a full buffer. An empty range has returned above, before the file was opened.
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(to - from, 1 << 20)));
    while (from < to) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(to - from, static_cast<int64_t>(buffer.size())));
        const size_t n = file.ReadAt(from, buffer.data(), want);
        // Reaching the end of the file early would otherwise loop forever, since from would stop
        // moving. SessionPut turns this into a 500.
        if (n == 0) throw EReadError("Dosya okunamadi: " + path + " | dosya kisaldi");
        hash.Update(buffer.data(), n);
        from += static_cast<int64_t>(n);
    }
}

// Ends the connection without an answer. Where the socket cannot be reached,
// the answer breaks off after its headers instead.
void DropConnection(const Request& req, Response& res) {
    if (platform::ShutdownConnection(req.local_port, req.remote_port)) return;
    res.status = 500;
    // Announces one byte and then provides none, which makes the server give up on the connection.
    res.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
}

// One resumable upload. Between requests the file at Path holds exactly Kept bytes and Hash covers
// exactly those; SessionPut appends to the file and relies on both. Mutex guards the session and
// is held for a whole PUT, so requests for the same session run one after another.
struct TUploadSession {
    std::mutex Mutex;
    std::string Id;
    bool IsUpdate = false;
    std::string FileId;  // the file to update; after completion the file made
    TMetadata Meta;
    // Kept as text and parsed again when the finished file is described, since the last PUT is not
    // the request that chose the mask.
    std::string Fields;  // "fields" of the start request
    int64_t Total = -1;  // -1 until a request tells it
    int64_t Kept = 0;
    TContentHash Hash;  // of the Kept bytes
    std::string Path;
    bool Done = false;
    // Set by ExpireUploadSessions, or when a commit fails after the content was moved away. The
    // session is answered with 404 from then on.
    bool Expired = false;
    std::chrono::steady_clock::time_point Created = std::chrono::steady_clock::now();
};

}  // namespace

struct TDriveEmulator::TImpl {
    explicit TImpl(TEmulatorOptions options) : Options(std::move(options)) {
        // Without a directory from the caller a private one is made, and the destructor removes
        // it. A directory given by the caller is left in place.
        if (Options.DataDir.empty()) {
            DataDir = platform::CreatePrivateTempDir(platform::GetTempDir(), "drive-emulator-");
            OwnsDataDir = true;
        } else {
            DataDir = Options.DataDir;
            platform::ForceDirectories(DataDir);
        }
        Store = std::make_unique<TDriveStore>(DataDir, Options.PersistMetadata, Options.StorageLimit);
        // The token file is used only with persistence turned on; an empty path is passed
        // otherwise.
        OAuth = std::make_unique<TOAuthAuthority>(
            Options.ClientID, Options.ClientSecret, Options.AccessTokenLifetimeSeconds,
            Options.PersistMetadata ? platform::JoinPath(DataDir, "tokens.json") : std::string());
        // Upload sessions do not outlive the process that opened them.
        platform::RemoveDirectoryTree(platform::JoinPath(DataDir, "sessions"));
        // StartSession creates its files in this directory and expects it to exist.
        platform::ForceDirectories(platform::JoinPath(DataDir, "sessions"));
        FaultRate = Options.FaultRate;
        FaultRandom.seed(Options.FaultSeed);
    }

    // Order matters: the server stops first so that no handler still uses a session or the store,
    // then the session files go, then the store, and the directory they lived in last.
    ~TImpl() {
        Stop();
        {
            std::lock_guard lock(Mutex);
            for (const auto& [id, session] : Sessions) platform::DeleteFile(session->Path);
        }
        Store.reset();
        if (OwnsDataDir) platform::RemoveDirectoryTree(DataDir);
    }

    void Start(const std::string& host, int port);
    void Stop();
    std::string BaseUrl() const;

    void Handle(const Request& req, Response& res, const httplib::ContentReader* reader);
    std::optional<TFault> TakeFault(const Request& req);
    std::optional<TFault> RandomFault(const Request& req);
    int64_t StreamedBodySize(const Request& req);
    void Route(const Request& req, Response& res, TRequestBody& body, const TFault* fault);
    void RequireAuth(const Request& req) const;

    void ListFiles(const Request& req, Response& res);
    void GetFile(const Request& req, Response& res, const std::string& id, const TFault* fault);
    void CreateMetadataOnly(const Request& req, Response& res, TRequestBody& body);
    void DeleteFile(Response& res, const std::string& id);
    void ListRevisions(const Request& req, Response& res, const std::string& id);
    void GetRevision(const Request& req, Response& res, const std::string& id, const std::string& revisionId,
                     const TFault* fault);
    void PatchRevision(const Request& req, Response& res, TRequestBody& body, const std::string& id,
                       const std::string& revisionId);
    void DeleteRevision(Response& res, const std::string& id, const std::string& revisionId);
    void About(const Request& req, Response& res);
    void Upload(const Request& req, Response& res, TRequestBody& body, const std::string& fileId);
    void StartSession(const Request& req, Response& res, TRequestBody& body, const std::string& fileId);
    void SessionPut(const Request& req, Response& res, TRequestBody& body, const TFault* fault);
    void CompleteSession(TUploadSession& session, Response& res);
    void SendSessionState(TUploadSession& session, Response& res);
    void Download(Response& res, const std::string& fileId, const TRevision& revision, const TFault* fault);
    void Token(const Request& req, Response& res, TRequestBody& body);
    void Authorize(const Request& req, Response& res);
    void AdvanceClock(const Request& req, Response& res);

    TEmulatorOptions Options;
    std::string DataDir;
    bool OwnsDataDir = false;
    std::unique_ptr<TDriveStore> Store;
    std::unique_ptr<TOAuthAuthority> OAuth;

    // Set exactly while the server runs; Start and Stop use it as their state.
    std::unique_ptr<httplib::Server> Server;
    std::thread ServerThread;
    // Shared with the server thread, which sets it when listening ends. Start and Stop poll it.
    std::shared_ptr<std::atomic<bool>> ServerFinished;
    std::string Host;
    int Port = 0;

    mutable std::mutex Mutex;  // faults, sessions, connections
    std::vector<TFault> Faults;
    std::multimap<std::string, std::string> ExtraChildren;  // parent ID -> item ID, see ListInside
    // Called by Download with the ID of the file, just before its content is opened.
    std::function<void(const std::string&)> BeforeContent;
    // Finished sessions stay in the map, so a client that lost the final answer can ask again and
    // is told about the file that was made.
    std::unordered_map<std::string, std::shared_ptr<TUploadSession>> Sessions;
    // Remote address and port of each connection seen, so its size is the number of different
    // connections.
    std::unordered_set<std::string> Connections;
    std::atomic<int64_t> Requests{0};
    double FaultRate = 0;  // random faults; with FaultRandom under Mutex
    std::mt19937_64 FaultRandom;
    std::atomic<int64_t> RandomFaults{0};
};

// Returns once the server accepts connections, or throws. With port 0 the system picks a free
// port, which BaseUrl then reports.
void TDriveEmulator::TImpl::Start(const std::string& host, int port) {
    if (Server) throw std::logic_error("The Drive emulator is already running.");
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // httplib closes a kept-alive connection after a limited number of requests by default.
    // Lifting the limit keeps such closings from mixing with the faults a test asked for.
    server->set_keep_alive_max_count(std::numeric_limits<int32_t>::max());
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    server->set_read_timeout(kSocketTimeoutSeconds);
    server->set_write_timeout(kSocketTimeoutSeconds);
    // An answer leaves in several writes; with Nagle on, each later write waits
    // for the client's delayed acknowledgement, some 40 ms a request.
    server->set_tcp_nodelay(true);
    // GET handlers get no content reader; the other methods receive one so that large uploads are
    // streamed instead of collected in memory.
    const httplib::Server::Handler plain = [this](const Request& req, Response& res) {
        Handle(req, res, nullptr);
    };
    const httplib::Server::HandlerWithContentReader withBody = [this](const Request& req, Response& res,
                                                                      const httplib::ContentReader& reader) {
        Handle(req, res, &reader);
    };
    // One catch-all pattern per method sends everything through Handle, so counting, faults and
    // error answers also apply to unknown paths. The choice by path is made in Route.
    server->Get(".*", plain);
    server->Post(".*", withBody);
    server->Put(".*", withBody);
    server->Patch(".*", withBody);
    server->Delete(".*", withBody);

    // Binding happens on the caller's thread, so a taken port is reported by an exception here and
    // the port number is known before the thread starts.
    const int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("The Drive emulator cannot listen on " + host + ":" + std::to_string(port));
    // The members are set only after the bind succeeded. A failed bind leaves Server null, and
    // Start can be called again.
    Host = host;
    Port = bound;
    Server = std::move(server);
    // If listening ends at once the server would never report that it is running. The flag lets
    // the wait below end in that case too, instead of spinning forever.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ServerFinished = finished;
    ServerThread = std::thread([server = Server.get(), finished] {
        server->listen_after_bind();
        *finished = true;
    });
    while (!Server->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread has to be joined before the server it points to is destroyed, and Server has to
    // be null again so that Stop and a later Start see a stopped emulator.
    if (!Server->is_running()) {
        ServerThread.join();
        Server.reset();
        throw std::runtime_error("The Drive emulator stopped at once.");
    }
}

// Does nothing when the server is not running, so it may be called twice, and the destructor calls
// it without asking.
void TDriveEmulator::TImpl::Stop() {
    if (!Server) return;
    Server->stop();
    // Kept-alive connections would hold their threads until they time out.
    while (!*ServerFinished) {
        // Repeated until the server thread has ended, because a connection accepted around the
        // time of stop may appear after one pass has gone by.
        platform::ShutdownAcceptedConnections(Port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ServerThread.join();
    Server.reset();
    // Flushed after the join, when no request can change the store any more.
    Store->Flush();
}

std::string TDriveEmulator::TImpl::BaseUrl() const {
    const bool v6 = Host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

// Scripted faults are tried in the order they were added, and the first that fits is taken. A
// request that gets a scripted fault returns before RandomFault, so it draws nothing from the
// random sequence.
std::optional<TFault> TDriveEmulator::TImpl::TakeFault(const Request& req) {
    const bool isChunk = req.method == "PUT" && req.has_param("upload_id") && HasRequestBody(req);
    {
        std::lock_guard lock(Mutex);
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            // An empty Method fits every request method.
            if (!it->Method.empty() && it->Method != req.method) continue;
            if (!StartsWith(req.path, it->PathPrefix)) continue;
            // A fault that only trims chunks waits for a chunk.
            if (it->Keep308Bytes >= 0 && it->Status == 0 && it->DropAfterBodyBytes < 0 && !isChunk) continue;
            // Copied before the count goes down, since erasing the entry on its last use destroys
            // it.
            TFault fault = *it;
            if (--it->Count <= 0) Faults.erase(it);
            return fault;
        }
    }
    return RandomFault(req);
}

// A random fault becomes a scripted one for this request alone, served by the
// same code.
std::optional<TFault> TDriveEmulator::TImpl::RandomFault(const Request& req) {
    // Token, authorization and clock requests are left out and draw nothing, so they do not shift
    // the random sequence of the API calls.
    if (!StartsWith(req.path, "/drive/v3/") && !StartsWith(req.path, "/upload/drive/v3/"))
        return std::nullopt;
    enum { kStatus500, kStatus503, kStatus429, kDropAtOnce, kDropInBody, kDropAnswer, kKinds };
    int kind = 0;
    uint64_t position = 0;
    {
        std::lock_guard lock(Mutex);
        // A rate of 0 or less turns random faults off without advancing the generator. The draw
        // lies in [0, 1), so a rate of 1 hits every request that gets here.
        if (FaultRate <= 0) return std::nullopt;
        // Every request draws the same amount, so one request's fault does
        // not shift the faults of those after it.
        const double draw = std::uniform_real_distribution<double>(0, 1)(FaultRandom);
        kind = static_cast<int>(FaultRandom() % kKinds);
        position = FaultRandom();
        if (draw >= FaultRate) return std::nullopt;
    }
    ++RandomFaults;
    TFault fault;
    switch (kind) {
        case kStatus500:
            fault.Status = 500;
            break;
        case kStatus503:
            fault.Status = 503;
            break;
        case kStatus429:
            fault.Status = 429;
            break;
        case kDropAtOnce:
            fault.DropAfterBodyBytes = 0;
            break;
        case kDropInBody: {
            // Worked out after Mutex is released, as it may ask the store. The remainder lies
            // between 0 and size - 1, so the connection breaks before the last byte: a position of
            // 1000 in a body of 300 bytes cuts after 100.
            const int64_t size = StreamedBodySize(req);
            fault.DropAfterBodyBytes =
                size > 0 ? static_cast<int64_t>(position % static_cast<uint64_t>(size)) : 0;
            break;
        }
        default:
            fault.DropAnswer = true;
            break;
    }
    return fault;
}

// The bytes of the request's body, or of the content a download sends; 0
// when there are none or they cannot be told.
int64_t TDriveEmulator::TImpl::StreamedBodySize(const Request& req) {
    // A chunked body has no Content-Length, so its size comes out as 0 and the drop happens at
    // once.
    if (HasRequestBody(req)) return ParseInt64(req.get_header_value("Content-Length")).value_or(0);
    if (req.method != "GET" || Param(req, "alt") != "media") return 0;
    // The path has to be at least as long as the prefix, or substr throws. RandomFault has checked
    // that it starts with one of the two API prefixes. An upload path is cut in the wrong place
    // here, but then the first part is not "files" and the answer is 0.
    const auto parts = SplitString(req.path.substr(std::string("/drive/v3/").size()), '/');
    if (parts.size() < 2 || parts[0] != "files") return 0;
    try {
        const TItem item = Store->Get(parts[1]);
        if (item.Revisions.empty()) return 0;
        if (parts.size() == 4 && parts[2] == "revisions") {
            for (const TRevision& revision : item.Revisions)
                if (revision.Id == parts[3]) return revision.Size;
            return 0;
        }
        return item.Revisions.back().Size;
    } catch (const std::exception&) {
        return 0;  // the request itself answers 404
    }
}

// Applies the fault, runs the request and guarantees an answer for every exception derived from
// std::exception. The body is read to its end before an answer goes out, except where the
// connection is dropped, because the next request may follow on the same connection.
void TDriveEmulator::TImpl::Handle(const Request& req, Response& res, const httplib::ContentReader* reader) {
    ++Requests;
    {
        std::lock_guard lock(Mutex);
        // Requests on one kept-alive connection share the remote port, so they add a single entry.
        Connections.insert(req.remote_addr + "|" + std::to_string(req.remote_port));
    }
    TRequestBody body(req, reader);
    try {
        const std::optional<TFault> fault = TakeFault(req);
        if (fault) {
            if (fault->DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->DelayMs));
            // Set before the kind of fault is looked at, so a fault can add headers to an
            // otherwise normal answer, such as a Retry-After beside a status.
            for (const auto& [name, value] : fault->Headers) res.set_header(name, value);
            // Session uploads and downloads break off in the middle of their content, which
            // SessionPut and Download do themselves. Other requests with a drop are cut right here
            // and never reach Route, so they change nothing.
            const bool streamed = req.has_param("upload_id") || Param(req, "alt") == "media";
            if (fault->DropAfterBodyBytes >= 0 && !streamed) {
                // Whole pieces are counted, so slightly more than asked may be read: with 5000 to
                // go and pieces of 4096 bytes, the first leaves 904 and the second ends the
                // reading. A value of 0 drops the connection without reading.
                int64_t left = fault->DropAfterBodyBytes;
                if (left > 0) {
                    body.Read([&](const char*, size_t size) {
                        left -= static_cast<int64_t>(size);
                        return left > 0;
                    });
                }
                DropConnection(req, res);
                return;
            }
            // A scripted status is answered without calling Route, so the store stays unchanged
            // and the access token is not checked.
            if (fault->Status != 0) {
                body.Drain();
                if (fault->Body.empty()) {
                    SendError(res, ScriptedError(fault->Status));
                } else {
                    res.status = fault->Status;
                    // A scripted body has no type of its own, so its first character decides: an
                    // object or array is sent as JSON, anything else as plain text.
                    const bool isJson =
                        !fault->Body.empty() && (fault->Body[0] == '{' || fault->Body[0] == '[');
                    res.set_content(fault->Body,
                                    isJson ? std::string(kJsonType) : "text/plain; charset=UTF-8");
                }
                return;
            }
        }
        Route(req, res, body, fault ? &*fault : nullptr);
        body.Drain();
        // Route has finished by now, so the change is made and only its answer is lost. This lets
        // a test check how a client copes with not knowing whether its request took effect. When
        // Route throws, this line is skipped and the error is answered normally.
        if (fault && fault->DropAnswer) DropConnection(req, res);
    } catch (const EApiError& error) {
        body.Drain();
        SendError(res, error);
        if (error.Status == 401)
            res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
    } catch (const std::exception&) {
        body.Drain();
        SendError(res, EApiError(500, "backendError", "Backend Error"));
    }
}

void TDriveEmulator::TImpl::RequireAuth(const Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    // The header is cut at 7 characters only after the prefix matched, so a missing or short
    // header simply fails the check.
    const bool valid = StartsText("Bearer ", header) && OAuth->IsAccessTokenValid(Trim(header.substr(7)));
    if (!valid) throw ScriptedError(401);
}

// Chooses the handler from path and method. A known path with the wrong method ends in the same
// 404 as an unknown path.
void TDriveEmulator::TImpl::Route(const Request& req, Response& res, TRequestBody& body,
                                  const TFault* fault) {
    const std::string& path = req.path;
    const std::string& method = req.method;
    // The OAuth endpoints come before the token check, since a client calls them to get its first
    // token.
    if (path == "/token" && method == "POST") return Token(req, res, body);
    if (path == "/o/oauth2/v2/auth" && method == "GET") return Authorize(req, res);
    // With ClockControl off the condition fails and the path falls through to the 404 below, as if
    // it did not exist.
    if (path == "/emulator/advance-clock" && method == "POST" && Options.ClockControl)
        return AdvanceClock(req, res);

    const std::string api = "/drive/v3/", upload = "/upload/drive/v3/";
    if (!StartsWith(path, api) && !StartsWith(path, upload)) throw EApiError(404, "notFound", "Not Found");
    if (StartsWith(path, upload)) {
        // The session address is its own credential.
        if (method == "PUT" && req.has_param("upload_id")) return SessionPut(req, res, body, fault);
        // Starting an upload needs the access token; the PUTs of the session handled above do not.
        RequireAuth(req);
        const auto parts = SplitString(path.substr(upload.size()), '/');
        if (parts.size() == 1 && parts[0] == "files" && method == "POST") return Upload(req, res, body, {});
        if (parts.size() == 2 && parts[0] == "files" && method == "PATCH")
            return Upload(req, res, body, parts[1]);
        throw EApiError(404, "notFound", "Not Found");
    }

    // The token is checked before the rest of the path, so an unknown path under /drive/v3/
    // answers 401 without a valid token and 404 with one.
    RequireAuth(req);
    // For example /drive/v3/files/abc/revisions/r1 gives the four parts files, abc, revisions and
    // r1, and the number of parts selects the branch.
    const auto parts = SplitString(path.substr(api.size()), '/');
    if (parts.size() == 1 && parts[0] == "about" && method == "GET") return About(req, res);
    if (parts.empty() || parts[0] != "files") throw EApiError(404, "notFound", "Not Found");
    if (parts.size() == 1) {
        if (method == "GET") return ListFiles(req, res);
        if (method == "POST") return CreateMetadataOnly(req, res, body);
    } else if (parts.size() == 2) {
        if (method == "GET") return GetFile(req, res, parts[1], fault);
        if (method == "DELETE") return DeleteFile(res, parts[1]);
    } else if (parts.size() == 3 && parts[2] == "revisions" && method == "GET") {
        return ListRevisions(req, res, parts[1]);
    } else if (parts.size() == 4 && parts[2] == "revisions") {
        if (method == "GET") return GetRevision(req, res, parts[1], parts[3], fault);
        if (method == "PATCH") return PatchRevision(req, res, body, parts[1], parts[3]);
        if (method == "DELETE") return DeleteRevision(res, parts[1], parts[3]);
    }
    throw EApiError(404, "notFound", "Not Found");
}

// All parameters are checked before the store is read. Each page selects the items afresh and its
// token is an offset into that selection, so a change between two pages can shift what the next
// one shows.
void TDriveEmulator::TImpl::ListFiles(const Request& req, Response& res) {
    const auto fields = RequestedFields(req, kFileListSchema);
    const int pageSize = PageSize(req, 100);
    const size_t offset = PageOffset(req);
    std::optional<TDriveQuery> query;
    if (const std::string q = Param(req, "q"); !Trim(q).empty()) {
        try {
            query.emplace(q, Store->RootId());
        } catch (const EQueryError&) {
            throw InvalidParameter("q", "Invalid Value");
        }
    }
    const std::string rootId = Store->RootId();
    const auto accept = [&](const TItem& item) {
        // The root folder is never listed, whatever the query says.
        return item.Id != rootId &&
               (!query || query->Matches({item.Name, item.MimeType, item.ParentId, item.Trashed}));
    };
    // When the query can match only inside one parent, just the children of that folder are looked
    // at. The whole query is still applied to each of them.
    const std::optional<std::string> parent = query ? query->RequiredParent() : std::nullopt;
    auto items = parent ? Store->SelectChildren(*parent, accept) : Store->Select(accept);
    if (parent) {
        std::vector<std::string> extra;
        {
            std::lock_guard lock(Mutex);
            // ListInside stores resolved IDs, so the parent from the query is resolved too before
            // the lookup. The IDs are copied under Mutex and the items fetched after it is
            // released.
            const auto [first, last] = ExtraChildren.equal_range(Store->Resolve(*parent));
            for (auto it = first; it != last; ++it) extra.push_back(it->second);
        }
        // These items are added without passing accept, behind the regular children, so they
        // appear even if their own parent or name would not fit the query.
        for (const std::string& id : extra) items.push_back(Store->Get(id));
    }
    json files = json::array();
    // With 250 items and pages of 100 the ends are 100, 200 and 250. The first two pages carry a
    // token, and the third has none because end equals the size. An offset past the end gives an
    // empty page without a token.
    const size_t end = std::min(items.size(), offset + static_cast<size_t>(pageSize));
    for (size_t i = offset; i < end; ++i) files.push_back(FileJson(items[i]));
    json full = {{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", files}};
    if (end < items.size()) full["nextPageToken"] = MakePageToken(end);
    SendJson(res, 200, Render(full, fields, "kind,incompleteSearch,files(kind,id,name,mimeType)"));
}

// Answers either the metadata or, with alt=media, the content of the last revision. The item is
// looked up first, so an unknown ID is reported before a bad alt or mask.
void TDriveEmulator::TImpl::GetFile(const Request& req, Response& res, const std::string& id,
                                    const TFault* fault) {
    const TItem item = Store->Get(id);
    const std::string alt = Param(req, "alt");
    if (alt == "media") {
        if (item.IsFolder() || item.Revisions.empty()) {
            throw EApiError(
                403, "fileNotDownloadable",
                "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                "global", "alt", "parameter");
        }
        return Download(res, item.Id, item.Revisions.back(), fault);
    }
    if (!alt.empty() && alt != "json") throw InvalidParameter("alt", "Invalid value for alt: " + alt);
    SendJson(res, 200, Render(FileJson(item), RequestedFields(req, kFileSchema), "kind,id,name,mimeType"));
}

// Prepares the answer and returns; the content is sent later, piece by piece, by the provider set
// at the end. The fault therefore cannot be referenced from there, and its drop position is
// copied.
void TDriveEmulator::TImpl::Download(Response& res, const std::string& fileId, const TRevision& revision,
                                     const TFault* fault) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(Mutex);
        hook = BeforeContent;
    }
    // Called without Mutex, so the hook may itself use methods of the emulator that lock it. It
    // runs before the file is opened, so a hook that deletes the file makes this download fail
    // with 404.
    if (hook) hook(fileId);
    // The content's file with one buffer that serves every piece of the answer.
    struct TSource {
        explicit TSource(const std::string& path) : File(path) {}
        platform::TInputFile File;
        std::unique_ptr<char[]> Buffer;
    };
    // Held by shared pointer because the provider outlives this function. The file stays open
    // until the server lets go of the provider.
    std::shared_ptr<TSource> source;
    try {
        source = std::make_shared<TSource>(Store->BlobPath(revision.Id));
    } catch (const EFOpenError&) {
        throw NotFoundError(revision.Id);  // deleted meanwhile
    }
    const int64_t size = source->File.Size();
    const std::string type = revision.MimeType.empty() ? std::string(kOctetStream) : revision.MimeType;
    const int64_t dropAfter = fault ? fault->DropAfterBodyBytes : -1;
    // An empty file needs no provider unless the connection is to be dropped. In that case a
    // length of 1 is announced below, since the provider has to be called to be able to break off.
    if (size == 0 && dropAfter < 0) return res.set_content("", type);
    // The status stays unset so that the server answers 206 to a Range request.
    res.set_content_provider(
        static_cast<size_t>(std::max<int64_t>(size, 1)), type,
        [source, dropAfter](size_t offset, size_t length, httplib::DataSink& sink) {
            // One call sends one piece, and the server calls again with the next offset until the
            // announced length is reached.
            size_t count = std::min(length, kDownloadPiece);
            if (dropAfter >= 0) {
                // The limit counts from the start of the file. With dropAfter 1500000 the first
                // call sends 1048576 bytes, the second 451424, and the third starts at the limit
                // and answers false, which ends the connection.
                if (static_cast<int64_t>(offset) >= dropAfter) return false;
                count = std::min(count, static_cast<size_t>(dropAfter - static_cast<int64_t>(offset)));
            }
            // Allocated on the first call and left uninitialised, because ReadAt fills the part
            // that is sent.
            if (!source->Buffer) source->Buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
            const size_t read =
                source->File.ReadAt(static_cast<int64_t>(offset), source->Buffer.get(), count);
            // Reading nothing before the announced length is reached breaks the connection off, so
            // the client cannot take a shortened file for a complete one.
            return read > 0 && sink.write(source->Buffer.get(), read);
        });
}

// Makes a folder when the MIME type says so, otherwise a file with empty content, which still gets
// stored like any other content.
void TDriveEmulator::TImpl::CreateMetadataOnly(const Request& req, Response& res, TRequestBody& body) {
    const auto fields = RequestedFields(req, kFileSchema);
    const TMetadata meta = ParseMetadata(body.ReadSmall());
    const std::string name = meta.Name.empty() ? "Untitled" : meta.Name;
    const std::string parent = meta.ParentId.empty() ? "root" : meta.ParentId;
    const TItem item =
        meta.MimeType == kFolderMimeType
            ? Store->CreateFolder(name, parent)
            : Store->CreateFile(name, meta.MimeType.empty() ? std::string(kOctetStream) : meta.MimeType,
                                parent, Store->StoreBytes({}));
    SendJson(res, 200, Render(FileJson(item), fields, "kind,id,name,mimeType"));
}

void TDriveEmulator::TImpl::DeleteFile(Response& res, const std::string& id) {
    Store->Delete(id);
    // Drive answers a deletion with 204 and no body.
    res.status = 204;
}

// Pages over the revisions in the order the store holds them, newest last, with the same offset
// arithmetic as ListFiles.
void TDriveEmulator::TImpl::ListRevisions(const Request& req, Response& res, const std::string& id) {
    const auto fields = RequestedFields(req, kRevisionListSchema);
    const int pageSize = PageSize(req, 200);
    const size_t offset = PageOffset(req);
    const TItem item = Store->Get(id);
    if (item.IsFolder())
        throw EApiError(403, "revisionsNotSupported", "The file does not support revisions.");
    json revisions = json::array();
    const size_t end = std::min(item.Revisions.size(), offset + static_cast<size_t>(pageSize));
    for (size_t i = offset; i < end; ++i) revisions.push_back(RevisionJson(item.Revisions[i]));
    json full = {{"kind", "drive#revisionList"}, {"revisions", revisions}};
    if (end < item.Revisions.size()) full["nextPageToken"] = MakePageToken(end);
    SendJson(res, 200, Render(full, fields, "kind,revisions(kind,id,mimeType,modifiedTime)"));
}

void TDriveEmulator::TImpl::GetRevision(const Request& req, Response& res, const std::string& id,
                                        const std::string& revisionId, const TFault* fault) {
    const TRevision revision = Store->GetRevision(id, revisionId);
    // The ID is resolved so that the hook in Download receives the item's real ID even when the
    // request used an alias.
    if (Param(req, "alt") == "media") return Download(res, Store->Resolve(id), revision, fault);
    SendJson(res, 200,
             Render(RevisionJson(revision), RequestedFields(req, kRevisionSchema),
                    "kind,id,mimeType,modifiedTime"));
}

// Only keepForever can be changed; other keys in the body are ignored. The revision is fetched
// first, so a body without that key answers with the current state.
void TDriveEmulator::TImpl::PatchRevision(const Request& req, Response& res, TRequestBody& body,
                                          const std::string& id, const std::string& revisionId) {
    const auto fields = RequestedFields(req, kRevisionSchema);
    const json patch = json::parse(body.ReadSmall(), nullptr, false);
    if (!patch.is_object()) throw ParseError();
    TRevision revision = Store->GetRevision(id, revisionId);
    if (const auto it = patch.find("keepForever"); it != patch.end()) {
        if (!it->is_boolean()) throw BadRequest("Invalid value for keepForever.");
        revision = Store->SetKeepForever(id, revisionId, it->get<bool>());
    }
    SendJson(res, 200, Render(RevisionJson(revision), fields, "kind,id,mimeType,modifiedTime"));
}

void TDriveEmulator::TImpl::DeleteRevision(Response& res, const std::string& id,
                                           const std::string& revisionId) {
    Store->DeleteRevision(id, revisionId);
    res.status = 204;
}

void TDriveEmulator::TImpl::About(const Request& req, Response& res) {
    const auto fields = RequestedFields(req, kAboutSchema);
    // The one method here that has no default fields: without a mask it answers 400, so Render and
    // its defaults are not used below.
    if (!fields) {
        throw EApiError(400, "required", "The 'fields' parameter is required for this method.", "global",
                        "fields", "parameter");
    }
    const int64_t usage = Store->Usage();
    json quota = {{"usage", std::to_string(usage)},
                  {"usageInDrive", std::to_string(usage)},
                  {"usageInDriveTrash", std::to_string(Store->TrashUsage())}};
    // A negative limit means unlimited storage, which is shown by leaving the field out.
    if (const int64_t limit = Store->StorageLimit(); limit >= 0) quota["limit"] = std::to_string(limit);
    const json user = {
        {"kind", "drive#user"},
        {"displayName", Options.UserDisplayName},
        {"emailAddress", Options.UserEmail},
        {"me", true},
        {"permissionId", platform::HexLower(platform::Sha256(Options.UserEmail)).substr(0, 20)}};
    // The permission ID above is the first 20 hex digits of the SHA-256 of the address, so it
    // stays the same across runs for the same user.
    SendJson(res, 200,
             ApplyFieldMask({{"kind", "drive#about"}, {"storageQuota", quota}, {"user", user}}, *fields));
}

// Handles uploads in one request; an empty fileId creates a file, any other replaces the content
// of that file. The content goes to a temporary file first and reaches the store only when the
// whole body was accepted.
void TDriveEmulator::TImpl::Upload(const Request& req, Response& res, TRequestBody& body,
                                   const std::string& fileId) {
    const std::string uploadType = Param(req, "uploadType");
    if (uploadType == "resumable") return StartSession(req, res, body, fileId);
    if (uploadType != "multipart" && uploadType != "media") {
        throw InvalidParameter("uploadType", "Invalid value for UploadType: " + uploadType);
    }
    const auto fields = RequestedFields(req, kFileSchema);
    // Checked before the body is read, so an unknown target or a folder is refused without writing
    // its content to disk.
    if (!fileId.empty()) {
        const TItem target = Store->Get(fileId);
        if (target.IsFolder())
            throw EApiError(403, "fileNotDownloadable", "A folder has no content to replace.");
    }
    TContentWriter writer(*Store);
    TMetadata meta;
    std::string mediaType = req.get_header_value("Content-Type");
    if (uploadType == "multipart") {
        const std::string boundary = MultipartRelatedBoundary(req.get_header_value("Content-Type"));
        if (boundary.empty()) throw BadRequest("Malformed multipart body.");
        TMultipartRelatedReader parts(
            boundary, [&](const char* data, size_t size) { return writer.Write(data, size); });
        bool wellFormed = true;
        body.Read([&](const char* data, size_t size) {
            // After the first malformed piece the parser is not fed again, but the sink still
            // answers true so the body is read to its end.
            wellFormed = wellFormed && parts.Feed(data, size);
            return true;
        });
        if (!wellFormed || !parts.Finish()) throw BadRequest("Malformed multipart body.");
        meta = ParseMetadata(parts.Metadata());
        mediaType = parts.MediaContentType();
    } else {
        body.Read([&](const char* data, size_t size) { return writer.Write(data, size); });
    }
    // Comes after all checks of the body, because from here on the writer no longer deletes the
    // file. An exception before this line cleans it up.
    const TNewContent content = writer.Finish();
    // An update takes over the name, if one was given, and the content. A MIME type or parent in
    // the metadata is not used.
    if (!fileId.empty()) {
        SendJson(res, 200,
                 Render(FileJson(Store->UpdateContent(fileId, content, meta.Name)), fields,
                        "kind,id,name,mimeType"));
        return;
    }
    // The metadata decides first, then the type of the media part or of the request, then the
    // generic type.
    const std::string mimeType = !meta.MimeType.empty() ? meta.MimeType
                                 : !mediaType.empty()   ? mediaType
                                                        : std::string(kOctetStream);
    const TItem item = Store->CreateFile(meta.Name.empty() ? "Untitled" : meta.Name, mimeType,
                                         meta.ParentId.empty() ? "root" : meta.ParentId, content);
    SendJson(res, 200, Render(FileJson(item), fields, "kind,id,name,mimeType"));
}

// Opens a resumable upload and answers with the address for its PUTs. Whatever can be checked
// without the content is checked here, so that the client learns of it before sending any.
void TDriveEmulator::TImpl::StartSession(const Request& req, Response& res, TRequestBody& body,
                                         const std::string& fileId) {
    RequestedFields(req, kFileSchema);  // a bad mask is refused now, not at the end
    auto session = std::make_shared<TUploadSession>();
    session->Meta = ParseMetadata(body.ReadSmall());
    if (req.has_header("X-Upload-Content-Length")) {
        const auto length = ParseInt64(req.get_header_value("X-Upload-Content-Length"));
        if (!length || *length < 0)
            throw InvalidParameter("X-Upload-Content-Length", "Invalid value for X-Upload-Content-Length.");
        session->Total = *length;
    }
    if (fileId.empty()) {
        if (session->Meta.MimeType.empty()) {
            session->Meta.MimeType = req.has_header("X-Upload-Content-Type")
                                         ? req.get_header_value("X-Upload-Content-Type")
                                         : std::string(kOctetStream);
        }
        // The parent is looked up now although the file is created only at the end, when
        // CreateFile is given the same ID again.
        const std::string parentId = session->Meta.ParentId.empty() ? "root" : session->Meta.ParentId;
        const auto parent = Store->Find(parentId);
        if (!parent) throw NotFoundError(parentId);
        if (!parent->IsFolder()) throw BadRequest("The parent of an item must be a folder.");
    } else {
        const TItem target = Store->Get(fileId);
        if (target.IsFolder())
            throw EApiError(403, "fileNotDownloadable", "A folder has no content to replace.");
        session->IsUpdate = true;
        session->FileId = target.Id;
    }
    // An unannounced size is -1 and counts as 0 here, so it is not mistaken for a negative amount.
    Store->CheckQuota(std::max<int64_t>(session->Total, 0));
    session->Id = "AEnB2U" + RandomId(64);
    session->Fields = Param(req, "fields");
    session->Path = platform::JoinPath(platform::JoinPath(DataDir, "sessions"), session->Id);
    // The empty file has to exist before the first PUT: resize_file fails on a missing one, even
    // if that PUT stored nothing.
    platform::WriteFilePlain(session->Path, {});

    httplib::Params query;
    // The session address keeps the parameters of the start request. An upload_id sent by the
    // client is left out, so the one added below is the only one in the address.
    for (const auto& [name, value] : req.params) {
        if (name != "upload_id") query.emplace(name, value);
    }
    query.emplace("upload_id", session->Id);
    const std::string host = req.has_header("Host") ? req.get_header_value("Host") : BaseUrl().substr(7);
    const std::string location = "http://" + host + httplib::append_query_params(req.path, query);
    {
        std::lock_guard lock(Mutex);
        // Registered last, when the session is complete and its file exists. A request refused
        // above leaves nothing in the map.
        Sessions[session->Id] = session;
    }
    res.status = 200;
    res.set_header("Location", location);
    res.set_header("X-GUploader-UploadID", session->Id);
}

// Handles a chunk, a whole content or a state query for a session. The new state is worked out in
// local variables and written to the session only after the file agrees with it, so a failed PUT
// can be repeated from the old Kept.
void TDriveEmulator::TImpl::SessionPut(const Request& req, Response& res, TRequestBody& body,
                                       const TFault* fault) {
    std::shared_ptr<TUploadSession> session;
    {
        std::lock_guard lock(Mutex);
        const auto it = Sessions.find(req.get_param_value("upload_id"));
        // Only the pointer is taken under Mutex. The session's own lock is held during the
        // transfer, so a slow upload blocks its own session but not other requests.
        if (it != Sessions.end()) session = it->second;
    }
    // An unknown ID leaves an empty lock, as there is no mutex to take. The lock is declared after
    // the pointer and so released before it.
    std::unique_lock sessionLock =
        session ? std::unique_lock(session->Mutex) : std::unique_lock<std::mutex>();
    if (!session || session->Expired ||
        std::chrono::steady_clock::now() - session->Created > kSessionLifetime) {
        throw EApiError(404, "notFound", "The upload session was not found or has expired.");
    }

    TContentRange range;
    if (req.has_header("Content-Range")) {
        range = ParseContentRange(req.get_header_value("Content-Range"));
    } else if (HasRequestBody(req)) {
        // The whole content in one request.
        const auto length = ParseInt64(req.get_header_value("Content-Length"));
        // A chunked body without Content-Range says nothing about its size, so it is refused.
        if (!length) throw BadRequest("Failed to parse Content-Range header.");
        range = {false, 0, *length - 1, *length};
    } else {
        range.Query = true;
    }
    // The total may be announced at the start, by a chunk or not at all, but two announcements
    // have to agree.
    if (range.Total >= 0 && session->Total >= 0 && range.Total != session->Total) {
        throw BadRequest("The total size of the upload does not match the size announced at its start.");
    }
    // Once done, the session's file has been moved into the store, so nothing may be appended. The
    // answer repeats the finished file, which makes a repeated last chunk harmless.
    if (session->Done) return SendSessionState(*session, res);
    if (range.Total >= 0) session->Total = range.Total;

    if (range.Query) {
        if (HasRequestBody(req)) throw BadRequest("A state query has no body.");
        if (fault && fault->DropAfterBodyBytes >= 0) return DropConnection(req, res);
    } else {
        const int64_t length = range.Last - range.First + 1;
        // Caught before anything is written. Without a Content-Length the same mismatch is found
        // after reading, by comparing the position.
        if (const auto declared = ParseInt64(req.get_header_value("Content-Length"));
            declared && *declared != length) {
            throw BadRequest("The Content-Range does not match the length of the request body.");
        }
        // A gap is refused, while a chunk that starts before Kept is allowed: a client that missed
        // an answer may send bytes again, and they are skipped below.
        if (range.First > session->Kept) {
            throw BadRequest("Invalid request. According to the Content-Range header, the upload offset is " +
                             std::to_string(range.First) +
                             " byte(s), which exceeds already uploaded size of " +
                             std::to_string(session->Kept) + " byte(s).");
        }
        const int64_t dropAfter = fault ? fault->DropAfterBodyBytes : -1;
        // Append mode puts new bytes at offset Kept, because the file is exactly that long between
        // requests.
        std::FILE* file = std::fopen(session->Path.c_str(), "ab");
        if (!file) throw EApiError(500, "backendError", "Backend Error");
        int64_t position = range.First;  // offset in the upload of the next byte read
        bool writeFailed = false;
        // A copy, so the session's hash still matches its Kept bytes if this request fails.
        TContentHash arrived = session->Hash;  // of everything written so far
        body.Read([&](const char* data, size_t size) {
            int64_t count = static_cast<int64_t>(size);
            // Cuts the piece at the drop position. With First 0, dropAfter 10000 and pieces of
            // 4096 bytes, the third piece counts for 1808 bytes and then the reading stops.
            if (dropAfter >= 0) count = std::min(count, range.First + dropAfter - position);
            // Bytes already kept are passed over. With Kept 524288 and a chunk starting at 262144,
            // a piece of 16384 bytes lies wholly below Kept, so skip is 16384 and nothing is
            // written.
            const int64_t skip = std::clamp<int64_t>(session->Kept - position, 0, count);
            if (count > skip) {
                const size_t fresh = static_cast<size_t>(count - skip);
                if (std::fwrite(data + skip, 1, fresh, file) != fresh) writeFailed = true;
                arrived.Update(data + skip, fresh);
            }
            position += count;
            return dropAfter < 0 || position < range.First + dropAfter;
        });
        // fclose stands first so that it runs even after a failed write; the other way round the
        // short circuit would leave the file open.
        writeFailed = std::fclose(file) != 0 || writeFailed;
        if (writeFailed) {
            // Cuts off whatever was appended, so the file has Kept bytes again and the next
            // request can append.
            std::filesystem::resize_file(session->Path, static_cast<uintmax_t>(session->Kept));
            throw EApiError(500, "backendError", "Backend Error");
        }
        // A connection lost in the middle of a chunk ends up here as well, and nothing of that
        // chunk is kept. For a drop by a fault the early end is intended, so the check is skipped.
        if (dropAfter < 0 && position != range.Last + 1) {
            std::filesystem::resize_file(session->Path, static_cast<uintmax_t>(session->Kept));
            throw BadRequest("The Content-Range does not match the length of the request body.");
        }
        // The position can lie below Kept when the request repeated only old bytes, and the upload
        // must never go backwards.
        int64_t kept = std::max(session->Kept, position);
        if (fault && fault->Keep308Bytes >= 0 && dropAfter < 0) {
            // The fault counts from the start of this chunk and is not rounded: a first chunk of
            // 524288 bytes with Keep308Bytes 100000 leaves Kept at 100000, so the client must
            // resume from an odd offset.
            kept = std::max(session->Kept, std::min(position, range.First + fault->Keep308Bytes));
        } else if (kept != session->Total) {
            // Drive keeps what it received of an unfinished upload in whole units.
            kept = std::max(session->Kept, kept / kChunkUnit * kChunkUnit);
        }
        if (kept < std::max(session->Kept, position)) {
            // Less is kept than arrived: the kept part is hashed again from the session's file.
            arrived = session->Hash;
            try {
                HashFileRange(session->Path, session->Kept, kept, arrived);
            } catch (const std::exception&) {
                std::filesystem::resize_file(session->Path, static_cast<uintmax_t>(session->Kept));
                throw EApiError(500, "backendError", "Backend Error");
            }
        }
        std::filesystem::resize_file(session->Path, static_cast<uintmax_t>(kept));
        // Kept and Hash change together, right after the file was cut to the same length.
        session->Kept = kept;
        session->Hash = std::move(arrived);
        if (dropAfter >= 0) {
            // The server finishes an upload whose last byte arrived even though the client never
            // hears of it. A later state query then finds the file already made.
            if (session->Kept == session->Total) {
                try {
                    Response ignored;
                    CompleteSession(*session, ignored);
                } catch (const EApiError&) {
                    // The answer is lost with the connection either way.
                }
            }
            DropConnection(req, res);
            return;
        }
    }
    // Completes the upload if this was the last chunk, otherwise reports how far it has come.
    SendSessionState(*session, res);
}

// Expects the session's lock to be held. It and CompleteSession call each other: the first call
// completes the upload, which sets Done, so the second one only describes the file.
void TDriveEmulator::TImpl::SendSessionState(TUploadSession& session, Response& res) {
    if (!session.Done && session.Total >= 0 && session.Kept == session.Total)
        return CompleteSession(session, res);
    if (session.Done) {
        // Read from the store each time, so a repeated question shows the file as it is now.
        const TItem item = Store->Get(session.FileId);
        SendJson(
            res, session.IsUpdate ? 200 : 201,
            Render(FileJson(item), RequestedFields(session.Fields, kFileSchema), "kind,id,name,mimeType"));
        return;
    }
    // 308 means unfinished. The range is inclusive, so 262144 kept bytes are reported as
    // bytes=0-262143. With nothing kept the header is left out, because an inclusive range cannot
    // express zero bytes.
    res.status = 308;
    if (session.Kept > 0) res.set_header("Range", "bytes=0-" + std::to_string(session.Kept - 1));
}

// Moves the session's file to a temporary path of the store and commits it as a new file or a new
// revision. If the move fails, the session is unchanged and a later request can try the commit
// again.
void TDriveEmulator::TImpl::CompleteSession(TUploadSession& session, Response& res) {
    TNewContent content{Store->NewTempPath(), session.Kept, {}, {}};
    TContentHash(session.Hash).Finish(content);  // a copy: a failed commit may be asked again
    if (!platform::RenameFile(session.Path, content.TempPath))
        throw EApiError(500, "backendError", "Backend Error");
    try {
        const TItem item =
            session.IsUpdate
                ? Store->UpdateContent(session.FileId, content, session.Meta.Name)
                : Store->CreateFile(session.Meta.Name.empty() ? "Untitled" : session.Meta.Name,
                                    session.Meta.MimeType,
                                    session.Meta.ParentId.empty() ? "root" : session.Meta.ParentId, content);
        // From here on FileId names the resulting file in both cases, which is what
        // SendSessionState looks up.
        session.FileId = item.Id;
        session.Done = true;
    } catch (const EApiError&) {
        // The content is gone with the failed commit: the session cannot go on.
        session.Expired = true;
        throw;
    }
    SendSessionState(session, res);
}

void TDriveEmulator::TImpl::Token(const Request&, Response& res, TRequestBody& body) {
    httplib::Params form;
    // The request came through a content reader, so httplib has not parsed the form itself. This
    // helper is from the library's detail namespace and may change when httplib is updated.
    httplib::detail::parse_query_text(body.ReadSmall(64 * 1024), form);
    const TOAuthAnswer answer = OAuth->Token(form);
    SendJson(res, answer.Status, answer.Body);
    // OAuth requires that answers carrying tokens are not cached.
    res.set_header("Cache-Control", "no-store");
}

void TDriveEmulator::TImpl::Authorize(const Request& req, Response& res) {
    const TAuthorizeAnswer answer = OAuth->Authorize(req.params);
    // A redirect takes the result back to the client application. Any other status is shown as
    // plain text without redirecting.
    if (answer.Status == 302) return res.set_redirect(answer.Location, 302);
    res.status = answer.Status;
    res.set_content(answer.ErrorText, "text/plain; charset=UTF-8");
}

void TDriveEmulator::TImpl::AdvanceClock(const Request& req, Response& res) {
    // A step of more than a century is a mistake, and summed up it would
    // overflow Drive's clock.
    constexpr int64_t kLongestStepMs = int64_t{100} * 366 * 24 * 60 * 60 * 1000;
    // A missing ms is read as an empty string and refused with the out-of-range values. The upper
    // limit is 3162240000000 ms, a hundred years of 366 days.
    const std::optional<int64_t> ms = ParseInt64(Param(req, "ms"));
    if (!ms || *ms < 0 || *ms > kLongestStepMs)
        throw EApiError(400, "badRequest", "ms must be a whole number of milliseconds from 0 to a century.");
    Store->AdvanceClock(*ms);
    res.status = 204;
}

TDriveEmulator::TDriveEmulator(TEmulatorOptions options)
    : FImpl(std::make_unique<TImpl>(std::move(options))) {}

// Defined here because the unique pointer needs the complete TImpl to destroy it. Destroying it
// also stops a running server.
TDriveEmulator::~TDriveEmulator() = default;

void TDriveEmulator::Start(const std::string& host, int port) {
    FImpl->Start(host, port);
}
void TDriveEmulator::Stop() {
    FImpl->Stop();
}
std::string TDriveEmulator::BaseUrl() const {
    return FImpl->BaseUrl();
}
std::string TDriveEmulator::TokenUrl() const {
    return BaseUrl() + "/token";
}
std::string TDriveEmulator::AuthUrl() const {
    return BaseUrl() + "/o/oauth2/v2/auth";
}

TTokenPair TDriveEmulator::IssueTokens() {
    return FImpl->OAuth->Issue();
}
void TDriveEmulator::ExpireAccessTokens() {
    FImpl->OAuth->ExpireAccessTokens();
}
void TDriveEmulator::RevokeRefreshToken(const std::string& refreshToken) {
    FImpl->OAuth->RevokeRefreshToken(refreshToken);
}

void TDriveEmulator::AddFault(const TFault& fault) {
    // TakeFault serves an entry before lowering its count, so one added with a count of 0 would
    // still be applied once.
    if (fault.Count <= 0) return;
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.push_back(fault);
}

// Rate and seed change under one lock, so no request sees the new rate with the old generator. The
// same seed with the same order of API requests gives the same faults.
void TDriveEmulator::SetRandomFaults(double rate, uint64_t seed) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->FaultRate = rate;
    FImpl->FaultRandom.seed(seed);
}

int64_t TDriveEmulator::RandomFaultCount() const {
    return FImpl->RandomFaults;
}

// Removes scripted faults only; random ones continue until their rate is set to 0.
void TDriveEmulator::ClearFaults() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Faults.clear();
}

void TDriveEmulator::SetStorageLimit(int64_t bytes) {
    FImpl->Store->SetStorageLimit(bytes);
}

void TDriveEmulator::ExpireUploadSessions() {
    std::vector<std::shared_ptr<TUploadSession>> sessions;
    {
        std::lock_guard lock(FImpl->Mutex);
        // The pointers are copied first so that Mutex is not held while waiting for a session,
        // whose lock can be taken for as long as a chunk takes to arrive. Otherwise every new
        // request would wait too.
        for (const auto& [id, session] : FImpl->Sessions) sessions.push_back(session);
    }
    for (const auto& session : sessions) {
        std::lock_guard lock(session->Mutex);
        // Applies to finished sessions as well, which then answer 404 instead of describing their
        // file.
        session->Expired = true;
    }
}

void TDriveEmulator::AdvanceClock(std::chrono::milliseconds by) {
    FImpl->Store->AdvanceClock(by.count());
}

std::chrono::system_clock::time_point TDriveEmulator::Now() const {
    // The store counts milliseconds since the epoch, including the steps added by AdvanceClock.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(FImpl->Store->Now()));
}

int64_t TDriveEmulator::RequestCount() const {
    return FImpl->Requests;
}

int64_t TDriveEmulator::ConnectionCount() const {
    std::lock_guard lock(FImpl->Mutex);
    return static_cast<int64_t>(FImpl->Connections.size());
}

void TDriveEmulator::ResetCounters() {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Requests = 0;
    FImpl->RandomFaults = 0;
    // A connection that is still open is counted again with its next request.
    FImpl->Connections.clear();
}

std::string TDriveEmulator::RootFolderId() const {
    return FImpl->Store->RootId();
}

// This and the following methods work on the store directly: they need no token, meet no faults,
// are not counted as requests and do not need a running server.
std::string TDriveEmulator::CreateFolder(const std::string& name, const std::string& parentId) {
    return FImpl->Store->CreateFolder(name, parentId).Id;
}

std::string TDriveEmulator::CreateFile(const std::string& name, const std::string& parentId,
                                       const std::string& content) {
    TDriveStore& store = *FImpl->Store;
    // The bytes are written by the store first, and the file is then created from them, the same
    // two steps as for an upload.
    return store.CreateFile(name, std::string(kOctetStream), parentId, store.StoreBytes(content)).Id;
}

void TDriveEmulator::UpdateContent(const std::string& fileId, const std::string& content) {
    TDriveStore& store = *FImpl->Store;
    store.UpdateContent(fileId, store.StoreBytes(content));
}

// Drive allows several items with the same name in one folder, hence a list. Only the name is
// compared here.
std::vector<std::string> TDriveEmulator::FindByName(const std::string& name,
                                                    const std::string& parentId) const {
    const std::string parent = FImpl->Store->Resolve(parentId);
    std::vector<std::string> ids;
    for (const auto& item :
         FImpl->Store->SelectChildren(parent, [&](const TItem& i) { return i.Name == name; })) {
        ids.push_back(item.Id);
    }
    return ids;
}

std::vector<std::string> TDriveEmulator::Children(const std::string& parentId) const {
    const std::string parent = FImpl->Store->Resolve(parentId);
    std::vector<std::string> ids;
    for (const auto& item : FImpl->Store->SelectChildren(parent, [](const TItem&) { return true; })) {
        ids.push_back(item.Id);
    }
    return ids;
}

std::string TDriveEmulator::ReadContent(const std::string& fileId) const {
    const TItem item = FImpl->Store->Get(fileId);
    // An item without revisions, such as a folder, gives the same empty string as a file without
    // content.
    if (item.Revisions.empty()) return {};
    return platform::ReadFileToString(FImpl->Store->BlobPath(item.Revisions.back().Id));
}

int TDriveEmulator::RevisionCount(const std::string& fileId) const {
    const auto item = FImpl->Store->Find(fileId);
    // An unknown ID gives 0, the same as an item without revisions; Exists tells the two apart.
    return item ? static_cast<int>(item->Revisions.size()) : 0;
}

std::vector<std::string> TDriveEmulator::RevisionIds(const std::string& fileId) const {
    std::vector<std::string> ids;
    if (const auto item = FImpl->Store->Find(fileId)) {
        for (const auto& r : item->Revisions) ids.push_back(r.Id);
    }
    return ids;
}

// Ordered like the store's list, with the current revision last. An unknown ID gives an empty
// list.
std::vector<TRevisionState> TDriveEmulator::Revisions(const std::string& fileId) const {
    std::vector<TRevisionState> revisions;
    if (const auto item = FImpl->Store->Find(fileId)) {
        for (const auto& r : item->Revisions) {
            revisions.push_back(
                {r.Id, std::chrono::system_clock::time_point(std::chrono::milliseconds(r.ModifiedMs)),
                 r.KeepForever, r.Size});
        }
    }
    return revisions;
}

void TDriveEmulator::PinRevision(const std::string& fileId, const std::string& revisionId) {
    FImpl->Store->SetKeepForever(fileId, revisionId, true);
}

bool TDriveEmulator::Exists(const std::string& fileId) const {
    return FImpl->Store->Find(fileId).has_value();
}

void TDriveEmulator::SetModifiedTime(const std::string& fileId, std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // The store keeps milliseconds, so finer parts of the time are cut off.
    FImpl->Store->SetModifiedTime(fileId, duration_cast<milliseconds>(time.time_since_epoch()).count());
}

void TDriveEmulator::SetTrashed(const std::string& fileId, bool trashed) {
    FImpl->Store->SetTrashed(fileId, trashed);
}

// Replaces the previous hook, and an empty function removes it. Download copies the hook before
// calling it, so a call already under way is not affected. The hook runs on a server thread.
void TDriveEmulator::SetBeforeContent(std::function<void(const std::string& fileId)> hook) {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->BeforeContent = std::move(hook);
}

void TDriveEmulator::ListInside(const std::string& itemId, const std::string& parentId) {
    std::lock_guard lock(FImpl->Mutex);
    // Both IDs are resolved when the entry is made, because ListFiles compares resolved IDs. The
    // item keeps its real parent and merely shows up in one more listing. Adding the same pair
    // twice lists it twice.
    FImpl->ExtraChildren.emplace(FImpl->Store->Resolve(parentId), FImpl->Store->Resolve(itemId));
}

void TDriveEmulator::SetHeadChecksums(const std::string& fileId, const std::string& md5,
                                      const std::string& sha256) {
    // FileJson leaves out a checksum that is empty, so a test can present a file without one, or
    // with one that does not match its content.
    FImpl->Store->SetHeadChecksums(fileId, md5, sha256);
}

int64_t TDriveEmulator::StorageUsage() const {
    return FImpl->Store->Usage();
}

}  // namespace strovik::emulator
