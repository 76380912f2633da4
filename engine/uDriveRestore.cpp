#include "engine/uDriveRestore.h"

#include "engine/uRetention.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>

namespace strovik {

namespace {

constexpr const char* kAccountFolderListed =
    "Alt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler listelendi.";
constexpr const char* kAccountFolderDownloaded =
    "Alt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler indirildi.";

// A name that cannot be shown as it stands: a NUL would cut the message short.
std::string UnsafeNameMessage(const std::string& name) {
    return "Guvensiz Drive dosya adi atlandi: " + ReplaceAll(name, std::string(1, '\0'), "\\0");
}

bool IsDriveLetter(const std::string& part) {
    return part.size() >= 2 && part[1] == ':' && AsciiLower(part[0]) >= 'a' && AsciiLower(part[0]) <= 'z';
}

// The components of a Drive name or relative path, "\" and "/" both
// separating them; false when one of them could leave the folder it is
// joined to or name another place. Windows drops trailing dots and spaces,
// so a part made of nothing else is read as "." or "..".
bool SplitSafeRelativePath(const std::string& relativePath, std::vector<std::string>& parts) {
    parts.clear();
    if (relativePath.empty() || relativePath.find('\0') != std::string::npos) return false;
    parts = SplitString(ReplaceAll(relativePath, "\\", "/"), '/');
    return std::none_of(parts.begin(), parts.end(), [](const std::string& part) {
        return part.find_first_not_of(". ") == std::string::npos || IsDriveLetter(part);
    });
}

// A folder below the chosen one that is a real folder, never a link to elsewhere.
bool EnsureRealDirectory(const std::string& dir, std::string& errorMessage) {
    platform::TEntryKind kind = platform::GetEntryKind(dir);
    if (kind == platform::TEntryKind::None) {
        platform::ForceDirectories(dir);
        // Checked again: something else may have put an entry there meanwhile.
        kind = platform::GetEntryKind(dir);
    }
    if (kind == platform::TEntryKind::Directory) return true;
    errorMessage = kind == platform::TEntryKind::SymbolicLink
                       ? "Indirme yolunda sembolik baglanti var, izlenmedi: " + dir
                       : "Klasor olusturulamadi: " + dir;
    return false;
}

// Every name the plan's runs give their backups, whatever the plan's kind
// and packing settings were when a backup was made, lower case. In a folder
// shared with other plans only these are the plan's: a prefix would also take
// another database's ("Sales_" against "Sales_Archive_...").
std::set<std::string> OwnBackupNames(const TBackupPlan& plan) {
    std::set<std::string> names;
    for (const bool differential : {false, true}) {
        TBackupPlan variant = plan;
        variant.EnableDifferential = differential;
        variant.UseRarEncryption = true;
        for (const std::string& name : CurrentBackupFileNames(variant)) names.insert(AsciiLowerCase(name));
    }
    return names;
}

// Why the last transfer failed, for the end of a message: Google's or the
// system's reason, or that Drive could not be reached; empty when none is known.
std::string TransferReason(const TDriveFailureInfo& failure) {
    const std::string reason = DriveFailureMessage({}, failure);
    return reason.empty() ? reason : " | " + reason;
}

}  // namespace

void SortRevisionsNewestFirst(std::vector<TDriveRevisionInfo>& revisions) {
    std::stable_sort(revisions.begin(), revisions.end(),
                     [](const TDriveRevisionInfo& a, const TDriveRevisionInfo& b) {
                         return a.ModifiedTime > b.ModifiedTime;
                     });
}

std::string MakeRevisionFileName(const std::string& fileName, TDateTime modifiedTime, int rowNumber) {
    const std::string ext = platform::ExtractFileExt(fileName);
    const std::string base = fileName.substr(0, fileName.size() - ext.size());
    const std::string stamp = modifiedTime > 0 ? platform::FormatDateTime("yyyymmdd_hhnnss", modifiedTime)
                                               : std::to_string(rowNumber);
    return base + "_rev_" + stamp + ext;
}

bool CompareDriveFilesNewestFirst(const TDriveFileInfo& a, const TDriveFileInfo& b) {
    if (a.ModifiedTime != b.ModifiedTime) return a.ModifiedTime > b.ModifiedTime;
    return AsciiLowerCase(a.Name) < AsciiLowerCase(b.Name);
}

bool MakeLocalTargetPath(const std::string& folder, const std::string& relativePath, std::string& path,
                         std::string& errorMessage) {
    path.clear();
    errorMessage.clear();
    std::vector<std::string> parts;
    if (!SplitSafeRelativePath(relativePath, parts)) {
        errorMessage = UnsafeNameMessage(relativePath);
        return false;
    }
    std::string dir = folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        dir = platform::JoinPath(dir, parts[i]);
        if (!EnsureRealDirectory(dir, errorMessage)) return false;
    }
    path = GetUniqueLocalPath(dir, parts.back());
    return true;
}

