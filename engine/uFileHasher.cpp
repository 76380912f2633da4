/*
 * Checks that the file exists, then leaves the hashing of its bytes to the platform's MD5 routine.
 */
#include "engine/uFileHasher.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace strovik {

std::string CalculateFileMD5(const std::string& path) {
    if (!platform::FileExists(path)) throw EStrovikError("Dosya bulunamadı: " + path);
    return platform::Md5OfFileHex(path);
}

}  // namespace strovik
