#pragma once

// An advisory lock on a lock file, shared by every process and thread that
// opens the same path: read-modify-write cycles of a store hold it so that
// one program's save never drops another's change.

#include <string>

namespace strovik::platform {

class TFileLock {
public:
    // Blocks until the exclusive lock is held. Raises EWriteError when the
    // lock file cannot be opened.
    explicit TFileLock(const std::string& lockPath);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FHandle = -1;
};

}  // namespace strovik::platform
