/*
 * Finds the configuration directory, brings older files into it and gives typed access to the
 * protected values of config.ini. Construction runs in a fixed order: copy legacy files, open the
 * ini file, then protect plain values found in it. After that, getters and setters go through a
 * few helpers that turn booleans and integers into text and pass that text through the string
 * protection. No value is cached here, so a getter asks the ini object each time and falls back to
 * its own default when nothing usable is stored. The object takes no lock of its own around reads
 * and writes; only the creation of the shared instance is serialised.
 */
#include "foundation/uAppConfig.h"

#include "foundation/uSecureString.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextUtils.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace strovik {

namespace {

// One section and key pair. Plain pointers suffice because the table below holds string literals,
// which live as long as the program.
struct TStoredKey {
    const char* Section;
    const char* Key;
};

// Every key that holds a value of this system, in the order the start-up
// protection visits them.
const TStoredKey kStoredKeys[] = {
    {"Google", "ClientID"},
    {"Google", "ClientSecret"},
    {"Google", "RootFolderID"},
    {"Google", "AuthPort"},
    {"MSSQLBackup", "Enabled"},
    {"MSSQLBackup", "Server"},
    {"MSSQLBackup", "UserName"},
    {"MSSQLBackup", "Password"},
    {"MSSQLBackup", "BackupOutputDir"},
    {"FirebirdBackup", "Enabled"},
    {"FirebirdBackup", "Server"},
    {"FirebirdBackup", "Port"},
    {"FirebirdBackup", "UserName"},
    {"FirebirdBackup", "Password"},
    {"FirebirdBackup", "GBackPath"},
    {"FirebirdBackup", "BackupOutputDir"},
    // Deployment settings.
    {"Google", "AccountName"},
    {"Google", "DriveApiUrl"},
    {"Google", "OAuthTokenUrl"},
    {"Google", "OAuthAuthUrl"},
    {"Mail", "Enabled"},
    {"Mail", "Host"},
    {"Mail", "Port"},
    {"Mail", "UseSSL"},
    {"Mail", "UserName"},
    {"Mail", "Password"},
    {"Mail", "FromAddress"},
    {"Mail", "FromName"},
    {"Mail", "SupportAddress"},
    {"Mail", "PopBeforeSmtp"},
    {"Mail", "Pop3Host"},
    {"Mail", "Pop3Port"},
    {"Drive", "KeepWeeklyRevisions"},
    {"Drive", "KeepMonthlyRevisions"},
};

// Names looked up in the legacy folder and kept unchanged in the new one. config.ini is among
// them, so migration has to finish before the ini file is opened.
const char* const kLegacyFiles[] = {"config.ini",       "projects.json",     "versions.json", "strovik.db",
                                    "backupplans.json", "planactivity.json", "log.txt",       "log.old.txt"};

}  // namespace

// The result is filled by position, so the order of these calls must match the field order of
// TConfigDirInputs; all four are strings and the compiler would not notice a swap.
TConfigDirInputs TAppConfig::CurrentConfigDirInputs() {
    return {platform::GetConfigDirOverride(), platform::GetExecutableDir(), platform::GetProgramDataDir(),
            platform::GetAppDataDir()};
}

// Tries the override, then "config" beside the program, then a "Strovik" data folder. An override
// of "/srv/cfg/" gives "/srv/cfg" and ends the search: it has no fallback, even if the folder
// could not be created.
std::string TAppConfig::ChooseConfigDir(const TConfigDirInputs& inputs) {
    if (!inputs.Override.empty()) {
        platform::ForceSharedDirectory(inputs.Override);
        return platform::ExcludeTrailingPathDelimiter(inputs.Override);
    }
    std::string dir =
        platform::JoinPath(platform::ExcludeTrailingPathDelimiter(inputs.ExecutableDir), "config");
    platform::ForceSharedDirectory(dir);
    // Whether creation worked is judged by the folder being there afterwards, which also accepts
    // one that existed before.
    if (platform::DirectoryExists(dir)) return dir;
    // The program folder is not writable: fall back to the machine-wide folder,
    // else the per-user one.
    if (!Trim(inputs.ProgramData).empty())
        dir = platform::JoinPath(platform::ExcludeTrailingPathDelimiter(inputs.ProgramData), "Strovik");
    else
        dir = platform::JoinPath(platform::ExcludeTrailingPathDelimiter(inputs.AppData), "Strovik");
    platform::ForceSharedDirectory(dir);
    return dir;
}

