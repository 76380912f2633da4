#include "service/uProgramSetup.h"

#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Environment.h"
#include "platform/Locale.h"
#include "platform/SecretProtector.h"

namespace strovik {

TProgramContext StartProgram() {
    platform::InitProcessLocale();
    // Secrets of this machine's files are protected with this machine's identity.
    platform::SetMachineProtector(platform::TSecretProtector::FromMachine());
    TAppConfig& config = TAppConfig::Instance();
    InitLog(config.GetConfigDir());
    SetPlanActivityDirectory(config.GetConfigDir());
    return {config, platform::SystemClock(), platform::GetExecutableDir()};
}

void FinishProgram() {
    CloseLog();
}

}  // namespace strovik
