#pragma once

// What the POSIX and the Windows implementations of platform/FileSystem.h
// share; for those two files only.

#include "platform/FileSystem.h"

#include <string>

namespace strovik::platform::detail {

// Whether the test seam makes opening path fail.
bool OpenFailureInjected(const std::string& path);
// Sorts the entries and the unreachable links by name.
void SortListing(TDirectoryListing& listing);
// Creates one folder: 0, or the errno value of the reason (EEXIST when the
// name is taken, by a folder or anything else).
int MakeOneDirectory(const std::string& path, mode_t mode);

}  // namespace strovik::platform::detail
