#pragma once

// The backup engine. One object serves one operation on one thread. It keeps
// the design's names and hands the work to its stage units: the script
// runner, backup production, the RAR packer, the Drive context, readable
// copies, retention, the TDE guard, the revision keeping, the upload stage,
// folder synchronisation, the plan pipeline and Drive browsing and restore.

#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "engine/uBackupProduction.h"
#include "engine/uDriveRestore.h"
#include "engine/uFolderSync.h"
#include "engine/uPlanPipeline.h"
#include "engine/uRarPacker.h"
#include "engine/uReadableCopy.h"
#include "engine/uRetention.h"
#include "engine/uRevisionKeeping.h"
#include "engine/uScriptRunner.h"
#include "engine/uTdeBaselineStore.h"
#include "engine/uTdeGuard.h"
#include "engine/uUploadStage.h"
#include "foundation/uAppConfig.h"
#include "platform/Clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace strovik {

class TGoogleAuth;
class TGoogleDrive;

class TCloudBackupService {
public:
    // programDir is where the task program and a bundled rar are looked for; empty means
    // the folder of the running program (tests point it elsewhere). The
    // configuration and the clock must outlive the engine.
    TCloudBackupService(const TMSSQLBackupConfig& config, TAppConfig& appConfig, std::string programDir = {},
                        platform::IClock& clock = platform::SystemClock());
    ~TCloudBackupService();
    TCloudBackupService(const TCloudBackupService&) = delete;
    TCloudBackupService& operator=(const TCloudBackupService&) = delete;

    static bool IsConfigured(const TMSSQLBackupConfig& config);

    bool TestConnection(std::string& errorMessage);
    bool TestFirebirdConnection(std::string& errorMessage);
    bool ListDatabases(std::vector<std::string>& databases, std::string& errorMessage);

    // Runs the plan to its end; never raises.
    bool BackupPlan(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);

    // Never raise: the message says what went wrong.
    bool ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                              std::string& resultMessage);
    // destPath is the name wished for, on success the name taken: the next
    // free one when a file took it during the download.
    bool DownloadDriveBackupFile(const TDriveFileInfo& fileInfo, std::string& destPath,
                                 std::string& resultMessage);
    bool DownloadPlanBackups(const TBackupPlan& plan, const std::string& destDir, std::string& resultMessage);
    bool ListDriveFileRevisions(const std::string& fileID, std::vector<TDriveRevisionInfo>& revisions,
                                std::string& resultMessage);
    bool DownloadDriveFileRevision(const std::string& fileID, const std::string& revisionID,
                                   const std::string& destPath, std::string& resultMessage,
                                   std::string* newNamePath = nullptr);

    // Handed unchanged to every upload and content update; set before a run.
    void SetOnUploadProgress(TUploadProgress progress);
    const TUploadProgress& OnUploadProgress() const { return FOnUploadProgress; }
    // Handed to every download; set before a download.
    void SetOnDownloadProgress(TUploadProgress progress);
    const TUploadProgress& OnDownloadProgress() const { return FOnDownloadProgress; }

    // Bounds the network waits of the engine's Drive requests and token
    // renewals (TGoogleDrive::SetHttpTimeouts).
    void SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds);

    const std::string& GetProgramDir() const { return FProgramDir; }

private:
    // Declared in this order so that destruction frees the last script
    // result, the Drive client and the token holder, in that order.
    TAppConfig& FAppConfig;
    std::string FProgramDir;
    std::unique_ptr<TGoogleAuth> FGoogleAuth;
    std::unique_ptr<TGoogleDrive> FGoogleDrive;
    TScriptRunner FRunner;
    TBackupProduction FProduction;
    TRarPacker FPacker;
    TMSSQLBackupConfig FConfig;
    TFirebirdBackupConfig FFirebirdConfig;
    TAccountDriveContext FDriveContext;
    TReadableCopies FCopies;
    TRetention FRetention;
    TTdeBaselineStore FTdeStore;
    TTdeGuard FTde;
    TRevisionKeeping FKeeping;
    TUploadStage FUpload;
    TFolderSync FFolderSync;
    TPlanPipeline FPipeline;
    TDriveRestore FRestore;
    TUploadProgress FOnUploadProgress;
    TUploadProgress FOnDownloadProgress;
};

}  // namespace strovik
