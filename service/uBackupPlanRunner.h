#pragma once

// Turns a plan into a finished run (engine, activity records, the plan
// file's result fields, the report mail) and decides, for the service, which
// plans are due.

#include "drive/uGoogleDrive.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <string>

namespace strovik {

class TBackupPlanRunner {
public:
    // programDir is where sql/ is looked for; empty means the folder of the
    // running program. Configuration and clock must outlive the runner.
    TBackupPlanRunner(TAppConfig& config, platform::IClock& clock, std::string programDir = {});

    // Runs the plan once; on return the record holds the plan as now stored,
    // with the run's results. Errors of the plan file and the activity store
    // reach the caller.
    bool RunPlan(TBackupPlan& plan, const TUploadProgress& progress = {});
    bool RunPlanByID(const std::string& planID, std::string& message, const TUploadProgress& progress = {});
    bool IsPlanDue(const TBackupPlan& plan, TDateTime serviceStartedAt) const;
    void RunDuePlans(TDateTime serviceStartedAt);

private:
    struct TRunResults;
    // The run itself, while the plan's run lock is held.
    TRunResults RunEngine(const TBackupPlan& plan, const TUploadProgress& progress);
    // Writes the run's results into the stored plan and copies it to plan.
    void MergeResults(const TBackupPlanStore& store, TBackupPlan& plan, const TRunResults& results) const;

    TAppConfig& FConfig;
    platform::IClock& FClock;
    std::string FProgramDir;
};

// The time of day of a schedule text ("H:mm" or "H:mm:ss"); 02:00 when blank
// or unreadable.
TDateTime ParseScheduleTime(const std::string& text);
// day: 1 = Sunday to 7 = Saturday.
bool IsWeeklyDaySelected(const TBackupPlan& plan, int day);

}  // namespace strovik
