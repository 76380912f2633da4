#pragma once

// Process environment and the well-known folders of the system.

#include <cstdint>
#include <string>

namespace strovik::platform {

// Value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);

// Folder of the running executable, without trailing separator.
std::string GetExecutableDir();

// System temporary folder ($TMPDIR, else /tmp), without trailing separator.
std::string GetTempDir();

// Stand-ins for the machine-wide and per-user application data folders:
// $PROGRAMDATA (else /var/lib) and $APPDATA (else $XDG_CONFIG_HOME, else
// ~/.config). Empty when nothing can be determined.
std::string GetProgramDataDir();
std::string GetAppDataDir();

// $STROVIK_CONFIG_DIR: names the configuration directory outright (packaging,
// tests). Empty when unset.
std::string GetConfigDirOverride();

// Machine name, for log lines and reports.
std::string GetComputerName();

// The running process's number, for files that tell which process wrote them.
int64_t GetCurrentProcessID();

}  // namespace strovik::platform
