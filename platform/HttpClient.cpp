/*
 * Runs HTTP requests over one reused libcurl easy handle and offers URL encoding and decoding
 * beside it. Execute sets the handle up, and curl_easy_perform then calls OnRead, OnSeek, OnWrite
 * and OnProgress on the same thread, all sharing one TTransfer. A successful answer can go to a
 * file through a buffer, any other is collected in memory. An exception inside a callback is
 * stored, aborts the transfer and is thrown again by Execute. Since the handle holds the state of
 * the running request, a client must not execute two requests at the same time.
 */
#include "platform/HttpClient.h"

#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace strovik::platform {

namespace {

constexpr size_t kTransferBufferSize = 512 * 1024;

void EnsureCurlInitialised() {
    // A function-local static runs the initialisation once, even with several threads arriving
    // together. The result is kept, so after a failure later clients get the same error.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw EHttpError(std::string("HTTP istemcisi baslatilamadi: ") + curl_easy_strerror(rc));
}

struct THeaderList {
    curl_slist* List = nullptr;
    ~THeaderList() { curl_slist_free_all(List); }
    void Add(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact; List is
        // replaced only afterwards, so the destructor can still free it.
        curl_slist* next = curl_slist_append(List, line.c_str());
        if (!next) throw std::bad_alloc();
        List = next;
    }
};

// What the callbacks of one transfer share. Callbacks never let an exception
// pass through libcurl: they keep it and abort the transfer.
struct TTransfer {
    const THttpRequest& Request;
    THttpResponse& Response;
    CURL* Curl;
    int64_t BodyLength = 0;
    int64_t BodyPosition = 0;
    // -1 is no possible count, so a first report of 0 bytes still reaches the caller.
    int64_t LastReportedUpload = -1;
    // Whether the body may be sent again (libcurl rewinds it to repeat the
    // request on a new connection).
    bool MayResend = true;
    int ResponseFd = -1;
    // libcurl hands a body over in pieces of 16 KiB; they are gathered here
    // so that the file and OnResponseData get fewer, larger pieces.
    std::unique_ptr<char[]> Pending;
    size_t PendingSize = 0;
    std::exception_ptr Error;

    TTransfer(const THttpRequest& request, THttpResponse& response, CURL* curl)
        : Request(request), Response(response), Curl(curl) {}
    // Closes the file when an exception or a failed transfer skips CloseResponseFile. Bytes still
    // pending are dropped then, not written.
    ~TTransfer() {
        if (ResponseFd >= 0) ::close(ResponseFd);
    }

    // Called as late as possible, because O_TRUNC empties an existing file: an error status, or a
    // transfer that fails before the first flush, leaves the old content untouched.
    void OpenResponseFile() {
        try {
            ResponseFd = OpenOwnFile(Request.ResponseFile, O_WRONLY | O_CREAT | O_TRUNC, kPrivateFileMode);
        } catch (const EFLinkRefused& e) {
            // The answer could not be written, whatever stood in its way.
            throw EWriteError(e.what());
        }
        if (ResponseFd < 0) {
            throw EWriteError("Dosya yazilamadi: " + Request.ResponseFile + " | " + SystemErrorText(errno));
        }
    }

    // The status is known by the time body data arrives, since the headers come first. Without a
    // 2xx status the body goes to Response.Body, where the caller can read the server's error
    // message.
    bool StreamsToFile() {
        if (Request.ResponseFile.empty()) return false;
        long status = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
        return status >= 200 && status < 300;
    }

    void WriteToFile(const char* data, size_t size) {
        while (size > 0) {
            if (!Pending) Pending = std::make_unique_for_overwrite<char[]>(kTransferBufferSize);
            // A piece larger than the space left is split: with 10 KiB free, a 16 KiB piece fills
            // the buffer, is flushed, and its last 6 KiB start the next round.
            const size_t n = std::min(size, kTransferBufferSize - PendingSize);
            std::memcpy(Pending.get() + PendingSize, data, n);
            PendingSize += n;
            data += n;
            size -= n;
            if (PendingSize == kTransferBufferSize) FlushPending();
        }
    }

