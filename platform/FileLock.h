#pragma once

// An advisory lock on a lock file, shared by every process and thread that
// opens the same path: read-modify-write cycles of a store hold it so that
// one program's save never drops another's change.

#include <string>

namespace strovik::platform {

enum class TLockWait { Block, FailAtOnce };

class TFileLock {
public:
    // Block: waits until the exclusive lock is held. FailAtOnce: takes it
    // only when no one holds it (see Held). Raises EFLinkRefused naming the
    // file when a symbolic link stands at lockPath (never followed), and
    // EWriteError when the lock file cannot be opened.
    explicit TFileLock(const std::string& lockPath, TLockWait wait = TLockWait::Block);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // False only when FailAtOnce found the lock held elsewhere (another
    // program, or another open of the same file in this one).
    bool Held() const { return FHandle >= 0; }

private:
    int FHandle = -1;
};

}  // namespace strovik::platform
