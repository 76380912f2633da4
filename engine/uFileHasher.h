#pragma once

// The checksum a folder plan compares with Drive's md5Checksum.

#include <string>

namespace strovik {

// Lower-case hex MD5 of the file's bytes. Raises EStrovikError "Dosya
// bulunamadı: " + path for a missing file, EFOpenError / EReadError when it
// cannot be opened or read.
std::string CalculateFileMD5(const std::string& path);

}  // namespace strovik
