#include "service/uBackupPlanRunner.h"

#include "engine/uCloudBackup.h"
#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "reporting/uBackupReportMailer.h"
#include "service/uHeadlessCommands.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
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

// Runs one step of recording a run; a failure becomes a text of errors and
// a log entry instead of ending the run.
void Record(std::vector<std::string>& errors, const std::string& what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        errors.push_back(what + ": " + error.what());
        LogException(what, error);
    }
}

constexpr int64_t kMsPerDay = 24 * 60 * kMsPerMinute;
// No clock change moves the time by more.
constexpr int64_t kClockChangeMs = 60 * kMsPerMinute;

// The latest moment of the schedule that is not later than now, as
// milliseconds of the local day count; none for a schedule without moments.
std::optional<int64_t> LatestScheduledMoment(const TBackupPlan& plan, TDateTime now) {
    const bool daily = SameText(plan.ScheduleType, "daily");
    if (!daily && !SameText(plan.ScheduleType, "weekly")) return std::nullopt;
    const int64_t nowMs = platform::ToMilliseconds(now);
    const int64_t today = platform::ToMilliseconds(platform::DateOf(now));
    const int64_t timeOfDay = platform::ToMilliseconds(ParseScheduleTime(plan.ScheduleTime));
    for (int back = 0; back <= 7; ++back) {
        const int64_t day = today - back * kMsPerDay;
        if (day + timeOfDay > nowMs) continue;
        if (daily || IsWeeklyDaySelected(plan, platform::DayOfWeek(platform::FromMilliseconds(day))))
            return day + timeOfDay;
    }
    return std::nullopt;
}

}  // namespace

TBackupPlanRunner::TBackupPlanRunner(TAppConfig& config, platform::IClock& clock, std::string programDir)
    : FConfig(config), FClock(clock), FProgramDir(std::move(programDir)) {}

TPlanRunOutcome TBackupPlanRunner::RunPlan(TBackupPlan& plan, const TUploadProgress& progress) {
    const TBackupPlanStore store(FConfig.GetConfigDir());
    TPlanRunOutcome outcome;
    TRunResults results;
    {
        // Backup file names never change, so two runs of one plan would write,
        // upload and delete the same files: the second one stops at once.
        // A lock that cannot be taken at all (configuration folder read-only)
        // must not stop every backup: the run goes on without it.
        std::optional<platform::TFileLock> runLock;
        Record(outcome.RecordingErrors, "Calisma kilidi alinamadi, plan kilitsiz calisiyor",
               [&] { runLock.emplace(store.PlanRunLockPath(plan.ID), platform::TLockWait::FailAtOnce); });
        if (runLock && !runLock->Held()) {
            // The results, the activity and the mail belong to the run in progress.
            outcome.Kind = TPlanRunKind::AlreadyRunning;
            outcome.Message = "Plan zaten calisiyor, bu calistirma atlandi: " + plan.Name;
            LogWarn(outcome.Message);
            return outcome;
        }
        results = RunEngine(plan, progress, outcome.RecordingErrors);
        Record(outcome.RecordingErrors, "Plan sonucu plan dosyasina yazilamadi",
               [&] { MergeResults(store, plan, results); });
    }
    Record(outcome.RecordingErrors, "Mail raporu gonderilemedi", [&] {
        TBackupReportMailer(FConfig, FProgramDir)
            .SendPlanReportMail(plan, results.Success, results.Message, results.StartedAt, results.EndedAt,
                                results.BackupFilePath);
    });
    outcome.Kind = results.Success ? TPlanRunKind::Succeeded : TPlanRunKind::Failed;
    outcome.Message = results.Message;
    return outcome;
}

TBackupPlanRunner::TRunResults TBackupPlanRunner::RunEngine(const TBackupPlan& plan,
                                                            const TUploadProgress& progress,
                                                            std::vector<std::string>& recordingErrors) {
    TCloudBackupService engine(FConfig.GetMSSQLBackupConfig(), FConfig, FProgramDir, FClock);
    engine.SetOnUploadProgress(progress);
    TRunResults results;
    results.StartedAt = FClock.Now();
    Record(recordingErrors, "Plan baslangici kaydedilemedi", [&] { MarkPlanStarted(plan); });
    LogInfoFmt("Backup plani calistiriliyor: %s (%s)", plan.Name, plan.ID);
    // Never raises: a run that failed in any way is a result like any other.
    results.Success = engine.BackupPlan(plan, results.BackupFilePath, results.Message);
    results.EndedAt = FClock.Now();
    FRunEnds[AsciiUpperCase(plan.ID)] = {results.EndedAt, FClock.NowUnixMilliseconds()};
    results.FullBackup =
        results.Success && !IsFolderPlan(plan) && ProducedFullBackup(plan, results.BackupFilePath);
    Record(recordingErrors, "Plan sonucu etkinlik kaydina yazilamadi", [&] {
        MarkPlanFinished(plan, results.Success, results.Message, results.Success, results.BackupFilePath);
    });
    return results;
}

