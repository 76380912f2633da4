#pragma once

// What every window of the desktop manager is handed: the configuration, the
// clock, the program folder its engines and runs look in, and the service
// state query. Windows reach no singleton and no system call of their own.

#include "engine/uCloudBackup.h"
#include "foundation/uAppConfig.h"
#include "platform/Clock.h"
#include "service/uServiceManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace strovik {

struct TDesktopContext {
    TAppConfig& Config;
    platform::IClock& Clock;
    std::string ProgramDir;                // where the task program is; empty: the running program's folder
    TServiceStateQuery QueryServiceState;  // empty: the system's service manager
    // Bounds of a Drive look a person waits on (the Drive card, a window's
    // listing): opening a connection, and an answer standing still. An
    // unreachable or stalled Drive then costs seconds, not the half hour a
    // transfer may stand still.
    int64_t LookConnectTimeoutMs = 2'000;
    int64_t LookStallTimeoutSeconds = 5;

    // The service state through QueryServiceState or the service manager.
    bool QueryService(int& stateCode, std::string& stateText) const;
    // A new engine with the configuration's SQL Server settings: one per
    // operation, used on one thread and freed after it.
    std::unique_ptr<TCloudBackupService> NewEngine() const;
    // As NewEngine, with the bounds of a look.
    std::unique_ptr<TCloudBackupService> NewLookEngine() const;
};

}  // namespace strovik
