#pragma once

// The HTTPS client of the system (Drive API, OAuth token endpoint). One
// client object holds one connection handle that every request reuses, so
// consecutive requests to one host share a kept-alive connection. A network
// failure raises EHttpError; an HTTP status never raises.

#include "platform/Errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strovik::platform {

class TInputFile;

// No answer could be obtained: connection refused or dropped, time-out,
// name resolution, TLS. The message is the transport's own text.
class EHttpError : public EStrovikError {
public:
    using EStrovikError::EStrovikError;
};

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
    // GET, POST, PUT, PATCH, DELETE. Only a request of an idempotent method
    // (IsIdempotentMethod) is ever sent twice by the transport itself.
    std::string Method = "GET";
    std::string Url;
    THttpHeaders Headers;

    // The body, at most one of the two sources. Memory: the caller keeps the
    // bytes alive until Execute returns. File: BodyLength bytes of BodyFile
    // from BodyOffset, read piece by piece while sending.
    std::string_view Body;
    TInputFile* BodyFile = nullptr;
    int64_t BodyOffset = 0;
    int64_t BodyLength = 0;
    // Called with each piece of the body as it is handed to the connection,
    // with its position inside the body. A piece may be handed over again
    // after a rewind, at a position already seen.
    std::function<void(int64_t position, std::string_view bytes)> OnBodyRead;
    // Upload progress: bytes of the body sent so far, body length.
    std::function<void(int64_t sent, int64_t total)> OnUploadProgress;

    bool FollowRedirects = true;

    // When set, the body of a 2xx answer is streamed into this file (created
    // for the owner alone, or truncated, even for an empty body; a symbolic
    // link at that name is never followed: EWriteError); any other answer's
    // body stays in THttpResponse::Body and the file is not touched.
    std::string ResponseFile;
    // Called with each piece written to ResponseFile.
    std::function<void(std::string_view bytes)> OnResponseData;
};

struct THttpResponse {
    int Status = 0;
    std::string Body;      // empty when streamed to ResponseFile
    THttpHeaders Headers;  // of the final answer, in arrival order

    // Value of the first header of that name (ASCII case ignored); "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    void SetConnectTimeoutMs(int64_t milliseconds);
    // Longest time without a single byte moving before the transfer is given
    // up; a long transfer that keeps moving is never cut off. 0: no limit.
    void SetStallTimeoutSeconds(int64_t seconds);

    // Raises EHttpError on a network failure, EReadError when the body file
    // cannot be read, EWriteError when the response file cannot be written,
    // and passes on whatever a callback raises. When a kept-alive connection
    // dies before any answer byte, an idempotent request is sent once more
    // on a new connection; any other request whose body had begun to go out
    // raises EHttpError instead, as the server may have acted on it.
    THttpResponse Execute(const THttpRequest& request);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// GET, HEAD, PUT, DELETE, OPTIONS: sending the request twice has the effect
// of sending it once. POST and PATCH are not.
bool IsIdempotentMethod(std::string_view method);

// Percent-encoding of everything but A-Z a-z 0-9 - . _ ~ (form values, query parts).
std::string UrlEncode(std::string_view text);
// Decodes %XX sequences and "+" as a blank; malformed sequences stay as they are.
std::string UrlDecode(std::string_view text);
// Decodes %XX sequences only ("+" stays); malformed sequences stay as they are.
std::string PercentDecode(std::string_view text);

}  // namespace strovik::platform