void TBackupPlanRunner::MergeResults(const TBackupPlanStore& store, TBackupPlan& plan,
                                     const TRunResults& results) const {
    const auto apply = [&](TBackupPlan& target) {
        target.LastRunAt = results.EndedAt;
        // From the start: the engine chose the full backup then, and the
        // period is that of the schedule, whatever the runs take.
        if (results.FullBackup) target.LastFullBackupAt = results.StartedAt;
        target.LastStatus = results.Success ? kPlanStatusSucceeded : kPlanStatusFailed;
        target.LastMessage = results.Message;
        target.LastBackupFile = results.BackupFilePath;
    };
    // A plan deleted during the run stays deleted, and a plan file that
    // cannot be written leaves the file as it was; the caller still sees the
    // run's results.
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

bool TBackupPlanRunner::RunPlanByID(const std::string& key, std::string& message,
                                    const TUploadProgress& progress) {
    TBackupPlan plan;
    if (!FindPlanByIDOrName(TBackupPlanStore(FConfig.GetConfigDir()).LoadPlans(), key, plan)) {
        message = "Plan bulunamadı.";
        return false;
    }
    const TPlanRunOutcome outcome = RunPlan(plan, progress);
    message = outcome.Message;
    for (const std::string& error : outcome.RecordingErrors) message += "\n" + error;
    return outcome.Kind == TPlanRunKind::Succeeded;
}

bool TBackupPlanRunner::IsPlanDue(const TBackupPlan& plan, TDateTime serviceStartedAt, bool once) const {
    TUnixReadings readings;
    readings.Now = FClock.NowUnixMilliseconds();
    const auto runEnd = FRunEnds.find(AsciiUpperCase(plan.ID));
    // Only while the file still holds that run (to the second it keeps): a
    // run elsewhere replaces it.
    if (runEnd != FRunEnds.end() && std::abs(platform::ToMilliseconds(runEnd->second.first) -
                                             platform::ToMilliseconds(plan.LastRunAt)) < 1000)
        readings.LastRunEnd = runEnd->second.second;
    return IsPlanDueAt(plan, serviceStartedAt, FClock.Now(), once, readings);
}

bool IsPlanDueAt(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now, bool once) {
    return IsPlanDueAt(plan, serviceStartedAt, now, once, {});
}

bool IsPlanDueAt(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now, bool once,
                 const TUnixReadings& readings) {
    if (!plan.Enabled || !plan.AutoRun) return false;
    if (SameText(plan.ScheduleType, "periodic")) {
        if (plan.IntervalMinutes <= 0) return false;
        if (plan.LastRunAt <= 0 && (plan.RunOnServiceStart || once)) return true;
        // Elapsed time, whatever the local clock does at a change.
        const int64_t from =
            plan.LastRunAt > 0 && readings.LastRunEnd
                ? *readings.LastRunEnd
                : platform::LocalToUnixMilliseconds(plan.LastRunAt > 0 ? plan.LastRunAt : serviceStartedAt);
        const int64_t elapsed = readings.Now.value_or(platform::LocalToUnixMilliseconds(now)) - from;
        return elapsed >= plan.IntervalMinutes * kMsPerMinute ||
               (plan.LastRunAt > 0 && elapsed < -kClockChangeMs);
    }
    const std::optional<int64_t> moment = LatestScheduledMoment(plan, now);
    if (!moment) return false;
    // The plan file does not say when a plan was made: a moment before today
    // may have passed before the plan existed.
    if (plan.LastRunAt <= 0) return *moment >= platform::ToMilliseconds(platform::DateOf(now));
    return *moment > platform::ToMilliseconds(plan.LastRunAt);
}

TDateTime NextDueTime(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now) {
    if (IsPlanDueAt(plan, serviceStartedAt, now)) return now;
    // The moments at which the rule can turn true: an interval after the
    // last run or the service start, or a schedule time in the coming week.
    const int64_t nowMs = platform::ToMilliseconds(now);
    std::vector<int64_t> candidates;
    const int64_t intervalMs = static_cast<int64_t>(plan.IntervalMinutes) * kMsPerMinute;
    const TDateTime from = plan.LastRunAt > 0 ? plan.LastRunAt : serviceStartedAt;
    const int64_t end = platform::LocalToUnixMilliseconds(from) + intervalMs;
    // A local time of the hour the clock passes twice reads as its first
    // pass: in the second pass the rule turns true an hour later by the clock.
    for (const int64_t utc : {end, end + kClockChangeMs})
        candidates.push_back(platform::ToMilliseconds(platform::UnixMillisecondsToLocal(utc)));
    const int64_t today = platform::ToMilliseconds(platform::DateOf(now));
    const int64_t timeOfDay = platform::ToMilliseconds(ParseScheduleTime(plan.ScheduleTime));
    for (int day = 0; day <= 7; ++day) candidates.push_back(today + day * kMsPerDay + timeOfDay);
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
    const TBackupPlanStore store(FConfig.GetConfigDir());
    TBackupPlanList plans = store.LoadPlans();
    std::vector<std::string> ids;
    for (const TBackupPlan& plan : plans) ids.push_back(plan.ID);
    // A run takes its time: plans may be edited, deleted or run by hand
    // meanwhile, so the file is read again after each run.
    bool stale = false;
    for (const std::string& id : ids) {
        if (stale) plans = store.LoadPlans();
        stale = false;
        const auto plan = std::find_if(plans.begin(), plans.end(),
                                       [&](const TBackupPlan& p) { return SameText(p.ID, id); });
        if (plan == plans.end() || !IsPlanDue(*plan, serviceStartedAt, options.Once)) continue;
        if (options.StopRequested && options.StopRequested()) {
            outcome.Stopped = true;
            break;
        }
        stale = true;
        TPlanRunOutcome run = RunPlan(*plan);
        for (std::string& error : run.RecordingErrors) outcome.RecordingErrors.push_back(std::move(error));
        if (run.Kind == TPlanRunKind::AlreadyRunning) continue;
        ++outcome.PlansRun;
        if (run.Kind == TPlanRunKind::Failed) ++outcome.PlansFailed;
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
