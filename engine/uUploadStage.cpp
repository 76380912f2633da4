/*
 * Brings one local backup file to Drive and settles what becomes of it locally. RunUploadStage
 * repeats UploadBackupFile until it succeeds, the attempts run out or the message tells of missing
 * room, then either deletes local files or gives the file its failed name. The message ties the
 * two together, since the retry decision is made from its text. A false return leads to another
 * attempt, whereas an exception leaves the whole stage at once, without retry or renaming. With
 * keepPrevious, both the Drive content and the local files of earlier runs are preserved.
 */
#include "engine/uUploadStage.h"

#include "engine/uAccountDriveContext.h"
#include "engine/uEngineFiles.h"
#include "engine/uReadableCopy.h"
#include "engine/uRevisionKeeping.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace strovik {

namespace {

// The wait grows by this step with each attempt: 5 seconds after the first, 10 after the second,
// 15 after the third.
constexpr int64_t kRetryWaitStepMs = 5000;

// Removes the snapshot copy of an attempt however the attempt ends.
struct TSnapshotGuard {
    std::string Path;
    ~TSnapshotGuard() { TReadableCopies::DeleteReadableCopy(Path); }
};

// The failed name, numbered before its ending when earlier failed files hold
// it: "X.failed.bak", then "X_1.failed.bak", "X_2.failed.bak" ...
std::string FreeFailedFileName(const std::string& localPath) {
    const std::string failed = GetFailedFileName(localPath);
    if (!platform::PathExists(failed)) return failed;
    // GetFailedFileName always ends in ".failed" and an extension, so cutting that many characters
    // is within the name: "X.failed.rar" has the ending ".failed.rar" and the stem "X".
    const std::string ending = ".failed" + platform::ExtractFileExt(failed);
    const std::string stem = failed.substr(0, failed.size() - ending.size());
    // Takes the first free number, so a gap left by a removed file is filled again.
    for (int n = 1;; ++n) {
        std::string numbered = stem + "_" + std::to_string(n) + ending;
        if (!platform::PathExists(numbered)) return numbered;
    }
}

}  // namespace

