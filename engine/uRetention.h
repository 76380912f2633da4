#pragma once

// Removing old backups by the plan's periods: in the local backup folder, in
// the plan's Drive folder, and the local files whose upload failed. Also the
// file-name tests that decide which Drive files are backups of a plan.

#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "engine/uBackupProduction.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace strovik {

// A Drive file (not a folder) named like a backup: .bak, .rar or .fbk, but
// not a failed one (.failed.bak, .failed.rar, .failed.fbk).
bool IsBackupFile(const TDriveFileInfo& file);
// A backup file whose name starts with the prefix of the plan or of one of
// its databases. Prefix matching only: "Sales_" also takes "Sales_Archive_...".
bool IsPlanBackupFile(const TBackupPlan& plan, const TDriveFileInfo& file);
// The file name in the folder, or "name_1.ext", "name_2.ext" ... when taken.
std::string GetUniqueLocalPath(const std::string& folder, const std::string& fileName);
// The names the plan's runs write now, one set per database: each kind of a
// differential plan ("_FULL", "_DIFF") and the RAR archive beside the .bak.
std::vector<std::string> CurrentBackupFileNames(const TBackupPlan& plan);

class TRetention {
public:
    // Nothing is owned; all must outlive the object. plans gives the plans of
    // the plan file, whose current backups are never removed.
    TRetention(TAccountDriveContext& drive, const TBackupProduction& production,
               const platform::IClock& clock, std::function<TBackupPlanList()> plans);

    // Errors on single files are logged, not raised.
    void CleanupLocalBackups(const TBackupPlan& plan);
    // Raises only from the token check and the folder resolution.
    void CleanupDriveBackups(const TBackupPlan& plan);
    // Failed files of every plan in the plan's backup folder, except the file
    // keepPath names however it is written (may be empty). Errors on single
    // files are logged, not raised.
    void CleanupFailedBackupFiles(const TBackupPlan& plan, const std::string& keepPath);

private:
    // Lower-cased current backup file names of the plan and of every plan in
    // the plan file.
    std::set<std::string> ProtectedNames(const TBackupPlan& plan) const;

    TAccountDriveContext& FDrive;
    const TBackupProduction& FProduction;
    const platform::IClock& FClock;
    std::function<TBackupPlanList()> FPlans;
};

}  // namespace strovik
