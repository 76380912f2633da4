#include "engine/uCloudBackup.h"

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <cerrno>

namespace strovik {

namespace {

// "_FULL" or "_DIFF" for differential SQL Server plans, else nothing.
std::string BackupKindSuffix(const TBackupPlan& plan, TDateTime now) {
    if (IsFirebirdPlan(plan) || !plan.EnableDifferential) return {};
    const bool fullDue = plan.LastFullBackupAt <= 0 ||
                         platform::MinutesBetween(now, plan.LastFullBackupAt) >= plan.FullBackupIntervalMinutes;
    return fullDue ? "_FULL" : "_DIFF";
}

}  // namespace

TCloudBackupService::TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig,
                                         std::string programDir)
    : FConfig(config),
      FFirebirdConfig(appConfig.GetFirebirdBackupConfig()),
      FAppConfig(appConfig),
      FProgramDir(programDir.empty() ? platform::GetExecutableDir() : std::move(programDir)) {
    // An engine runs unattended (service, worker threads): no sign-in messages.
    FGoogleAuth = std::make_unique<TGoogleAuth>(
        FAppConfig.GetClientID(), FAppConfig.GetClientSecret(), FAppConfig.GetAuthPort(), false,
        TOAuthEndpoints{FAppConfig.GetOAuthTokenUrl(), FAppConfig.GetOAuthAuthUrl()});
    FGoogleAuth->LoadTokens(FAppConfig.GetGoogleTokenCachePath());
    FGoogleDrive = std::make_unique<TGoogleDrive>(FGoogleAuth.get(), FAppConfig.GetDriveApiUrl());
}

TCloudBackupService::~TCloudBackupService() = default;

bool TCloudBackupService::IsConfigured(const TMSSQLBackupConfig& config) {
    return config.Enabled && !Trim(config.Server).empty() && !Trim(config.UserName).empty();
}

TCloudBackupService::TJsonObject TCloudBackupService::BuildSqlConfigJson() const {
    TJsonObject config;
    config["server"] = FConfig.Server;
    config["userName"] = FConfig.UserName;
    config["password"] = FConfig.Password;
    config["backupOutputDir"] = Trim(FConfig.BackupOutputDir);
    return config;
}

TCloudBackupService::TJsonObject TCloudBackupService::BuildFirebirdConfigJson() const {
    TJsonObject config;
    config["server"] = FFirebirdConfig.Server;
    config["port"] = FFirebirdConfig.Port;
    config["userName"] = FFirebirdConfig.UserName;
    config["password"] = FFirebirdConfig.Password;
    config["gbackPath"] = FFirebirdConfig.GBackPath;
    config["backupOutputDir"] = FFirebirdConfig.BackupOutputDir;
    return config;
}

TCloudBackupService::TJsonObject TCloudBackupService::BuildSqlPayloadJson(const TBackupPlan& plan,
                                                                          TDateTime now) const {
    TJsonObject payload;
    payload["databaseName"] = plan.DatabaseName;
    payload["backupDirectory"] = GetLocalBackupDirectory(plan);
    payload["backupFileName"] = BuildBackupFileName(plan, now);
    payload["useCompression"] = plan.UseCompression;
    payload["backupType"] = BackupKindSuffix(plan, now) == "_DIFF" ? "Diff" : "Full";
    return payload;
}

TCloudBackupService::TJsonObject TCloudBackupService::BuildFirebirdPayloadJson(const TBackupPlan& plan) const {
    TJsonObject payload;
    payload["databasePath"] = plan.DatabaseName;
    payload["backupDirectory"] = GetLocalBackupDirectory(plan);
    payload["backupFileName"] = BuildBackupFileName(plan);
    return payload;
}

TCloudBackupService::TJsonObject TCloudBackupService::BuildCopyPayloadJson(const std::string& sourcePath,
                                                                           const std::string& destinationPath) {
    TJsonObject payload;
    payload["sourcePath"] = sourcePath;
    payload["destinationPath"] = destinationPath;
    return payload;
}

std::string TCloudBackupService::GetLocalBackupDirectory(const TBackupPlan& plan) const {
    std::string directory = Trim(plan.TempDirectory);
    if (directory.empty()) directory = Trim(FConfig.BackupOutputDir);
    return directory;
}

std::string TCloudBackupService::BuildBackupFileName(const TBackupPlan& plan, TDateTime now) {
    const std::string extension = IsFirebirdPlan(plan) ? ".fbk" : ".bak";
    return fmt::format("{}{}{}", GetBackupFilePrefix(plan), BackupKindSuffix(plan, now), extension);
}

void TCloudBackupService::DeleteExistingFile(const std::string& path) {
    if (platform::PathExists(path) && !platform::DeleteFile(path))
        throw EWriteError("Dosya silinemedi: " + path + " | " + platform::SystemErrorText(errno));
}

}  // namespace strovik
