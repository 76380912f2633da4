#pragma once

// File chores shared by the engine's stages.

#include <nlohmann/json.hpp>

#include <string>

namespace strovik {

// Raises EWriteError with the system's text when a file that exists cannot be
// deleted; a missing file is no error.
void DeleteExistingFile(const std::string& path);

// The JSON object a store file of the engine holds; an empty object when the
// file is missing, unreadable or no object (logged with failureText and the
// path), so that the next save replaces it.
nlohmann::json LoadJsonObjectFile(const std::string& path, const std::string& failureText);

}  // namespace strovik
