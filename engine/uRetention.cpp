#include "engine/uRetention.h"

#include "engine/uRarPacker.h"
#include "foundation/uLogger.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace strovik {

namespace {

// The endings of backups whose upload failed, as the upload stage renames them.
constexpr const char* kFailedSuffixes[] = {".failed.bak", ".failed.rar", ".failed.fbk"};

bool IsFailedBackupName(const std::string& name) {
    for (const char* suffix : kFailedSuffixes)
        if (EndsText(suffix, name)) return true;
    return false;
}

// Times compared in whole milliseconds, so that a file aged to exactly the
// cut-off counts as old whatever the rounding of the day fractions.
bool IsAtOrBefore(TDateTime time, TDateTime cutOff) {
    return platform::ToMilliseconds(time) <= platform::ToMilliseconds(cutOff);
}

// Deletes a local file last written at or before the cut-off; a failure is
// logged with errorContext + path and never stops the clean-up.
void DeleteIfOld(const std::string& path, TDateTime lastWrite, TDateTime cutOff, const char* doneFormat,
                 const std::string& errorContext) {
    if (!IsAtOrBefore(lastWrite, cutOff)) return;
    try {
        if (platform::DeleteFile(path))
            LogInfoFmt(doneFormat, path);
        else
            LogException(errorContext + path);
    } catch (const std::exception& e) {
        LogException(errorContext + path, e);
    }
}

TDateTime MinutesBefore(TDateTime now, int64_t minutes) {
    return platform::IncMinute(now, -minutes);
}

// The plan once per database it backs up, each copy naming that database
// alone, as the runs name their files; the plan itself when it names one
// database or none.
std::vector<TBackupPlan> PlansPerDatabase(const TBackupPlan& plan) {
    const bool folderSource = IsFirebirdFolderSource(plan);
    const std::vector<std::string> databases =
        folderSource ? GetFirebirdDatabaseFiles(plan) : SplitDatabaseNames(plan);
    if (!folderSource && databases.size() <= 1) return {plan};
    std::vector<TBackupPlan> plans;
    for (const std::string& database : databases) {
        TBackupPlan one = plan;
        one.DatabaseName = database;
        plans.push_back(std::move(one));
    }
    return plans;
}

std::vector<std::string> PlanBackupPrefixes(const TBackupPlan& plan) {
    std::vector<std::string> prefixes;
    if (IsFolderPlan(plan)) return prefixes;
    for (const TBackupPlan& one : PlansPerDatabase(plan)) prefixes.push_back(GetBackupFilePrefix(one));
    return prefixes;
}

// The file to keep, however either path is written (the backup folder as the
// plan gives it, the path as the script reported it): the same device and
// inode, whatever the file's size and times; compared as text only
// when an identity cannot be read.
class TKeptFile {
public:
    explicit TKeptFile(std::string path)
        : FPath(std::move(path)), FIdentity(platform::GetFileIdentity(FPath)) {}

    bool Is(const std::string& path) const {
        if (FPath.empty()) return false;
        if (FIdentity) {
            const std::optional<platform::TFileIdentity> identity = platform::GetFileIdentity(path);
            if (identity) return identity->Device == FIdentity->Device && identity->Inode == FIdentity->Inode;
        }
        return SameText(path, FPath);
    }

private:
    std::string FPath;
    std::optional<platform::TFileIdentity> FIdentity;
};

bool StartsWithAnyPrefix(const std::vector<std::string>& prefixes, const std::string& name) {
    for (const std::string& prefix : prefixes)
        if (StartsText(prefix, name)) return true;
    return false;
}

}  // namespace

bool IsBackupFile(const TDriveFileInfo& file) {
    if (file.FileID.empty() || file.Name.empty() || file.MimeType == kDriveFolderMimeType) return false;
    if (IsFailedBackupName(file.Name)) return false;
    return EndsText(".bak", file.Name) || EndsText(".rar", file.Name) || EndsText(".fbk", file.Name);
}

bool IsPlanBackupFile(const TBackupPlan& plan, const TDriveFileInfo& file) {
    return IsBackupFile(file) && StartsWithAnyPrefix(PlanBackupPrefixes(plan), file.Name);
}

std::string GetUniqueLocalPath(const std::string& folder, const std::string& fileName) {
    for (int counter = 0;; ++counter) {
        const std::string path = platform::JoinPath(folder, platform::NumberedFileName(fileName, counter));
        if (!platform::PathExists(path)) return path;
    }
}

std::vector<std::string> CurrentBackupFileNames(const TBackupPlan& plan) {
    std::vector<std::string> names;
    if (IsFolderPlan(plan)) return names;
    // The shape of the production's file names: prefix, the kind of a
    // differential SQL Server backup, the extension; the RAR archive takes
    // the .bak file's name.
    for (const TBackupPlan& one : PlansPerDatabase(plan)) {
        const std::string prefix = GetBackupFilePrefix(one);
        if (IsFirebirdPlan(one)) {
            names.push_back(prefix + ".fbk");
            continue;
        }
        const std::vector<std::string> kinds = one.EnableDifferential
                                                   ? std::vector<std::string>{"_FULL", "_DIFF"}
                                                   : std::vector<std::string>{""};
        for (const std::string& kind : kinds) {
            const std::string bak = prefix + kind + ".bak";
            names.push_back(bak);
            if (one.UseRarEncryption) names.push_back(TRarPacker::GetRarArchivePath(bak));
        }
    }
    return names;
}

