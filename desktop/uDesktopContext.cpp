/*
 * Answers the service state from the context's own query when one is set, otherwise from the
 * service manager, and builds engines from the configuration as it stands at each call.
 */
#include "desktop/uDesktopContext.h"

#include "service/uServiceManager.h"

namespace strovik {

bool TDesktopContext::QueryService(int& stateCode, std::string& stateText) const {
    if (QueryServiceState) return QueryServiceState(stateCode, stateText);
    return QueryBackupServiceState(stateCode, stateText);
}

std::unique_ptr<TCloudBackupService> TDesktopContext::NewEngine() const {
    return std::make_unique<TCloudBackupService>(Config.GetMSSQLBackupConfig(), Config, ProgramDir, Clock);
}

std::unique_ptr<TCloudBackupService> TDesktopContext::NewLookEngine() const {
    std::unique_ptr<TCloudBackupService> engine = NewEngine();
    // Set before the engine is handed out, so the caller's first request already runs under these
    // bounds.
    engine->SetHttpTimeouts(LookConnectTimeoutMs, LookStallTimeoutSeconds);
    return engine;
}

}  // namespace strovik
