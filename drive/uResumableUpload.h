#pragma once

// Sending a file through an open resumable upload session of Drive: 8 MiB
// chunks, the Range the session reports, status queries after a failure and
// resuming where the session stands.

#include "drive/uGoogleDrive.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace strovik {

namespace platform {
class THttpClient;
class TInputFile;
struct THttpResponse;
}  // namespace platform

// How many bytes a 308 answer says the session holds: "Range: bytes=0-N"
// means N + 1, no Range means none. False for a malformed Range.
bool ReadReceivedBytes(const platform::THttpResponse& response, int64_t& received);

// The uploaded file's record from Drive's answer; an empty record when the
// answer cannot be read or Drive's MD5 differs from the one sent (logged).
TDriveFileInfo ReadUploadedFile(const std::string& body, const std::string& sentMd5,
                                const std::string& localPath);

// MD5 of the file as its bytes go out. Chunks sent again after a partial
// answer repeat positions already hashed; those are skipped.
class TSentBytesHash {
public:
    explicit TSentBytesHash(platform::TInputFile& file) : FFile(file) {}

    void Observe(int64_t fileOffset, std::string_view bytes);
    // Bytes the session took without having been sent in this run are read from the file.
    std::string Finish();

private:
    void HashFromFile(int64_t upTo);

    platform::TInputFile& FFile;
    platform::TMd5 FMd5;
    int64_t FHashedUpTo = 0;
};

class TResumableUpload {
public:
    // The session address needs no token, so the transfer goes straight to the client.
    TResumableUpload(platform::THttpClient& http, platform::IClock& clock, std::string session,
                     platform::TInputFile& file, std::string localPath);

    // Sends the file; the finished file's record, or an empty one (logged).
    // A network failure of the last status query raises.
    TDriveFileInfo Run(const TUploadProgress& onProgress);
    // The refusal or network failure that ended a failed Run; kind None when
    // it ended for another reason (an unreadable answer).
    const TDriveFailureInfo& Failure() const { return FFailure; }

    enum class TState { Unknown, Partial, Complete };
    // Asks the session how far it got: Partial with the bytes it holds (308),
    // Complete with the finished file's resource (200/201), Unknown otherwise.
    // A network failure raises.
    TState QueryStatus(int64_t& received, std::string& completedBody);

private:
    platform::THttpClient& FHttp;
    platform::IClock& FClock;
    std::string FSession;
    platform::TInputFile& FFile;
    std::string FLocalPath;
    TDriveFailureInfo FFailure;
};

}  // namespace strovik
