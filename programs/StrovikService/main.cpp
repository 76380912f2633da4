// The background service, a foreground program for systemd: from its start
// until SIGTERM or SIGINT it sweeps the due plans every 30 seconds. With
// --once it sweeps once and ends (for cron, and for trying a configuration).

#include "foundation/uLogger.h"
#include "platform/Environment.h"
#include "platform/Signals.h"
#include "platform/TextUtils.h"
#include "plans/uBackupPlans.h"
#include "service/uBackupPlanRunner.h"
#include "service/uBackupServiceMain.h"
#include "service/uProgramSetup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

void PrintUsage(std::FILE* stream) {
    std::fputs(
        "Kullanim: StrovikService [--once] [--help]\n"
        "  (argumansiz)  Servis olarak calisir: 30 saniyede bir zamani gelen planlari calistirir;\n"
        "                SIGTERM veya SIGINT ile durur.\n"
        "  --once        Zamani gelen planlari bir kez calistirir, planlarin son sonuclarini yazar ve\n"
        "                cikar.\n"
        "  --help        Bu yardimi gosterir.\n"
        "STROVIK_CONFIG_DIR yapilandirma dizinini dogrudan belirler.\n",
        stream);
}

// What a sweep left in the plan file, for whoever tries a configuration with --once.
void PrintPlanResults(const strovik::TBackupPlanList& plans) {
    std::printf("Plan sayisi: %zu\n", plans.size());
    for (const strovik::TBackupPlan& plan : plans) {
        const std::string status = plan.LastStatus.empty() ? "henuz calismadi" : plan.LastStatus;
        std::printf("- %s [%s]: %s", plan.Name.c_str(), strovik::GetBackupTypeDisplayName(plan).c_str(),
                    status.c_str());
        if (plan.LastRunAt > 0) std::printf(" (%s)", strovik::FormatPlanDateTime(plan.LastRunAt).c_str());
        if (!plan.LastMessage.empty()) std::printf(": %s", plan.LastMessage.c_str());
        std::printf("\n");
    }
}

// Tests of the whole program shorten the pause between sweeps; nothing else sets it.
int64_t SleepMilliseconds() {
    const auto value = strovik::ParseInt64(strovik::platform::GetEnv("STROVIK_TEST_SWEEP_INTERVAL_MS"));
    return value && *value > 0 ? *value : strovik::kServiceSleepMs;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace strovik;
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
            continue;
        }
        std::fprintf(stderr, "Bilinmeyen arguman: %s\n", argv[i]);
        PrintUsage(stderr);
        return 2;
    }
    platform::InstallStopRequestHandlers();
    try {
        TProgramContext context = StartProgram();
        TBackupPlanRunner runner(context.Config, context.Clock, context.ProgramDir);
        TStrovikBackupService service(
            context.Clock, [&runner](TDateTime startedAt) { runner.RunDuePlans(startedAt); },
            [] { return platform::StopRequestPending(); }, SleepMilliseconds());
        service.ServiceStart();
        if (once) {
            service.RunOnce();
            service.ServiceStop();
            PrintPlanResults(TBackupPlanStore(context.Config.GetConfigDir()).LoadPlans());
        } else {
            service.ServiceExecute();
        }
        FinishProgram();
        return 0;
    } catch (const std::exception& e) {
        LogException("StrovikService baslatma hatasi", e);
        std::fprintf(stderr, "Hata: %s\n", e.what());
        FinishProgram();
        return 1;
    }
}
