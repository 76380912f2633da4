#pragma once

// One SQL Server or Firebird backup file made by the scripts: the settings
// and payloads the scripts receive, the name and folder of the file, the
// check that the file is this run's own, and the database operations of the
// settings windows (connection tests, database list).

#include "engine/uScriptRunner.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace strovik {

// Enabled, with a server and a user name that are not blank.
bool IsSqlServerConfigured(const TMSSQLBackupConfig& config);

class TBackupProduction {
public:
    using TJsonObject = TScriptRunner::TJsonObject;

    // The runner and the clock must outlive the object; the settings are copied.
    TBackupProduction(const TMSSQLBackupConfig& sqlConfig, const TFirebirdBackupConfig& firebirdConfig,
                      TScriptRunner& runner, const platform::IClock& clock);

    TJsonObject BuildSqlConfigJson() const;
    TJsonObject BuildFirebirdConfigJson() const;
    TJsonObject BuildSqlPayloadJson(const TBackupPlan& plan) const;
    TJsonObject BuildFirebirdPayloadJson(const TBackupPlan& plan) const;

    std::string GetLocalBackupDirectory(const TBackupPlan& plan) const;
    // A differential SQL Server plan gets "_FULL" or "_DIFF" by the time
    // since its last full backup, read from the clock.
    std::string BuildBackupFileName(const TBackupPlan& plan) const;

    // The runner's RunBackupScript with the script and settings of each kind.
    bool RunSqlScript(const std::string& mode, std::optional<TJsonObject> payload,
                      std::string& backupFilePath, std::string& message);
    bool RunFirebirdScript(const std::string& mode, std::optional<TJsonObject> payload,
                           std::string& backupFilePath, std::string& message);

    // False with the script's message when it fails; raises when it reports
    // a file this program cannot reach or that this run did not write.
    bool ProduceSqlBackup(const TBackupPlan& plan, std::string& backupFilePath, std::string& message);
    bool ProduceFirebirdBackup(const TBackupPlan& plan, std::string& backupFilePath, std::string& message);

    // Never raise: every failure ends in the message.
    bool TestConnection(std::string& errorMessage);
    bool TestFirebirdConnection(std::string& errorMessage);
    bool ListDatabases(std::vector<std::string>& databases, std::string& errorMessage);

private:
    TMSSQLBackupConfig FConfig;
    TFirebirdBackupConfig FFirebirdConfig;
    TScriptRunner& FRunner;
    const platform::IClock& FClock;
};

}  // namespace strovik
