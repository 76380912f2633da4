#include "platform/TrustedProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace strovik::platform {

namespace {

// Trusted when the entry is root's and closed to writing by group and others.
TProgramTrust EntryTrust(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return TProgramTrust::Missing;
    if (info.st_uid != 0) return TProgramTrust::ForeignOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TProgramTrust::OpenToWriting;
    return TProgramTrust::Trusted;
}

}  // namespace

TProgramCheck CheckRootOwnedProgram(const std::string& path) {
    TProgramCheck check;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        check.Trust = TProgramTrust::Missing;
        check.Offender = path;
        return check;
    }
    check.ResolvedPath = resolved;
    const std::string::size_type slash = check.ResolvedPath.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : check.ResolvedPath.substr(0, slash);
    for (const std::string& entry : {check.ResolvedPath, folder}) {
        check.Trust = EntryTrust(entry);
        if (check.Trust != TProgramTrust::Trusted) {
            check.Offender = entry;
            return check;
        }
    }
    return check;
}

const char* TrustedProgramRule() {
    return "Servis root olarak calisirken program ve klasoru root kullanicisina ait olmali, grup ve diger "
           "kullanicilar yazamamali.";
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

}  // namespace strovik::platform
