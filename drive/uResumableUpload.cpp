/*
 * Sends a file chunk by chunk to an upload session and lets the session's own count of held bytes,
 * not the count sent, decide where the next chunk starts. Run loops over the chunks, hashing bytes
 * as the client reads them, and turns to QueryStatus when a connection drops, when retries run out
 * or when nothing is left to send. Whichever request reports completion, its body goes through
 * ReadUploadedFile, which compares Drive's MD5 with the local hash. An empty FileID in the
 * returned record means failure.
 */
#include "drive/uResumableUpload.h"

#include "drive/uDriveRequest.h"
#include "drive/uJsonFields.h"
#include "foundation/uLogger.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <algorithm>

namespace strovik {

namespace {

using platform::THttpRequest;
using platform::THttpResponse;

// Failures allowed before giving up. The count restarts when a 308 answer or the closing status
// query shows progress, but not after the query that follows a dropped connection.
constexpr int kChunkAttempts = 5;
constexpr int64_t kProgressLogIntervalMs = 15'000;

}  // namespace

bool ReadReceivedBytes(const THttpResponse& response, int64_t& received) {
    received = 0;
    if (!response.HasHeader("Range")) return true;
    const std::string range = response.Header("Range");
    const size_t dash = range.rfind('-');
    if (dash == std::string::npos) return false;
    // The range's end is inclusive, hence the + 1: "bytes=0-524287" leaves "524287" after the dash
    // and gives 524288, which is also the offset of the next byte to send.
    received = ParseInt64(Trim(range.substr(dash + 1))).value_or(-1) + 1;
    return true;
}

TDriveFileInfo ReadUploadedFile(const std::string& body, const std::string& sentMd5,
                                const std::string& localPath) {
    const nlohmann::json answer = ParseOutsideJson(body);
    if (!answer.is_object()) return {};
    TDriveFileInfo result;
    result.FileID = drive_json::Text(answer, "id");
    result.Name = drive_json::Text(answer, "name");
    result.Size = drive_json::Int64(answer, "size");
    result.MD5 = drive_json::Text(answer, "md5Checksum");
    // The sums are compared only when the answer has both an id and an MD5. A mismatch returns an
    // empty record, so the caller sees a failed upload although Drive holds a file.
    if (!result.FileID.empty() && !result.MD5.empty() && !SameText(result.MD5, sentMd5)) {
        LogErrorFmt("Drive upload MD5 uyusmazligi: %s (gonderilen %s, Drive %s)",
                    platform::ExtractFileName(localPath), sentMd5, result.MD5);
        return {};
    }
    return result;
}

void TSentBytesHash::Observe(int64_t fileOffset, std::string_view bytes) {
    const int64_t end = fileOffset + static_cast<int64_t>(bytes.size());
    if (end <= FHashedUpTo) return;
    // MD5 depends on byte order, so a gap before this block is first filled from the file.
    if (fileOffset > FHashedUpTo) HashFromFile(fileOffset);
    // Only the unseen tail is hashed. With 100 bytes hashed, a block of 80 at offset 60 ends at
    // 140: 40 are skipped and 40 added.
    const size_t skip = static_cast<size_t>(FHashedUpTo - fileOffset);
    FMd5.Update(bytes.data() + skip, bytes.size() - skip);
    FHashedUpTo = end;
}

std::string TSentBytesHash::Finish() {
    // Reads nothing when every byte was observed; otherwise it hashes the rest, for example when
    // the session proves complete beyond what was hashed here.
    HashFromFile(FFile.Size());
    return FMd5.FinalHex();
}

void TSentBytesHash::HashFromFile(int64_t upTo) {
    std::string buffer(1 << 20, '\0');
    while (FHashedUpTo < upTo) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(upTo - FHashedUpTo, static_cast<int64_t>(buffer.size())));
        const size_t n = FFile.ReadAt(FHashedUpTo, buffer.data(), want);
        // The file may end before the expected size; without this break the loop would never
        // finish.
        if (n == 0) break;
        FMd5.Update(buffer.data(), n);
        FHashedUpTo += static_cast<int64_t>(n);
    }
}

