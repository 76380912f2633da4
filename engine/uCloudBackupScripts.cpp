// The script runner and what is built on it: backup production and the
// connection test and database list of the settings windows.

#include "engine/uCloudBackup.h"

#include "foundation/uLogger.h"
#include "foundation/uJsonText.h"
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include <cerrno>

namespace strovik {

// What differs between the callers of ExecuteScript, so that its errors name the kind of run that
// failed. The members are bare pointers; the callers fill them with string literals, which live as
// long as the program.
struct TCloudBackupService::TScriptTexts {
    const char* FolderPrefix;  // of the run's private folder under the temporary folder
    const char* NoResult;      // followed by the exit code
    const char* Unreadable;
};

namespace {

// Eleven characters of 0-9, A-Z and a-z, which need no escaping in a file name or an argument.
std::string NewFileToken() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::string random = platform::RandomBytes(11);
    std::string token;
    // sizeof counts the closing zero of the literal, so one is taken off: 63 - 1 = 62 characters.
    // A byte of 200 gives 200 % 62 = 14, the letter E.
    for (unsigned char byte : random) token += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
    return token;
}

// Pure ASCII after a byte order mark, as the scripts expect on every platform.
void WriteScriptJson(const std::string& path, const nlohmann::ordered_json& value) {
    const std::string text = JsonAsciiDump(value);
    // The private mode matters most for the config file, which carries the database password.
    platform::WriteFilePlain(path, std::string(kUtf8Bom) + text, platform::kPrivateFileMode);
}

// Folds a member without a text into an empty string, so callers test for empty instead of
// handling an optional.
std::string MemberText(const nlohmann::json& object, const char* key) {
    return JsonMemberText(object, key).value_or("");
}

// Only the word true counts; an empty text, "1" or "yes" is false.
bool IsTrueText(const std::string& text) { return SameText(text, "true"); }

// Where a backup script writes its file: the payload's folder, else the
// configured one, as the scripts decide it.
std::string ExpectedBackupPath(const nlohmann::ordered_json& payload, const std::string& configuredDir) {
    // A member that is absent reads as empty, and a folder of blanks is trimmed to empty, so both
    // fall back to the configured folder. With "/var/bak" and "A_FULL.bak" the result is
    // "/var/bak/A_FULL.bak".
    std::string dir = Trim(payload.value("backupDirectory", std::string()));
    if (dir.empty()) dir = Trim(configuredDir);
    return platform::JoinPath(dir, Trim(payload.value("backupFileName", std::string())));
}

// File names never change between runs, so a file left by an earlier run
// must not pass for this run's backup. The file server's clock sets the
// file's time and may differ from ours, so the produced file is compared
// with what stood at its path before the run, never with our clock: it must
// be the file the script was asked to write, and that file must have changed.
bool IsFreshBackupFile(const std::string& path, const std::string& expectedPath,
                       const std::optional<platform::TFileIdentity>& before) {
    const std::optional<platform::TFileIdentity> produced = platform::GetFileIdentity(path);
    // Three conditions: the reported file exists, it is the same file as the expected one, and it
    // differs from what stood there before. With no earlier file, before is empty and any produced
    // file differs from it. If the script left the old file untouched, both identities are equal
    // and the answer is false.
    return produced && produced == platform::GetFileIdentity(expectedPath) && produced != before;
}

}  // namespace

// Raises when the folder stays behind, since it may still hold the config file with its password.
// ExecuteScript decides whether that error reaches the caller.
void TCloudBackupService::DeleteRunFiles(const std::string& runDir, const std::vector<std::string>& files) {
    for (const std::string& file : files) DeleteExistingFile(file);
    // Whatever else the script left in the run's folder goes with it.
    if (!platform::RemoveDirectoryTree(runDir))
        throw EWriteError("Dosya silinemedi: " + runDir + " | " + platform::SystemErrorText(errno));
}

// Scripts are looked for only in the sql folder under FProgramDir. missingText must end ready for
// the path, which is appended to it directly.
std::string TCloudBackupService::ResolveScriptPath(const std::string& fileName, const std::string& missingText) const {
    const std::string path = platform::JoinPath(platform::JoinPath(FProgramDir, "sql"), fileName);
    if (!platform::FileExists(path)) throw EStrovikError(missingText + path);
    return path;
}