// Builds the same path as the per-user fallback of ChooseConfigDir. When that fallback was chosen,
// both directories are equal and MigrateLegacyFiles returns early. An empty result means there is
// nothing to migrate.
std::string TAppConfig::LegacyConfigDir(const TConfigDirInputs& inputs) {
    if (inputs.AppData.empty()) return {};
    return platform::JoinPath(platform::ExcludeTrailingPathDelimiter(inputs.AppData), "Strovik");
}

TAppConfig& TAppConfig::Instance() {
    // Allocated and never freed, so code still running during process exit can lock it after
    // static destructors have started.
    static std::mutex* mutex = new std::mutex;
    static TAppConfig* instance = nullptr;  // lives until the process ends
    std::lock_guard lock(*mutex);
    if (!instance) {
        const TConfigDirInputs inputs = CurrentConfigDirInputs();
        const std::string dir = ChooseConfigDir(inputs);
        // If the constructor throws, the pointer stays null and the guard releases the mutex,
        // which is what lets the next call start afresh.
        instance = new TAppConfig(dir, LegacyConfigDir(inputs));
    }
    return *instance;
}

// Each call returns a separate object owned by the caller and leaves the one behind Instance
// alone. The directory is created first because the constructor may copy files into it.
std::unique_ptr<TAppConfig> TAppConfig::CreateForDirectory(const std::string& configDir,
                                                           const std::string& legacyDir) {
    platform::ForceSharedDirectory(configDir);
    // The constructor is private, so std::make_unique could not reach it; a member function can
    // call new directly.
    return std::unique_ptr<TAppConfig>(
        new TAppConfig(platform::ExcludeTrailingPathDelimiter(configDir), legacyDir));
}

// The path is built from the member FConfigDir, not from the parameter, which has been moved from
// by then. This relies on FConfigDir being declared before FConfigFilePath in the class.
TAppConfig::TAppConfig(std::string configDir, const std::string& legacyDir)
    : FConfigDir(std::move(configDir)), FConfigFilePath(platform::JoinPath(FConfigDir, "config.ini")) {
    MigrateLegacyFiles(legacyDir);
    FIniFile = std::make_unique<platform::TIniFile>(FConfigFilePath);
    ProtectStoredValues();
}

// Defined here, where TIniFile is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
TAppConfig::~TAppConfig() = default;

// Runs at every construction and fills gaps only: anything already present under the target name
// blocks the copy, so newer data is not overwritten. Since the sources are copied and not moved, a
// listed file deleted from the new folder comes back at the next start if the legacy one still
// exists.
void TAppConfig::MigrateLegacyFiles(const std::string& legacyDir) {
    if (legacyDir.empty()) return;
    const std::string legacy = platform::ExcludeTrailingPathDelimiter(legacyDir);
    // Trailing delimiters are removed on both sides first, so "/a/Strovik/" and "/a/Strovik" count
    // as the same folder.
    if (SameText(legacy, platform::ExcludeTrailingPathDelimiter(FConfigDir)) ||
        !platform::DirectoryExists(legacy))
        return;
    for (const char* name : kLegacyFiles) {
        const std::string from = platform::JoinPath(legacy, name);
        const std::string to = platform::JoinPath(FConfigDir, name);
        // The legacy folder may have left them readable by everyone.
        if (platform::FileExists(from) && !platform::PathExists(to))
            platform::CopyFile(from, to, true, false, platform::kPrivateSharedFileMode);
    }
}

