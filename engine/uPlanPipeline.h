#pragma once

// One plan from its checks to its last clean-up: the kind's path (SQL Server,
// Firebird, folder), several databases one after the other, and per database
// the TDE guard, the clean-ups, the backup, the RAR packing and the upload,
// each stage recorded in the plan's activity, ending in one result message
// that closes with what the revision keeping did.

#include "engine/uBackupProduction.h"
#include "engine/uRarPacker.h"
#include "engine/uRetention.h"
#include "engine/uRevisionKeeping.h"
#include "engine/uTdeGuard.h"
#include "engine/uUploadStage.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"

#include <functional>
#include <string>

namespace strovik {

class TPlanPipeline {
public:
    // A folder plan's synchronisation: its message out, success.
    using TFolderBackup = std::function<bool(const TBackupPlan&, std::string& message)>;

    struct TStages {
        const TMSSQLBackupConfig& SqlConfig;
        const TFirebirdBackupConfig& FirebirdConfig;
        TBackupProduction& Production;
        TRarPacker& Packer;
        TTdeGuard& Tde;
        TRetention& Retention;
        TUploadStage& Upload;
        TRevisionKeeping& Keeping;
        TFolderBackup FolderBackup;
    };

    // The stages must outlive the pipeline.
    explicit TPlanPipeline(TStages stages);

    // Never raises: every exception inside becomes false with its message.
    bool BackupPlan(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);

private:
    bool RunPlan(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);
    // The keeping's summary closes the message and the activity; its warnings never fail the run.
    void ReportRevisionKeeping(const TBackupPlan& plan, const std::string& backupFilePath,
                               std::string& resultMessage);
    bool BackupSqlDatabase(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage,
                           TTdeCheck& tde);
    bool BackupSqlDatabases(const TBackupPlan& plan, const std::vector<std::string>& names,
                            std::string& backupFilePath, std::string& resultMessage);
    bool BackupFolder(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);
    bool BackupFirebirdPlan(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);
    bool BackupFirebirdDatabase(const TBackupPlan& plan, std::string& backupFilePath,
                                std::string& resultMessage);
    void RunCleanups(const TBackupPlan& plan);
    void ForceLocalBackupDirectory(const TBackupPlan& plan);

    TStages FStages;
};

}  // namespace strovik
