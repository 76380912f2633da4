// The service (root) and the desktop manager (an account in the configuration
// directory's group) share every file of the configuration directory: after
// root made them, the other account saves through every unit that writes one.

#include "drive/uGoogleAuth.h"
#include "engine/uTdeBaselineStore.h"
#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace strovik {
namespace {

// The second account: its own primary group, a member of the directory's group only.
constexpr uid_t kSecondAccount = 4242;
constexpr gid_t kSecondAccountGroup = 4242;
constexpr gid_t kConfigGroup = 4243;

const char* const kSharedFiles[] = {"config.ini",
                                    "config.ini.lock",
                                    "backupplans.json",
                                    "backupplans.json.lock",
                                    "planactivity.json",
                                    "planactivity.json.lock",
                                    "log.txt",
                                    "log.txt.lock",
                                    "syc.dat",
                                    "tdebaseline.json",
                                    "tdebaseline.json.lock"};

TBackupPlan RootPlan() {
    TBackupPlan plan;
    plan.ID = "root-plan";
    plan.Name = "Servis";
    plan.BackupType = "folder";
    plan.SourceFolder = "/srv";
    return plan;
}

// What the service does first: every shared file and lock file made through its unit.
void CreateEveryFileAsRoot(const std::string& dir) {
    auto config = TAppConfig::CreateForDirectory(dir);
    config->SetClientID("root-client");
    TBackupPlanStore(dir).SavePlans({RootPlan()});
    SetPlanActivityDirectory(dir);
    MarkPlanStarted(RootPlan());
    InitLog(dir);
    LogInfo("root entry");
    CloseLog();
    TGoogleAuth auth("id", "secret", 8080, false);
    auth.SetTokenData({"root-access", "root-refresh", 0});
    auth.SaveTokens(config->GetGoogleTokenCachePath());
    TTdeBaselineStore(dir, platform::SystemClock()).CompareTdeBaseline("SQL01", "Sales", "");
}

class SharedAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseMachineIdentity("machine-A");  // the probe protects with the same identity
        CloseLog();
    }
    void TearDown() override {
        SetPlanActivityDirectory({});
        CloseLog();
    }
};

TEST_F(SharedAccessTest, ASecondAccountInTheGroupSavesEverySharedFileRootMade) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to a second account needs root; the tests run as another user";
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        test::TScopedUmask umask(mask);
        test::TTempDir root;
        ::chmod(root.Path().c_str(), 0711);  // the second account passes through to the directory
        const std::string dir = TAppConfig::ChooseConfigDir({root.File("config"), "", "", ""});
        // The package gives the directory its own group.
        ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(-1), kConfigGroup), 0);
        EXPECT_EQ(test::FileMode(dir), 02770);
        CreateEveryFileAsRoot(dir);
        for (const char* name : kSharedFiles)
            EXPECT_EQ(test::FileMode(platform::JoinPath(dir, name)), 0660) << name;

        const platform::TProcessOutcome outcome = platform::RunProcess(
            test::SharedFileProbePath(), {"save", dir, std::to_string(kSecondAccount),
                                          std::to_string(kSecondAccountGroup), std::to_string(kConfigGroup)});
        ASSERT_TRUE(outcome.Started) << outcome.StartError;
        EXPECT_EQ(outcome.ExitCode, 0) << "the second account could not save (see the lines above)";

        // Root sees every change, and every file stays shared with the group.
        auto config = TAppConfig::CreateForDirectory(dir);
        EXPECT_EQ(config->GetClientID(), "second-account-client");
        EXPECT_EQ(config->GetMSSQLBackupConfig().Password, "second-account-password");
        const TBackupPlanList plans = TBackupPlanStore(dir).LoadPlans();
        ASSERT_EQ(plans.size(), 2u);
        EXPECT_EQ(plans[1].Description, "updated");
        TPlanActivitySnapshot activity;
        EXPECT_TRUE(TryGetPlanActivity("second-account-plan", activity));
        EXPECT_EQ(activity.LastMessage, "second account");
        EXPECT_NE(test::ReadText(platform::JoinPath(dir, "log.txt")).find("second account entry"),
                  std::string::npos);
        TGoogleAuth auth("id", "secret", 8080, false);
        auth.LoadTokens(config->GetGoogleTokenCachePath());
        EXPECT_EQ(auth.TokenData().AccessToken, "second-account-access");
        EXPECT_EQ(
            TTdeBaselineStore(dir, platform::SystemClock()).CompareTdeBaseline("SQL01", "Stok", "AB12").State,
            TTdeBaselineState::Unchanged)
            << "the second account's baseline entry";
        for (const char* name : kSharedFiles) {
            struct stat st {};
            ASSERT_EQ(::stat(platform::JoinPath(dir, name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
            EXPECT_EQ(st.st_gid, kConfigGroup) << name;
        }
    }
}

}  // namespace
}  // namespace strovik
