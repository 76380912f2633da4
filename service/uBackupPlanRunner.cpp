#include "service/uBackupPlanRunner.h"

#include "engine/uCloudBackup.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "reporting/uBackupReportMailer.h"

#include <algorithm>
#include <vector>

namespace strovik {

// What one run leaves in its plan's five result fields and its mail.
struct TBackupPlanRunner::TRunResults {
    bool Success = false;
    std::string Message;
    std::string BackupFilePath;
    TDateTime StartedAt = 0;
    TDateTime EndedAt = 0;
    bool FullBackup = false;  // the run produced a full database backup
};

namespace {

constexpr int64_t kMsPerMinute = 60'000;

// The engine names the files of a differential plan "_FULL" or "_DIFF" by
// its own reading of the clock when the run starts; the produced names are
// the only record of that choice. Several databases are joined with "; ".
bool ProducedFullBackup(const TBackupPlan& plan, const std::string& backupFilePath) {
    if (!plan.EnableDifferential || IsFirebirdPlan(plan)) return true;  // nothing but full backups
    bool any = false;
    size_t start = 0;
    while (start <= backupFilePath.size()) {
        size_t end = backupFilePath.find("; ", start);
        if (end == std::string::npos) end = backupFilePath.size();
        const std::string path = Trim(std::string_view(backupFilePath).substr(start, end - start));
        if (!path.empty()) {
            const std::string name = platform::ExtractFileName(path);
            const std::string stem = name.substr(0, name.size() - platform::ExtractFileExt(name).size());
            // A run that crossed the interval between two databases is not
            // counted as full: the next run takes full backups of all.
            if (!EndsText("_FULL", stem)) return false;
            any = true;
        }
        start = end + 2;
    }
    return any;
}

}  // namespace

TBackupPlanRunner::TBackupPlanRunner(TAppConfig& config, platform::IClock& clock, std::string programDir)
    : FConfig(config), FClock(clock), FProgramDir(std::move(programDir)) {}

bool TBackupPlanRunner::RunPlan(TBackupPlan& plan, const TUploadProgress& progress) {
    const TBackupPlanStore store(FConfig.GetConfigDir());
    TRunResults results;
    {
        // Backup file names never change, so two runs of one plan would write,
        // upload and delete the same files: the second one stops at once.
        const platform::TFileLock runLock(store.PlanRunLockPath(plan.ID), platform::TLockWait::FailAtOnce);
        if (runLock.Held()) {
            results = RunEngine(plan, progress);
        } else {
            results.Message = "Plan zaten calisiyor, bu calistirma atlandi: " + plan.Name;
            results.StartedAt = results.EndedAt = FClock.Now();
            LogWarn(results.Message);
            // The activity record belongs to the run in progress.
        }
        MergeResults(store, plan, results);
    }
    TBackupReportMailer(FConfig, FProgramDir)
        .SendPlanReportMail(plan, results.Success, results.Message, results.StartedAt, results.EndedAt,
                            results.BackupFilePath);
    return results.Success;
}

TBackupPlanRunner::TRunResults TBackupPlanRunner::RunEngine(const TBackupPlan& plan,
                                                            const TUploadProgress& progress) {
    TCloudBackupService engine(FConfig.GetMSSQLBackupConfig(), FConfig, FProgramDir, FClock);
    engine.SetOnUploadProgress(progress);
    TRunResults results;
    results.StartedAt = FClock.Now();
    MarkPlanStarted(plan);
    LogInfoFmt("Backup plani calistiriliyor: %s (%s)", plan.Name, plan.ID);
    results.Success = engine.BackupPlan(plan, results.BackupFilePath, results.Message);
    results.EndedAt = FClock.Now();
    results.FullBackup =
        results.Success && !IsFolderPlan(plan) && ProducedFullBackup(plan, results.BackupFilePath);
    MarkPlanFinished(plan, results.Success, results.Message, results.Success, results.BackupFilePath);
    return results;
}

void TBackupPlanRunner::MergeResults(const TBackupPlanStore& store, TBackupPlan& plan,
                                     const TRunResults& results) const {
    const auto apply = [&](TBackupPlan& target) {
        target.LastRunAt = results.EndedAt;
        if (results.FullBackup) target.LastFullBackupAt = results.EndedAt;
        target.LastStatus = results.Success ? kPlanStatusSucceeded : kPlanStatusFailed;
        target.LastMessage = results.Message;
        target.LastBackupFile = results.BackupFilePath;
    };
    // A plan deleted during the run stays deleted; the caller still sees
    // the run's results.
    apply(plan);
    // Everything else in the file may have been edited during the run and is kept.
    store.UpdatePlans([&](TBackupPlanList& plans) {
        for (TBackupPlan& stored : plans) {
            if (!SameText(stored.ID, plan.ID)) continue;
            apply(stored);
            plan = stored;
            return;
        }
    });
}

bool TBackupPlanRunner::RunPlanByID(const std::string& planID, std::string& message,
                                    const TUploadProgress& progress) {
    TBackupPlanList plans = TBackupPlanStore(FConfig.GetConfigDir()).LoadPlans();
    for (TBackupPlan& plan : plans) {
        if (!SameText(plan.ID, planID)) continue;
        const bool success = RunPlan(plan, progress);
        message = plan.LastMessage;
        return success;
    }
    message = "Plan bulunamadı.";
    return false;
}

bool TBackupPlanRunner::IsPlanDue(const TBackupPlan& plan, TDateTime serviceStartedAt) const {
    return IsPlanDueAt(plan, serviceStartedAt, FClock.Now());
}

bool IsPlanDueAt(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now) {
    if (!plan.Enabled || !plan.AutoRun) return false;
    if (SameText(plan.ScheduleType, "periodic")) {
        if (plan.IntervalMinutes <= 0) return false;
        if (plan.LastRunAt > 0) return platform::MinutesBetween(plan.LastRunAt, now) >= plan.IntervalMinutes;
        if (plan.RunOnServiceStart) return true;
        return platform::MinutesBetween(serviceStartedAt, now) >= plan.IntervalMinutes;
    }
    const bool daily = SameText(plan.ScheduleType, "daily");
    const bool weekly = SameText(plan.ScheduleType, "weekly");
    if (!daily && !weekly) return false;
    // In whole milliseconds: day counts with fractions do not add up exactly.
    const int64_t scheduled = platform::ToMilliseconds(platform::DateOf(now)) +
                              platform::ToMilliseconds(ParseScheduleTime(plan.ScheduleTime));
    const bool ran = plan.LastRunAt > 0 && platform::ToMilliseconds(plan.LastRunAt) >= scheduled;
    if (scheduled > platform::ToMilliseconds(now) || ran) return false;
    return daily || IsWeeklyDaySelected(plan, platform::DayOfWeek(now));
}

TDateTime NextDueTime(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now) {
    if (IsPlanDueAt(plan, serviceStartedAt, now)) return now;
    // The moments at which the rule can turn true: an interval after the
    // last run or the service start, or a schedule time in the coming week.
    const int64_t nowMs = platform::ToMilliseconds(now);
    std::vector<int64_t> candidates;
    const int64_t intervalMs = static_cast<int64_t>(plan.IntervalMinutes) * kMsPerMinute;
    if (plan.LastRunAt > 0) candidates.push_back(platform::ToMilliseconds(plan.LastRunAt) + intervalMs);
    candidates.push_back(platform::ToMilliseconds(serviceStartedAt) + intervalMs);
    const int64_t today = platform::ToMilliseconds(platform::DateOf(now));
    const int64_t timeOfDay = platform::ToMilliseconds(ParseScheduleTime(plan.ScheduleTime));
    for (int day = 0; day <= 7; ++day) candidates.push_back(today + day * 24 * 60 * kMsPerMinute + timeOfDay);
    std::sort(candidates.begin(), candidates.end());
    for (const int64_t candidate : candidates) {
        if (candidate <= nowMs) continue;
        // Whole minutes are counted by truncation: a second later covers it.
        for (const int64_t slack : {int64_t{0}, int64_t{1000}}) {
            const TDateTime at = platform::FromMilliseconds(candidate + slack);
            if (IsPlanDueAt(plan, serviceStartedAt, at)) return at;
        }
    }
    return 0;
}

TSweepOutcome TBackupPlanRunner::RunDuePlans(TDateTime serviceStartedAt, const TSweepOptions& options) {
    TSweepOutcome outcome;
    TBackupPlanList plans = TBackupPlanStore(FConfig.GetConfigDir()).LoadPlans();
    for (TBackupPlan& plan : plans) {
        if (options.StopRequested && options.StopRequested()) {
            outcome.Stopped = true;
            break;
        }
        if (!IsPlanDue(plan, serviceStartedAt)) continue;
        ++outcome.PlansRun;
        if (!RunPlan(plan)) ++outcome.PlansFailed;
    }
    return outcome;
}

TDateTime ParseScheduleTime(const std::string& text) {
    const TDateTime fallback = platform::FromMilliseconds(2 * 60 * kMsPerMinute);
    // The colon whatever the locale: the service runs under the C locale,
    // whose time format would reject "02:00".
    const std::vector<std::string> parts = SplitString(Trim(text), ':');
    if (parts.size() != 2 && parts.size() != 3) return fallback;
    static constexpr int kLimits[] = {23, 59, 59};
    int64_t ms = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // "H": one or two digits; "mm" and "ss": two.
        if (part.size() > 2 || part.size() < (i == 0 ? 1u : 2u)) return fallback;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return fallback;
            value = value * 10 + (c - '0');
        }
        if (value > kLimits[i]) return fallback;
        static constexpr int64_t kUnitMs[] = {60 * kMsPerMinute, kMsPerMinute, 1000};
        ms += value * kUnitMs[i];
    }
    return platform::FromMilliseconds(ms);
}

bool IsWeeklyDaySelected(const TBackupPlan& plan, int day) {
    if (Trim(plan.WeeklyDays).empty()) return false;
    for (const std::string& part : SplitString(plan.WeeklyDays, ','))
        if (ParseInt32(Trim(part)).value_or(0) == day) return true;
    return false;
}

}  // namespace strovik