void TAppConfig::ProtectStoredValues() {
    for (const TStoredKey& k : kStoredKeys) {
        const std::string raw = ReadRawValue(k.Section, k.Key);
        if (raw.empty() || IsProtectedString(raw)) {
            // A decodable protected value is left as it is: rewriting it at
            // every start only races with the other program's settings.
            continue;
        }
        // Text made only of blanks is left alone, while other plain text is protected exactly as
        // read, surrounding blanks included.
        if (!Trim(raw).empty()) WriteProtectedString(k.Section, k.Key, raw);
    }
}

// Returns the stored form without unprotecting it, which is what lets ProtectStoredValues tell
// plain values from protected ones.
std::string TAppConfig::ReadRawValue(const std::string& section, const std::string& key) const {
    return FIniFile->ReadRawString(section, key);
}

// An absent key, an empty value and one that cannot be unprotected all yield the default, so
// callers cannot tell these cases apart.
std::string TAppConfig::ReadProtectedString(const std::string& section, const std::string& key,
                                            const std::string& defaultValue) const {
    const std::string raw = ReadRawValue(section, key);
    if (raw.empty()) return defaultValue;
    std::string plain;
    if (TryUnprotectString(raw, plain)) return plain;
    return defaultValue;
}

// Empty text is stored as an empty value, not as a protected one. Reads then take it as absent, so
// writing "" puts a setting back to its default.
void TAppConfig::WriteProtectedString(const std::string& section, const std::string& key,
                                      const std::string& text) {
    // Protect first: a failure must leave the file untouched.
    const std::string stored = text.empty() ? std::string() : ProtectString(text);
    FIniFile->WriteString(section, key, stored);
}

// The empty string serves as the "nothing stored" mark, and text that ParseInt32 rejects also
// gives the default: "abc" under AuthPort reads as 8080, whereas a stored 0 is returned as 0.
int32_t TAppConfig::ReadProtectedInteger(const std::string& section, const std::string& key,
                                         int32_t defaultValue) const {
    const std::string text = ReadProtectedString(section, key, {});
    if (text.empty()) return defaultValue;
    return ParseInt32(text).value_or(defaultValue);
}

void TAppConfig::WriteProtectedInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteProtectedString(section, key, std::to_string(value));
}

// The default applies only when no text was obtained. Any other text than "true" or "1" means
// false, even where the default is true: "yes" reads as false.
bool TAppConfig::ReadProtectedBool(const std::string& section, const std::string& key,
                                   bool defaultValue) const {
    const std::string text = ReadProtectedString(section, key, {});
    if (text.empty()) return defaultValue;
    return SameText(text, "true") || text == "1";
}

void TAppConfig::WriteProtectedBool(const std::string& section, const std::string& key, bool value) {
    WriteProtectedString(section, key, value ? "true" : "false");
}

std::string TAppConfig::GetGoogleTokenCachePath() const {
    const std::string path = platform::JoinPath(FConfigDir, "syc.dat");
    const std::string legacy = platform::JoinPath(FConfigDir, "google_tokens.dat");
    if (!platform::FileExists(path) && platform::FileExists(legacy)) platform::MoveFile(legacy, path);
    return path;
}

std::string TAppConfig::GetClientID() const {
    return ReadProtectedString("Google", "ClientID", {});
}
std::string TAppConfig::GetClientSecret() const {
    return ReadProtectedString("Google", "ClientSecret", {});
}
std::string TAppConfig::GetRootFolderID() const {
    return ReadProtectedString("Google", "RootFolderID", {});
}
int32_t TAppConfig::GetAuthPort() const {
    return ReadProtectedInteger("Google", "AuthPort", 8080);
}
std::string TAppConfig::GetAccountName() const {
    return ReadProtectedString("Google", "AccountName", {});
}

