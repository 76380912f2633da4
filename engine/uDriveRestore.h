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

// The local path for a Drive file below folder: the folders of relativePath
// ("\" and "/" both separate them) are made below folder, and a taken name
// gets "_1", "_2" ... before its extension. Drive names are outside input:
// false with a message naming the entry when relativePath is absolute, names
// a drive, holds ".", ".." or empty components or a NUL, or when a folder on
// the way is a symbolic link or cannot be made. Nothing is made outside folder.
bool MakeLocalTargetPath(const std::string& folder, const std::string& relativePath, std::string& path,
                         std::string& errorMessage);

// Newest ModifiedTime first; revisions of equal times keep Drive's order.
void SortRevisionsNewestFirst(std::vector<TDriveRevisionInfo>& revisions);
// The name a revision of fileName is saved under: "base_rev_yyyymmdd_hhnnss.ext"
// from its time, or "base_rev_N.ext" with its row number when it has none.
std::string MakeRevisionFileName(const std::string& fileName, TDateTime modifiedTime, int rowNumber);

// The folder a download writes into, made with its missing parents only
// when the download needs it. The folders it made and the download left
// empty go again with the object: a failed download leaves no trace.
class TDownloadFolder {
public:
    explicit TDownloadFolder(std::string path);
    ~TDownloadFolder();
    TDownloadFolder(const TDownloadFolder&) = delete;
    TDownloadFolder& operator=(const TDownloadFolder&) = delete;

    // False with a message naming the folder and the system's reason.
    bool Make(std::string& errorMessage);
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::string FFirstMade;  // the highest level this object made; empty when none
};

class TDriveRestore {
public:
    // The context must outlive the object.
    explicit TDriveRestore(TAccountDriveContext& drive);

    // Handed to every download; DownloadPlanBackups also reports its running total.
    void SetOnDownloadProgress(TUploadProgress onProgress) { FOnDownloadProgress = std::move(onProgress); }

    // The plan's files, looked up without making any Drive folder. A folder
    // plan's tree in its folder; a database plan's backups in its folder, or,
    // when there are none and the plan has a folder of its own, the backups
    // in the account folder that carry the plan's own names
    // (fromAccountFolder, and the message says so).
    bool ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                              std::string& resultMessage);
    bool ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                              bool& fromAccountFolder, std::string& resultMessage);
    // Failures carry Google's or the system's reason. Nothing is replaced,
    // not even a file that appeared during the download: when destPath is
    // taken at the end, the file takes the next free name ("name_1.ext" ...),
    // and destPath and the message then say which.
    bool DownloadDriveBackupFile(const TDriveFileInfo& fileInfo, std::string& destPath,
                                 std::string& resultMessage);
    bool DownloadPlanBackups(const TBackupPlan& plan, const std::string& destDir, std::string& resultMessage);
    bool ListDriveFileRevisions(const std::string& fileID, std::vector<TDriveRevisionInfo>& revisions,
                                std::string& resultMessage);
    bool DownloadDriveFileRevision(const std::string& fileID, const std::string& revisionID,
                                   const std::string& destPath, std::string& resultMessage);

private:
    // The plan's backups directly in the folder, or any backups there when
    // none is the plan's; in a folder shared with other plans, only those
    // with the plan's own names. Raise EDriveError when the folder cannot be
    // listed.
    void CollectPlanBackupFiles(const TBackupPlan& plan, const std::string& folderID, bool sharedFolder,
                                std::vector<TDriveFileInfo>& files);
    // The folder's items, or with wholeTree every file below it
    // (TGoogleDrive::TryListTree); a failed listing raises EDriveError.
    std::vector<TDriveFileInfo> ListFolderOrRaise(const std::string& folderID, bool wholeTree = false);

    TAccountDriveContext& FDrive;
    TUploadProgress FOnDownloadProgress;
};

}  // namespace strovik
