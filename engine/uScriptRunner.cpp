/*
 * Runs the external task program and exchanges data with it through JSON files. A run gets its own
 * temporary folder and three file names sharing one random token; config and payload are written
 * first, the process is started with the paths, and its answer is read from the result file before
 * the folder is removed. RunBackupScript builds on ExecuteScript and keeps the answer in the
 * object, where the getters look it up. The resolving methods and the copy payload builder prepare
 * arguments for the caller to pass in.
 */
#include "engine/uScriptRunner.h"

#include "engine/uEngineFiles.h"
#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include <cerrno>
#include <vector>

namespace strovik {

std::string NewFileToken() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::string random = platform::RandomBytes(11);
    std::string token;
    // The size less one leaves out the terminating null, so the index runs from 0 to 61: byte 200
    // gives 200 % 62 = 14, which is 'E'.
    for (unsigned char byte : random) token += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
    return token;
}

namespace {

// Pure ASCII after a byte order mark, as the tasks expect on every platform.
void WriteScriptJson(const std::string& path, const nlohmann::ordered_json& value) {
    const std::string text = JsonAsciiDump(value);
    platform::WriteFilePlain(path, std::string(kUtf8Bom) + text, platform::kPrivateFileMode);
}

void DeleteRunFiles(const std::string& runDir, const std::vector<std::string>& files) {
    for (const std::string& file : files) DeleteExistingFile(file);
    // Whatever else the task left in the run's folder goes with it.
    if (!platform::RemoveDirectoryTree(runDir))
        throw EWriteError("Dosya silinemedi: " + runDir + " | " + platform::SystemErrorText(errno));
}

}  // namespace

std::string TaskProgramPath(const std::string& programDir) {
    return platform::JoinPath(programDir, platform::ProgramFileName("StrovikTasks"));
}

bool TryParseScriptResult(std::string_view fileText, nlohmann::json& result) {
    result = ParseOutsideJson(StripUtf8Bom(fileText));
    if (result.is_object()) return true;
    // Valid JSON that is not an object, such as an array, is dropped too, so false always comes
    // with null.
    result = nlohmann::json();
    return false;
}

std::string ScriptResultText(const nlohmann::json& result, const char* key) {
    return JsonMemberText(result, key).value_or("");
}

bool IsScriptTrue(const std::string& text) {
    return SameText(text, "true");
}

TScriptRunner::TScriptRunner(std::string programDir) : FProgramDir(std::move(programDir)) {}

// Returns the task name unchanged, not a path: ExecuteScript passes it as the first argument of
// the process. Only the program's presence is checked here, and kindText opens the error message.
std::string TScriptRunner::ResolveTask(const char* task, const char* kindText) const {
    const std::string program = TaskProgramPath(FProgramDir);
    if (!platform::FileExists(program))
        throw EStrovikError(std::string(kindText) + " gorevi icin gorev programi bulunamadi: " + program);
    return task;
}

std::string TScriptRunner::ResolveSqlScriptPath() const {
    return ResolveTask("BackupDatabase", "SQL backup");
}

std::string TScriptRunner::ResolveFirebirdScriptPath() const {
    return ResolveTask("BackupFirebird", "Firebird backup");
}

std::string TScriptRunner::ResolveCopyScriptPath() const {
    return ResolveTask("CopyLockedFile", "Kilitli dosya kopyalama");
}

TScriptRunner::TJsonObject TScriptRunner::BuildCopyPayloadJson(const std::string& sourcePath,
                                                               const std::string& destinationPath) {
    TJsonObject payload;
    payload["sourcePath"] = sourcePath;
    payload["destinationPath"] = destinationPath;
    return payload;
}

// The exit code does not decide the outcome; it appears only in the error raised when there is no
// result file. A task that ends with a nonzero code but leaves a readable JSON object returns
// normally, and the caller has to look in that object for success or failure.
nlohmann::json TScriptRunner::ExecuteScript(const std::string& task, const TJsonObject& config,
                                            const std::optional<TJsonObject>& payload,
                                            const std::string& mode, const TScriptTexts& texts) const {
    const std::string program = TaskProgramPath(FProgramDir);
    // A private folder per run: the config file holds a password in clear.
    const std::string runDir = platform::CreatePrivateTempDir(platform::GetTempDir(), texts.FolderPrefix);
    const std::string token = NewFileToken();
    const std::string configPath = platform::JoinPath(runDir, "config_" + token + ".json");
    const std::string payloadPath = platform::JoinPath(runDir, "payload_" + token + ".json");
    const std::string resultPath = platform::JoinPath(runDir, "result_" + token + ".json");
    const std::vector<std::string> runFiles = {configPath, payloadPath, resultPath};

    nlohmann::json result;
    try {
        WriteScriptJson(configPath, config);
        // The payload path is passed to the task in either case, so a file is written even when
        // the caller has no payload.
        if (payload)
            WriteScriptJson(payloadPath, *payload);
        else
            platform::WriteFilePlain(payloadPath, std::string(kUtf8Bom) + "{}", platform::kPrivateFileMode);

        const platform::TProcessOutcome outcome =
            platform::RunProcess(program, {task, "-Mode", mode, "-ConfigPath", configPath, "-PayloadPath",
                                           payloadPath, "-ResultPath", resultPath});
        if (!outcome.Started) throw EStrovikError("Gorev programi baslatilamadi: " + outcome.StartError);
        if (!platform::FileExists(resultPath))
            throw EStrovikError(texts.NoResult + std::to_string(outcome.ExitCode));
        if (!TryParseScriptResult(platform::ReadFileToString(resultPath), result))
            throw EStrovikError(texts.Unreadable);
    } catch (...) {
        try {
            DeleteRunFiles(runDir, runFiles);
        } catch (const std::exception& error) {
            // The error of the run is the one the caller must see.
            LogException("Gecici script dosyalari silinemedi", error);
        }
        throw;
    }
    // After a good run no earlier error is waiting to be reported, so a folder that cannot be
    // removed raises from here and the result is not returned.
    DeleteRunFiles(runDir, runFiles);
    return result;
}

bool TScriptRunner::RunBackupScript(const std::string& task, TJsonObject config,
                                    std::optional<TJsonObject> payload, const std::string& mode,
                                    std::string& backupFilePath, std::string& message) {
    static const TScriptTexts kTexts{
        "StrovikBackup-", "Backup script sonucu uretmedi. Cikis kodu: ", "Backup script sonucu okunamadi."};
    // Cleared first, so both are empty when ExecuteScript raises. FLastScriptData is assigned only
    // after it returns, so after such an error the getters still answer from the previous run.
    backupFilePath.clear();
    message.clear();
    FLastScriptData = ExecuteScript(task, config, payload, mode, kTexts);

    message = ScriptResultText(FLastScriptData, "message");
    backupFilePath = ScriptResultText(FLastScriptData, "backupFilePath");
    // An absent flag reads as empty text and counts as failure. The message and path are taken
    // from the result either way; the fixed text steps in only for a failure that gave no message.
    const bool success = GetLastScriptFlag("success");
    if (!success && message.empty()) message = "Backup script basarisiz oldu.";
    return success;
}

std::string TScriptRunner::GetLastScriptValue(const std::string& key) const {
    if (!FLastScriptData.is_object()) return {};
    return ScriptResultText(FLastScriptData, key.c_str());
}

bool TScriptRunner::GetLastScriptFlag(const std::string& key) const {
    return IsScriptTrue(GetLastScriptValue(key));
}

}  // namespace strovik
