// The background service, a foreground program for systemd: from its start
// until SIGTERM or SIGINT it sweeps the due plans every 30 seconds; a stop
// lets the running plan finish. With --once it sweeps once and ends (for
// cron, and for trying a configuration), its exit code telling the outcome.

#include "foundation/uLogger.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/TextUtils.h"
#include "plans/uBackupPlans.h"
#include "service/uBackupPlanRunner.h"
#include "service/uBackupServiceMain.h"
#include "service/uProgramSetup.h"
#include "service/uServiceHeartbeat.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after an unknown argument.
void PrintUsage(std::FILE* stream) {
    std::fputs(
        "Kullanim: StrovikService [--once] [--help]\n"
        "  (argumansiz)  Servis olarak calisir: 30 saniyede bir zamani gelen planlari calistirir;\n"
        "                SIGTERM veya SIGINT ile durur: calisan plan biter, yenisi baslamaz.\n"
        "  --once        Zamani gelen planlari bir kez calistirir, planlarin son sonuclarini yazar ve\n"
        "                cikar. Cikis kodu: 0 basari, 1 bir plan hatali ya da bir sonuc\n"
        "                kaydedilemedi, 2 yapilandirma ya da plan dosyasi kullanilamiyor.\n"
        "  --help        Bu yardimi gosterir.\n"
        "STROVIK_CONFIG_DIR yapilandirma dizinini dogrudan belirler.\n",
        stream);
}

// What a sweep left in the plan file, for whoever tries a configuration with --once.
void PrintPlanResults(const strovik::TBackupPlanList& plans) {
    std::printf("Plan sayisi: %zu\n", plans.size());
    for (const strovik::TBackupPlan& plan : plans) {
        const std::string status = plan.LastStatus.empty() ? "henuz calismadi" : plan.LastStatus;
        std::printf("- %s [%s]: %s", strovik::EscapeControlChars(plan.Name).c_str(),
                    strovik::GetBackupTypeDisplayName(plan).c_str(),
                    strovik::EscapeControlChars(status).c_str());
        // A run time of zero means the plan has no recorded run, so no date is printed.
        if (plan.LastRunAt > 0) std::printf(" (%s)", strovik::FormatPlanDateTime(plan.LastRunAt).c_str());
        if (!plan.LastMessage.empty())
            std::printf(": %s", strovik::EscapeControlChars(plan.LastMessage).c_str());
        std::printf("\n");
    }
}

// The numbers rise with severity, because OnceExitCode keeps the largest one it meets.
constexpr int kExitSweepFailed = 1;
constexpr int kExitConfigurationUnusable = 2;

// For cron: 2 when the plans could not be read, 1 when a plan failed or
// something of the sweep could not be recorded, else 0; each reason printed.
int OnceExitCode(const strovik::TServiceHeartbeat& beat, const std::string& heartbeatError,
                 const std::string& setAsidePlanFile) {
    int code = 0;
    // Prints every reason but only ever raises the code. With a sweep error and two failed plans,
    // two lines appear and the code stays 2, whichever was reported first.
    const auto fail = [&code](int level, const std::string& text) {
        std::fprintf(stderr, "%s\n", strovik::EscapeControlChars(text).c_str());
        code = std::max(code, level);
    };
    if (!beat.SweepError.empty()) fail(kExitConfigurationUnusable, "Tarama hatasi: " + beat.SweepError);
    // A plan file that was set aside counts as unusable configuration even when the sweep itself
    // reported no error.
    if (!setAsidePlanFile.empty())
        fail(kExitConfigurationUnusable, "Plan dosyasi okunamadi ve kenara alindi: " + setAsidePlanFile);
    if (beat.PlansFailed > 0)
        fail(kExitSweepFailed, "Hatali plan sayisi: " + std::to_string(beat.PlansFailed));
    for (const std::string& error : beat.RecordingErrors) fail(kExitSweepFailed, "Kaydedilemedi: " + error);
    if (!heartbeatError.empty()) fail(kExitSweepFailed, "Servis kalp atisi yazilamadi: " + heartbeatError);
    return code;
}

// Tests of the whole program shorten the pause between sweeps; nothing else sets it.
int64_t SleepMilliseconds() {
    // A value that is not a number, or is zero or negative, falls back to kServiceSleepMs: "250"
    // gives 250, "0" gives the default.
    const auto value = strovik::ParseInt64(strovik::platform::GetEnv("STROVIK_TEST_SWEEP_INTERVAL_MS"));
    return value && *value > 0 ? *value : strovik::kServiceSleepMs;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace strovik;
    bool once = false;
    // Arguments are judged before anything is set up, so help and a mistyped argument neither load
    // the configuration nor install handlers. The first argument that is help or unknown ends the
    // program.
    for (const std::string& argument : platform::ProgramArguments(argc, argv)) {
        if (argument == "--help" || argument == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (argument == "--once") {
            once = true;
            continue;
        }
        std::fprintf(stderr, "Bilinmeyen arguman: %s\n", EscapeControlChars(argument).c_str());
        PrintUsage(stderr);
        return 2;
    }
    // Installed ahead of StartProgram, so that a stop requested during a slow start is already
    // covered.
    platform::InstallStopRequestHandlers();
    std::optional<TProgramContext> context;
    try {
        context.emplace(StartProgram());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Hata: %s\n", EscapeControlChars(e.what()).c_str());
        // Called here too, so each path that got as far as StartProgram ends with FinishProgram.
        FinishProgram();
        return kExitConfigurationUnusable;
    }
    int exitCode = 0;
    try {
        const std::string configDir = context->Config.GetConfigDir();
        // The service's callbacks hold references to runner and heartbeat. Both are declared
        // before the service and so are destroyed after it; keep that order.
        TBackupPlanRunner runner(context->Config, context->Clock, context->ProgramDir);
        THeartbeatWriter heartbeat(configDir);
        TStrovikBackupService service(
            context->Clock,
            [&runner](TDateTime startedAt, const TSweepOptions& options) {
                return runner.RunDuePlans(startedAt, options);
            },
            [] { return platform::StopRequestPending(); }, SleepMilliseconds(),
            [&heartbeat](const TServiceHeartbeat& beat) { heartbeat.Write(beat); },
            platform::GetCurrentProcessID());
        service.ServiceStart();
        if (once) {
            const TServiceHeartbeat beat = service.RunOnce();
            service.ServiceStop();
            // Reads the plan file again after the sweep, so the printed results are those that
            // were saved, not those in memory. The heartbeat error is also asked for only after
            // ServiceStop, so a failure during the stop would count as well.
            const TBackupPlanStore store(configDir);
            exitCode = OnceExitCode(beat, heartbeat.LastError(), store.FindSetAsidePlanFile());
            // Comes after the exit code is settled, but an exception from LoadPlans still replaces
            // that code with 2 in the handler below.
            PrintPlanResults(store.LoadPlans());
        } else {
            // Blocks until a stop is requested; a normal return leaves the exit code at 0,
            // whatever the single plans came to.
            service.ServiceExecute();
        }
    } catch (const std::exception& e) {
        LogException("StrovikService baslatma hatasi", e);
        std::fprintf(stderr, "Hata: %s\n", EscapeControlChars(e.what()).c_str());
        exitCode = kExitConfigurationUnusable;
    }
    FinishProgram();
    return exitCode;
}
