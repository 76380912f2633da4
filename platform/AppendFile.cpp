#include "platform/AppendFile.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace strovik::platform {

namespace {

bool WriteAllOrNothing(int fd, off_t sizeBefore, std::string_view data) {
    std::string_view rest = data;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Whatever part went in is taken back.
            if (rest.size() != data.size()) {
                [[maybe_unused]] const int taken = ::ftruncate(fd, sizeBefore);
            }
            return false;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

void AppendWhole(const std::string& path, std::string_view data, std::string_view header, mode_t mode) {
    const auto writeFailed = [&](int err) {
        throw EWriteError("Dosya yazilamadi: " + path + " | " + SystemErrorText(err));
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = OpenOwnFile(path, O_WRONLY | O_APPEND);
        if (fd >= 0) {
            struct stat st {};
            const bool ok = ::fstat(fd, &st) == 0 && WriteAllOrNothing(fd, st.st_size, data);
            const int err = errno;
            ::close(fd);
            if (!ok) writeFailed(err);
            return;
        }
        if (errno != ENOENT) break;
        // O_EXCL: a link planted meanwhile is not followed either.
        fd = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            ::fchmod(fd, mode);  // the umask narrowed it
            std::string bytes(header);
            bytes += data;
            const bool ok = WriteAllOrNothing(fd, 0, bytes);
            const int err = errno;
            ::close(fd);
            if (ok) return;
            // A file without its header would never get one.
            ::unlink(path.c_str());
            writeFailed(err);
        }
        if (errno != EEXIST) break;  // made by another writer meanwhile: append to it
    }
    throw EFOpenError("Dosya acilamadi: " + path + " | " + SystemErrorText(errno));
}

}  // namespace strovik::platform