TRetention::TRetention(TAccountDriveContext& drive, const TBackupProduction& production,
                       const platform::IClock& clock, std::function<TBackupPlanList()> plans)
    : FDrive(drive), FProduction(production), FClock(clock), FPlans(std::move(plans)) {}

std::set<std::string> TRetention::ProtectedNames(const TBackupPlan& plan) const {
    std::set<std::string> names;
    const auto add = [&names](const TBackupPlan& one) {
        for (const std::string& name : CurrentBackupFileNames(one)) names.insert(AsciiLowerCase(name));
    };
    add(plan);
    if (!FPlans) return names;
    try {
        for (const TBackupPlan& one : FPlans()) add(one);
    } catch (const std::exception& e) {
        LogException(
            "Plan dosyasi okunamadi; yalnizca temizlenen planin guncel backup dosyalari korunuyor: " +
                plan.Name,
            e);
    }
    return names;
}

void TRetention::CleanupLocalBackups(const TBackupPlan& plan) {
    if (IsFolderPlan(plan) || plan.LocalBackupRetentionDays <= 0) return;
    const std::string directory = FProduction.GetLocalBackupDirectory(plan);
    if (directory.empty() || !platform::DirectoryExists(directory)) return;
    const TDateTime cutOff = MinutesBefore(FClock.Now(), int64_t{plan.LocalBackupRetentionDays} * 24 * 60);
    const std::string prefix = GetBackupFilePrefix(plan);
    const std::vector<std::string> patterns =
        IsFirebirdPlan(plan) ? std::vector<std::string>{prefix + "*.fbk"}
                             : std::vector<std::string>{prefix + "*.bak", prefix + "*.rar"};
    const std::set<std::string> current = ProtectedNames(plan);
    for (const std::string& pattern : patterns) {
        for (const platform::TDirEntry& entry : platform::ListDirectory(directory, pattern)) {
            const std::string path = platform::JoinPath(directory, entry.Name);
            // Failed files are the failed-file clean-up's; a current file
            // that grew old is the last good backup of a failing plan.
            if (IsFailedBackupName(entry.Name) || current.count(AsciiLowerCase(entry.Name))) continue;
            DeleteIfOld(path, entry.LastWriteTime, cutOff, "Eski local backup dosyasi temizlendi: %s",
                        "Local backup temizleme hatasi: ");
        }
    }
}

void TRetention::CleanupDriveBackups(const TBackupPlan& plan) {
    if (IsFolderPlan(plan) || plan.LocalBackupRetentionDays <= 0) return;
    const TDateTime cutOff = MinutesBefore(FClock.Now(), int64_t{plan.LocalBackupRetentionDays} * 24 * 60);
    FDrive.EnsureGoogleToken();
    const std::string folderID = FDrive.GetPlanTargetFolderID(plan);
    if (folderID.empty()) {
        LogWarnFmt("Drive retention atlandi; hedef klasor bulunamadi. Plan: %s", plan.Name);
        return;
    }
    TGoogleDrive& drive = FDrive.Drive();
    std::vector<TDriveFileInfo> files;
    // A listing that failed tells nothing about the folder: nothing is deleted.
    if (!drive.TryListFiles(folderID, files)) {
        LogWarnFmt("Drive retention atlandi; klasor listelenemedi (%s): %s", plan.Name,
                   drive.LastFailure().Message);
        return;
    }
    const std::vector<std::string> prefixes = PlanBackupPrefixes(plan);
    const std::set<std::string> current = ProtectedNames(plan);
    for (const TDriveFileInfo& file : files) {
        try {
            if (file.FileID.empty() || file.Name.empty() || file.ModifiedTime <= 0) continue;
            if (!IsAtOrBefore(file.ModifiedTime, cutOff)) continue;
            if (!IsBackupFile(file) || !StartsWithAnyPrefix(prefixes, file.Name)) continue;
            // Deleting a Drive file takes all its revisions with it.
            if (current.count(AsciiLowerCase(file.Name))) continue;
            if (drive.DeleteFile(file.FileID))
                LogInfoFmt("Eski Drive backup dosyasi silindi: %s (%s)", file.Name, file.FileID);
            else
                LogWarnFmt("Drive backup dosyasi silinemedi: %s (%s)", file.Name, file.FileID);
        } catch (const std::exception& e) {
            LogException("Drive backup temizleme hatasi: " + file.Name, e);
        }
    }
}

void TRetention::CleanupFailedBackupFiles(const TBackupPlan& plan, const std::string& keepPath) {
    if (IsFolderPlan(plan) || !plan.CleanupFailedFiles) return;
    const std::string directory = FProduction.GetLocalBackupDirectory(plan);
    if (directory.empty() || !platform::DirectoryExists(directory)) return;
    const TDateTime cutOff = MinutesBefore(FClock.Now(), int64_t{plan.FailedFileRetentionHours} * 60);
    const TKeptFile kept(keepPath);
    for (const char* suffix : kFailedSuffixes) {
        for (const platform::TDirEntry& entry :
             platform::ListDirectory(directory, std::string("*") + suffix)) {
            const std::string path = platform::JoinPath(directory, entry.Name);
            if (kept.Is(path)) continue;
            DeleteIfOld(path, entry.LastWriteTime, cutOff, "Eski basarisiz backup dosyasi temizlendi: %s",
                        "Basarisiz backup temizleme hatasi: ");
        }
    }
}

}  // namespace strovik
