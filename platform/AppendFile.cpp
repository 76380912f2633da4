#include "platform/AppendFile.h"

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

bool AppendWhole(const std::string& path, std::string_view data, std::string_view header, mode_t mode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            const bool ok = ::fstat(fd, &st) == 0 && WriteAllOrNothing(fd, st.st_size, data);
            ::close(fd);
            return ok;
        }
        if (errno != ENOENT) return false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::fchmod(fd, mode);  // the umask narrowed it
            std::string bytes(header);
            bytes += data;
            const bool ok = WriteAllOrNothing(fd, 0, bytes);
            ::close(fd);
            // A file without its header would never get one.
            if (!ok) ::unlink(path.c_str());
            return ok;
        }
        if (errno != EEXIST) return false;  // made by another writer meanwhile: append to it
    }
    return false;
}

}  // namespace strovik::platform
