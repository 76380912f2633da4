/*
 * Builds the engine's stages once, in the constructor, and afterwards only routes calls. Tests and
 * database lists go to FProduction, backups to FPipeline, browsing and downloads to FRestore. The
 * stages share one token holder, one Drive client and one script runner, and they reach each other
 * through references and callbacks bound to this object, which is why the order of the members
 * matters. Progress callbacks and timeouts reach the stages only through the setters, so they have
 * to be set before the operation they are meant for.
 */
#include "engine/uCloudBackup.h"

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "platform/Environment.h"

namespace strovik {

namespace {

// A free function because it runs in the initializer list, before the service is complete.
std::unique_ptr<TGoogleAuth> MakeAuth(TAppConfig& config) {
    // An engine runs unattended (service, worker threads): no sign-in messages.
    auto auth = std::make_unique<TGoogleAuth>(
        config.GetClientID(), config.GetClientSecret(), config.GetAuthPort(), false,
        TOAuthEndpoints{config.GetOAuthTokenUrl(), config.GetOAuthAuthUrl()});
    // Whether a usable token came out of the cache is not checked here; EnsureGoogleToken raises
    // later when there is none.
    auth->LoadTokens(config.GetGoogleTokenCachePath());
    return auth;
}

}  // namespace

// Members are built in the order the header declares them, and each may use only those above it.
// FProduction therefore takes the config parameter, as FConfig does not exist yet, while FTde can
// already read FConfig.Server. programDir may have been moved from, so later members read
// FProgramDir.
TCloudBackupService::TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig,
                                         std::string programDir, platform::IClock& clock)
    : FAppConfig(appConfig),
      FProgramDir(programDir.empty() ? platform::GetExecutableDir() : std::move(programDir)),
      FGoogleAuth(MakeAuth(FAppConfig)),
      FGoogleDrive(std::make_unique<TGoogleDrive>(FGoogleAuth.get(), FAppConfig.GetDriveApiUrl(), clock)),
      FRunner(FProgramDir),
      FProduction(config, FAppConfig.GetFirebirdBackupConfig(), FRunner, clock),
      FPacker(FProgramDir),
      FConfig(config),
      FFirebirdConfig(FAppConfig.GetFirebirdBackupConfig()),
      FDriveContext(FAppConfig, *FGoogleAuth, *FGoogleDrive),
      FCopies(FRunner),
      FRetention(FDriveContext, FProduction, clock,
                 [this] { return TBackupPlanStore(FAppConfig.GetConfigDir()).LoadPlans(); }),
      FTdeStore(FAppConfig.GetConfigDir(), clock),
      FTde(FProduction, FRunner, FTdeStore, FConfig.Server),
      FKeeping(*FGoogleDrive, FAppConfig.GetConfigDir(), clock,
               {FAppConfig.GetKeepWeeklyRevisions(), FAppConfig.GetKeepMonthlyRevisions()}),
      FUpload(FDriveContext, FCopies, clock,
              [this](const TBackupPlan& plan, const std::string& keepPath) {
                  // Runs only when the upload stage calls back, through the captured this; the
                  // engine must not move, and its copying is deleted.
                  FRetention.CleanupFailedBackupFiles(plan, keepPath);
              }),
      FFolderSync(FDriveContext, FCopies, FAppConfig.GetConfigDir(), clock),
      FPipeline({FConfig, FFirebirdConfig, FProduction, FPacker, FTde, FRetention, FUpload, FKeeping,
                 [this](const TBackupPlan& plan, std::string& message) {
                     // The pipeline's signature has no place for the source folder, so it is
                     // dropped here.
                     std::string sourceFolder;
                     return FFolderSync.BackupFolderPlan(plan, sourceFolder, message);
                 }}),
      FRestore(FDriveContext) {
    // Both stages get a plain pointer. FKeeping is declared before them and so is destroyed after
    // them.
    FUpload.SetRevisionKeeping(&FKeeping);
    FFolderSync.SetRevisionKeeping(&FKeeping);
}

// Destroying the unique_ptr members needs the complete client types, which the includes above
// supply.
TCloudBackupService::~TCloudBackupService() = default;

// The password is not looked at, so a blank one still counts as configured.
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

bool TCloudBackupService::BackupPlan(const TBackupPlan& plan, std::string& backupFilePath,
                                     std::string& resultMessage) {
    return FPipeline.BackupPlan(plan, backupFilePath, resultMessage);
}

// The last hand-over moves the callback; placed earlier, it would leave the later receivers with
// an emptied one.
void TCloudBackupService::SetOnUploadProgress(TUploadProgress progress) {
    FOnUploadProgress = progress;
    FUpload.SetOnUploadProgress(progress);
    FFolderSync.SetOnUploadProgress(std::move(progress));
}

void TCloudBackupService::SetOnDownloadProgress(TUploadProgress progress) {
    FOnDownloadProgress = progress;
    FRestore.SetOnDownloadProgress(std::move(progress));
}

// Token renewals have their own timeouts, so setting only the Drive client would leave them
// unbounded by these values. Note the units: 5000 and 30 mean five seconds and thirty seconds.
void TCloudBackupService::SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds) {
    FGoogleAuth->SetHttpTimeouts(connectMs, stallSeconds);
    FGoogleDrive->SetHttpTimeouts(connectMs, stallSeconds);
}

bool TCloudBackupService::ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                                               std::string& resultMessage) {
    return FRestore.ListPlanDriveBackups(plan, files, resultMessage);
}

bool TCloudBackupService::DownloadDriveBackupFile(const TDriveFileInfo& fileInfo, std::string& destPath,
                                                  std::string& resultMessage) {
    return FRestore.DownloadDriveBackupFile(fileInfo, destPath, resultMessage);
}

bool TCloudBackupService::DownloadPlanBackups(const TBackupPlan& plan, const std::string& destDir,
                                              std::string& resultMessage) {
    return FRestore.DownloadPlanBackups(plan, destDir, resultMessage);
}

bool TCloudBackupService::ListDriveFileRevisions(const std::string& fileID,
                                                 std::vector<TDriveRevisionInfo>& revisions,
                                                 std::string& resultMessage) {
    return FRestore.ListDriveFileRevisions(fileID, revisions, resultMessage);
}

// newNamePath may be null, its default, and is passed on as it is.
bool TCloudBackupService::DownloadDriveFileRevision(const std::string& fileID, const std::string& revisionID,
                                                    const std::string& destPath, std::string& resultMessage,
                                                    std::string* newNamePath) {
    return FRestore.DownloadDriveFileRevision(fileID, revisionID, destPath, resultMessage, newNamePath);
}

}  // namespace strovik