TDownloadFolder::TDownloadFolder(std::string path) : FPath(std::move(path)) {}

TDownloadFolder::~TDownloadFolder() {
    if (!FFirstMade.empty()) platform::RemoveEmptyDirectories(FFirstMade);
}

bool TDownloadFolder::Make(std::string& errorMessage) {
    errorMessage.clear();
    // The highest level that is missing now is the first this object makes.
    std::string missing;
    for (std::string dir = platform::ExcludeTrailingPathDelimiter(FPath);
         !dir.empty() && dir != "." && !platform::PathExists(dir); dir = platform::ExtractFileDir(dir)) {
        missing = dir;
        if (dir == platform::ExtractFileDir(dir)) break;
    }
    const platform::TFsError error = platform::MakeDirectories(FPath);
    if (FFirstMade.empty()) FFirstMade = missing;
    if (error.Kind == platform::TFsErrorKind::None) return true;
    errorMessage = "Hedef klasor olusturulamadi: " + FPath + " | " + error.Text;
    return false;
}

TDriveRestore::TDriveRestore(TAccountDriveContext& drive) : FDrive(drive) {}

std::vector<TDriveFileInfo> TDriveRestore::ListFolderOrRaise(const std::string& folderID, bool wholeTree) {
    TGoogleDrive& drive = FDrive.Drive();
    std::vector<TDriveFileInfo> items;
    // A listing that failed is no empty folder: the window would say "no backups".
    if (!(wholeTree ? drive.TryListTree(folderID, items) : drive.TryListFiles(folderID, items))) {
        TDriveFailureInfo failure = drive.LastFailure();
        if (failure.Kind == TDriveFailure::None) failure.Kind = TDriveFailure::Permanent;
        if (failure.Message.empty() && failure.Status == 0) failure.Message = folderID;
        throw EDriveError(DriveFailureMessage("Drive klasoru listelenemedi", failure), failure.Kind);
    }
    return items;
}

void TDriveRestore::CollectPlanBackupFiles(const TBackupPlan& plan, const std::string& folderID,
                                           bool sharedFolder, std::vector<TDriveFileInfo>& files) {
    const std::vector<TDriveFileInfo> items = ListFolderOrRaise(folderID);
    const size_t before = files.size();
    if (sharedFolder) {
        const std::set<std::string> own = OwnBackupNames(plan);
        for (const TDriveFileInfo& item : items) {
            if (IsBackupFile(item) && own.count(AsciiLowerCase(item.Name)) > 0) files.push_back(item);
        }
    } else {
        for (const TDriveFileInfo& item : items) {
            if (IsPlanBackupFile(plan, item)) files.push_back(item);
        }
        if (files.size() == before) {
            for (const TDriveFileInfo& item : items) {
                if (IsBackupFile(item)) files.push_back(item);
            }
        }
    }
    for (size_t i = before; i < files.size(); ++i) files[i].RelativePath = files[i].Name;
}

bool TDriveRestore::ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                                         std::string& resultMessage) {
    bool fromAccountFolder = false;
    return ListPlanDriveBackups(plan, files, fromAccountFolder, resultMessage);
}

