#pragma once

// Installs, removes, starts, stops and queries the background service through
// the system's service manager (systemd here). Every operation returns false
// and a text on failure; nothing raises.

#include <string>
#include <vector>

namespace strovik {

enum class TServiceRunState { NotInstalled = 0, Stopped = 1, StartPending = 2, StopPending = 3, Running = 4, Unknown = 5 };

std::string GetServiceName();
std::string GetServiceDisplayName();
std::string GetServiceExePath();

bool InstallBackupService(std::string& error);
bool UninstallBackupService(std::string& error);
bool StartBackupService(std::string& error);
bool StopBackupService(std::string& error);
bool QueryBackupServiceState(int& stateCode, std::string& stateText);
bool RunServiceOperation(const std::string& operation, std::string& error);

}  // namespace strovik
