#pragma once

// The configuration directory and config.ini, shared by both programs. Every
// value is stored protected; plain values written by hand are accepted and
// protected at the next start.

#include <cstdint>
#include <memory>
#include <string>

namespace strovik {

namespace platform {
class TIniFile;
}

struct TMSSQLBackupConfig {
    bool Enabled = false;
    std::string Server;
    std::string UserName;
    std::string Password;
    std::string BackupOutputDir;
};

struct TFirebirdBackupConfig {
    bool Enabled = false;
    std::string Server = "localhost";
    int32_t Port = 3050;
    std::string UserName = "SYSDBA";
    std::string Password;
    std::string GBackPath;
    std::string BackupOutputDir;
};

// The report mail account of the deployment ([Mail] section).
struct TMailSettings {
    bool Enabled = true;
    std::string Host;
    int32_t Port = 587;
    bool UseSSL = false;
    std::string UserName;
    std::string Password;
    std::string FromAddress;
    std::string FromName = "Kovira Cloud Backup";
    std::string SupportAddress;
    bool PopBeforeSmtp = true;
    std::string Pop3Host;  // empty: the SMTP host
    int32_t Pop3Port = 110;
};

inline constexpr const char* kDefaultDriveApiUrl = "https://www.googleapis.com";
inline constexpr const char* kDefaultOAuthTokenUrl = "https://oauth2.googleapis.com/token";
inline constexpr const char* kDefaultOAuthAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";

// What the choice of the configuration directory depends on.
struct TConfigDirInputs {
    std::string Override;       // STROVIK_CONFIG_DIR
    std::string ExecutableDir;  // folder of the running program
    std::string ProgramData;    // machine-wide data folder stand-in
    std::string AppData;        // per-user data folder stand-in
};

class TAppConfig {
public:
    // The process's instance, made on the first call; a failed construction
    // raises and is tried again by the next call.
    static TAppConfig& Instance();
    // A configuration object on a given directory with the same start-up
    // steps (legacy migration from legacyDir when not empty, protection of
    // plain values). For tests and tools.
    static std::unique_ptr<TAppConfig> CreateForDirectory(const std::string& configDir,
                                                          const std::string& legacyDir = {});
    static TConfigDirInputs CurrentConfigDirInputs();
    // Creates the chosen directory on the way.
    static std::string ChooseConfigDir(const TConfigDirInputs& inputs);
    static std::string LegacyConfigDir(const TConfigDirInputs& inputs);

    ~TAppConfig();
    TAppConfig(const TAppConfig&) = delete;
    TAppConfig& operator=(const TAppConfig&) = delete;

    std::string GetConfigDir() const { return FConfigDir; }
    std::string GetConfigFilePath() const { return FConfigFilePath; }
    std::string GetGoogleTokenCachePath() const;

    std::string GetClientID() const;
    std::string GetClientSecret() const;
    std::string GetRootFolderID() const;
    int32_t GetAuthPort() const;
    std::string GetAccountName() const;
    std::string GetDriveApiUrl() const;
    std::string GetOAuthTokenUrl() const;
    std::string GetOAuthAuthUrl() const;
    TMSSQLBackupConfig GetMSSQLBackupConfig() const;
    TFirebirdBackupConfig GetFirebirdBackupConfig() const;
    TMailSettings GetMailSettings() const;
    // [Drive] generations of a backup file's revisions kept beyond Drive's
    // 30 days; 0 (the default) keeps none. Never negative.
    int32_t GetKeepWeeklyRevisions() const;
    int32_t GetKeepMonthlyRevisions() const;

    void SetClientID(const std::string& value);
    void SetClientSecret(const std::string& value);
    void SetRootFolderID(const std::string& value);
    void SetAuthPort(int32_t value);
    void SetAccountName(const std::string& value);
    void SetDriveApiUrl(const std::string& value);
    void SetOAuthTokenUrl(const std::string& value);
    void SetOAuthAuthUrl(const std::string& value);
    void SetMSSQLBackupConfig(const TMSSQLBackupConfig& config);
    void SetFirebirdBackupConfig(const TFirebirdBackupConfig& config);
    void SetMailSettings(const TMailSettings& settings);
    void SetKeepWeeklyRevisions(int32_t value);
    void SetKeepMonthlyRevisions(int32_t value);

    // The raw text of a key as config.ini holds it (values broken over lines
    // joined); empty when absent.
    std::string ReadRawValue(const std::string& section, const std::string& key) const;

private:
    TAppConfig(std::string configDir, const std::string& legacyDir);

    void MigrateLegacyFiles(const std::string& legacyDir);
    void ProtectStoredValues();
    std::string ReadProtectedString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const;
    void WriteProtectedString(const std::string& section, const std::string& key, const std::string& text);
    int32_t ReadProtectedInteger(const std::string& section, const std::string& key,
                                 int32_t defaultValue) const;
    void WriteProtectedInteger(const std::string& section, const std::string& key, int32_t value);
    bool ReadProtectedBool(const std::string& section, const std::string& key, bool defaultValue) const;
    void WriteProtectedBool(const std::string& section, const std::string& key, bool value);

    std::string FConfigDir;
    std::string FConfigFilePath;
    std::unique_ptr<platform::TIniFile> FIniFile;
};

}  // namespace strovik
