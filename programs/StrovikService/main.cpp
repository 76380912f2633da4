// The background service. For now it opens the configuration and the log,
// loads the plans and prints a short summary of them. What the program's parts
// share (the protector of secrets, the configuration) is chosen here, once,
// and handed to the parts it builds.

#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "platform/Locale.h"
#include "plans/uBackupPlans.h"
#include "platform/SecretProtector.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

std::string ScheduleText(const strovik::TBackupPlan& plan) {
    if (plan.ScheduleType == "daily") return "her gun " + plan.ScheduleTime;
    if (plan.ScheduleType == "weekly") return "haftalik (" + plan.WeeklyDays + ") " + plan.ScheduleTime;
    return "her " + std::to_string(plan.IntervalMinutes) + " dakikada";
}

void PrintUsage() {
    std::puts(
        "Kullanim: StrovikService [--help]\n"
        "Yapilandirma dizinini ve gunlugu acar, planlari yukler ve ozetini yazar.\n"
        "STROVIK_CONFIG_DIR yapilandirma dizinini dogrudan belirler.");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace strovik;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        }
        std::fprintf(stderr, "Bilinmeyen arguman: %s\n", argv[i]);
        PrintUsage();
        return 2;
    }
    platform::InitProcessLocale();
    try {
        // Secrets of this machine's files are protected with this machine's identity.
        platform::SetMachineProtector(platform::TSecretProtector::FromMachine());
        TAppConfig& config = TAppConfig::Instance();
        InitLog(config.GetConfigDir());
        LogInfo("StrovikService basladi");
        std::printf("Yapilandirma dizini: %s\n", config.GetConfigDir().c_str());
        const TBackupPlanList plans = TBackupPlanStore(config.GetConfigDir()).LoadPlans();
        std::printf("Plan sayisi: %zu\n", plans.size());
        for (const TBackupPlan& plan : plans) {
            std::string last = plan.LastStatus.empty() ? "henuz calismadi" : plan.LastStatus;
            if (plan.LastRunAt > 0) last += " (" + FormatPlanDateTime(plan.LastRunAt) + ")";
            std::printf("- %s [%s] %s, %s; son sonuc: %s\n", plan.Name.c_str(),
                        GetBackupTypeDisplayName(plan).c_str(), plan.AutoRun ? "otomatik" : "elle",
                        ScheduleText(plan).c_str(), last.c_str());
        }
        LogInfoFmt("Plan ozeti yazildi: %d plan", static_cast<int>(plans.size()));
        CloseLog();
        return 0;
    } catch (const std::exception& e) {
        LogException("StrovikService baslatma hatasi", e);
        std::fprintf(stderr, "Hata: %s\n", e.what());
        CloseLog();
        return 1;
    }
}
