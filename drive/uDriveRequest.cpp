/*
 * Turns an HTTP answer or a network exception into a TDriveResult, and decides from that result
 * whether and when the request is sent again. ClassifyDriveAnswer goes by the status and, for a
 * 403, by the reason in the JSON body; ClassifyNetworkFailure keeps the exception so that Answer
 * can raise it later. No state is held here, so the caller counts the attempts and passes the
 * number to DecideRetry.
 */
#include "drive/uDriveRequest.h"

#include "drive/uJsonFields.h"
#include "foundation/uLogger.h"

#include <algorithm>

namespace strovik {

namespace {

using nlohmann::json;

// A Retry-After beyond this is not waited for in one piece: the pause blocks
// the caller's thread.
constexpr int64_t kLongestRetryAfterMs = 300'000;
constexpr const char* kDailyUploadCapMessage = "User rate limit exceeded.";

// The "error" object of a Drive error answer ({"error":{"message":..,"errors":[..]}}).
json ErrorObject(const std::string& body) {
    const json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return {};
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) return {};
    return *error;
}

// Gives a null value unless "errors" is an array whose first entry is an object. A null from
// ErrorObject is accepted too, so the two can be chained without a check between them.
json FirstListedError(const json& error) {
    if (!error.is_object()) return {};
    const auto errors = error.find("errors");
    if (errors == error.end() || !errors->is_array() || errors->empty() || !(*errors)[0].is_object())
        return {};
    return (*errors)[0];
}

TDriveFailure ClassifyRefusal(int status, const std::string& body) {
    if (status < 400) return TDriveFailure::None;
    if (status == 401) return TDriveFailure::NotAuthorised;
    if (status == 404) return TDriveFailure::NotFound;
    if (status == 408 || (status >= 500 && status <= 599)) return TDriveFailure::Transient;
    if (status == 429) return TDriveFailure::RateLimited;
    if (status == 403) {
        const std::string reason = DriveErrorReason(body);
        // The daily cap has to be tested before the rate limits, because it carries the reason
        // userRateLimitExceeded as well. In the other order it would be retried as a short rate
        // limit.
        if (reason == "storageQuotaExceeded" || IsDailyUploadCap(body)) return TDriveFailure::OutOfCapacity;
        if (reason == "userRateLimitExceeded" || reason == "rateLimitExceeded")
            return TDriveFailure::RateLimited;
    }
    return TDriveFailure::Permanent;
}

// The wait before the retry after failed attempt number attempt.
int64_t RetryWaitMs(int attempt, const platform::THttpResponse* answer) {
    if (answer) {
        if (auto seconds = ParseInt64(Trim(answer->Header("Retry-After"))); seconds && *seconds >= 0) {
            // Capped in seconds before the multiplication, so a huge header value cannot overflow:
            // 120 gives 120000 ms, 600 gives 300000 ms. A header that is no plain number, such as
            // an HTTP date, falls through to the wait by attempt.
            return std::min(*seconds, kLongestRetryAfterMs / 1000) * 1000;
        }
    }
    return attempt * 1000LL;
}

}  // namespace

const platform::THttpResponse& TDriveResult::Answer() const {
    if (NetworkError) std::rethrow_exception(NetworkError);
    return Response;
}

std::string DriveErrorMessage(const std::string& body) {
    const json error = ErrorObject(body);
    if (!error.is_object()) return {};
    std::string message = drive_json::Text(error, "message");
    if (message.empty()) message = drive_json::Text(FirstListedError(error), "message");
    return message;
}

std::string DriveErrorReason(const std::string& body) {
    return drive_json::Text(FirstListedError(ErrorObject(body)), "reason");
}

bool IsDailyUploadCap(const std::string& body) {
    const json error = ErrorObject(body);
    const json first = FirstListedError(error);
    // The daily upload cap arrives as a rate limit whose message is worded in lower case.
    return drive_json::Text(first, "reason") == "userRateLimitExceeded" &&
           (drive_json::Text(error, "message") == kDailyUploadCapMessage ||
            drive_json::Text(first, "message") == kDailyUploadCapMessage);
}

TDriveResult ClassifyDriveAnswer(platform::THttpResponse response) {
    TDriveResult result;
    result.Status = response.Status;
    result.Failure = ClassifyRefusal(response.Status, response.Body);
    if (!result.Ok()) result.Message = DriveErrorMessage(response.Body);
    // Moved last: the classification and the message above still read the body.
    result.Response = std::move(response);
    return result;
}

TDriveResult ClassifyNetworkFailure(const platform::EHttpError& error) {
    TDriveResult result;
    result.Failure = TDriveFailure::Transient;
    result.Message = error.what();
    // The pointer holds its own copy of the exception, so the result can outlive the handler that
    // caught it.
    result.NetworkError = std::make_exception_ptr(error);
    return result;
}

void LogPermanentRefusal(const TDriveResult& result) {
    if (result.Failure != TDriveFailure::OutOfCapacity) return;
    if (DriveErrorReason(result.Response.Body) == "storageQuotaExceeded")
        LogError("Drive depolama alani dolu (storageQuotaExceeded); yukleme tekrar denenmeyecek");
    else
        LogError("Drive gunluk yukleme siniri doldu; 24 saat boyunca yukleme yapilamaz, tekrar denenmeyecek");
}

bool IsRetryable(TDriveFailure failure) {
    return failure == TDriveFailure::RateLimited || failure == TDriveFailure::Transient;
}

TRetryDecision DecideRetry(const TDriveResult& result, int attempt, int attempts) {
    // With attempts at 3, failures 1 and 2 may be retried and failure 3 may not. A network failure
    // has no headers to read, so it passes no answer and waits by attempt number.
    if (!IsRetryable(result.Failure) || attempt >= attempts) return {};
    return {true, RetryWaitMs(attempt, result.NetworkError ? nullptr : &result.Response)};
}

}  // namespace strovik
