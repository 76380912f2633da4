#pragma once

// What an administrator does on a server without a display: the plans'
// status for people and monitoring tools, and browsing and restoring a
// plan's Drive backups and their revisions, through the engine's own
// restore operations.

#include "engine/uCloudBackup.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"
#include "service/uServiceManager.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace strovik {

// A progress line on a terminal, rewritten in place:
// "Indiriliyor: 1.00 MB / 4.00 MB (%25)".
class TTerminalProgressLine {
public:
    TTerminalProgressLine(std::ostream& out, std::string prefix);
    void Show(int64_t done, int64_t total);
    // Ends the line when one was shown.
    void Finish();

private:
    std::ostream& FOut;
    std::string FPrefix;
    size_t FLastLength = 0;
};

struct THeadlessContext {
    TAppConfig& Config;
    platform::IClock& Clock;
    // A new engine for one operation.
    std::function<std::unique_ptr<TCloudBackupService>()> NewEngine;
    TServiceStateQuery QueryServiceState;  // empty: the service manager
    std::ostream& Out;
    std::ostream& Err;
};

// Every plan with its schedule, next due time (the scheduler's rule, for a
// service starting now), last run, the service state and its heartbeat;
// json: one JSON document. 0 when all is well; 1 when an enabled plan's last
// run failed, or the service runs but its heartbeat is missing, late or
// reports an error; 2 when the plans cannot be read or the plan file was set
// aside as unreadable with no plan saved since. An account outside the
// configuration folder's group sees the service state and the heartbeat only,
// and is told so: 1 then also when the last sweep had failed plans, 2 when
// the heartbeat cannot be read either.
int PrintPlanStatus(const THeadlessContext& context, bool json);

// The plan whose ID (without regard to case) or exact name is key.
bool FindPlanByIDOrName(const TBackupPlanList& plans, const std::string& key, TBackupPlan& plan);

// The plan's Drive files, newest first. 0, or 1 on failure.
int ListPlanBackupFiles(const THeadlessContext& context, const std::string& planKey);
// The revisions of one of the plan's files (its listed path or name), newest first.
int ListPlanFileRevisions(const THeadlessContext& context, const std::string& planKey,
                          const std::string& fileKey);
// All of the plan's files (fileKey empty), one file, or one revision of it
// under its dated name, into targetDir (made when missing); existing files
// are never overwritten. 0 only when everything asked for arrived verified.
int RestorePlanBackups(const THeadlessContext& context, const std::string& planKey,
                       const std::string& fileKey, const std::string& revisionID,
                       const std::string& targetDir);

}  // namespace strovik
