#pragma once

// The backup plan record, the helpers that interpret a plan, and the plan
// file backupplans.json shared by both programs.

#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace strovik {

struct TBackupPlan {
    std::string ID;
    std::string Name;
    std::string Description;
    bool Enabled = false;
    std::string BackupType;  // "sql", "firebird" or "folder"
    std::string DatabaseName;
    std::string SourceFolder;
    std::string TempDirectory;
    std::string DriveSubFolder;
    bool AutoRun = false;
    std::string ScheduleType;  // "periodic", "daily" or "weekly"
    std::string ScheduleTime;  // "HH:mm"
    std::string WeeklyDays;    // "1,3,5"; 1 = Sunday
    int32_t IntervalMinutes = 0;
    bool RunOnServiceStart = false;
    bool UseCompression = false;
    bool UseRarEncryption = false;
    std::string RarPassword;
    // The protected password as stored, when this machine cannot decode it
    // (the file came from another machine): saved back unchanged while
    // RarPassword is empty, and the plan cannot be packed until the user
    // enters the password again. Whoever sets or removes the password
    // clears it.
    std::string RarPasswordStored;
    std::string ReportEmailAddresses;
    bool DeleteLocalAfterUpload = false;
    int32_t LocalBackupRetentionDays = 0;
    int32_t UploadRetryCount = 0;
    bool CleanupFailedFiles = false;
    int32_t FailedFileRetentionHours = 0;
    bool EnableDifferential = false;
    int32_t FullBackupIntervalMinutes = 0;
    TDateTime LastFullBackupAt = 0;
    TDateTime LastRunAt = 0;
    std::string LastStatus;
    std::string LastMessage;
    std::string LastBackupFile;
};

using TBackupPlanList = std::vector<TBackupPlan>;

std::string NormalizeBackupType(const std::string& backupType);
bool IsFolderPlan(const TBackupPlan& plan);
bool IsFirebirdPlan(const TBackupPlan& plan);
std::string GetBackupTypeDisplayName(const TBackupPlan& plan);
std::string GetPlanSourceText(const TBackupPlan& plan);
std::string GetPlanSourceName(const TBackupPlan& plan);
std::string GetBackupFilePrefix(const TBackupPlan& plan);
// The schedule as the plan lists show it: "Manuel", "Gunluk 02:00",
// "Haftalik 02:00" (without the weekdays) or the interval, "60 dk".
std::string GetScheduleText(const TBackupPlan& plan);
std::vector<std::string> SplitDatabaseNames(const TBackupPlan& plan);
bool IsFirebirdFolderSource(const TBackupPlan& plan);
std::vector<std::string> GetFirebirdDatabaseFiles(const TBackupPlan& plan);
// A plan ID (outside input) as part of a file name: letters, digits and "-"
// pass unchanged, every other byte becomes _XX, and an overlong result
// becomes "_h" and a hash of the ID, so two IDs never share a name.
std::string EncodePlanIDForFileName(const std::string& planID);
std::string FormatPlanDateTime(TDateTime value);
bool TryParsePlanDateTime(const std::string& text, TDateTime& value);

class TBackupPlanStore {
public:
    explicit TBackupPlanStore(const std::string& configDir);

    const std::string& FilePath() const { return FFilePath; }

    // The plans in file order. A missing file gives an empty list; a file
    // that cannot be decoded or is not a list is set aside with ".corrupt"
    // and gives an empty list. Raises for a plan element that is not an
    // object. A RAR password that cannot be decoded fails only its plan (see
    // RarPasswordStored) and is logged.
    TBackupPlanList LoadPlans() const;
    // The newest copy of the plan file that LoadPlans set aside as
    // unreadable, as long as no plan file was saved since (the file is then
    // missing); empty otherwise. Such a folder has plans nobody can run.
    std::string FindSetAsidePlanFile() const;
    // Replaces the whole file with the list.
    void SavePlans(const TBackupPlanList& plans) const;
    // Loads, lets change change the list, saves; both programs' changes in
    // between are excluded by a lock beside the file.
    void UpdatePlans(const std::function<void(TBackupPlanList&)>& change) const;

    static std::string GeneratePlanID();

    // The lock file held while the plan of that ID runs, beside the plan
    // file; IDs that differ only in letter case name one plan and share it.
    std::string PlanRunLockPath(const std::string& planID) const;

private:
    TBackupPlanList Load(bool lockHeld) const;
    std::string ReadLegacyDatabaseName() const;

    std::string FConfigDir;
    std::string FFilePath;
};

}  // namespace strovik
