// The real StrovikService program on a configuration directory of the test,
// against the Drive emulator: a folder plan due at its start is run, recorded
// and sent, and SIGTERM ends the program after its next cycle.

#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"
#include "support/EngineStageFixture.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace strovik {
namespace {

class ServiceProgramTest : public test::TEngineStageFixture {
protected:
    // The program protects with this machine's identity, as the test must
    // then do too; what the fixture wrote under its own identity is
    // written again in plain text, which the program protects in place.
    ServiceProgramTest() {
        platform::SetMachineProtector(platform::TSecretProtector::FromMachine());
        const std::string dir = FAppConfig->GetConfigDir();
        test::WriteText(platform::JoinPath(dir, "config.ini"),
                        "[Google]\nClientID=test-client\nClientSecret=test-secret\nAccountName=Test Hesabi\n"
                        "DriveApiUrl=" +
                            FEmulator.BaseUrl() + "\nOAuthTokenUrl=" + FEmulator.TokenUrl() +
                            "\nOAuthAuthUrl=" + FEmulator.AuthUrl() + "\n");
        test::WriteText(
            FAppConfig->GetGoogleTokenCachePath(),
            "AccessToken=" + FTokens.AccessToken + "\nRefreshToken=" + FTokens.RefreshToken + "\n");
    }
    void TearDown() override {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        TEngineStageFixture::TearDown();
    }

    // The program with the test's environment, its configuration directory
    // and a short pause between sweeps.
    void StartService() {
        std::vector<std::string> environment = {"STROVIK_CONFIG_DIR=" + FAppConfig->GetConfigDir(),
                                                "STROVIK_TEST_SWEEP_INTERVAL_MS=200"};
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("STROVIK_CONFIG_DIR=", 0) != 0) environment.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = std::string(STROVIK_BINARY_DIR) + "/StrovikService";
        char* argv[] = {program.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    }

    // Waits up to a minute for the condition; real time, since another process does the work.
    template <typename TCondition>
    bool WaitFor(TCondition condition) {
        for (int i = 0; i < 600; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }

    std::string ServiceLog() const {
        const std::string path = platform::JoinPath(FAppConfig->GetConfigDir(), "log.txt");
        return platform::FileExists(path) ? platform::ReadFileToString(path) : std::string();
    }

    pid_t FPid = -1;
};

TEST_F(ServiceProgramTest, RunsTheDuePlanRecordsItAndEndsOnSigterm) {
    WriteLocal("kaynak/a.txt", "birinci");
    WriteLocal("kaynak/alt/b.txt", "ikinci");
    TBackupPlan plan;
    plan.ID = "{A1B2C3D4-0000-4000-8000-00000000E2E0}";
    plan.Name = "Belgeler";
    plan.Enabled = true;
    plan.AutoRun = true;
    plan.BackupType = "folder";
    plan.SourceFolder = FTemp.File("kaynak");
    plan.DriveSubFolder = "Belgeler";
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = 60;
    plan.RunOnServiceStart = true;
    const TBackupPlanStore store(FAppConfig->GetConfigDir());
    store.SavePlans({plan});

    StartService();
    ASSERT_TRUE(WaitFor([&] {
        const TBackupPlanList plans = store.LoadPlans();
        return plans.size() == 1 && !plans[0].LastStatus.empty();
    })) << ServiceLog();

    const TBackupPlan stored = store.LoadPlans().at(0);
    EXPECT_EQ(stored.LastStatus, "Başarılı");
    EXPECT_EQ(stored.LastMessage, "2 dosya kontrol edildi: 2 yeni, 0 guncellendi, 0 degismemis.");
    EXPECT_EQ(stored.LastBackupFile, plan.SourceFolder);
    EXPECT_GT(stored.LastRunAt, 0);
    EXPECT_EQ(stored.LastFullBackupAt, 0) << "folder plans keep it";
    EXPECT_EQ(stored.Name, plan.Name);

    const std::string planFolder = FContext->GetPlanTargetFolderID(plan);
    ASSERT_EQ(FEmulator.FindByName("a.txt", planFolder).size(), 1u);
    EXPECT_EQ(FEmulator.ReadContent(FEmulator.FindByName("a.txt", planFolder)[0]), "birinci");
    const auto sub = FEmulator.FindByName("alt", planFolder);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(FEmulator.FindByName("b.txt", sub[0]).size(), 1u);

    TPlanActivitySnapshot activity;
    ASSERT_TRUE(TryGetPlanActivity(plan.ID, activity));
    EXPECT_FALSE(activity.IsRunning);
    EXPECT_EQ(activity.CurrentState, "success");
    EXPECT_TRUE(activity.UploadCompleted);

    ASSERT_EQ(::kill(FPid, SIGTERM), 0);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; });
    ASSERT_TRUE(ended) << ServiceLog();
    FPid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = ServiceLog();
    EXPECT_NE(log.find("systemd service basladi"), std::string::npos) << log;
    EXPECT_NE(log.find("Backup plani calistiriliyor: Belgeler (" + plan.ID + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("systemd service durduruluyor"), std::string::npos) << log;
    EXPECT_EQ(store.LoadPlans().at(0).LastRunAt, stored.LastRunAt) << "not due again within its hour";
}

}  // namespace
}  // namespace strovik
