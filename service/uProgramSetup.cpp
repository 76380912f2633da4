#include "service/uProgramSetup.h"

#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/SecretProtector.h"

namespace strovik {

TProgramContext StartProgram() {
    platform::InitProcessLocale();
    // Secrets of this machine's files are protected with this machine's identity.
    platform::SetMachineProtector(platform::TSecretProtector::FromMachine());
    TAppConfig& config = TAppConfig::Instance();
    // Choosing the folder creates it when it can; without it nothing could
    // be read or recorded, and a program going on would only seem to work.
    if (!platform::DirectoryExists(config.GetConfigDir()))
        throw EStrovikError("Yapilandirma dizini hazirlanamadi: " + config.GetConfigDir());
    InitLog(config.GetConfigDir());
    SetPlanActivityDirectory(config.GetConfigDir());
    return {config, platform::SystemClock(), platform::GetExecutableDir()};
}

void FinishProgram() {
    CloseLog();
}

}  // namespace strovik
