#pragma once

// What the POSIX and the Windows implementations of platform/TrustedProgram.h
// share; for those three files only.

#include "platform/TrustedProgram.h"

#include <string>

namespace strovik::platform::detail {

// The folder that holds the resolved path.
std::string ProgramFolder(const std::string& resolvedPath);
// Whether one file or folder passes the check.
TProgramTrust EntryTrust(const std::string& path);

}  // namespace strovik::platform::detail