std::string TCloudBackupService::ResolveSqlScriptPath() const {
    return ResolveScriptPath("BackupDatabase.py", "SQL backup script dosyasi bulunamadi: ");
}

std::string TCloudBackupService::ResolveFirebirdScriptPath() const {
    return ResolveScriptPath("BackupFirebird.py", "Firebird backup script dosyasi bulunamadi: ");
}

std::string TCloudBackupService::ResolveCopyScriptPath() const {
    return ResolveScriptPath("CopyLockedFile.py", "Kilitli dosya kopyalama script dosyasi bulunamadi: ");
}

std::string TCloudBackupService::ResolveScriptHostPath() {
    // Debian's own interpreter sees Debian's Python packages (pyodbc); one
    // found first on PATH may not.
    static const std::string kSystemPython = "/usr/bin/python3";
    // The bare name leaves finding the interpreter to the start of the process; if that fails,
    // ExecuteScript reports it.
    return platform::FileExists(kSystemPython) ? kSystemPython : "python3";
}

// Talks to the script through three files in a folder of its own: config and payload go in, the
// result comes out. Returns a JSON object or raises, and tries to remove the folder on both ways
// out. It does not touch FLastScriptData, so a caller decides whether its result becomes the last
// one.
nlohmann::json TCloudBackupService::ExecuteScript(const std::string& scriptPath, const TJsonObject& config,
                                                  const std::optional<TJsonObject>& payload, const std::string& mode,
                                                  const TScriptTexts& texts) const {
    const std::string host = ResolveScriptHostPath();
    // A private folder per run: the config file holds a password in clear.
    const std::string runDir = platform::CreatePrivateTempDir(platform::GetTempDir(), texts.FolderPrefix);
    const std::string token = NewFileToken();
    const std::string configPath = platform::JoinPath(runDir, "config_" + token + ".json");
    const std::string payloadPath = platform::JoinPath(runDir, "payload_" + token + ".json");
    const std::string resultPath = platform::JoinPath(runDir, "result_" + token + ".json");
    // Listed before anything is written, so the cleanup knows all the names however far the run
    // got.
    const std::vector<std::string> runFiles = {configPath, payloadPath, resultPath};

    // Declared outside the try block because it has to outlive the files it is read from.
    nlohmann::json result;
    try {
        WriteScriptJson(configPath, config);
        // The payload file is written even without a payload, as an empty object, because its path
        // is always passed to the script.
        if (payload) WriteScriptJson(payloadPath, *payload);
        else platform::WriteFilePlain(payloadPath, std::string(kUtf8Bom) + "{}", platform::kPrivateFileMode);

        // Only paths and the mode go on the command line. The password stays in the config file,
        // since other users can often read a process's arguments.
        const platform::TProcessOutcome outcome =
            platform::RunProcess(host, {scriptPath, "-Mode", mode, "-ConfigPath", configPath, "-PayloadPath",
                                        payloadPath, "-ResultPath", resultPath});
        // Has to come before the check for the result file: without a started process there is no
        // exit code worth reporting.
        if (!outcome.Started) throw EStrovikError("Python baslatilamadi: " + outcome.StartError);
        // The exit code alone does not fail a run. A script that ends with 3 but wrote its result
        // is still read, so its own message reaches the user; without a result the text ends in 3.
        if (!platform::FileExists(resultPath))
            throw EStrovikError(texts.NoResult + std::to_string(outcome.ExitCode));
        result = ParseOutsideJson(StripUtf8Bom(platform::ReadFileToString(resultPath)));
        // Valid JSON such as a list or a number is refused too, because the callers look up
        // members by name.
        if (!result.is_object()) throw EStrovikError(texts.Unreadable);
    } catch (...) {
        try {
            DeleteRunFiles(runDir, runFiles);
        } catch (const std::exception& error) {
            // The error of the run is the one the caller must see.
            LogException("Gecici script dosyalari silinemedi", error);
        }
        // The inner handler has ended by now, so this raises the run's own error again and not the
        // one from the cleanup.
        throw;
    }
    // Outside the try block on purpose: here a failed cleanup is raised to the caller, and the
    // result is not returned, instead of being only logged.
    DeleteRunFiles(runDir, runFiles);
    return result;
}

