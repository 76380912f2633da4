#pragma once

// What a plan stored in Drive and bringing it back: a plan's backup files
// newest first, downloads of one or all of them, a file's revisions and the
// download of one revision. Every operation answers with a success flag and a
// message for the window and never raises.

#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "plans/uBackupPlans.h"

#include <string>
#include <vector>

namespace strovik {

// Newest ModifiedTime first; equal times by Name, ASCII letters without regard to case.
bool CompareDriveFilesNewestFirst(const TDriveFileInfo& a, const TDriveFileInfo& b);

class TDriveRestore {
public:
    // The context must outlive the object.
    explicit TDriveRestore(TAccountDriveContext& drive);

    // Handed to every download; DownloadPlanBackups also reports its running total.
    void SetOnDownloadProgress(TUploadProgress onProgress) { FOnDownloadProgress = std::move(onProgress); }

    bool ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                              std::string& resultMessage);
    bool DownloadDriveBackupFile(const TDriveFileInfo& fileInfo, const std::string& destPath,
                                 std::string& resultMessage);
    bool DownloadPlanBackups(const TBackupPlan& plan, const std::string& destDir, std::string& resultMessage);
    bool ListDriveFileRevisions(const std::string& fileID, std::vector<TDriveRevisionInfo>& revisions,
                                std::string& resultMessage);
    bool DownloadDriveFileRevision(const std::string& fileID, const std::string& revisionID,
                                   const std::string& destPath, std::string& resultMessage);

private:
    TAccountDriveContext& FDrive;
    TUploadProgress FOnDownloadProgress;
};

}  // namespace strovik
