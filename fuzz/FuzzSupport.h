#pragma once

// Shared pieces of the fuzz targets: the machine protector they all use, a
// scratch folder emptied before every input, and the input as a file of a
// store, plain or protected.

#include "foundation/uSecureString.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace strovik::fuzz {

// A fixed identity, so that protected seed files decode on every machine.
inline void UseFuzzMachine() {
    static const bool done = [] {
        platform::SetMachineProtector(platform::TSecretProtector::FromIdentity("strovik-fuzz-machine"));
        return true;
    }();
    (void)done;
}

// A folder of this process, empty on return: a loader may have set the last
// input aside or protected it in place, and the next input starts clean.
inline const std::string& ScratchDir() {
    static const std::string dir = platform::CreatePrivateTempDir(platform::GetTempDir(), "strovik-fuzz-");
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return dir;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first byte chooses the form of a store file: even writes the rest as it
// stands, odd writes it protected (so the fuzzer reaches the JSON behind the
// protection, which it could never forge byte by byte).
inline void WriteStoreFile(const std::string& path, const uint8_t* data, size_t size) {
    if (size == 0) {
        platform::WriteFilePlain(path, "");
        return;
    }
    const std::string rest(AsText(data + 1, size - 1));
    if (data[0] % 2 == 0) {
        platform::WriteFilePlain(path, rest);
        return;
    }
    platform::WriteFilePlain(path, std::string(kUtf8Bom) + ProtectString(rest));
}

}  // namespace strovik::fuzz
