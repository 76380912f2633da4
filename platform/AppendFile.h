#pragma once

// Appending to a file that several processes write, such as the log.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace strovik::platform {

// Appends data at the end of the file as one piece: a write cut short (full
// disk, file size limit) is taken back, so nothing that follows continues a
// torn piece. A missing file is created with exactly mode and starts with
// header. The caller holds a lock that every writer of the file takes, since
// taking back a piece would otherwise cut another writer's. A symbolic link
// at path is never followed. When nothing was appended raises EFLinkRefused
// for a link at path, EFOpenError when the file cannot be opened or made, and
// EWriteError when the write fails; each names the file.
void AppendWhole(const std::string& path, std::string_view data, std::string_view header, mode_t mode);

}  // namespace strovik::platform
