// A second program on the files of one configuration directory, started by
// the core tests as a real separate process:
//   save DIR UID GID GROUP        drops to the account UID (primary group GID,
//                                 member of GROUP only) and saves through
//                                 every unit that writes a shared file
//   log DIR COUNT TAG SIZE        writes COUNT log entries "TAG n", rotating
//                                 at SIZE bytes and keeping every generation
//   log-cut DIR                   writes an entry that a file size limit cuts
//                                 short, then one after the limit is lifted
// Exit code 0 when every step went through; failures are printed.

#include "drive/uGoogleAuth.h"
#include "engine/uTdeBaselineStore.h"
#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace {

using namespace strovik;

// The machine identity the tests protect with.
constexpr const char* kTestMachineIdentity = "machine-A";

int Step(const char* name, const std::function<void()>& step) {
    try {
        step();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

bool DropToAccount(uid_t uid, gid_t gid, gid_t group) {
    if (::setgroups(1, &group) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::perror("hesap degistirilemedi");
        return false;
    }
    return true;
}

int SaveEverything(const std::string& dir) {
    int failures = 0;
    std::unique_ptr<TAppConfig> config;
    failures += Step("config", [&] {
        config = TAppConfig::CreateForDirectory(dir);
        config->SetClientID("second-account-client");
        TMSSQLBackupConfig sql = config->GetMSSQLBackupConfig();
        sql.Password = "second-account-password";
        config->SetMSSQLBackupConfig(sql);
    });
    TBackupPlan plan;
    plan.ID = "second-account-plan";
    plan.Name = "Ikinci hesap";
    plan.BackupType = "folder";
    plan.SourceFolder = dir;
    const TBackupPlanStore store(dir);
    failures += Step("plans", [&] {
        TBackupPlanList plans = store.LoadPlans();
        plans.push_back(plan);
        store.SavePlans(plans);
        store.UpdatePlans([](TBackupPlanList& list) { list.back().Description = "updated"; });
    });
    failures += Step("activity", [&] {
        SetPlanActivityDirectory(dir);
        MarkPlanStarted(plan);
        MarkPlanFinished(plan, true, "second account", true, "x.bak");
    });
    failures += Step("log", [&] {
        InitLog(dir);
        LogInfo("second account entry");
    });
    failures += Step("tokens", [&] {
        TGoogleAuth auth("id", "secret", 8080, false);
        auth.SetTokenData({"second-account-access", "second-account-refresh", 0});
        auth.SaveTokens(platform::JoinPath(dir, "syc.dat"));
    });
    failures += Step("tde baseline", [&] {
        TTdeBaselineStore(dir, platform::SystemClock()).CompareTdeBaseline("SQL01", "Stok", "AB12");
    });
    return failures;
}

int WriteLogEntries(const std::string& dir, int count, const std::string& tag, int64_t rotateSize) {
    SetLogRotationForTesting(rotateSize, true);
    InitLog(dir);
    const std::string padding(100, 'p');
    for (int i = 0; i < count; ++i) LogInfo(tag + " " + std::to_string(i) + " " + padding);
    return 0;
}

int WriteCutEntry(const std::string& dir) {
    InitLog(dir);
    const int64_t size = platform::GetFileSize(platform::JoinPath(dir, "log.txt")).value_or(0);
    // Past the limit a write is cut short (and the signal would end the process).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(size + 40);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    LogInfo("cut " + std::string(200, 'c'));
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    LogInfo("after the limit");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    platform::SetMachineProtector(platform::TSecretProtector::FromIdentity(kTestMachineIdentity));
    if (mode == "save" && argc == 6) {
        const auto number = [&](int i) { return static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)); };
        if (!DropToAccount(number(3), number(4), number(5))) return 2;
        return SaveEverything(argv[2]) == 0 ? 0 : 1;
    }
    if (mode == "log" && argc == 6)
        return WriteLogEntries(argv[2], std::atoi(argv[3]), argv[4], std::atoll(argv[5]));
    if (mode == "log-cut" && argc == 3) return WriteCutEntry(argv[2]);
    std::fprintf(stderr, "kullanim: save DIR UID GID GROUP | log DIR COUNT TAG SIZE | log-cut DIR\n");
    return 2;
}