bool TDriveRestore::ListPlanDriveBackups(const TBackupPlan& plan, std::vector<TDriveFileInfo>& files,
                                         bool& fromAccountFolder, std::string& resultMessage) {
    files.clear();
    fromAccountFolder = false;
    resultMessage.clear();
    try {
        FDrive.EnsureGoogleToken();
        // Only looked up: a plan that never stored anything has no folders to list.
        const TPlanDriveFolders folders = FDrive.FindPlanFolders(plan);
        const bool targetIsAccount = !folders.Target.empty() && SameText(folders.Account, folders.Target);
        if (!folders.Target.empty()) {
            if (IsFolderPlan(plan)) {
                files = ListFolderOrRaise(folders.Target, true);
            } else {
                CollectPlanBackupFiles(plan, folders.Target, targetIsAccount, files);
            }
        }
        // A folder plan's files are its tree and nowhere else; a database
        // plan's backups may have gone to the account folder before it had
        // a folder of its own.
        if (files.empty() && !IsFolderPlan(plan) && !folders.Account.empty() && !targetIsAccount) {
            CollectPlanBackupFiles(plan, folders.Account, true, files);
            fromAccountFolder = !files.empty();
        }
        std::stable_sort(files.begin(), files.end(), CompareDriveFilesNewestFirst);

        if (files.empty()) {
            resultMessage = "Bu plan icin Drive tarafinda yedek dosyasi bulunamadi (.bak/.rar/.fbk).";
        } else if (fromAccountFolder) {
            resultMessage = kAccountFolderListed;
        }
        return true;
    } catch (const std::exception& error) {
        files.clear();
        fromAccountFolder = false;
        resultMessage = error.what();
        LogException("Drive plan dosya listeleme hatasi", error);
        return false;
    }
}

bool TDriveRestore::DownloadDriveBackupFile(const TDriveFileInfo& fileInfo, std::string& destPath,
                                            std::string& resultMessage) {
    resultMessage.clear();
    try {
        if (Trim(fileInfo.FileID).empty()) throw EStrovikError("Indirilecek Drive dosya ID bos.");
        if (Trim(destPath).empty()) throw EStrovikError("Indirme hedef yolu bos.");
        TGoogleDrive& drive = FDrive.Drive();
        std::string savedPath;
        const bool ok = drive.DownloadFile(fileInfo.FileID, destPath, FOnDownloadProgress, &savedPath);
        if (ok) destPath = savedPath;
        resultMessage =
            ok ? "Dosya indirildi: " + destPath
               : "Drive dosyasi indirilemedi: " + fileInfo.Name + TransferReason(drive.LastFailure());
        return ok;
    } catch (const std::exception& error) {
        resultMessage = error.what();
        LogException("Drive secili dosya indirme hatasi", error);
        return false;
    }
}