int32_t TAppConfig::GetKeepWeeklyRevisions() const {
    // Clamped on reading as well as on writing, because the file can be edited by hand: a stored
    // -3 reads as 0.
    return std::max(ReadProtectedInteger("Drive", "KeepWeeklyRevisions", 0), 0);
}
int32_t TAppConfig::GetKeepMonthlyRevisions() const {
    return std::max(ReadProtectedInteger("Drive", "KeepMonthlyRevisions", 0), 0);
}
void TAppConfig::SetKeepWeeklyRevisions(int32_t value) {
    WriteProtectedInteger("Drive", "KeepWeeklyRevisions", std::max(value, 0));
}
void TAppConfig::SetKeepMonthlyRevisions(int32_t value) {
    WriteProtectedInteger("Drive", "KeepMonthlyRevisions", std::max(value, 0));
}

std::string TAppConfig::GetDriveApiUrl() const {
    // The default covers an empty value too, so SetDriveApiUrl with "" returns to the built-in
    // address. The two OAuth addresses below work the same way.
    return ReadProtectedString("Google", "DriveApiUrl", kDefaultDriveApiUrl);
}
std::string TAppConfig::GetOAuthTokenUrl() const {
    return ReadProtectedString("Google", "OAuthTokenUrl", kDefaultOAuthTokenUrl);
}
std::string TAppConfig::GetOAuthAuthUrl() const {
    return ReadProtectedString("Google", "OAuthAuthUrl", kDefaultOAuthAuthUrl);
}

void TAppConfig::SetClientID(const std::string& value) {
    WriteProtectedString("Google", "ClientID", value);
}
void TAppConfig::SetClientSecret(const std::string& value) {
    WriteProtectedString("Google", "ClientSecret", value);
}
void TAppConfig::SetRootFolderID(const std::string& value) {
    WriteProtectedString("Google", "RootFolderID", value);
}
void TAppConfig::SetAuthPort(int32_t value) {
    WriteProtectedInteger("Google", "AuthPort", value);
}
void TAppConfig::SetAccountName(const std::string& value) {
    WriteProtectedString("Google", "AccountName", value);
}
void TAppConfig::SetDriveApiUrl(const std::string& value) {
    WriteProtectedString("Google", "DriveApiUrl", value);
}
void TAppConfig::SetOAuthTokenUrl(const std::string& value) {
    WriteProtectedString("Google", "OAuthTokenUrl", value);
}
void TAppConfig::SetOAuthAuthUrl(const std::string& value) {
    WriteProtectedString("Google", "OAuthAuthUrl", value);
}

TMSSQLBackupConfig TAppConfig::GetMSSQLBackupConfig() const {
    TMSSQLBackupConfig c;
    c.Enabled = ReadProtectedBool("MSSQLBackup", "Enabled", false);
    c.Server = ReadProtectedString("MSSQLBackup", "Server", {});
    c.UserName = ReadProtectedString("MSSQLBackup", "UserName", {});
    c.Password = ReadProtectedString("MSSQLBackup", "Password", {});
    // Paths are trimmed on reading, but the password is returned as stored because blanks may
    // belong to it.
    c.BackupOutputDir = Trim(ReadProtectedString("MSSQLBackup", "BackupOutputDir", {}));
    return c;
}

// Keys are written one by one, so an exception part-way leaves the earlier keys new and the later
// ones old.
void TAppConfig::SetMSSQLBackupConfig(const TMSSQLBackupConfig& c) {
    WriteProtectedBool("MSSQLBackup", "Enabled", c.Enabled);
    WriteProtectedString("MSSQLBackup", "Server", c.Server);
    WriteProtectedString("MSSQLBackup", "UserName", c.UserName);
    WriteProtectedString("MSSQLBackup", "Password", c.Password);
    WriteProtectedString("MSSQLBackup", "BackupOutputDir", c.BackupOutputDir);
}

