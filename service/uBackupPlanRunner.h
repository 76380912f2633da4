#pragma once

// Turns a plan into a finished run (engine, activity records, the plan
// file's result fields, the report mail) and decides, for the service, which
// plans are due.

#include "drive/uGoogleDrive.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strovik {

// How a sweep of the due plans is run.
struct TSweepOptions {
    // One sweep on its own (StrovikService --once): a periodic plan that has
    // never run is due, since each call has its own start time.
    bool Once = false;
    // Looked at before each due plan: once true, no further plan starts.
    std::function<bool()> StopRequested;
};

// What a sweep did, for the service's heartbeat and exit code.
struct TSweepOutcome {
    int PlansRun = 0;
    int PlansFailed = 0;
    // A stop request ended the sweep before every due plan had run.
    bool Stopped = false;
    // What could not be recorded (plan file, activity, run lock, report
    // mail), one text each.
    std::vector<std::string> RecordingErrors;
};

enum class TPlanRunKind {
    Succeeded,
    Failed,
    // The plan was running already (in this or the other program); nothing
    // of this start was recorded or mailed.
    AlreadyRunning,
};

struct TPlanRunOutcome {
    TPlanRunKind Kind = TPlanRunKind::Failed;
    // The engine's result message, or why the run did not start.
    std::string Message;
    // What of the run could not be recorded; the run went on without it.
    std::vector<std::string> RecordingErrors;
};

class TBackupPlanRunner {
public:
    // programDir is where the task program is looked for; empty means the folder of the
    // running program. Configuration and clock must outlive the runner.
    TBackupPlanRunner(TAppConfig& config, platform::IClock& clock, std::string programDir = {});

    // Runs the plan once; on return the record holds the plan as now stored,
    // with the run's results (the run's results alone when they could not
    // be stored). Failures to record the run never stop it or its mail.
    TPlanRunOutcome RunPlan(TBackupPlan& plan, const TUploadProgress& progress = {});
    // key: the plan's ID (without regard to case) or its exact name. The
    // message is the run's result, followed by what could not be recorded.
    bool RunPlanByID(const std::string& key, std::string& message, const TUploadProgress& progress = {});
    // By the clock's reading of now, and the end of the plan's last run as
    // this runner saw it when it ran the plan itself.
    bool IsPlanDue(const TBackupPlan& plan, TDateTime serviceStartedAt, bool once = false) const;
    // Reads each plan afresh before its run. Errors of reading the plan file
    // reach the caller; a plan's own failures, also of recording it, are
    // counted in the outcome.
    TSweepOutcome RunDuePlans(TDateTime serviceStartedAt, const TSweepOptions& options = {});

private:
    struct TRunResults;
    // The run itself, while the plan's run lock is held.
    TRunResults RunEngine(const TBackupPlan& plan, const TUploadProgress& progress,
                          std::vector<std::string>& recordingErrors);
    // Writes the run's results into the stored plan and copies it to plan.
    void MergeResults(const TBackupPlanStore& store, TBackupPlan& plan, const TRunResults& results) const;

    TAppConfig& FConfig;
    platform::IClock& FClock;
    std::string FProgramDir;
    // The ends of the runs made here, by plan ID in capitals, in both
    // readings: the plan file keeps the local one only.
    std::map<std::string, std::pair<TDateTime, int64_t>> FRunEnds;
};

// What a run writes into the plan's LastStatus.
inline constexpr const char* kPlanStatusSucceeded = "Başarılı";
inline constexpr const char* kPlanStatusFailed = "Hatalı";

// The scheduler's rule: whether the plan is due at now, for a service that
// started at serviceStartedAt; once: for a sweep on its own.
//  - periodic: an interval of elapsed time after the last run's end (or the
//    service start, for a plan that never ran); a last run more than an hour
//    ahead of now means the clock was set back, and the plan is due.
//  - daily, weekly: its latest scheduled moment up to now is later than its
//    last run, so a moment missed while the machine was off or other plans
//    ran is caught up once. A plan that never ran is not due for a moment of
//    an earlier day than today.
bool IsPlanDueAt(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now, bool once = false);
// The elapsed time of the periodic rule between two moments that a local
// time alone does not fix (the hour a clock change repeats): now, and the
// end of the last run when it is known; what is not known is read from the
// local time.
struct TUnixReadings {
    std::optional<int64_t> Now;
    std::optional<int64_t> LastRunEnd;
};
bool IsPlanDueAt(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now, bool once,
                 const TUnixReadings& readings);
// The first moment from now on at which the plan is due by that rule (now
// when it is due already); 0 when it never is (disabled, manual, no weekday).
TDateTime NextDueTime(const TBackupPlan& plan, TDateTime serviceStartedAt, TDateTime now);

// The time of day of a schedule text ("H:mm" or "H:mm:ss"); 02:00 when blank
// or unreadable.
TDateTime ParseScheduleTime(const std::string& text);
// day: 1 = Sunday to 7 = Saturday.
bool IsWeeklyDaySelected(const TBackupPlan& plan, int day);

}  // namespace strovik
