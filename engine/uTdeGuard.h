#pragma once

// The TDE guard of SQL Server plans: asks the script for the database's
// encryption state before the backup, checks the new backup file's header
// after it, and compares both with the baseline. Encryption switched on or a
// certificate changed is an anomaly (a possible ransomware attack through
// TDE): the pipeline then freezes the deletion of old backups and fails the run.

#include "engine/uBackupProduction.h"
#include "engine/uScriptRunner.h"
#include "engine/uTdeBaselineStore.h"
#include "plans/uBackupPlans.h"

#include <string>

namespace strovik {

struct TTdeCheck {
    bool StatusRead = false;
    std::string CurrentThumbprint, Notice, AnomalyText;
    bool Anomaly = false;
};

class TTdeGuard {
public:
    // server is the SQL Server settings' Server. Production, runner and store
    // must outlive the guard.
    TTdeGuard(TBackupProduction& production, TScriptRunner& runner, TTdeBaselineStore& store,
              std::string server);

    // Compares the thumbprint with the plan database's baseline and sets the
    // check's Anomaly, AnomalyText and Notice from the state (cleared first).
    // A header anomaly kept from an earlier run, or a baseline file that had
    // to be set aside, is an anomaly too.
    void EvaluateTdeBaseline(const TBackupPlan& plan, const std::string& thumbprint,
                             const std::string& certificateName, TTdeCheck& check);
    // The database's state through the script's "tdeStatus" mode. A status
    // that cannot be read never stops the backup: it leaves a notice only.
    TTdeCheck CheckTdeStatus(const TBackupPlan& plan);
    // Right after a successful backup: the header of the file just made (the
    // runner's last result) keeps the baseline when the status was not read,
    // and must match the status when it was; a mismatch is kept in the
    // baseline for the next runs.
    void CheckBackupHeaderTde(const TBackupPlan& plan, TTdeCheck& check);

private:
    TBackupProduction& FProduction;
    TScriptRunner& FRunner;
    TTdeBaselineStore& FStore;
    std::string FServer;
};

}  // namespace strovik
