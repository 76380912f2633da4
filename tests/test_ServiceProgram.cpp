// The real StrovikService program on a configuration directory of the test,
// against the Drive emulator: a folder plan due at its start is run, recorded
// and sent, and SIGTERM ends the program after its next cycle.

#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SecretProtector.h"
#include "service/uServiceHeartbeat.h"
#include "support/EngineStageFixture.h"
#include "support/SharedFiles.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program that uses it.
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
        // Replaces the fixture's settings with the emulator's addresses, so the separate process
        // signs in and uploads there and not at the real service.
        test::WriteText(platform::JoinPath(dir, "config.ini"),
                        "[Google]\nClientID=test-client\nClientSecret=test-secret\nAccountName=Test Hesabi\n"
                        "DriveApiUrl=" +
                            FEmulator.BaseUrl() + "\nOAuthTokenUrl=" + FEmulator.TokenUrl() +
                            "\nOAuthAuthUrl=" + FEmulator.AuthUrl() + "\n");
        test::WriteText(
            FAppConfig->GetGoogleTokenCachePath(),
            "AccessToken=" + FTokens.AccessToken + "\nRefreshToken=" + FTokens.RefreshToken + "\n");
    }
    // Only a test that ended early still has a child here. It is killed and reaped before the base
    // class clears away the folders and the emulator it uses.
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
            // Drops an inherited configuration folder, since with two entries of one name it would
            // be open which of them the program reads.
            if (text.rfind("STROVIK_CONFIG_DIR=", 0) != 0) environment.push_back(text);
        }
        // These pointers lead into the strings of environment, so that vector must not change any
        // more before the spawn. The null pointer marks the end of the list.
        std::vector<char*> envp;
        for (std::string& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = std::string(STROVIK_BINARY_DIR) + "/StrovikService";
        char* argv[] = {program.data(), nullptr};
        // posix_spawn returns the error number itself and does not report through errno, hence the
        // comparison with 0.
        ASSERT_EQ(::posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    }

    // Waits up to a minute for the condition; real time, since another process does the work.
    template <typename TCondition>
    bool WaitFor(TCondition condition) {
        // 600 rounds of 100 ms make the minute, with one more look after the last pause. The
        // condition is not called again once it has been true, which matters for waitpid: a child
        // can be reaped only once.
        for (int i = 0; i < 600; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }

    // StrovikService --once on the configuration folder given (the test's by default).
    platform::TProcessOutput RunOnce(const std::string& configDir = {}) {
        return platform::RunProcessCapture(
            std::string(STROVIK_BINARY_DIR) + "/StrovikService", {"--once"},
            {{"STROVIK_CONFIG_DIR", configDir.empty() ? FAppConfig->GetConfigDir() : configDir}});
    }

    // A plan that is due as soon as the service starts and then not for 60 minutes, so it runs at
    // most once within a test.
    TBackupPlan FolderPlan(const std::string& id, const std::string& name, const std::string& source) {
        TBackupPlan plan;
        plan.ID = id;
        plan.Name = name;
        plan.Enabled = true;
        plan.AutoRun = true;
        plan.BackupType = "folder";
        plan.SourceFolder = source;
        plan.DriveSubFolder = name;
        plan.ScheduleType = "periodic";
        plan.IntervalMinutes = 60;
        plan.RunOnServiceStart = true;
        return plan;
    }

    // Empty as long as the program has not written its log, so it can be used in any failure
    // message.
    std::string ServiceLog() const {
        const std::string path = platform::JoinPath(FAppConfig->GetConfigDir(), "log.txt");
        return platform::FileExists(path) ? platform::ReadFileToString(path) : std::string();
    }

    // Above 0 while a started program has not been reaped. Tests set it back to -1 after waitpid,
    // or TearDown would signal a process number that may belong to another process by then.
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
    // Saved before the start, because the plan has to be on disk when the program's first sweep
    // looks for it.
    store.SavePlans({plan});

    StartService();
    // The plan is saved without a status, so a status in the file means that the other process has
    // run it and recorded the outcome.
    ASSERT_TRUE(WaitFor([&] {
        const TBackupPlanList plans = store.LoadPlans();
        return plans.size() == 1 && !plans[0].LastStatus.empty();
    })) << ServiceLog();

    const TBackupPlan stored = store.LoadPlans().at(0);
    EXPECT_EQ(stored.LastStatus, "Başarılı");
    // The two new files are a.txt and alt/b.txt.
    EXPECT_EQ(stored.LastMessage, "2 dosya kontrol edildi: 2 yeni, 0 guncellendi, 0 degismemis.");
    EXPECT_EQ(stored.LastBackupFile, plan.SourceFolder);
    EXPECT_GT(stored.LastRunAt, 0);
    EXPECT_EQ(stored.LastFullBackupAt, 0) << "folder plans keep it";
    EXPECT_EQ(stored.Name, plan.Name);

    // Test and program use the same emulator, so the test's own context finds the folder into
    // which the program uploaded.
    const std::string planFolder = FContext->GetPlanTargetFolderID(plan);
    ASSERT_EQ(FEmulator.FindByName("a.txt", planFolder).size(), 1u);
    EXPECT_EQ(FEmulator.ReadContent(FEmulator.FindByName("a.txt", planFolder)[0]), "birinci");
    const auto sub = FEmulator.FindByName("alt", planFolder);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(FEmulator.FindByName("b.txt", sub[0]).size(), 1u);

    TPlanActivitySnapshot activity;
    // Read in the test's process although the service recorded it, which shows that the activity
    // is shared between processes.
    ASSERT_TRUE(TryGetPlanActivity(plan.ID, activity));
    EXPECT_FALSE(activity.IsRunning);
    EXPECT_EQ(activity.CurrentState, "success");
    EXPECT_TRUE(activity.UploadCompleted);

    ASSERT_EQ(::kill(FPid, SIGTERM), 0);
    int status = 0;
    // With WNOHANG waitpid gives 0 while the program runs and its process number once it has
    // ended.
    const bool ended = WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; });
    ASSERT_TRUE(ended) << ServiceLog();
    FPid = -1;
    // False if the signal itself had killed the program, so this shows that SIGTERM is handled and
    // leads to an orderly end.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string log = ServiceLog();
    EXPECT_NE(log.find("systemd service basladi"), std::string::npos) << log;
    EXPECT_NE(log.find("Backup plani calistiriliyor: Belgeler (" + plan.ID + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("systemd service durduruluyor"), std::string::npos) << log;
    // The program swept every 200 ms until it was stopped; an unchanged time shows that those
    // sweeps did not run the plan again.
    EXPECT_EQ(store.LoadPlans().at(0).LastRunAt, stored.LastRunAt) << "not due again within its hour";
}

