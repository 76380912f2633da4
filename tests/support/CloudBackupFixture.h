#pragma once

// A configuration directory, a temporary folder and a clock of the test's own
// for engines and stage units that run the stand-in task program and rar of
// tests/fakes.

#include "engine/uBackupProduction.h"
#include "engine/uCloudBackup.h"
#include "engine/uScriptRunner.h"
#include "foundation/uAppConfig.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace strovik::test {

class TCloudBackupFixture : public ::testing::Test {
protected:
    TCloudBackupFixture();

    static TMSSQLBackupConfig SqlSettings();
    // An engine whose program folder is programDir (the stand-ins by default).
    std::unique_ptr<TCloudBackupService> Engine(const TMSSQLBackupConfig& settings = SqlSettings(),
                                                const std::string& programDir = {});
    // A script runner on programDir (the stand-ins by default).
    static TScriptRunner Runner(const std::string& programDir = {});
    // Production over the runner with these SQL Server settings, the Firebird
    // settings of the configuration and the fake clock.
    TBackupProduction Production(TScriptRunner& runner, const TMSSQLBackupConfig& settings = SqlSettings());
    // What the stand-in task program does on its next run (see tests/fakes/FakeTasks.cpp).
    void Script(const nlohmann::json& scenario);
    bool ScriptRan() const;
    // What the stand-in task program received on its last run.
    nlohmann::json Record() const;
    // Every script run since the last Script call, oldest first: {"mode", "payload"}.
    std::vector<nlohmann::json> Runs() const;
    // Folders of script runs still present in the temporary folder.
    std::vector<std::string> LeftoverRunFolders() const;

    TTempDir FTemp;  // also the system temporary folder of the engine
    std::string FRecordPath;
    TScopedEnv FTmpDirEnv;
    TScopedEnv FRecordEnv;
    TScopedEnv FScenarioEnv;
    std::unique_ptr<TAppConfig> FAppConfig;
    TFakeClock FClock;
};

}  // namespace strovik::test