// Shared by the SQL Server and Firebird runs. A failure the script reports comes back as false
// with a message; a script that did not start or left no readable result raises from
// ExecuteScript.
bool TCloudBackupService::RunBackupScript(const std::string& scriptPath, TJsonObject config,
                                          std::optional<TJsonObject> payload, const std::string& mode,
                                          std::string& backupFilePath, std::string& message) {
    static const TScriptTexts kTexts{"StrovikBackup-", "Backup script sonucu uretmedi. Cikis kodu: ",
                                     "Backup script sonucu okunamadi."};
    backupFilePath.clear();
    message.clear();
    // If ExecuteScript raises, the assignment does not happen and FLastScriptData keeps the object
    // of the run before.
    FLastScriptData = ExecuteScript(scriptPath, config, payload, mode, kTexts);

    message = MemberText(FLastScriptData, "message");
    backupFilePath = MemberText(FLastScriptData, "backupFilePath");
    // Reads FLastScriptData, so it must follow the assignment above. The path and message are
    // filled in whatever this flag says.
    const bool success = GetLastScriptFlag("success");
    // Gives callers that show the message something to show when the script failed without a word.
    if (!success && message.empty()) message = "Backup script basarisiz oldu.";
    return success;
}

// The script path is resolved while the arguments are built, so a missing script raises before a
// temporary folder or a password file exists.
bool TCloudBackupService::RunSqlScript(const std::string& mode, std::optional<TJsonObject> payload,
                                       std::string& backupFilePath, std::string& message) {
    return RunBackupScript(ResolveSqlScriptPath(), BuildSqlConfigJson(), std::move(payload), mode, backupFilePath,
                           message);
}

bool TCloudBackupService::RunFirebirdScript(const std::string& mode, std::optional<TJsonObject> payload,
                                            std::string& backupFilePath, std::string& message) {
    return RunBackupScript(ResolveFirebirdScriptPath(), BuildFirebirdConfigJson(), std::move(payload), mode,
                           backupFilePath, message);
}

// Lets later steps read further members of the last backup script's answer; it is empty when there
// is no such answer.
std::string TCloudBackupService::GetLastScriptValue(const std::string& key) const {
    if (!FLastScriptData.is_object()) return {};
    return MemberText(FLastScriptData, key.c_str());
}

bool TCloudBackupService::GetLastScriptFlag(const std::string& key) const {
    return IsTrueText(GetLastScriptValue(key));
}

// The order is fixed: build the payload, work out the path, note what stands there, run the
// script, then compare. False means the script reported failure; a reported success that cannot be
// confirmed on disk raises.
bool TCloudBackupService::ProduceSqlBackup(const TBackupPlan& plan, std::string& backupFilePath,
                                           std::string& message) {
    static const std::string kUncHint =
        ". Uzak SQL Server kullaniyorsaniz SQL Server servisi ile uygulamanin birlikte erisebildigi UNC "
        "paylasim yolu kullanin.";
    // Built once and used for both the expected path and the script. A second build could read the
    // clock again and name another file.
    TJsonObject payload = BuildSqlPayloadJson(plan);
    // Must be taken before the run, which moves the payload away.
    const std::string expectedPath = ExpectedBackupPath(payload, FConfig.BackupOutputDir);
    // Empty when no file stands there yet. Read after the run, it would equal the new file and
    // every backup would be refused.
    const std::optional<platform::TFileIdentity> before = platform::GetFileIdentity(expectedPath);
    if (!RunSqlScript("backup", std::move(payload), backupFilePath, message)) return false;
    // Checked before the identity, so a path this machine cannot reach gets its own message.
    if (backupFilePath.empty() || !platform::FileExists(backupFilePath))
        throw EStrovikError("SQL backup olustu ancak uygulama backup dosyasina erisemedi: " + backupFilePath +
                            kUncHint);
    // Most likely the server wrote to a folder of its own that merely has
    // the same path here.
    if (!IsFreshBackupFile(backupFilePath, expectedPath, before))
        throw EStrovikError(
            "SQL backup olustu ancak uygulamanin gordugu backup dosyasi bu calismada yazilmamis: " +
            backupFilePath + kUncHint);
    return true;
}

