#include "engine/uCloudBackup.h"

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "platform/Environment.h"

namespace strovik {

TCloudBackupService::TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig,
                                         std::string programDir, platform::IClock& clock)
    : FAppConfig(appConfig),
      FProgramDir(programDir.empty() ? platform::GetExecutableDir() : std::move(programDir)),
      FRunner(FProgramDir),
      FProduction(config, FAppConfig.GetFirebirdBackupConfig(), FRunner, clock),
      FPacker(FProgramDir) {
    // An engine runs unattended (service, worker threads): no sign-in messages.
    FGoogleAuth = std::make_unique<TGoogleAuth>(
        FAppConfig.GetClientID(), FAppConfig.GetClientSecret(), FAppConfig.GetAuthPort(), false,
        TOAuthEndpoints{FAppConfig.GetOAuthTokenUrl(), FAppConfig.GetOAuthAuthUrl()});
    FGoogleAuth->LoadTokens(FAppConfig.GetGoogleTokenCachePath());
    FGoogleDrive = std::make_unique<TGoogleDrive>(FGoogleAuth.get(), FAppConfig.GetDriveApiUrl(), clock);
}

TCloudBackupService::~TCloudBackupService() = default;

bool TCloudBackupService::IsConfigured(const TMSSQLBackupConfig& config) {
    return IsSqlServerConfigured(config);
}

bool TCloudBackupService::TestConnection(std::string& errorMessage) {
    return FProduction.TestConnection(errorMessage);
}

bool TCloudBackupService::TestFirebirdConnection(std::string& errorMessage) {
    return FProduction.TestFirebirdConnection(errorMessage);
}

bool TCloudBackupService::ListDatabases(std::vector<std::string>& databases, std::string& errorMessage) {
    return FProduction.ListDatabases(databases, errorMessage);
}

}  // namespace strovik