bool TDriveRestore::DownloadPlanBackups(const TBackupPlan& plan, const std::string& destDir,
                                        std::string& resultMessage) {
    resultMessage.clear();
    if (Trim(destDir).empty()) {
        resultMessage = "Indirme klasoru secilmedi.";
        return false;
    }
    // Made once there is something to download; what stays empty goes again.
    TDownloadFolder folder(destDir);
    bool stageRecorded = false;
    // A download is no run: the plan's running state goes back to this at the end.
    TPlanActivitySnapshot prior;
    try {
        TryGetPlanActivity(plan.ID, prior);
        std::vector<TDriveFileInfo> files;
        bool fromAccountFolder = false;
        if (!ListPlanDriveBackups(plan, files, fromAccountFolder, resultMessage)) return false;
        int64_t total = 0;
        for (const TDriveFileInfo& file : files) total += file.Size;
        if (FOnDownloadProgress) FOnDownloadProgress(0, total);
        if (files.empty()) {
            resultMessage = "Bu plan icin Drive tarafinda indirilecek .bak/.rar yedek bulunamadi.";
            return false;
        }
        if (!folder.Make(resultMessage)) return false;

        int downloaded = 0;
        int failed = 0;
        int64_t done = 0;
        std::string lastError;
        for (const TDriveFileInfo& file : files) {
            // The name becomes a file in destDir and nothing else: a separator
            // or a name that leaves the folder makes it a failed file.
            std::vector<std::string> parts;
            if (!SplitSafeRelativePath(file.Name, parts) || parts.size() != 1) {
                ++failed;
                lastError = UnsafeNameMessage(file.Name);
                LogWarn(lastError);
                continue;
            }
            // The name is taken when the file is complete: the next free one then.
            std::string target = platform::JoinPath(destDir, file.Name);
            stageRecorded = true;
            UpdatePlanStage(plan, "Download", "Drive yedegi indiriliyor: " + file.Name, false, target);
            std::string fileMessage;
            if (DownloadDriveBackupFile(file, target, fileMessage)) {
                ++downloaded;
                done += file.Size;
                if (FOnDownloadProgress) FOnDownloadProgress(done, total);
                LogInfoFmt("Drive yedegi indirildi: %s -> %s", file.Name, target);
            } else {
                ++failed;
                lastError = fileMessage;
                LogWarnFmt("Drive yedegi indirilemedi: %s | %s", file.Name, fileMessage);
            }
        }

        const bool ok = failed == 0;
        resultMessage = fmt::sprintf("%d yedek indirildi, %d hata. Klasor: %s", downloaded, failed, destDir);
        if (!lastError.empty()) resultMessage += "\n" + lastError;
        if (fromAccountFolder) resultMessage += std::string("\n") + kAccountFolderDownloaded;
        EndPlanStage(plan, ok ? "Download Tamamlandi" : "Download Hata", resultMessage, destDir, prior);
        return ok;
    } catch (const std::exception& error) {
        resultMessage = error.what();
        LogException("Drive yedek download hatasi", error);
        try {
            if (stageRecorded) EndPlanStage(plan, "Download Hata", resultMessage, destDir, prior);
        } catch (const std::exception& stageError) {
            // The operation never raises; the activity file's trouble goes to the log.
            LogException("Drive yedek download hatasi", stageError);
        }
        return false;
    }
}

bool TDriveRestore::ListDriveFileRevisions(const std::string& fileID,
                                           std::vector<TDriveRevisionInfo>& revisions,
                                           std::string& resultMessage) {
    revisions.clear();
    resultMessage.clear();
    if (Trim(fileID).empty()) {
        resultMessage = "Drive dosya kimligi bos.";
        return false;
    }
    try {
        FDrive.EnsureGoogleToken();
        TGoogleDrive& drive = FDrive.Drive();
        revisions = drive.ListFileRevisions(fileID);
        if (revisions.empty() && drive.LastFailure().Kind != TDriveFailure::None) {
            // A refused listing is no file without revisions.
            TDriveFailureInfo failure = drive.LastFailure();
            if (failure.Message.empty() && failure.Status == 0) failure.Message = fileID;
            throw EDriveError(DriveFailureMessage("Drive surum listesi alinamadi", failure), failure.Kind);
        }
        if (revisions.empty()) resultMessage = "Bu dosya icin Drive tarafinda surum kaydi bulunamadi.";
        return true;
    } catch (const std::exception& error) {
        revisions.clear();
        resultMessage = error.what();
        LogException("Drive surum listeleme hatasi", error);
        return false;
    }
}

bool TDriveRestore::DownloadDriveFileRevision(const std::string& fileID, const std::string& revisionID,
                                              const std::string& destPath, std::string& resultMessage) {
    resultMessage.clear();
    try {
        if (Trim(fileID).empty()) throw EStrovikError("Indirilecek Drive dosya kimligi bos.");
        if (Trim(revisionID).empty()) throw EStrovikError("Indirilecek surum kimligi bos.");
        if (Trim(destPath).empty()) throw EStrovikError("Indirme hedef yolu bos.");
        FDrive.EnsureGoogleToken();
        TGoogleDrive& drive = FDrive.Drive();
        const bool ok = drive.DownloadFileRevision(fileID, revisionID, destPath, FOnDownloadProgress);
        resultMessage = ok ? "Surum indirildi: " + destPath
                           : "Drive surumu indirilemedi." + TransferReason(drive.LastFailure());
        return ok;
    } catch (const std::exception& error) {
        resultMessage = error.what();
        LogException("Drive surum indirme hatasi", error);
        return false;
    }
}

}  // namespace strovik
