#pragma once

// File chores shared by the engine's stages.

#include <string>

namespace strovik {

// Raises EWriteError with the system's text when a file that exists cannot be
// deleted; a missing file is no error.
void DeleteExistingFile(const std::string& path);

}  // namespace strovik
