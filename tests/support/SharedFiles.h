#pragma once

// Helpers of the tests on the files that both programs share.

#include "TestPaths.h"

#include <sys/stat.h>

#include <string>

namespace strovik::test {

// Sets the process's file creation mask for the life of the object.
class TScopedUmask {
public:
    explicit TScopedUmask(mode_t mask) : FOld(::umask(mask)) {}
    ~TScopedUmask() { ::umask(FOld); }
    TScopedUmask(const TScopedUmask&) = delete;
    TScopedUmask& operator=(const TScopedUmask&) = delete;

private:
    mode_t FOld;
};

// Permission, setgid and sticky bits of a path; -1 when it does not exist.
inline int FileMode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The second program of the tests (tests/probe).
inline std::string SharedFileProbePath() {
    return std::string(STROVIK_BINARY_DIR) + "/strovik_shared_probe";
}

}  // namespace strovik::test
