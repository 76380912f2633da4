#pragma once

// The outcome of one Drive request, the kind of failure callers branch on,
// and the one retry policy every request of the Drive client follows.

#include "platform/HttpClient.h"

#include <cstdint>
#include <exception>
#include <string>

namespace strovik {

enum class TDriveFailure {
    None,           // the request succeeded
    NotFound,       // 404: no such file, folder or revision
    NotAuthorised,  // 401: the token was refused (after one renewal)
    OutOfCapacity,  // the storage quota or the daily upload cap is used up
    RateLimited,    // 429, or a 403 rate limit that lifts soon
    Transient,      // no answer (network), 408 or a 5xx answer
    Permanent,      // any other refusal: the same request fails again
    ListingLimit,   // a listing without end (pages, a folder inside itself): a hostile server
};

// What a caller learns of a failed operation: the kind to branch on, the
// HTTP status (0 without an answer) and Google's message, fit for people.
struct TDriveFailureInfo {
    TDriveFailure Kind = TDriveFailure::None;
    int Status = 0;
    std::string Message;
};

struct TDriveResult {
    TDriveFailure Failure = TDriveFailure::None;
    int Status = 0;       // 0 when no answer arrived
    std::string Message;  // Google's error.message, or the network error's text
    platform::THttpResponse Response;
    std::exception_ptr NetworkError;  // set when no answer arrived
    int Attempts = 0;                 // requests sent, retries included

    bool Ok() const { return Failure == TDriveFailure::None; }
    // The answer; raises the network error when there was none.
    const platform::THttpResponse& Answer() const;
};

// The kind of an answer. Statuses below 400 (308 of a session included) are
// no failure; a 403 is told apart by Google's reason.
TDriveResult ClassifyDriveAnswer(platform::THttpResponse response);
// A request that got no answer.
TDriveResult ClassifyNetworkFailure(const platform::EHttpError& error);

// Google's error.message of an error answer; empty when the body has none.
std::string DriveErrorMessage(const std::string& body);
// Google's reason of the first listed error ("storageQuotaExceeded", ...).
std::string DriveErrorReason(const std::string& body);
// Whether the answer is the daily upload cap: a rate limit that lifts only after 24 hours.
bool IsDailyUploadCap(const std::string& body);

// Names in the log the refusals that no retry cures (out of capacity), so they stand apart.
void LogPermanentRefusal(const TDriveResult& result);

// Whether sending the same request again can succeed: rate limits and transient trouble.
bool IsRetryable(TDriveFailure failure);

struct TRetryDecision {
    bool Retry = false;
    int64_t WaitMs = 0;
};

// After failed attempt number attempt (from 1) of at most attempts: rate
// limits and transient trouble are retried. The wait is attempt x 1000 ms, or
// the answer's Retry-After (seconds, capped at 300 s) when it names one.
// No jitter: an account's requests come from one client, one at a time, so
// there is no crowd of clients whose retries need spreading.
TRetryDecision DecideRetry(const TDriveResult& result, int attempt, int attempts);

}  // namespace strovik