TEST_F(ServiceProgramTest, OnceTellsCronByItsExitCode) {
    WriteLocal("kaynak/a.txt", "birinci");
    const TBackupPlanStore store(FAppConfig->GetConfigDir());
    const std::string planFile = FAppConfig->GetConfigDir() + "/backupplans.json";
    // A folder cannot be made below a regular file, whatever rights the account has, so this case
    // also works when the tests run as root.
    const std::string blocker = FTemp.File("bir-dosya");
    test::WriteText(blocker, "klasor degil");
    // Exit code 0 means the plans ran, 1 that a plan failed, and 2 that the sweep itself could not
    // be done. The rows run in order on one configuration folder, each replacing the plan file of
    // the row before; only the last uses another folder.
    const struct {
        const char* Case;
        std::function<void()> Prepare;
        std::string ConfigDir;
        int ExitCode;
        const char* Err;
        const char* Out;  // a part of the plans' results
    } cases[] = {
        {"a plan ran",
         [&] { store.SavePlans({FolderPlan("{P1}", "Belgeler", FTemp.File("kaynak"))}); },
         {},
         0,
         "",
         ""},
        // A folder's name in the plans' results cannot steer the terminal.
        {"a plan failed",
         [&] { store.SavePlans({FolderPlan("{P2}", "Eksik", FTemp.File("olmayan\r\x1b[2K-klasor"))}); },
         {},
         1,
         "Hatali plan sayisi: 1\n",
         "olmayan\\r\\x1B[2K-klasor"},
        {"the plan file is damaged",
         [&] { test::WriteText(planFile, "bozuk"); },
         {},
         2,
         "Plan dosyasi okunamadi ve kenara alindi: ",
         ""},
        {"a plan of the file is no record",
         [&] { test::WriteText(planFile, "[1]"); },
         {},
         2,
         "Tarama hatasi: ",
         ""},
        {"the configuration folder cannot be made", [] {}, blocker + "/config", 2,
         "Hata: Yapilandirma dizini hazirlanamadi: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Prepare();
        const platform::TProcessOutput result = RunOnce(c.ConfigDir);
        ASSERT_TRUE(result.Started) << result.StartError;
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.StdOut << result.StdErr;
        // Only the beginning is compared, as paths and reasons follow it. An empty Err or Out
        // matches whatever was printed.
        EXPECT_EQ(result.StdErr.substr(0, std::string(c.Err).size()), c.Err) << result.StdErr;
        EXPECT_NE(result.StdOut.find(c.Out), std::string::npos) << result.StdOut;
        // The carriage return and the escape character must arrive as the visible text \r and
        // \x1B, not as raw bytes.
        EXPECT_EQ(result.StdOut.find_first_of("\r\x1b"), std::string::npos) << result.StdOut;
    }
    // The sweep's heartbeat, readable by every account.
    const std::string heartbeat = FAppConfig->GetConfigDir() + "/heartbeat.json";
    EXPECT_EQ(test::FileMode(heartbeat), 0644);
    TServiceHeartbeat beat;
    ASSERT_TRUE(HeartbeatFromJson(test::ReadText(heartbeat), beat));
    EXPECT_GT(beat.ProcessID, 0);
    // The last sweep in this folder was the one over "[1]", as the final row used a folder that
    // could not be made. Its error is the one kept here.
    EXPECT_NE(beat.SweepError, "");
}

TEST_F(ServiceProgramTest, SigtermDuringARunLetsItFinishAndStartsNoFurtherPlan) {
    WriteLocal("kaynak/a.txt", "birinci");
    const TBackupPlan first =
        FolderPlan("{A0000000-0000-4000-8000-000000000001}", "Birinci", FTemp.File("kaynak"));
    const TBackupPlan second =
        FolderPlan("{A0000000-0000-4000-8000-000000000002}", "Ikinci", FTemp.File("kaynak"));
    const TBackupPlanStore store(FAppConfig->GetConfigDir());
    store.SavePlans({first, second});
    // The first upload answers after a while: long enough to stop the service in it.
    emulator::TFault slow;
    slow.Method = "POST";
    slow.PathPrefix = "/upload/drive/v3/files";
    // Three seconds are some thirty polls of WaitFor, enough to see the first plan running and
    // send the signal before its upload is answered.
    slow.DelayMs = 3'000;
    FEmulator.AddFault(slow);

    StartService();
    ASSERT_TRUE(WaitFor([&] {
        TPlanActivitySnapshot activity;
        // The signal must not go out earlier: before the run has begun, the program could stop
        // without running either plan.
        return TryGetPlanActivity(first.ID, activity) && activity.IsRunning;
    })) << ServiceLog();
    ASSERT_EQ(::kill(FPid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; })) << ServiceLog();
    FPid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const TBackupPlanList plans = store.LoadPlans();
    ASSERT_EQ(plans.size(), 2u);
    // The run that was under way is completed and recorded, not cut off by the signal.
    EXPECT_EQ(plans[0].LastStatus, "Başarılı") << plans[0].LastMessage << ServiceLog();
    // Both plans were due at the start, so an empty status means that the stop request is looked
    // at between two plans and not only between sweeps.
    EXPECT_EQ(plans[1].LastStatus, "") << "the second plan never started";
    const std::string log = ServiceLog();
    EXPECT_EQ(log.find("Backup plani calistiriliyor: Ikinci"), std::string::npos) << log;
    EXPECT_NE(log.find("systemd service durduruluyor"), std::string::npos) << log;
}

}  // namespace
}  // namespace strovik
