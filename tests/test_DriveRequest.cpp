/*
 * Checks how an answer from Drive, or the lack of one, becomes a TDriveResult with a failure kind
 * and a message, and how DecideRetry turns that result into a retry and a wait. The first tests
 * build answers by hand and need no server. Tests on DriveRequestAnswers send requests to the
 * emulator, most through a bare THttpClient that returns one classified result per call. The last
 * one uses the client's own operations and reads the kind from LastFailure() or from the
 * EDriveError raised, straight after the operation concerned.
 */
#include "drive/uDriveRequest.h"

#include "platform/HttpClient.h"
#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace strovik {
namespace {

using platform::THttpResponse;

using test::DriveErrorBody;

const std::string kStorageFull =
    DriveErrorBody(403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.");
const std::string kUserRateLimit = DriveErrorBody(403, "userRateLimitExceeded", "User Rate Limit Exceeded");
// Has the same status and reason as kUserRateLimit and differs only in the wording of the message.
// The table below expects RateLimited for one and OutOfCapacity for the other, so the classifier
// has to look at the message too; changing the case or the full stop here changes what is tested.
const std::string kDailyCap = DriveErrorBody(403, "userRateLimitExceeded", "User rate limit exceeded.");
// A 403 whose reason speaks of neither rate nor space, so it must end as Permanent and not be
// retried.
const std::string kForbidden = DriveErrorBody(403, "insufficientFilePermissions", "Insufficient permissions");

// Without a usable Retry-After the wait grows with the attempt: 1000 ms after the first, 2000
// after the second, 4000 after the fourth. A header of whole seconds replaces that, so "7" on
// attempt 3 gives 7000 and "0" gives no wait at all, while 86400 seconds is cut to 300'000 ms. A
// date or a negative number is ignored and the wait falls back to the attempt's own.
TEST(DriveRequest, RetryPolicyDecidesByKindAttemptAndRetryAfter) {
    const struct {
        const char* Case;
        int Status;  // 0: the connection dropped without an answer
        std::string Body;
        const char* RetryAfter;  // nullptr: no such header
        // Attempt counts from 1 and Attempts is the total allowed, so attempt 5 of 5, or 1 of 1,
        // is not followed by another.
        int Attempt, Attempts;
        TDriveFailure Failure;
        bool Retry;
        // Stays 0 in each row that does not retry. A 0 together with Retry true means to try again
        // at once, as with "Retry-After zero".
        int64_t WaitMs;
    } cases[] = {
        {"success", 200, "{}", nullptr, 1, 5, TDriveFailure::None, false, 0},
        {"session wants more", 308, "", nullptr, 1, 5, TDriveFailure::None, false, 0},
        {"server trouble, first", 500, "", nullptr, 1, 5, TDriveFailure::Transient, true, 1000},
        {"server trouble, fourth", 503, "", nullptr, 4, 5, TDriveFailure::Transient, true, 4000},
        {"server trouble, last", 503, "", nullptr, 5, 5, TDriveFailure::Transient, false, 0},
        {"session start, second", 502, "", nullptr, 2, 3, TDriveFailure::Transient, true, 2000},
        {"session start, last", 502, "", nullptr, 3, 3, TDriveFailure::Transient, false, 0},
        {"sent once", 503, "", nullptr, 1, 1, TDriveFailure::Transient, false, 0},
        {"request time-out", 408, "", nullptr, 2, 5, TDriveFailure::Transient, true, 2000},
        {"too many requests", 429, "", nullptr, 1, 5, TDriveFailure::RateLimited, true, 1000},
        {"Retry-After seconds", 429, "", "7", 3, 5, TDriveFailure::RateLimited, true, 7000},
        {"Retry-After zero", 503, "", " 0 ", 2, 5, TDriveFailure::Transient, true, 0},
        {"Retry-After capped", 429, "", "86400", 1, 5, TDriveFailure::RateLimited, true, 300'000},
        {"Retry-After as a date", 503, "", "Wed, 21 Oct 2026 07:28:00 GMT", 2, 5, TDriveFailure::Transient,
         true, 2000},
        {"Retry-After negative", 503, "", "-3", 1, 5, TDriveFailure::Transient, true, 1000},
        {"403 user rate limit", 403, kUserRateLimit, nullptr, 2, 5, TDriveFailure::RateLimited, true, 2000},
        {"403 rate limit", 403, DriveErrorBody(403, "rateLimitExceeded", "Rate Limit Exceeded"), "2", 1, 5,
         TDriveFailure::RateLimited, true, 2000},
        {"403 daily upload cap", 403, kDailyCap, nullptr, 1, 5, TDriveFailure::OutOfCapacity, false, 0},
        {"403 storage full", 403, kStorageFull, nullptr, 1, 5, TDriveFailure::OutOfCapacity, false, 0},
        {"403 forbidden", 403, kForbidden, nullptr, 1, 5, TDriveFailure::Permanent, false, 0},
        {"403 without a body", 403, "", nullptr, 1, 5, TDriveFailure::Permanent, false, 0},
        {"not found", 404, DriveErrorBody(404, "notFound", "File not found: x."), nullptr, 1, 5,
         TDriveFailure::NotFound, false, 0},
        {"token refused", 401, "", nullptr, 1, 5, TDriveFailure::NotAuthorised, false, 0},
        {"bad request", 400, "", nullptr, 1, 5, TDriveFailure::Permanent, false, 0},
        {"dropped, first", 0, "", nullptr, 1, 5, TDriveFailure::Transient, true, 1000},
        {"dropped, last", 0, "", nullptr, 5, 5, TDriveFailure::Transient, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TDriveResult result;
        if (c.Status == 0) {
            result = ClassifyNetworkFailure(platform::EHttpError("baglanti koptu"));
        } else {
            THttpResponse answer;
            answer.Status = c.Status;
            answer.Body = c.Body;
            // The header is added only when the row has one, which keeps a missing header apart
            // from one that is present but unreadable.
            if (c.RetryAfter) answer.Headers = {{"retry-after", c.RetryAfter}};
            result = ClassifyDriveAnswer(answer);
        }
        // The kind is checked apart from the decision: on the last attempt a 503 is still
        // Transient, although Retry is false.
        EXPECT_EQ(result.Failure, c.Failure);
        const TRetryDecision decision = DecideRetry(result, c.Attempt, c.Attempts);
        EXPECT_EQ(decision.Retry, c.Retry);
        EXPECT_EQ(decision.WaitMs, c.WaitMs);
    }
}

// Message holds only the sentence meant for a person, while Answer() gives back the complete
// response. The steps reuse one answer object, so the status 403 set first also applies to the
// bodies that follow until it becomes 200.
TEST(DriveRequest, FailureCarriesGooglesMessageNotTheRawAnswer) {
    THttpResponse answer;
    answer.Status = 403;
    answer.Body = kStorageFull;
    const TDriveResult full = ClassifyDriveAnswer(answer);
    EXPECT_EQ(full.Status, 403);
    EXPECT_EQ(full.Message, "The user's Drive storage quota has been exceeded.");
    EXPECT_EQ(full.Answer().Body, kStorageFull);  // kept whole for the log

    // Only the listed error has a message.
    answer.Body = R"({"error":{"code":500,"errors":[{"reason":"backendError","message":"Backend Error"}]}})";
    // The outer error object has no message of its own here, so the text comes from the first
    // entry of its errors list.
    EXPECT_EQ(ClassifyDriveAnswer(answer).Message, "Backend Error");
    // Not Google's error shape: no message to pass on.
    for (const std::string body : {"<html>bakim</html>", R"({"error":"invalid_token"})", ""}) {
        // An HTML page, an error that is a plain string and an empty body must all be taken
        // without an exception and leave the message empty.
        answer.Body = body;
        EXPECT_EQ(ClassifyDriveAnswer(answer).Message, "") << body;
    }
    // A success carries none even when its body looks like an error.
    answer.Status = 200;
    // The body is the one that gave a message above; only the status has changed, so the status
    // alone decides that there is no failure text.
    answer.Body = kStorageFull;
    EXPECT_TRUE(ClassifyDriveAnswer(answer).Message.empty());

    const TDriveResult dropped = ClassifyNetworkFailure(platform::EHttpError("baglanti koptu"));
    EXPECT_EQ(dropped.Status, 0);
    EXPECT_EQ(dropped.Message, "baglanti koptu");
    // With no response to return, Answer() raises the network error instead of handing out an
    // empty answer that could pass for a real one.
    EXPECT_THROW(dropped.Answer(), platform::EHttpError);
}

// The kinds of the answers the emulator really gives, sent past the client's own retries.
class DriveRequestAnswers : public test::TDriveEmulatorTest {
protected:
    // Sends one request and classifies whatever comes of it. Only EHttpError is turned into a
    // result; another exception would fail the test, as it would not be a network failure.
    TDriveResult Get(const std::string& path, const std::string& token) {
        platform::THttpRequest request;
        request.Url = FEmulator.BaseUrl() + path;
        request.Headers = {{"Authorization", "Bearer " + token}};
        try {
            return ClassifyDriveAnswer(FHttp.Execute(request));
        } catch (const platform::EHttpError& e) {
            return ClassifyNetworkFailure(e);
        }
    }
    platform::THttpClient FHttp;
};

TEST_F(DriveRequestAnswers, ClassifiesWhatDriveAnswers) {
    // The id is given by the emulator, so the paths of the faults below are built from it and
    // match exactly this file.
    const std::string id = FEmulator.CreateFile("a.bak", "root", "abc");
    const std::string file = "/drive/v3/files/" + id;
    const struct {
        const char* Case;
        emulator::TFault Fault;  // Method empty: no fault
        std::string Path;
        bool ValidToken;
        TDriveFailure Failure;
        int Status;
    } cases[] = {
        {"served", {}, file, true, TDriveFailure::None, 200},
        {"no such file", {}, "/drive/v3/files/yok", true, TDriveFailure::NotFound, 404},
        {"unknown token", {}, file, false, TDriveFailure::NotAuthorised, 401},
        {"rate limit 403", test::StatusFault("GET", file, 1, 403), file, true, TDriveFailure::RateLimited,
         403},
        {"storage full 403",
         test::StatusFault("GET", file, 1, 403,
                           DriveErrorBody(403, "storageQuotaExceeded",
                                          "The user's Drive storage quota has been exceeded.")),
         file, true, TDriveFailure::OutOfCapacity, 403},
        {"daily cap 403",
         test::StatusFault("GET", file, 1, 403,
                           DriveErrorBody(403, "userRateLimitExceeded", "User rate limit exceeded.")),
         file, true, TDriveFailure::OutOfCapacity, 403},
        {"too many requests", test::StatusFault("GET", file, 1, 429), file, true, TDriveFailure::RateLimited,
         429},
        {"server error", test::StatusFault("GET", file, 1, 500), file, true, TDriveFailure::Transient, 500},
        {"unavailable", test::StatusFault("GET", file, 1, 503), file, true, TDriveFailure::Transient, 503},
        {"dropped", test::DropFault("GET", file, 2, 0), file, true, TDriveFailure::Transient, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Rows without a fault show the emulator's own answer. The others queue theirs just before
        // the request, and ClearFaults at the end of the round keeps an unused one from reaching
        // the next row.
        if (!c.Fault.Method.empty()) FEmulator.AddFault(c.Fault);
        const TDriveResult result = Get(c.Path, c.ValidToken ? FTokens.AccessToken : "ya29.gecersiz");
        EXPECT_EQ(result.Failure, c.Failure);
        EXPECT_EQ(result.Status, c.Status);
        // A stored network error and status 0 go together: a real answer has a status and no
        // stored error, a dropped connection the reverse.
        EXPECT_EQ(result.NetworkError != nullptr, c.Status == 0);
        EXPECT_EQ(result.Message.empty(), c.Status == 200);  // Google's words, or the network error's
        FEmulator.ClearFaults();
    }
}

TEST_F(DriveRequestAnswers, StorageFullUploadIsOutOfCapacity) {
    // Two bytes of room against a body of four, so the refusal comes from the emulator's storage
    // check and not from a scripted fault.
    FEmulator.SetStorageLimit(2);
    platform::THttpRequest request;
    request.Method = "POST";
    request.Url = FEmulator.BaseUrl() + "/upload/drive/v3/files?uploadType=media";
    request.Headers = {{"Authorization", "Bearer " + FTokens.AccessToken},
                       {"Content-Type", "application/octet-stream"}};
    request.Body = "dort";
    const TDriveResult result = ClassifyDriveAnswer(FHttp.Execute(request));
    EXPECT_EQ(result.Failure, TDriveFailure::OutOfCapacity);
    EXPECT_EQ(result.Status, 403);
    EXPECT_EQ(result.Message, "The user's Drive storage quota has been exceeded.");
    // Asked for the first of five attempts, so it is the kind and not a used-up count that forbids
    // the retry.
    EXPECT_FALSE(DecideRetry(result, 1, 5).Retry);
}

// Callers of the client's operations learn the kind of a failure, never only an empty answer.
TEST_F(DriveRequestAnswers, OperationsReportTheKindOfTheirFailure) {
    // Upload and delete report a failure through an empty FileID or false, with the reason left in
    // LastFailure(). FindFileInFolder raises instead. The test follows both ways, and the order
    // matters: the successful upload comes after failures so that the reset to None can be seen.
    const std::string folder = FEmulator.CreateFolder("Yedek", "root");
    const std::string local = WriteLocal("Sales__FULL.bak", std::string(64, 'x'));

    // The file has 64 bytes, so a limit of 10 refuses it by either way of uploading.
    FEmulator.SetStorageLimit(10);
    EXPECT_TRUE(FDrive->UploadFile(local, folder).FileID.empty());
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::OutOfCapacity);
    EXPECT_EQ(FDrive->LastFailure().Status, 403);
    EXPECT_EQ(FDrive->LastFailure().Message, "The user's Drive storage quota has been exceeded.");

    // The same refusal in the middle of a resumable session.
    EXPECT_TRUE(FDrive->UploadFileResumable(local, folder).FileID.empty());
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::OutOfCapacity);

    // A later operation that succeeds clears what the earlier one left.
    FEmulator.SetStorageLimit(-1);  // no limit
    EXPECT_FALSE(FDrive->UploadFile(local, folder).FileID.empty());
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::None);

    EXPECT_FALSE(FDrive->DeleteFile("yok"));
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::NotFound);

    // Ten refusals outlast the client's retries. An empty result would read as "no such file",
    // which is why a search that could not be made has to raise.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 10, 503));
    try {
        FDrive->FindFileInFolder(folder, "Sales__FULL.bak");
        ADD_FAILURE() << "a folder that cannot be listed must raise";
    } catch (const EDriveError& e) {
        EXPECT_EQ(e.Kind(), TDriveFailure::Transient);
    }
}

}  // namespace
}  // namespace strovik
