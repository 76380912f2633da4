// The readers of Drive's answers; the first byte chooses the answer.
#include "FuzzSupport.h"
#include "drive/uDriveRequest.h"
#include "drive/uGoogleDrive.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is nothing to choose by, and size - 1 would wrap around to a huge
    // length.
    if (size == 0) return 0;
    const std::string body(fuzz::AsText(data + 1, size - 1));
    // The first byte modulo 5 picks the reader: 7 gives 2, the revision page, and 9 gives 4, which
    // lands in the default branch.
    switch (data[0] % 5) {
        case 0: {
            TDriveFileInfo info;
            (void)ParseDriveFileResource(body, info);
            break;
        }
        case 1: {
            std::vector<TDriveFileInfo> items;
            std::string next;
            try {
                (void)ParseDriveFilePage(body, items, next);
            } catch (const EDriveError&) {
                // A listed entry that is not an object: refused by design.
            }
            break;
        }
        case 2: {
            std::vector<TDriveRevisionInfo> revisions;
            std::string next;
            // No catch here, unlike the file page: an exception leaving this reader ends the run
            // as a finding.
            ParseDriveRevisionPage(body, revisions, next);
            break;
        }
        case 3: {
            (void)DriveErrorMessage(body);
            (void)DriveErrorReason(body);
            (void)IsDailyUploadCap(body);
            // The answer carries a status beside its body, so each body is classified under three
            // of them.
            for (int status : {403, 429, 500}) {
                platform::THttpResponse response;
                response.Status = status;
                response.Body = body;
                (void)ClassifyDriveAnswer(response);
            }
            break;
        }
        default: {
            TDriveStorageQuota quota;
            (void)ParseDriveStorageQuota(body, quota);
            break;
        }
    }
    return 0;
}