    // write may take only part of the data, hence the loop. OnResponseData sees the bytes only
    // after they are written, and its view is valid only during the call because the buffer is
    // then filled anew.
    void FlushPending() {
        if (ResponseFd < 0) OpenResponseFile();
        const char* p = Pending.get();
        size_t left = PendingSize;
        while (left > 0) {
            ssize_t n = ::write(ResponseFd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw EWriteError("Dosya yazilamadi: " + Request.ResponseFile + " | " +
                                  SystemErrorText(errno));
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (Request.OnResponseData) Request.OnResponseData(std::string_view(Pending.get(), PendingSize));
        PendingSize = 0;
    }

    void CloseResponseFile() {
        if (PendingSize > 0) FlushPending();
        if (ResponseFd < 0) return;
        const int fd = ResponseFd;
        // Cleared before close, so that the destructor does not close the same descriptor again
        // when the error below is thrown.
        ResponseFd = -1;
        // Some file systems report a failed write only at close, so its result decides whether the
        // file counts as written.
        if (::close(fd) != 0) {
            throw EWriteError("Dosya yazilamadi: " + Request.ResponseFile + " | " + SystemErrorText(errno));
        }
    }
};

size_t OnWrite(char* data, size_t size, size_t count, void* context) {
    auto& t = *static_cast<TTransfer*>(context);
    const size_t bytes = size * count;
    try {
        if (t.StreamsToFile())
            t.WriteToFile(data, bytes);
        else
            t.Response.Body.append(data, bytes);
        return bytes;
    } catch (...) {
        t.Error = std::current_exception();
        // Success is signalled by returning exactly the bytes received. For an empty piece 0 would
        // therefore mean success, so 1 is returned instead.
        return bytes == 0 ? 1 : 0;  // any other count aborts the transfer
    }
}

size_t OnRead(char* buffer, size_t size, size_t count, void* context) {
    auto& t = *static_cast<TTransfer*>(context);
    try {
        const size_t room = size * count;
        // Never reads past the announced length, even if the file has grown. With BodyOffset 1000,
        // BodyLength 300 and BodyPosition 200, at most 100 bytes are read, starting at file offset
        // 1200.
        const size_t wanted =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), t.BodyLength - t.BodyPosition));
        if (wanted == 0) return 0;
        size_t got = 0;
        if (t.Request.BodyFile) {
            while (got < wanted) {
                const size_t n = t.Request.BodyFile->ReadAt(
                    t.Request.BodyOffset + t.BodyPosition + static_cast<int64_t>(got), buffer + got,
                    wanted - got);
                // The length was already given to libcurl, so a file that ends early cannot be
                // sent as a shorter body; the transfer is aborted.
                if (n == 0)
                    throw EReadError("Dosya okunamadi: " + t.Request.BodyFile->Path() + " | dosya kisaldi");
                got += n;
            }
        } else {
            std::memcpy(buffer, t.Request.Body.data() + t.BodyPosition, wanted);
            got = wanted;
        }
        // After a rewind the same positions are reported again, so a receiver that hashes or
        // counts must go by the position it is given.
        if (t.Request.OnBodyRead) t.Request.OnBodyRead(t.BodyPosition, std::string_view(buffer, got));
        t.BodyPosition += static_cast<int64_t>(got);
        return got;
    } catch (...) {
        t.Error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

int OnSeek(void* context, curl_off_t offset, int origin) {
    auto& t = *static_cast<TTransfer*>(context);
    // Refusing the rewind makes libcurl fail the transfer instead of
    // silently repeating it.
    if (!t.MayResend) return CURL_SEEKFUNC_FAIL;
    // An offset equal to BodyLength is allowed: the next OnRead then finds nothing wanted and
    // reports the end. The file itself needs no seek, as OnRead computes its offset from
    // BodyPosition.
    if (origin != SEEK_SET || offset < 0 || offset > t.BodyLength) return CURL_SEEKFUNC_CANTSEEK;
    t.BodyPosition = offset;
    return CURL_SEEKFUNC_OK;
}

int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<TTransfer*>(context);
    // libcurl calls this repeatedly even when nothing moves; only a changed count is passed on. A
    // nonzero return aborts the transfer.
    if (!t.Request.OnUploadProgress || uploaded == t.LastReportedUpload) return 0;
    try {
        t.LastReportedUpload = uploaded;
        t.Request.OnUploadProgress(uploaded, t.BodyLength);
        return 0;
    } catch (...) {
        t.Error = std::current_exception();
        return 1;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Gives the first match when a header occurs several times. An empty result may mean a missing
// header or an empty value; HasHeader tells them apart.
std::string THttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers)
        if (SameText(key, name)) return value;
    return {};
}

bool THttpResponse::HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return SameText(h.first, name); });
}

// The timeouts are kept here because Execute resets the handle's options for each request and has
// to apply them again.
struct THttpClient::TState {
    CURL* Curl = nullptr;
    int64_t ConnectTimeoutMs = 30'000;
    int64_t StallTimeoutSeconds = 1'800;
};

