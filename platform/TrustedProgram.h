#pragma once

// Whether a program named by someone else may run with this process's
// rights. A root service must not run a program that another account can
// put in place: the file and the folder that holds it have to be root's and
// closed to writing by group and others. On Windows "root" is the
// administrators: the owner must be Administrators, SYSTEM or
// TrustedInstaller (as under Program Files), and no other account may be
// allowed to change the file, the folder or their rights.

#include <string>

namespace strovik::platform {

enum class TProgramTrust {
    Trusted,
    Missing,        // the path, or a link on it, leads nowhere
    ForeignOwner,   // the file or its folder belongs to another account
    OpenToWriting,  // group or others may write the file or its folder
};

struct TProgramCheck {
    TProgramTrust Trust = TProgramTrust::Trusted;
    // The program with every link followed: the path to run, since a link
    // could be pointed elsewhere after the check. Empty when Missing.
    std::string ResolvedPath;
    // The file or folder that failed the check; empty when Trusted.
    std::string Offender;
};

// The check of the file at path (links followed) and of its folder.
TProgramCheck CheckRootOwnedProgram(const std::string& path);
// What CheckRootOwnedProgram asks of a program, as the user is told it.
const char* TrustedProgramRule();

// True when this process runs with root's rights (effective uid 0; on
// Windows SYSTEM or an elevated administrator).
bool RunningAsRoot();

}  // namespace strovik::platform