TResumableUpload::TResumableUpload(platform::THttpClient& http, platform::IClock& clock, std::string session,
                                   platform::TInputFile& file, std::string localPath)
    : FHttp(http),
      FClock(clock),
      FSession(std::move(session)),
      FFile(file),
      FLocalPath(std::move(localPath)) {}

TResumableUpload::TState TResumableUpload::QueryStatus(int64_t& received, std::string& completedBody) {
    received = 0;
    completedBody.clear();
    const int64_t size = FFile.Size();
    THttpRequest request;
    request.Method = "PUT";
    request.Url = FSession;
    request.Headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
    // Upload sessions use 308 for "incomplete", while general HTTP defines it as a redirect, so
    // the client must hand it back instead of following it.
    request.FollowRedirects = false;
    const THttpResponse response = FHttp.Execute(request);  // a network failure reaches the caller
    if (response.Status == 200 || response.Status == 201) {
        // The upload is complete: the answer is the finished file.
        received = size;
        completedBody = response.Body;
        return TState::Complete;
    }
    if (response.Status == 308 && ReadReceivedBytes(response, received)) return TState::Partial;
    return TState::Unknown;
}

TDriveFileInfo TResumableUpload::Run(const TUploadProgress& onProgress) {
    const std::string name = platform::ExtractFileName(FLocalPath);
    const int64_t size = FFile.Size();
    TSentBytesHash hash(FFile);
    const int64_t started = platform::MonotonicMilliseconds();
    int64_t lastLog = 0;
    bool loggedOnce = false;
    int64_t offset = 0;  // bytes the session is known to hold
    int attempt = 0;

    // Every path to completion ends here and returns from Run at once, so the hash is finished
    // only one time. Progress reaches 100% only for a record with an id.
    auto complete = [&](const std::string& body) {
        TDriveFileInfo result = ReadUploadedFile(body, hash.Finish(), FLocalPath);
        if (!result.FileID.empty()) {
            if (onProgress) onProgress(size, size);
            LogInfoFmt("Resumable upload tamam: %s -> %s (%d B)", name, result.FileID, result.Size);
        }
        return result;
    };
    auto logProgress = [&] {
        const int64_t now = platform::MonotonicMilliseconds();
        // The first call and the one that reaches the end are logged regardless of the interval.
        if (loggedOnce && now - lastLog < kProgressLogIntervalMs && offset < size) return;
        const double percent =
            size > 0 ? static_cast<double>(offset) * 100.0 / static_cast<double>(size) : 100.0;
        const double elapsed = static_cast<double>(now - started) / 1000.0;
        // Assumes the average speed so far: 25 of 100 MB in 30 s gives 30 * 75 / 25 = 90 s, logged
        // as 1.5 minutes.
        const double eta = (offset > 0 && elapsed > 0)
                               ? elapsed * static_cast<double>(size - offset) / static_cast<double>(offset)
                               : 0.0;
        LogInfoFmt("Drive upload ilerleme: %s %.1f%% (%d / %d MB), kalan yaklasik %.1f dk", name, percent,
                   offset / 1'048'576, size / 1'048'576, eta / 60.0);
        lastLog = now;
        loggedOnce = true;
    };

    while (offset < size) {
        // The last chunk is whatever remains. With 8 MiB chunks, a 20 MiB file ends with 4 MiB,
        // sent as "bytes 16777216-20971519/20971520"; the end position is inclusive.
        const int64_t length = std::min(size - offset, kResumableChunkSize);
        const int64_t chunkStart = offset;
        THttpRequest request;
        request.Method = "PUT";
        request.Url = FSession;
        request.Headers = {
            {"Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size)}};
        request.BodyFile = &FFile;
        request.BodyOffset = offset;
        request.BodyLength = length;
        // position counts from the start of the chunk, while the hash works in file offsets.
        request.OnBodyRead = [&](int64_t position, std::string_view bytes) {
            hash.Observe(chunkStart + position, bytes);
        };
        request.FollowRedirects = false;

        TDriveResult result;
        try {
            result = ClassifyDriveAnswer(FHttp.Execute(request));
        } catch (const platform::EHttpError& e) {
            result = ClassifyNetworkFailure(e);
        }
        const bool dropped = static_cast<bool>(result.NetworkError);
        std::string failure = result.Message;  // a network failure's text

        if (!dropped) {
            const THttpResponse& response = result.Response;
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
                // Later chunks and status queries must use the new address, so it replaces the
                // stored session.
                if (const std::string moved = response.Header("Location"); !moved.empty()) FSession = moved;
                if (onProgress) onProgress(received, size);
                if (received > offset) {
                    offset = received;
                    attempt = 0;
                    logProgress();
                    continue;
                }
                // A session that kept nothing of the chunk gets it again.
                result.Failure = TDriveFailure::Transient;
                failure = "HTTP 308, ilerleme yok";
            } else if (IsRetryable(result.Failure)) {
                failure = fmt::format("HTTP {}", response.Status);
            } else {
                LogErrorFmt("Resumable chunk hata HTTP %d: %s", response.Status, response.Body);
                LogPermanentRefusal(result);
                // A permanent refusal ends the upload without a retry or a status query.
                FFailure = {result.Failure, result.Status, result.Message};
                return {};
            }
        }

        ++attempt;
        LogWarnFmt("Chunk PUT hata (deneme %d): %s", attempt, failure);
        if (const TRetryDecision next = DecideRetry(result, attempt, kChunkAttempts); next.Retry) {
            FClock.Sleep(next.WaitMs);
            // After an HTTP answer the same offset is simply sent again; only a lost connection
            // leaves the session's position in doubt.
            if (dropped) {
                // Part of the chunk may have arrived before the connection
                // broke: ask, so the next attempt starts where Drive stands.
                try {
                    int64_t received = 0;
                    std::string completedBody;
                    const TState state = QueryStatus(received, completedBody);
                    if (state == TState::Complete) return complete(completedBody);
                    // If this reaches the file size, the loop ends and the query after it decides
                    // the result.
                    if (state == TState::Partial) offset = received;
                } catch (const platform::EHttpError&) {
                    // The next attempt meets the same network and counts.
                }
            }
            continue;
        }

        int64_t received = 0;
        std::string completedBody;
        TState state = TState::Unknown;
        try {
            state = QueryStatus(received, completedBody);
        } catch (const platform::EHttpError&) {
            // No state either: the chunk's own failure is what ends the upload.
        }
        if (state == TState::Complete) return complete(completedBody);
        // Only real progress earns a fresh set of attempts; accepting an equal position would
        // repeat the same failing chunk without end.
        if (state == TState::Partial && received > offset) {
            LogWarnFmt("Chunk durumu sorgulandi, yukleme %d byte konumuna kadar ulasmis.", received);
            offset = received;
            attempt = 0;
            continue;
        }
        FFailure = {result.Failure, result.Status, result.Message};
        if (dropped) {
            // Rethrown only to reach the exception's text for the log; it is caught right here and
            // Run returns an empty record.
            try {
                std::rethrow_exception(result.NetworkError);
            } catch (const std::exception& e) {
                LogException("Chunk PUT nihai hata", e);
            }
        } else {
            LogException("Chunk PUT nihai hata", EDriveError(failure));
        }
        return {};
    }

    // Nothing left to send (an empty file, or a session that took the last
    // chunk without finishing): the session's state decides.
    int64_t received = 0;
    std::string completedBody;
    // Unlike the queries inside the loop, this one has no catch: no earlier chunk failure is left
    // to report in its place.
    if (QueryStatus(received, completedBody) == TState::Complete) return complete(completedBody);
    LogErrorFmt("Resumable upload tamamlanamadi: %s", name);
    return {};
}

}  // namespace strovik