THttpClient::THttpClient() : FState(std::make_unique<TState>()) {
    EnsureCurlInitialised();
    FState->Curl = curl_easy_init();
    if (!FState->Curl) throw EHttpError("HTTP istemcisi olusturulamadi");
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(FState->Curl);
}

void THttpClient::SetConnectTimeoutMs(int64_t milliseconds) {
    FState->ConnectTimeoutMs = milliseconds;
}

void THttpClient::SetStallTimeoutSeconds(int64_t seconds) {
    FState->StallTimeoutSeconds = seconds;
}

// The handle borrows pointers to transfer, headers and errorText, so these locals must live until
// curl_easy_perform has returned and its results are read. Statuses such as 404 are no exception
// here: they come back in Status.
THttpResponse THttpClient::Execute(const THttpRequest& request) {
    CURL* curl = FState->Curl;
    // Reset clears the options of the previous request but keeps its
    // connection open for this one.
    curl_easy_reset(curl);

    THttpResponse response;
    TTransfer transfer(request, response, curl);
    const bool hasBody = request.BodyFile != nullptr || !request.Body.empty();
    // A BodyFile wins over Body when both are set, here as in OnRead.
    transfer.BodyLength = request.BodyFile ? request.BodyLength : static_cast<int64_t>(request.Body.size());

    char errorText[CURL_ERROR_SIZE] = {};
    THeaderList headers;
    for (const auto& [name, value] : request.Headers) headers.Add(name + ": " + value);
    // Without this libcurl waits for "100 Continue" before larger bodies.
    headers.Add("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FState->ConnectTimeoutMs));
    // Aborts when the speed stays below 1 byte per second for the whole period, 30 minutes by
    // default. Zero or less leaves the check off. The total duration is not limited, so a slow but
    // moving transfer goes on.
    if (FState->StallTimeoutSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(FState->StallTimeoutSeconds));
    }
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kTransferBufferSize));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kTransferBufferSize));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.FollowRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.List);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.OnUploadProgress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }

    const std::string method = AsciiUpperCase(request.Method);
    // Must be set before the transfer starts, because OnSeek consults it when libcurl wants to
    // rewind the body.
    transfer.MayResend = IsIdempotentMethod(method);
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || method == "PUT" || method == "PATCH" || hasBody) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.BodyLength));
        } else {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.BodyLength));
            // CURLOPT_UPLOAD alone sends PUT; for other methods only the verb is replaced.
            if (method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(curl);
    // Checked before rc: libcurl knows only that a callback aborted, while the stored exception
    // carries the real reason and type.
    if (transfer.Error) std::rethrow_exception(transfer.Error);
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        if (errorText[0] != '\0') text += std::string(": ") + errorText;
        throw EHttpError(text);
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.Status = static_cast<int>(status);
    // Small answers are also still unopened here, since the buffer never filled; CloseResponseFile
    // then writes them. For a 204 the result is an empty file.
    if (transfer.StreamsToFile() && transfer.ResponseFd < 0) transfer.OpenResponseFile();  // empty body
    transfer.CloseResponseFile();

    // The header API hands out pointers into a buffer that the next call
    // reuses: copy each name and value at once.
    curl_header* previous = nullptr;
    // Index -1 selects the last request, so after redirects only the final answer's headers are
    // taken. Repeated names, such as two Set-Cookie lines, stay separate entries.
    while (curl_header* h = curl_easy_nextheader(curl, CURLH_HEADER, -1, previous)) {
        response.Headers.emplace_back(h->name, h->value);
        previous = h;
    }
    return response;
}

// Everything but POST and PATCH counts as repeatable, unknown methods included. Execute relies on
// this to decide whether a body may be sent twice.
bool IsIdempotentMethod(std::string_view method) {
    return !SameText(method, "POST") && !SameText(method, "PATCH");
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps bytes from 128 up positive, so c >> 4 stays within kHex. Text is
    // encoded byte by byte: a blank becomes %20, a slash %2F, and the UTF-8 bytes C3 A7 become
    // %C3%A7.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace {

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A percent sign without two hex
// digits after it is kept as it stands: "100%" and "%4G" come back unchanged.
std::string DecodeEscapes(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The result may be any byte, zero
            // included.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// For form and query text, where a plus stands for a blank. It also reverses UrlEncode, which
// writes a real plus as %2B.
std::string UrlDecode(std::string_view text) {
    return DecodeEscapes(text, true);
}

// For text such as URL paths, where a plus is an ordinary character and must survive.
std::string PercentDecode(std::string_view text) {
    return DecodeEscapes(text, false);
}

}  // namespace strovik::platform
