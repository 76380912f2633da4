/*
 * Turns byte counts into readable text and decides, from the account's quota, whether an upload of
 * a given size may start. CheckUploadCapacity gets its figures through GetDriveUsage, which asks
 * the Drive client anew on each call, and words a refusal with FormatByteSize. Nothing is kept
 * between calls.
 */
#include "drive/uDriveQuotaManager.h"

#include "drive/uGoogleDrive.h"
#include "foundation/uLogger.h"
#include "platform/Locale.h"

#include <fmt/format.h>

namespace strovik {

std::string FormatByteSize(int64_t bytes) {
    static constexpr struct {
        int64_t Divisor;
        const char* Unit;
    } kUnits[] = {
        {1'099'511'627'776, "TB"},
        {1'073'741'824, "GB"},
        {1'048'576, "MB"},
        {1'024, "KB"},
    };
    // Largest unit first, so the first divisor that fits is the one to show.
    for (const auto& unit : kUnits) {
        if (bytes >= unit.Divisor) {
            // Hundredths in whole numbers, an exact half rounded up: a binary
            // fraction such as 1.125 would otherwise round to the even 1.12.
            const int64_t remainder = bytes % unit.Divisor;
            // 1152 bytes are 1 KB and 128 over: 100 + (12800 + 512) / 1024 = 113, shown as 1.13
            // KB. Rounding carries into the whole part but not into the next unit: 1048575 bytes
            // read 1024.00 KB.
            const int64_t hundredths =
                bytes / unit.Divisor * 100 + (remainder * 100 + unit.Divisor / 2) / unit.Divisor;
            return fmt::format("{}{}{:02} {}", hundredths / 100, platform::LocaleDecimalSeparator(),
                               hundredths % 100, unit.Unit);
        }
    }
    return std::to_string(bytes) + " B";
}

bool GetDriveUsage(TGoogleDrive& drive, int64_t& limitBytes, int64_t& usedBytes, std::string& errorMessage) {
    errorMessage.clear();
    limitBytes = 0;
    usedBytes = 0;
    TDriveStorageQuota quota;
    if (!drive.GetStorageQuota(quota)) {
        errorMessage = "Drive kota bilgisi okunamadi.";
        return false;
    }
    limitBytes = quota.LimitBytes;
    usedBytes = quota.UsedBytes;
    return true;
}

bool CheckUploadCapacity(TGoogleDrive& drive, int64_t requiredBytes, std::string& message) {
    message.clear();
    if (requiredBytes <= 0) return true;
    int64_t limit = 0;
    int64_t used = 0;
    if (!GetDriveUsage(drive, limit, used, message)) return false;
    if (limit <= 0) return true;
    // An exact fit passes: 90 used and 10 more under a limit of 100.
    if (used + requiredBytes > limit) {
        message = FormatLogMessage(
            "Disk alani yetersiz. Google Drive kapasitesi yetersiz. Kullanilan: %s, Limit: %s, "
            "Gerekli ek alan: %s.",
            FormatByteSize(used), FormatByteSize(limit), FormatByteSize(requiredBytes));
        return false;
    }
    return true;
}

}  // namespace strovik
