#include "platform/FileLock.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace strovik::platform {

TFileLock::TFileLock(const std::string& lockPath, TLockWait wait) {
    FHandle = OpenOwnFile(lockPath, O_RDWR | O_CREAT, kPrivateSharedFileMode);
    if (FHandle < 0)
        throw EWriteError("Kilit dosyasi acilamadi: " + lockPath + " | " + SystemErrorText(errno));
    // The umask narrows the mode of a new file, and the other program (another
    // account in the directory's group) must be able to open it too. Only the
    // owner may change it: for anyone else this fails and changes nothing. A
    // file with other names (a hard link) is someone else's file as well.
    struct stat st {};
    if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        (st.st_mode & 07777) != kPrivateSharedFileMode)
        ::fchmod(FHandle, kPrivateSharedFileMode);
    // flock locks belong to the open file description, so two threads of one
    // process that each open the file exclude each other as well.
    const int operation = wait == TLockWait::Block ? LOCK_EX : LOCK_EX | LOCK_NB;
    while (::flock(FHandle, operation) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ::close(FHandle);
            FHandle = -1;
            if (err == EWOULDBLOCK && wait == TLockWait::FailAtOnce) return;
            throw EWriteError("Kilit alinamadi: " + lockPath + " | " + SystemErrorText(err));
        }
    }
}

TFileLock::~TFileLock() {
    if (FHandle >= 0) ::close(FHandle);  // closing releases the lock
}

}  // namespace strovik::platform
