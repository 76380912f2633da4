/*
 * Resolves a program's path once, then asks the platform's EntryTrust about the file and its
 * folder, stopping at the first that fails.
 */
#include "platform/TrustedProgram.h"

#include "platform/FileSystem.h"
#include "platform/TrustedProgramCommon.h"

namespace strovik::platform {

TProgramCheck CheckRootOwnedProgram(const std::string& path) {
    TProgramCheck check;
    // Every link followed, in the system's own spelling.
    check.ResolvedPath = RealPath(path).value_or("");
    if (check.ResolvedPath.empty()) {
        check.Trust = TProgramTrust::Missing;
        check.Offender = path;
        return check;
    }
    // The file comes before its folder, so when both fail Offender names the file.
    for (const std::string& entry : {check.ResolvedPath, detail::ProgramFolder(check.ResolvedPath)}) {
        check.Trust = detail::EntryTrust(entry);
        if (check.Trust != TProgramTrust::Trusted) {
            check.Offender = entry;
            return check;
        }
    }
    return check;
}

}  // namespace strovik::platform
