/*
 * Judges one path at a time on POSIX from its stat data; CheckRootOwnedProgram applies that to a
 * program and then to its folder.
 */
#include "platform/TrustedProgram.h"

#include "platform/TrustedProgramCommon.h"

#include <sys/stat.h>
#include <unistd.h>

namespace strovik::platform {

namespace detail {

// Trusted when the entry is root's and closed to writing by group and others.
TProgramTrust EntryTrust(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return TProgramTrust::Missing;
    if (info.st_uid != 0) return TProgramTrust::ForeignOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TProgramTrust::OpenToWriting;
    return TProgramTrust::Trusted;
}

std::string ProgramFolder(const std::string& resolvedPath) {
    const std::string::size_type slash = resolvedPath.rfind('/');
    // A program directly under the root, such as /init, has its last slash at 0 and yields "/"
    // instead of an empty name.
    return slash == 0 ? std::string("/") : resolvedPath.substr(0, slash);
}

}  // namespace detail

const char* TrustedProgramRule() {
    return "Servis root olarak calisirken program ve klasoru root kullanicisina ait olmali, grup ve diger "
           "kullanicilar yazamamali.";
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

}  // namespace strovik::platform
