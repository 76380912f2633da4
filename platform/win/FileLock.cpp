#include "platform/FileLock.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/win/WideText.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace strovik::platform {

TFileLock::TFileLock(const std::string& lockPath, TLockWait wait) {
    FHandle = OpenOwnFile(lockPath, O_RDWR | O_CREAT);
    if (FHandle < 0)
        throw EWriteError("Kilit dosyasi acilamadi: " + lockPath + " | " + SystemErrorText(errno));
    // LockFileEx locks belong to the handle, so two threads of one process
    // that each open the file exclude each other as well, as flock does on Linux.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(FHandle));
    OVERLAPPED whole{};
    const DWORD flags =
        LOCKFILE_EXCLUSIVE_LOCK | (wait == TLockWait::FailAtOnce ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    if (!::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = ::GetLastError();
        ::_close(FHandle);
        FHandle = -1;
        if (error == ERROR_LOCK_VIOLATION && wait == TLockWait::FailAtOnce) return;
        throw EWriteError("Kilit alinamadi: " + lockPath + " | " + win::WindowsErrorText(error));
    }
}

TFileLock::~TFileLock() {
    if (FHandle >= 0) ::_close(FHandle);  // closing releases the lock
}

}  // namespace strovik::platform
