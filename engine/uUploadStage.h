#pragma once

// How a finished backup file reaches the plan's Drive folder: one upload
// attempt (a new file, or a new revision of the file of the same name, from a
// snapshot copy when the file is held open), and the stage around it with its
// attempts and waits, the failed name of a file that did not get there and the
// local deletion after one that did.

#include "drive/uGoogleDrive.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"

#include <functional>
#include <string>

namespace strovik {

class TAccountDriveContext;
class TReadableCopies;
class TRevisionKeeping;

// Whether the message says there is no room: such a failure is not retried.
bool IsDiskSpaceError(const std::string& message);
// X.rar -> X.failed.rar, X.fbk -> X.failed.fbk, any other -> X.failed.bak.
std::string GetFailedFileName(const std::string& localPath);

struct TUploadStageResult {
    bool Uploaded = false;
    std::string Message;    // of the last attempt; empty when none was made
    std::string FinalPath;  // the local file afterwards (its failed name, when renamed)
};

class TUploadStage {
public:
    // Removes the plan's old failed files, keeping keepPath.
    using TCleanupFailedFiles = std::function<void(const TBackupPlan& plan, const std::string& keepPath)>;

    // Nothing is owned; drive, copies and clock must outlive the object.
    TUploadStage(TAccountDriveContext& drive, TReadableCopies& copies, platform::IClock& clock,
                 TCleanupFailedFiles cleanupFailedFiles);

    // Handed unchanged to every transfer.
    void SetOnUploadProgress(TUploadProgress onProgress) { FOnUploadProgress = std::move(onProgress); }
    // Runs after each upload that gave a Drive file new content; none when null.
    void SetRevisionKeeping(TRevisionKeeping* keeping) { FKeeping = keeping; }

    // One attempt. False with a message when Drive did not take the file; a
    // missing token, an account folder that cannot be made or a local file
    // that cannot be read raise. With keepPrevious the Drive file's current
    // content is kept forever before it is replaced. replacedFileID, when
    // given, gets the ID of a Drive file whose content was replaced (empty
    // for a new file).
    bool UploadBackupFile(const TBackupPlan& plan, const std::string& localPath, std::string& message,
                          bool keepPrevious = false, std::string* replacedFileID = nullptr);
    // UploadRetryCount + 1 attempts with their waits, recorded in the plan's
    // activity; then the local deletion or the failed name and the clean-up
    // of old failed files. With keepPrevious (a TDE anomaly is known) nothing
    // earlier is given up: besides the Drive file's content, no local file is
    // deleted and a failed file takes a name no earlier failed file holds.
    TUploadStageResult RunUploadStage(const TBackupPlan& plan, const std::string& localPath,
                                      const std::string& preArchivePath, bool keepPrevious = false);

private:
    // False with the message when the head revision could not be kept.
    bool KeepHeadRevision(const TDriveFileInfo& existing, std::string& message);
    // The local file goes away after a successful upload, with the file it was packed from.
    void DeleteUploadedFiles(const TBackupPlan& plan, const std::string& localPath,
                             const std::string& preArchivePath);
    // The failed name, or the old path when the rename did not work. With
    // keepEarlier an earlier failed file keeps its name and the new one is numbered.
    std::string RenameFailedFile(const std::string& localPath, bool keepEarlier);

    TAccountDriveContext& FDrive;
    TReadableCopies& FCopies;
    platform::IClock& FClock;
    TCleanupFailedFiles FCleanupFailedFiles;
    TUploadProgress FOnUploadProgress;
    TRevisionKeeping* FKeeping = nullptr;
};

}  // namespace strovik
