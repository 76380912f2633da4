#pragma once

// Helpers of the tests on the files that both programs share.

#include "TestPaths.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// The account the permission tests work as: to root a folder or file
// without read permission is no obstacle.
inline constexpr uid_t kOtherAccount = 65534;

// The calling thread's file access as kOtherAccount while the object lives,
// with tree (and everything in it) handed to that account so the thread can
// work there. Only the thread's file-system identity changes: the other
// threads, such as the Drive emulator's, keep root's. Without root the
// thread keeps its own account, which permissions restrict already.
class TScopedFileAccount {
public:
    explicit TScopedFileAccount(const std::string& tree) {
        if (::geteuid() != 0) return;
        const auto hand = [](const std::filesystem::path& path) {
            return ::lchown(path.c_str(), kOtherAccount, kOtherAccount) == 0;
        };
        FActive = hand(tree);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
            FActive &= hand(entry.path());
        ::setfsgid(kOtherAccount);
        ::setfsuid(kOtherAccount);
    }
    ~TScopedFileAccount() {
        if (::geteuid() != 0) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    TScopedFileAccount(const TScopedFileAccount&) = delete;
    TScopedFileAccount& operator=(const TScopedFileAccount&) = delete;
    // False when the tree could not be handed over (the test cannot run as meant).
    bool Ready() const { return ::geteuid() != 0 || FActive; }

private:
    bool FActive = false;
};

// The second program of the tests (tests/probe).
inline std::string SharedFileProbePath() {
    return std::string(STROVIK_BINARY_DIR) + "/strovik_shared_probe";
}

}  // namespace strovik::test