// Matches parts of the text after lower-casing it, so the phrases here must be in lower case.
// UploadBackupFile adds the third one when Drive is out of capacity; rewording either side alone
// would make such failures be retried.
bool IsDiskSpaceError(const std::string& message) {
    static constexpr std::string_view kNoRoomTexts[] = {
        "disk alani yetersiz",
        "kota yetersiz",
        "google drive kapasitesi yetersiz",
    };
    const std::string text = AsciiLowerCase(Trim(message));
    return std::any_of(std::begin(kNoRoomTexts), std::end(kNoRoomTexts),
                       [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

// The extension is matched in any case and the new one is in lower case: "X.RAR" gives
// "X.failed.rar", and "X.trn" gives "X.failed.bak".
std::string GetFailedFileName(const std::string& localPath) {
    const std::string ext = platform::ExtractFileExt(localPath);
    if (SameText(ext, ".rar")) return platform::ChangeFileExt(localPath, ".failed.rar");
    if (SameText(ext, ".fbk")) return platform::ChangeFileExt(localPath, ".failed.fbk");
    return platform::ChangeFileExt(localPath, ".failed.bak");
}

TUploadStage::TUploadStage(TAccountDriveContext& drive, TReadableCopies& copies, platform::IClock& clock,
                           TCleanupFailedFiles cleanupFailedFiles)
    : FDrive(drive), FCopies(copies), FClock(clock), FCleanupFailedFiles(std::move(cleanupFailedFiles)) {}

bool TUploadStage::KeepHeadRevision(const TDriveFileInfo& existing, std::string& message) {
    TGoogleDrive& drive = FDrive.Drive();
    // Drive lists revisions oldest first: the last one is the current content.
    const std::vector<TDriveRevisionInfo> revisions = drive.ListFileRevisions(existing.FileID);
    // A revision already kept needs no further call. An empty list counts as failure, because
    // nothing then shows that the current content is preserved.
    if (!revisions.empty() &&
        (revisions.back().KeepForever ||
         drive.SetRevisionKeepForever(existing.FileID, revisions.back().RevisionID, true))) {
        LogInfoFmt("Drive onceki surum kalici olarak korundu: %s (%s)", existing.Name,
                   revisions.back().RevisionID);
        return true;
    }
    message = "Drive onceki surum korunamadi: " + existing.Name;
    return false;
}

// The checks run from the folder to the existing file, the room and the kept revision, and the
// transfer comes last, so a failed check leaves the Drive file's content as it was.
bool TUploadStage::UploadBackupFile(const TBackupPlan& plan, const std::string& localPath,
                                    std::string& message, bool keepPrevious, std::string* replacedFileID) {
    message.clear();
    // Cleared first, so that every failing return leaves it empty.
    if (replacedFileID) replacedFileID->clear();
    FDrive.EnsureGoogleToken();
    const int64_t size = platform::GetFileSize(localPath).value_or(-1);
    TGoogleDrive& drive = FDrive.Drive();

    const std::string folder = FDrive.GetPlanTargetFolderID(plan);
    if (Trim(folder).empty()) {
        // Without its folder the file would land in the Drive's root, out of the plan's sight.
        message = "Drive hedef klasoru hazirlanamadi: " + Trim(plan.DriveSubFolder);
        return false;
    }
    TDriveFileInfo existing;
    try {
        existing = drive.FindFileInFolder(folder, platform::ExtractFileName(localPath));
    } catch (const EDriveError& error) {
        // Taken for "no file", it would put a second file of the same name beside the first.
        const std::string& google = drive.LastFailure().Message;
        message =
            "Drive hedef klasoru listelenemedi: " + (google.empty() ? std::string(error.what()) : google);
        return false;
    }
    // A file of the same name gets new content under its old ID; without one a new file is made.
    const bool update = !existing.FileID.empty();

    // A replacement asks only for the growth: 120 MB over 100 MB needs 20 MB, and 80 MB over 100
    // MB needs 0. A new file asks for its whole size.
    const int64_t neededBytes = update ? std::max<int64_t>(size - existing.Size, 0) : size;
    if (!FDrive.CheckDriveCapacity(neededBytes, message)) return false;
    // Comes after the capacity check, so that no revision is marked as kept forever for an upload
    // that has no room. A failure here ends the attempt before anything is replaced.
    if (update && keepPrevious && !KeepHeadRevision(existing, message)) return false;

    // Takes the path as a parameter, so that the original and the snapshot copy go through the
    // same choice of update or upload.
    const auto transfer = [&](const std::string& path) {
        return update ? drive.UpdateFileContent(existing.FileID, path, FOnUploadProgress)
                      : drive.UploadFile(path, folder, FOnUploadProgress);
    };
    // Declared outside the try block, so that the copy still exists during the second transfer and
    // is removed on return or exception alike.
    TSnapshotGuard snapshot;
    TDriveFileInfo uploaded;
    try {
        uploaded = transfer(localPath);
    } catch (const std::exception& error) {
        // Only a locked file is worth a snapshot; any other error goes on to the caller.
        if (!IsLockedFileError(error)) throw;
        std::string copyError;
        if (!FCopies.CreateReadableCopy(localPath, snapshot.Path, copyError)) {
            LogWarnFmt("Snapshot kopyasi olusturulamadi: %s | %s", localPath, copyError);
            // Raises the original lock error again; the reason the copy failed is only in the log.
            throw;
        }
        LogWarnFmt(update ? "Drive guncelleme icin snapshot kopyasi kullaniliyor: %s"
                          : "Drive upload icin snapshot kopyasi kullaniliyor: %s",
                   localPath);
        // The snapshot is tried once, and an error from this transfer is not caught here.
        uploaded = transfer(snapshot.Path);
    }

    // A transfer can also fail without an exception; an empty ID is the sign of it.
    if (uploaded.FileID.empty()) {
        message = update ? "Drive surum guncelleme basarisiz." : "Drive yukleme basarisiz.";
        const TDriveFailureInfo& failure = drive.LastFailure();
        if (failure.Kind == TDriveFailure::OutOfCapacity)
            message += " Google Drive kapasitesi yetersiz: " + failure.Message;
        return false;
    }
    // Stays empty for a new file, which has no earlier revisions, so RunUploadStage skips the
    // revision keeping.
    if (update && replacedFileID) *replacedFileID = uploaded.FileID;
    message = update ? "Yedek alindi ve Drive uzerinde yeni surum olarak kaydedildi: " + uploaded.Name
                     : "Yedek alindi ve Drive'a yuklendi: " + uploaded.Name;
    return true;
}

TUploadStageResult TUploadStage::RunUploadStage(const TBackupPlan& plan, const std::string& localPath,
                                                const std::string& preArchivePath, bool keepPrevious) {
    TUploadStageResult result;
    result.FinalPath = localPath;
    UpdatePlanStage(plan, "Upload Hazir", "Drive yukleme hazirlaniyor.", false, localPath);

    // Widened before adding, so the largest count cannot overflow. A retry count of 2 gives 3
    // attempts with waits of 5 and 10 seconds; a count of -1 gives none, and the file then goes
    // straight to its failed name.
    const int64_t attempts = int64_t{plan.UploadRetryCount} + 1;
    for (int64_t i = 1; i <= attempts; ++i) {
        LogInfoFmt("Drive upload denemesi %d/%d: %s", i, attempts, localPath);
        UpdatePlanStage(plan, "Upload", FormatLogMessage("Drive upload denemesi %d/%d basladi.", i, attempts),
                        false, localPath);
        std::string replacedFileID;
        if (UploadBackupFile(plan, localPath, result.Message, keepPrevious, &replacedFileID)) {
            UpdatePlanStage(plan, "Upload Tamamlandi", result.Message, true, localPath);
            result.Uploaded = true;
            // Runs after the upload is already marked as done, and only when a keeper is set, is
            // enabled and a Drive file was replaced.
            if (FKeeping && FKeeping->Enabled() && !replacedFileID.empty()) {
                UpdatePlanStage(plan, "Surum Koruma", "Drive surumleri kontrol ediliyor.", true, localPath);
                FKeeping->KeepRevisions(replacedFileID, platform::ExtractFileName(localPath));
            }
            break;
        }
        LogWarnFmt("Drive upload denemesi basarisiz (%d/%d): %s", i, attempts, result.Message);
        // Waiting does not make room, so the remaining attempts are dropped.
        if (IsDiskSpaceError(result.Message)) {
            LogWarn("Drive upload tekrar denenmeyecek; disk alani yetersiz.");
            break;
        }
        // No wait after the last attempt, since nothing follows it.
        if (i < attempts) FClock.Sleep(i * kRetryWaitStepMs);
    }

    if (result.Uploaded) {
        if (plan.DeleteLocalAfterUpload) {
            if (keepPrevious)
                LogInfoFmt("Onceki surum korundugu icin yerel dosyalar silinmedi: %s", localPath);
            else
                DeleteUploadedFiles(plan, localPath, preArchivePath);
        }
        return result;
    }
    // Renamed before the clean-up, which receives the new path as the file to keep; otherwise the
    // file that just failed could be removed with the old ones.
    result.FinalPath = RenameFailedFile(localPath, keepPrevious);
    if (keepPrevious)
        LogInfoFmt("Onceki surum korundugu icin basarisiz backup temizligi yapilmadi: %s", result.FinalPath);
    else if (FCleanupFailedFiles)
        FCleanupFailedFiles(plan, result.FinalPath);
    return result;
}

void TUploadStage::DeleteUploadedFiles(const TBackupPlan& plan, const std::string& localPath,
                                       const std::string& preArchivePath) {
    if (platform::FileExists(localPath)) {
        UpdatePlanStage(plan, "Son Temizlik", "Yukleme tamamlandi, yerel dosya siliniyor.", true, localPath);
        DeleteExistingFile(localPath);
    }
    // The same path in another case would be the file deleted above, so it is skipped, as is an
    // empty one.
    if (!Trim(preArchivePath).empty() && !SameText(preArchivePath, localPath))
        DeleteExistingFile(preArchivePath);
}

std::string TUploadStage::RenameFailedFile(const std::string& localPath, bool keepEarlier) {
    // With nothing to rename, the caller still gets a path to report.
    if (!platform::FileExists(localPath)) return localPath;
    const std::string failedPath = keepEarlier ? FreeFailedFileName(localPath) : GetFailedFileName(localPath);
    try {
        // Frees the name by deleting the failed file of an earlier run. With keepEarlier the name
        // chosen above is already unused, so nothing is deleted.
        if (!keepEarlier) DeleteExistingFile(failedPath);
        // The error raised here is caught just below, so a failed rename is logged in the same way
        // as a failed deletion.
        if (!platform::RenameFile(localPath, failedPath))
            throw EWriteError("Dosya yeniden adlandirilamadi: " + localPath + " | " +
                              platform::SystemErrorText(errno));
        return failedPath;
    } catch (const std::exception& error) {
        LogException("Basarisiz backup dosyasi yeniden adlandirma hatasi", error);
        // The upload has already failed, so a rename error must not replace its message: the stage
        // goes on with the old name.
        return localPath;
    }
}

}  // namespace strovik
