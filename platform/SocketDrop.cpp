#include "platform/SocketDrop.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <vector>
#endif

namespace strovik::platform {

#ifndef _WIN32

namespace {

int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0') fds.push_back(static_cast<int>(fd));
        }
        ::closedir(dir);
    } else {
        for (int fd = 0; fd < 4096; ++fd) fds.push_back(fd);
    }
    return fds;
}

// Calls visit(fd, remote port) for each connected socket on the local port.
void ForEachAccepted(int localPort, const std::function<bool(int fd, int remotePort)>& visit) {
    for (const int fd : OpenDescriptors()) {
        sockaddr_storage local{}, peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            PortOf(local) != localPort) {
            continue;
        }
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;  // the listener
        if (!visit(fd, PortOf(peer))) return;
    }
}

}  // namespace

bool ShutdownConnection(int localPort, int remotePort) {
    bool found = false;
    ForEachAccepted(localPort, [&](int fd, int peerPort) {
        if (peerPort != remotePort) return true;
        // A reset, as a broken network shows it: a peer still sending would
        // otherwise wait on a closed receive window until the socket is closed.
        // Dissolving the association (AF_UNSPEC) resets it and keeps the
        // descriptor valid for the server that owns it.
        sockaddr unspec{};
        unspec.sa_family = AF_UNSPEC;
        found = ::connect(fd, &unspec, sizeof unspec) == 0 || ::shutdown(fd, SHUT_RDWR) == 0;
        return false;
    });
    return found;
}

void ShutdownAcceptedConnections(int localPort) {
    ForEachAccepted(localPort, [](int fd, int) {
        ::shutdown(fd, SHUT_RDWR);
        return true;
    });
}

#else

bool ShutdownConnection(int, int) {
    return false;
}
void ShutdownAcceptedConnections(int) {}

#endif

}  // namespace strovik::platform
