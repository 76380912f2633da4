#pragma once

// The capacity check made before an upload, and the byte-size text of its message.

#include <cstdint>
#include <string>

namespace strovik {

class TGoogleDrive;

// Two decimals in binary units (KB, MB, GB, TB) with the locale's decimal
// separator; below 1024 (and for negative counts) the plain number and " B".
std::string FormatByteSize(int64_t bytes);
// The account's limit (0: none reported) and total usage.
bool GetDriveUsage(TGoogleDrive& drive, int64_t& limitBytes, int64_t& usedBytes, std::string& errorMessage);
// True when requiredBytes more fit under the limit, or nothing needs checking.
bool CheckUploadCapacity(TGoogleDrive& drive, int64_t requiredBytes, std::string& message);

}  // namespace strovik
