#include "service/uServiceManager.h"

#include "foundation/uAppConfig.h"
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

std::string& ServiceConfigDirOverride() {
    static std::string dir;
    return dir;
}

std::string UnitName() {
    return GetServiceName() + ".service";
}

// Bytes systemd refuses in an executable's path ("Executable name contains
// special characters"): quotes, the backslash and control characters.
bool SystemdRefusesInExecutable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7F;
}

bool HasControlCharacter(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The service program as ExecStart's first word: quoted for blanks, "%"
// doubled (specifiers are expanded everywhere). "$" stays single: systemd
// expands variables in the arguments it passes, never in the path it runs,
// so "$$" would be run as two dollars.
std::string QuoteExecutable(const std::string& path) {
    // Appended in place: GCC 12 at -O3 takes "\"" + a temporary for an
    // overlapping copy (-Wrestrict).
    std::string quoted = "\"";
    quoted += ReplaceAll(path, "%", "%%");
    quoted += '"';
    return quoted;
}

// One assignment of an Environment= line: quoted, with C escapes for the
// backslash and the quote, "%" doubled; "$" means nothing there.
std::string QuoteEnvironment(const std::string& name, const std::string& value) {
    std::string quoted = "\"" + name + "=";
    for (const char c : value) {
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string UnitFileText(const std::string& exePath, const std::string& configDir) {
    // Started at boot (multi-user.target), as root, and never restarted by
    // systemd: a stopped or failed service stays so until someone starts it.
    // The unit names the configuration folder it was installed for, whatever
    // the environment of whoever starts it. A stop goes to the service
    // program alone (its running plan's gbak, rar and scripts are left to
    // finish, as the program lets the plan finish); only after
    // TimeoutStopSec does systemd kill what is left.
    return "[Unit]\n"
           "Description=" +
           GetServiceDisplayName() +
           "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           QuoteExecutable(exePath) +
           "\n"
           "Environment=" +
           QuoteEnvironment("STROVIK_CONFIG_DIR", configDir) +
           "\n"
           "User=root\n"
           "KillMode=mixed\n"
           "TimeoutStopSec=" +
           kServiceStopTimeout +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

constexpr const char* kConfigDirAssignment = "Environment=\"STROVIK_CONFIG_DIR=";

// The configuration folder an installed unit names; empty when it names
// none (units of earlier releases).
std::string UnitConfigDir(const std::string& unitText) {
    for (std::string line : SplitString(unitText, '\n')) {
        if (!StartsWith(line, kConfigDirAssignment) || line.back() != '"') continue;
        const std::string quoted = line.substr(std::string(kConfigDirAssignment).size());
        std::string dir;
        for (size_t i = 0; i + 1 < quoted.size(); ++i) {
            // Undoes QuoteEnvironment: "\x" is x, "%%" is "%".
            if ((quoted[i] == '\\' || quoted[i] == '%') && i + 2 < quoted.size()) ++i;
            dir += quoted[i];
        }
        return dir;
    }
    return {};
}

// The unit for the service program beside this program and the given
// configuration folder, or false and why systemd could not take it.
bool MakeUnitText(const std::string& configDir, std::string& text, std::string& error) {
    const std::string exePath = GetServiceExePath();
    if (!platform::FileExists(exePath)) {
        error = "Servis exe bulunamadı: " + exePath;
        return false;
    }
    for (const char c : exePath) {
        if (SystemdRefusesInExecutable(c)) {
            error =
                "Servis programinin yolu systemd birimine yazilamaz (tirnak, ters bolu ya da kontrol "
                "karakteri iceriyor): " +
                exePath;
            return false;
        }
    }
    if (HasControlCharacter(configDir)) {
        error = "Yapilandirma dizininin yolu systemd birimine yazilamaz (kontrol karakteri iceriyor): " +
                configDir;
        return false;
    }
    text = UnitFileText(exePath, configDir);
    return true;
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

void SetServiceConfigDir(const std::string& dir) {
    ServiceConfigDirOverride() = dir;
}

std::string GetServiceConfigDir() {
    const std::string& dir = ServiceConfigDirOverride();
    return dir.empty() ? TAppConfig::ChooseConfigDir(TAppConfig::CurrentConfigDirInputs()) : dir;
}

std::string GetServiceUnitPath() {
    const std::string dir = platform::GetEnv("STROVIK_SYSTEMD_UNIT_DIR");
    return platform::JoinPath(dir.empty() ? kDefaultUnitDir : dir, UnitName());
}

bool InstallBackupService(std::string& error) {
    error.clear();
    std::string text;
    if (!MakeUnitText(GetServiceConfigDir(), text, error)) return false;
    const std::string unitPath = GetServiceUnitPath();
    if (platform::PathExists(unitPath)) {
        error = "Failed to install unit: File " + unitPath + " already exists.";
        return false;
    }
    try {
        platform::WriteFileAtomic(unitPath, text, 0644);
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

bool UpdateBackupServiceUnit(std::string& error) {
    error.clear();
    const std::string unitPath = GetServiceUnitPath();
    std::string old;
    try {
        old = platform::ReadFileToString(unitPath);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // A unit of a release before the folder was written down ran the
    // service on the default folder.
    std::string configDir = UnitConfigDir(old);
    if (configDir.empty()) configDir = GetServiceConfigDir();
    std::string text;
    if (!MakeUnitText(configDir, text, error)) return false;
    if (text == old) return true;
    try {
        platform::WriteFileAtomic(unitPath, text, 0644);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return RunSystemctl({"daemon-reload"}, error);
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
    if (SameText(operation, "update")) return UpdateBackupServiceUnit(error);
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
