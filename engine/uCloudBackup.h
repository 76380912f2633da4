#pragma once

// The backup engine. One object serves one operation on one thread: it runs
// the backup scripts beside the program, names and places backup files,
// produces SQL Server and Firebird backups and packs them into encrypted RAR
// archives.

#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/DateTime.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strovik {

class TGoogleAuth;
class TGoogleDrive;

class TCloudBackupService {
public:
    // programDir is where sql/ and a bundled rar are looked for; empty means
    // the folder of the running program (tests point it elsewhere).
    explicit TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig = TAppConfig::Instance(),
                                 std::string programDir = {});
    ~TCloudBackupService();
    TCloudBackupService(const TCloudBackupService&) = delete;
    TCloudBackupService& operator=(const TCloudBackupService&) = delete;

    static bool IsConfigured(const TMSSQLBackupConfig& config);

    bool TestConnection(std::string& errorMessage);
    bool TestFirebirdConnection(std::string& errorMessage);
    bool ListDatabases(std::vector<std::string>& databases, std::string& errorMessage);

    const std::string& GetProgramDir() const { return FProgramDir; }

protected:
    // The building blocks of the backup pipeline, the upload stage, the TDE
    // guard, folder plans and restores.
    using TJsonObject = nlohmann::ordered_json;

    // Scripts beside the program; a missing one raises.
    std::string ResolveSqlScriptPath() const;
    std::string ResolveFirebirdScriptPath() const;
    std::string ResolveCopyScriptPath() const;
    // The Python interpreter that hosts the scripts.
    static std::string ResolveScriptHostPath();

    TJsonObject BuildSqlConfigJson() const;
    TJsonObject BuildFirebirdConfigJson() const;
    TJsonObject BuildSqlPayloadJson(const TBackupPlan& plan, TDateTime now = platform::Now()) const;
    TJsonObject BuildFirebirdPayloadJson(const TBackupPlan& plan) const;
    static TJsonObject BuildCopyPayloadJson(const std::string& sourcePath, const std::string& destinationPath);

    std::string GetLocalBackupDirectory(const TBackupPlan& plan) const;
    static std::string BuildBackupFileName(const TBackupPlan& plan, TDateTime now = platform::Now());

    // Runs one script with a config and a payload ("{}" when absent) and
    // keeps its result for GetLastScriptValue/GetLastScriptFlag. Raises when
    // the script host cannot start or the script leaves no readable result.
    bool RunBackupScript(const std::string& scriptPath, TJsonObject config, std::optional<TJsonObject> payload,
                         const std::string& mode, std::string& backupFilePath, std::string& message);
    bool RunSqlScript(const std::string& mode, std::optional<TJsonObject> payload, std::string& backupFilePath,
                      std::string& message);
    bool RunFirebirdScript(const std::string& mode, std::optional<TJsonObject> payload, std::string& backupFilePath,
                           std::string& message);
    std::string GetLastScriptValue(const std::string& key) const;
    bool GetLastScriptFlag(const std::string& key) const;

    bool ProduceSqlBackup(const TBackupPlan& plan, std::string& backupFilePath, std::string& message);
    bool ProduceFirebirdBackup(const TBackupPlan& plan, std::string& backupFilePath, std::string& message);

    std::string ResolveRarPath() const;
    static std::string GetRarArchivePath(const std::string& path);
    bool CreateEncryptedRar(const TBackupPlan& plan, const std::string& sourcePath, std::string& archivePath,
                            std::string& errorMessage);

private:
    struct TScriptTexts;
    // Writes the config and payload files into a private folder of this run,
    // runs the script and returns its result object; the folder and its
    // files are gone afterwards.
    nlohmann::json ExecuteScript(const std::string& scriptPath, const TJsonObject& config,
                                 const std::optional<TJsonObject>& payload, const std::string& mode,
                                 const TScriptTexts& texts) const;
    std::string ResolveScriptPath(const std::string& fileName, const std::string& missingText) const;
    // Raises with the system's text when a file that exists cannot be deleted.
    static void DeleteExistingFile(const std::string& path);
    static void DeleteRunFiles(const std::string& runDir, const std::vector<std::string>& files);

    // Declared in this order so that destruction frees the last script
    // result, the Drive client and the token holder, in that order.
    TMSSQLBackupConfig FConfig;
    TFirebirdBackupConfig FFirebirdConfig;
    TAppConfig& FAppConfig;
    std::unique_ptr<TGoogleAuth> FGoogleAuth;
    std::unique_ptr<TGoogleDrive> FGoogleDrive;
    nlohmann::json FLastScriptData;  // null until the first script run
    std::string FProgramDir;
};

}  // namespace strovik
