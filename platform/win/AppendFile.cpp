#include "platform/AppendFile.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/win/WideText.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace strovik::platform {

namespace {

// The file opened for appending only (FILE_APPEND_DATA: every write lands
// at the end); -1 with errno set when it cannot be opened.
int OpenForAppend(const std::string& path, int extraFlags) {
    return OpenOwnFile(path, O_WRONLY | O_APPEND | extraFlags);
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Writes all of data; a piece cut short is taken back through a second
// handle that may set the end (the appending one may not).
bool WriteAllOrNothing(const std::string& path, int fd, std::string_view data, DWORD& error) {
    LARGE_INTEGER sizeBefore{};
    if (!::GetFileSizeEx(HandleOf(fd), &sizeBefore)) {
        error = ::GetLastError();
        return false;
    }
    std::string_view rest = data;
    while (!rest.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 30));
        if (!::WriteFile(HandleOf(fd), rest.data(), piece, &written, nullptr) || written == 0) {
            error = ::GetLastError();
            if (rest.size() != data.size()) {
                const HANDLE cut =
                    ::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (cut != INVALID_HANDLE_VALUE) {
                    ::SetFilePointerEx(cut, sizeBefore, nullptr, FILE_BEGIN);
                    ::SetEndOfFile(cut);
                    ::CloseHandle(cut);
                }
            }
            return false;
        }
        rest.remove_prefix(written);
    }
    return true;
}

}  // namespace

void AppendWhole(const std::string& path, std::string_view data, std::string_view header, mode_t) {
    const auto writeFailed = [&](DWORD error) {
        throw EWriteError("Dosya yazilamadi: " + path + " | " + win::WindowsErrorText(error));
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = OpenForAppend(path, 0);
        if (fd >= 0) {
            DWORD error = 0;
            const bool ok = WriteAllOrNothing(path, fd, data, error);
            ::_close(fd);
            if (!ok) writeFailed(error);
            return;
        }
        if (errno != ENOENT) break;
        // CREATE_NEW: a link planted meanwhile is not followed either.
        fd = OpenForAppend(path, O_CREAT | O_EXCL);
        if (fd >= 0) {
            std::string bytes(header);
            bytes += data;
            DWORD error = 0;
            const bool ok = WriteAllOrNothing(path, fd, bytes, error);
            ::_close(fd);
            if (ok) return;
            // A file without its header would never get one.
            ::DeleteFileW(win::Widen(path).c_str());
            writeFailed(error);
        }
        if (errno != EEXIST) break;  // made by another writer meanwhile: append to it
    }
    throw EFOpenError("Dosya acilamadi: " + path + " | " + SystemErrorText(errno));
}

}  // namespace strovik::platform
