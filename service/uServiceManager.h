#pragma once

// Installs, removes, starts, stops and queries the background service through
// the system's service manager (systemd here). Every operation returns false
// and a text on failure; nothing raises.

#include <functional>
#include <string>
#include <vector>

namespace strovik {

enum class TServiceRunState {
    NotInstalled = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    Unknown = 5
};

std::string GetServiceName();
std::string GetServiceDisplayName();
// The service program beside the running program.
std::string GetServiceExePath();
// The systemd unit file: in $STROVIK_SYSTEMD_UNIT_DIR when set (tests,
// packaging into a staging folder), else in /etc/systemd/system.
std::string GetServiceUnitPath();
// How long a stop may take before systemd kills what is left: the running
// plan is let finish, and a large database's backup and upload take hours.
inline constexpr const char* kServiceStopTimeout = "6h";

// The configuration folder the installed unit hands to the service: the one
// this program uses (STROVIK_CONFIG_DIR or the default choice), unless set.
std::string GetServiceConfigDir();
// Empty (the default) means the folder this program uses. For tests.
void SetServiceConfigDir(const std::string& dir);
// The folder GetServiceExePath looks in; empty (the default) means the
// folder of the running program. For tests.
void SetServiceProgramDir(const std::string& dir);

bool InstallBackupService(std::string& error);
// Rewrites an installed unit in this release's form, keeping the
// configuration folder it names, and reloads systemd; for the package's
// upgrade, before the service restarts. Neither starts nor stops it.
bool UpdateBackupServiceUnit(std::string& error);
bool UninstallBackupService(std::string& error);
bool StartBackupService(std::string& error);
bool StopBackupService(std::string& error);
bool QueryBackupServiceState(int& stateCode, std::string& stateText);
// A stand-in for QueryBackupServiceState (tests); empty means the real one.
using TServiceStateQuery = std::function<bool(int& stateCode, std::string& stateText)>;
bool RunServiceOperation(const std::string& operation, std::string& error);

// Shows the outcome of a service operation: a message box in the desktop
// manager, a printed line on a terminal.
using TServiceMessage = std::function<void(const std::string& text, bool success)>;

// arguments: the program's arguments without the program's name. True when
// they asked for a service operation ("--service-op" OP); it has then run,
// its message has been shown and exitCode holds 0 (success) or 1, with which
// the process ends. False leaves exitCode alone: the program starts normally.
bool HandleServiceCommandLine(const std::vector<std::string>& arguments, const TServiceMessage& showMessage,
                              int& exitCode);

}  // namespace strovik
