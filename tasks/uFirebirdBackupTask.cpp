#include "tasks/uFirebirdBackupTask.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include <string_view>

namespace strovik::tasks {

namespace {

// The installed tool of that name: in the folders of the system's
// installers, else on PATH; empty when there is none.
std::string FindInstalledTool(const std::string& name) {
    for (const std::string& folder : platform::FirebirdToolFolders()) {
        const std::string candidate = platform::JoinPath(folder, platform::ProgramFileName(name));
        if (platform::IsProgramFile(candidate)) return candidate;
    }
    return platform::FindProgramOnPath(platform::ProgramFileName(name));
}

std::string FindGbak(const nlohmann::json& config) {
    const std::string configured = Trim(MemberText(config, "gbackPath"));
    if (!configured.empty()) {
        if (platform::IsProgramFile(configured)) return configured;
        throw ETaskError("gbak bulunamadi: " + configured);
    }
    const std::string found = FindInstalledTool("gbak");
    if (found.empty())
        throw ETaskError(
            "gbak bulunamadi. Firebird istemci araclarini kurun (firebird3.0-utils) veya ayarlarda gbak "
            "yolunu "
            "belirtin.");
    return found;
}

// fbsvcmgr of the same installation as gbak, else the usual places.
std::string FindServiceTool(const std::string& gbak) {
    const std::string beside = platform::JoinPath(platform::ExtractFileDir(gbak), "fbsvcmgr");
    const std::string found = platform::IsProgramFile(beside) ? beside : FindInstalledTool("fbsvcmgr");
    if (found.empty())
        throw ETaskError("fbsvcmgr bulunamadi. Firebird istemci araclarini kurun (firebird3.0-utils).");
    return found;
}

// "server/port:" for access through a server, "" for a local file.
std::string ServerPrefix(const nlohmann::json& config) {
    const std::string server = Trim(MemberText(config, "server"));
    if (server.empty()) return {};
    const std::string port = Trim(MemberText(config, "port"));
    if (!port.empty() && port != "0") return server + "/" + port + ":";
    return server + ":";
}

// The lines of what a tool wrote (errors first), trimmed, the empty ones
// left out, joined with " | ".
std::string JoinedOutput(const platform::TProcessOutput& output) {
    std::vector<std::string> lines;
    const std::string text = ReplaceAll(output.StdErr + "\n" + output.StdOut, "\r\n", "\n");
    for (const std::string& line : SplitString(ReplaceAll(text, "\r", "\n"), '\n')) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }
    return JoinStrings(lines, " | ");
}

struct TToolRun {
    int ExitCode = -1;
    std::string Output;
};

TToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                 const nlohmann::json& config) {
    // Under a Turkish locale the Firebird tools misread their own
    // configuration files (the dotted capital I breaks their case-insensitive
    // key matching) and refuse every operation, so they always run under the
    // C locale.
    platform::TEnvironmentList environment = {{"LC_ALL", "C.UTF-8"}};
    const std::string user = MemberText(config, "userName");
    const std::string password = MemberText(config, "password");
    if (!user.empty()) environment.emplace_back("ISC_USER", user);
    if (!password.empty()) environment.emplace_back("ISC_PASSWORD", password);
    // Credentials of the calling process must not stand in for missing ones.
    const platform::TProcessOutput output =
        platform::RunProcessCapture(program, arguments, environment, {"ISC_USER", "ISC_PASSWORD"});
    if (!output.Started) throw ETaskError(program + " baslatilamadi: " + output.StartError);
    return {output.ExitCode, JoinedOutput(output)};
}

TTaskResult Backup(const nlohmann::json& config, const nlohmann::json& payload) {
    std::string database = Trim(MemberText(payload, "databasePath"));
    if (database.empty()) throw ETaskError("Firebird veritabani yolu bos.");
    std::string directory = Trim(MemberText(payload, "backupDirectory"));
    if (directory.empty()) directory = Trim(MemberText(config, "backupOutputDir"));
    if (directory.empty()) throw ETaskError("Firebird backup klasoru belirtilmedi.");
    const std::string fileName = Trim(MemberText(payload, "backupFileName"));
    if (fileName.empty()) throw ETaskError("Firebird backup dosya adi bos.");
    const std::string gbak = FindGbak(config);

    const std::string prefix = ServerPrefix(config);
    // A local file is opened by gbak itself (embedded access), which does not
    // check the user name or password at all; only a server does. The
    // absolute form also keeps a name starting with "-" from being read as a
    // switch.
    if (prefix.empty()) database = platform::AbsolutePath(database);
    // The gbak client writes the .fbk on this machine, also through a server.
    const std::string backupPath = platform::AbsolutePath(platform::JoinPath(directory, fileName));
    const platform::TFsError folderError = platform::MakeDirectories(platform::ExtractFileDir(backupPath));
    if (folderError.Kind != platform::TFsErrorKind::None)
        throw ETaskError("Firebird backup klasoru olusturulamadi: " + directory + ": " + folderError.Text);

    const TToolRun run = RunTool(gbak, {"-b", prefix + database, backupPath}, config);
    if (run.ExitCode != 0)
        return {{"success", false},
                {"message", "Firebird backup basarisiz (gbak cikis kodu " + std::to_string(run.ExitCode) +
                                "): " + run.Output},
                {"backupFilePath", ""}};
    if (!platform::FileExists(backupPath))
        throw ETaskError("gbak basariyla bitti ancak backup dosyasi olusmadi: " + backupPath);
    return {{"success", true},
            {"message", "Firebird backup tamamlandi: " + backupPath},
            {"backupFilePath", backupPath}};
}

TTaskResult Test(const nlohmann::json& config, const nlohmann::json& /*payload*/) {
    const std::string gbak = FindGbak(config);
    const std::string prefix = ServerPrefix(config);
    if (prefix.empty())
        return {{"success", true},
                {"message",
                 "gbak hazir: " + gbak +
                     ". Sunucu adi bos: veritabani yerel dosya olarak acilacak; yerel erisimde kullanici "
                     "adi ve parola denetlenmez."}};
    const TToolRun run =
        RunTool(FindServiceTool(gbak), {prefix + "service_mgr", "-info_server_version"}, config);
    if (run.ExitCode != 0)
        return {{"success", false}, {"message", "Firebird sunucusuna baglanilamadi: " + run.Output}};
    std::string server = prefix;
    while (EndsWith(server, ":")) server.pop_back();
    return {{"success", true}, {"message", "Firebird baglantisi basarili (" + server + "). " + run.Output}};
}

}  // namespace

TTaskModes FirebirdBackupModes() {
    return {{"backup", {Backup, {{"backupFilePath", ""}}}}, {"test", {Test, {}}}};
}

}  // namespace strovik::tasks
