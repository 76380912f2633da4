#include "service/uServiceManager.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include <exception>

namespace strovik {

namespace {

constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
constexpr const char* kServiceProgramName = "StrovikService";

std::string& ServiceProgramDirOverride() {
    static std::string dir;
    return dir;
}

std::string UnitName() {
    return GetServiceName() + ".service";
}

// One argument of an ExecStart line: quoted, so that blanks stay inside it,
// with the characters systemd would otherwise read as escapes, specifiers or
// variables written out.
std::string QuoteExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        else if (c == '%' || c == '$')
            quoted += c;
        quoted += c;
    }
    return quoted + "\"";
}

std::string UnitFileText(const std::string& exePath) {
    // Started at boot (multi-user.target), as root, and never restarted by
    // systemd: a stopped or failed service stays so until someone starts it.
    return "[Unit]\n"
           "Description=" +
           GetServiceDisplayName() +
           "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           QuoteExecArgument(exePath) +
           "\n"
           "User=root\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Runs systemctl from PATH; on failure error holds what systemctl said.
// Never asks for a password: without the rights the call fails with
// systemd's refusal, as the operations promise.
bool RunSystemctl(const std::vector<std::string>& arguments, std::string& output, std::string& error) {
    std::vector<std::string> fullArguments{"--no-ask-password"};
    fullArguments.insert(fullArguments.end(), arguments.begin(), arguments.end());
    const platform::TProcessOutput result = platform::RunProcessCapture("systemctl", fullArguments);
    if (!result.Started) {
        error = "systemctl baslatilamadi: " + result.StartError;
        return false;
    }
    output = result.StdOut;
    if (result.ExitCode == 0) return true;
    error = Trim(result.StdErr);
    if (error.empty()) error = Trim(result.StdOut);
    return false;
}

bool RunSystemctl(const std::vector<std::string>& arguments, std::string& error) {
    std::string output;
    return RunSystemctl(arguments, output, error);
}

struct TStateEntry {
    const char* ActiveState;
    TServiceRunState State;
};

constexpr TStateEntry kActiveStates[] = {
    {"inactive", TServiceRunState::Stopped},        {"failed", TServiceRunState::Stopped},
    {"activating", TServiceRunState::StartPending}, {"deactivating", TServiceRunState::StopPending},
    {"active", TServiceRunState::Running},
};

std::string StateText(TServiceRunState state) {
    switch (state) {
        case TServiceRunState::NotInstalled:
            return "Kurulu değil";
        case TServiceRunState::Stopped:
            return "Durduruldu";
        case TServiceRunState::StartPending:
            return "Başlatılıyor";
        case TServiceRunState::StopPending:
            return "Durduruluyor";
        case TServiceRunState::Running:
            return "Çalışıyor";
        case TServiceRunState::Unknown:
            break;
    }
    return "Bilinmiyor";
}

// The value of Name= in systemctl show's output; empty when absent.
std::string ShownProperty(const std::string& output, const std::string& name) {
    for (std::string line : SplitString(output, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (StartsWith(line, name + "=")) return line.substr(name.size() + 1);
    }
    return {};
}

}  // namespace

std::string GetServiceName() {
    return "StrovikBackupService";
}

std::string GetServiceDisplayName() {
    return "Kovira Cloud Backup Service";
}

std::string GetServiceExePath() {
    const std::string& dir = ServiceProgramDirOverride();
    return platform::JoinPath(dir.empty() ? platform::GetExecutableDir() : dir, kServiceProgramName);
}

void SetServiceProgramDir(const std::string& dir) {
    ServiceProgramDirOverride() = dir;
}

std::string GetServiceUnitPath() {
    const std::string dir = platform::GetEnv("STROVIK_SYSTEMD_UNIT_DIR");
    return platform::JoinPath(dir.empty() ? kDefaultUnitDir : dir, UnitName());
}

bool InstallBackupService(std::string& error) {
    error.clear();
    const std::string exePath = GetServiceExePath();
    if (!platform::FileExists(exePath)) {
        error = "Servis exe bulunamadı: " + exePath;
        return false;
    }
    const std::string unitPath = GetServiceUnitPath();
    if (platform::PathExists(unitPath)) {
        error = "Failed to install unit: File " + unitPath + " already exists.";
        return false;
    }
    try {
        platform::WriteFileAtomic(unitPath, UnitFileText(exePath), 0644);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Enabled for the next boot, not started (starting is its own operation).
    if (RunSystemctl({"daemon-reload"}, error) && RunSystemctl({"enable", UnitName()}, error)) return true;
    // Nothing stays registered after a refused install, or the next try
    // would find the unit "already there".
    platform::DeleteFile(unitPath);
    std::string ignored;
    RunSystemctl({"daemon-reload"}, ignored);
    return false;
}

bool UninstallBackupService(std::string& error) {
    error.clear();
    // Not stopped first: a running service goes on until it is stopped.
    if (!RunSystemctl({"disable", UnitName()}, error)) return false;
    const std::string unitPath = GetServiceUnitPath();
    if (platform::PathExists(unitPath) && !platform::DeleteFile(unitPath)) {
        error = "Dosya silinemedi: " + unitPath;
        return false;
    }
    return RunSystemctl({"daemon-reload"}, error);
}

bool StartBackupService(std::string& error) {
    error.clear();
    return RunSystemctl({"start", "--no-block", UnitName()}, error);
}

bool StopBackupService(std::string& error) {
    error.clear();
    return RunSystemctl({"stop", "--no-block", UnitName()}, error);
}

bool QueryBackupServiceState(int& stateCode, std::string& stateText) {
    stateCode = static_cast<int>(TServiceRunState::Unknown);
    stateText = StateText(TServiceRunState::Unknown);
    std::string output, error;
    if (!RunSystemctl({"show", "-p", "LoadState,ActiveState,SubState", UnitName()}, output, error)) {
        stateText = error;
        return false;
    }
    const std::string loadState = ShownProperty(output, "LoadState");
    if (loadState.empty()) {
        stateText = "systemctl yaniti okunamadi: " + Trim(output);
        return false;
    }
    TServiceRunState state = TServiceRunState::Unknown;
    if (loadState == "not-found") {
        state = TServiceRunState::NotInstalled;
    } else {
        const std::string activeState = ShownProperty(output, "ActiveState");
        for (const TStateEntry& entry : kActiveStates)
            if (activeState == entry.ActiveState) state = entry.State;
    }
    stateCode = static_cast<int>(state);
    stateText = StateText(state);
    return true;
}

bool RunServiceOperation(const std::string& operation, std::string& error) {
    if (SameText(operation, "install")) return InstallBackupService(error);
    if (SameText(operation, "uninstall")) return UninstallBackupService(error);
    if (SameText(operation, "start")) return StartBackupService(error);
    if (SameText(operation, "stop")) return StopBackupService(error);
    error = "Bilinmeyen servis islemi: " + operation;
    return false;
}

bool HandleServiceCommandLine(const std::vector<std::string>& arguments, const TServiceMessage& showMessage,
                              int& exitCode) {
    std::string operation;
    // The operation is the argument after the first "--service-op"; one in
    // the last place has none.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (SameText(arguments[i], "--service-op")) {
            operation = Trim(arguments[i + 1]);
            break;
        }
    }
    if (operation.empty()) return false;
    std::string error;
    const bool ok = RunServiceOperation(operation, error);
    const std::string message = ok              ? "Servis islemi tamamlandi."
                                : error.empty() ? "Servis islemi tamamlanamadi."
                                                : error;
    if (showMessage) showMessage(message, ok);
    exitCode = ok ? 0 : 1;
    return true;
}

}  // namespace strovik