// These fallbacks repeat the initialisers of TFirebirdBackupConfig; change both together, or a
// fresh struct and an empty config.ini will disagree.
TFirebirdBackupConfig TAppConfig::GetFirebirdBackupConfig() const {
    TFirebirdBackupConfig c;
    c.Enabled = ReadProtectedBool("FirebirdBackup", "Enabled", false);
    c.Server = ReadProtectedString("FirebirdBackup", "Server", "localhost");
    c.Port = ReadProtectedInteger("FirebirdBackup", "Port", 3050);
    c.UserName = ReadProtectedString("FirebirdBackup", "UserName", "SYSDBA");
    c.Password = ReadProtectedString("FirebirdBackup", "Password", {});
    c.GBackPath = Trim(ReadProtectedString("FirebirdBackup", "GBackPath", {}));
    c.BackupOutputDir = Trim(ReadProtectedString("FirebirdBackup", "BackupOutputDir", {}));
    return c;
}

void TAppConfig::SetFirebirdBackupConfig(const TFirebirdBackupConfig& c) {
    WriteProtectedBool("FirebirdBackup", "Enabled", c.Enabled);
    WriteProtectedString("FirebirdBackup", "Server", c.Server);
    WriteProtectedInteger("FirebirdBackup", "Port", c.Port);
    WriteProtectedString("FirebirdBackup", "UserName", c.UserName);
    WriteProtectedString("FirebirdBackup", "Password", c.Password);
    WriteProtectedString("FirebirdBackup", "GBackPath", c.GBackPath);
    WriteProtectedString("FirebirdBackup", "BackupOutputDir", c.BackupOutputDir);
}

// Fallbacks for flags, ports and the sender name come from the initialisers of TMailSettings,
// since m still holds them when each field is read.
TMailSettings TAppConfig::GetMailSettings() const {
    TMailSettings m;
    m.Enabled = ReadProtectedBool("Mail", "Enabled", m.Enabled);
    m.Host = Trim(ReadProtectedString("Mail", "Host", {}));
    m.Port = ReadProtectedInteger("Mail", "Port", m.Port);
    m.UseSSL = ReadProtectedBool("Mail", "UseSSL", m.UseSSL);
    m.UserName = Trim(ReadProtectedString("Mail", "UserName", {}));
    m.Password = ReadProtectedString("Mail", "Password", {});
    m.FromAddress = Trim(ReadProtectedString("Mail", "FromAddress", {}));
    m.FromName = Trim(ReadProtectedString("Mail", "FromName", m.FromName));
    m.SupportAddress = Trim(ReadProtectedString("Mail", "SupportAddress", {}));
    m.PopBeforeSmtp = ReadProtectedBool("Mail", "PopBeforeSmtp", m.PopBeforeSmtp);
    // Host must already be read at this point, as it is the fallback: with Host "mail.example" and
    // no Pop3Host, both become "mail.example".
    m.Pop3Host = Trim(ReadProtectedString("Mail", "Pop3Host", m.Host));
    m.Pop3Port = ReadProtectedInteger("Mail", "Pop3Port", m.Pop3Port);
    return m;
}

// An empty Pop3Host is stored as empty and so keeps following Host on later reads. An empty
// FromName likewise reads back as the default name.
void TAppConfig::SetMailSettings(const TMailSettings& m) {
    WriteProtectedBool("Mail", "Enabled", m.Enabled);
    WriteProtectedString("Mail", "Host", m.Host);
    WriteProtectedInteger("Mail", "Port", m.Port);
    WriteProtectedBool("Mail", "UseSSL", m.UseSSL);
    WriteProtectedString("Mail", "UserName", m.UserName);
    WriteProtectedString("Mail", "Password", m.Password);
    WriteProtectedString("Mail", "FromAddress", m.FromAddress);
    WriteProtectedString("Mail", "FromName", m.FromName);
    WriteProtectedString("Mail", "SupportAddress", m.SupportAddress);
    WriteProtectedBool("Mail", "PopBeforeSmtp", m.PopBeforeSmtp);
    WriteProtectedString("Mail", "Pop3Host", m.Pop3Host);
    WriteProtectedInteger("Mail", "Pop3Port", m.Pop3Port);
}

}  // namespace strovik