// Follows the same steps as ProduceSqlBackup, with the Firebird folder as the fallback and without
// the hint about network shares.
bool TCloudBackupService::ProduceFirebirdBackup(const TBackupPlan& plan, std::string& backupFilePath,
                                                std::string& message) {
    TJsonObject payload = BuildFirebirdPayloadJson(plan);
    const std::string expectedPath = ExpectedBackupPath(payload, FFirebirdConfig.BackupOutputDir);
    const std::optional<platform::TFileIdentity> before = platform::GetFileIdentity(expectedPath);
    if (!RunFirebirdScript("backup", std::move(payload), backupFilePath, message)) return false;
    if (backupFilePath.empty() || !platform::FileExists(backupFilePath))
        throw EStrovikError("Firebird backup tamamlandi ancak .fbk dosyasina erisemedi: " + backupFilePath);
    if (!IsFreshBackupFile(backupFilePath, expectedPath, before))
        throw EStrovikError("Firebird backup tamamlandi ancak .fbk dosyasi bu calismada yazilmamis: " +
                            backupFilePath);
    return true;
}

// Whatever fails inside, missing settings included, is thrown to the one handler below, which logs
// it and turns it into errorMessage.
bool TCloudBackupService::TestConnection(std::string& errorMessage) {
    errorMessage.clear();
    try {
        if (!IsConfigured(FConfig)) throw EStrovikError("MSSQL backup ayarlari eksik.");
        const std::string outputDir = Trim(FConfig.BackupOutputDir);
        // A blank folder setting is no error: nothing is made and the test goes on.
        if (!outputDir.empty()) platform::ForceDirectories(outputDir);
        std::string backupFilePath;
        // errorMessage also receives the script's message on success, so callers must go by the
        // return value and not by an empty text. The file path is required by the signature and
        // dropped.
        const bool success = RunSqlScript("test", TJsonObject::object(), backupFilePath, errorMessage);
        if (success) LogInfo("SQL backup baglanti testi basarili");
        else LogWarnFmt("SQL backup baglanti testi basarisiz: %s", errorMessage);
        return success;
    } catch (const std::exception& error) {
        errorMessage = error.what();
        LogException("SQL backup baglanti testi hatasi", error);
        return false;
    }
}

bool TCloudBackupService::TestFirebirdConnection(std::string& errorMessage) {
    errorMessage.clear();
    try {
        // Only the switch is checked here; wrong server or login settings show up in the script's
        // own answer.
        if (!FFirebirdConfig.Enabled) throw EStrovikError("Firebird backup ayarlari etkin degil.");
        std::string backupFilePath;
        const bool success = RunFirebirdScript("test", TJsonObject::object(), backupFilePath, errorMessage);
        if (success) LogInfo("Firebird backup baglanti testi basarili");
        else LogWarnFmt("Firebird backup baglanti testi basarisiz: %s", errorMessage);
        return success;
    } catch (const std::exception& error) {
        errorMessage = error.what();
        LogException("Firebird backup baglanti testi hatasi", error);
        return false;
    }
}

// Calls ExecuteScript directly instead of RunBackupScript, and so reads success and message from
// its own result.
bool TCloudBackupService::ListDatabases(std::vector<std::string>& databases, std::string& errorMessage) {
    static const TScriptTexts kTexts{"StrovikSqlBackup-", "SQL veritabani listeleme sonucu uretmedi. Cikis kodu: ",
                                     "SQL veritabani listeleme sonucu okunamadi."};
    databases.clear();
    errorMessage.clear();
    // Returns without a log entry, whereas TestConnection throws the same text and has it logged.
    if (!IsConfigured(FConfig)) {
        errorMessage = "MSSQL backup ayarlari eksik.";
        return false;
    }
    try {
        // Its own run: the result of the last backup script stays readable.
        const nlohmann::json result =
            ExecuteScript(ResolveSqlScriptPath(), BuildSqlConfigJson(), std::nullopt, "listDatabases", kTexts);
        errorMessage = MemberText(result, "message");
        const bool success = IsTrueText(MemberText(result, "success"));
        if (success) {
            const auto list = result.find("databases");
            // An answer without the member is a success with an empty list. A member of another
            // type raises, and the handler below turns it into the unreadable-result text.
            if (list != result.end() && !list->is_array()) throw EStrovikError(kTexts.Unreadable);
            if (list != result.end())
                for (const nlohmann::json& name : *list) databases.push_back(JsonValueText(name));
        }
        return success;
    } catch (const std::exception& error) {
        // Names already added before an error are dropped, so a false return never comes with part
        // of a list.
        databases.clear();
        errorMessage = error.what();
        LogException("SQL veritabani listeleme hatasi", error);
        return false;
    }
}

}  // namespace strovik
