// Links planted in the configuration folder: an account that may add names
// there (the folder's group) must not turn the service's opens onto a file of
// its choice. Every file of the program's own refuses a link at its name with
// an error naming the file, and the file the link points at stays as it was.

#include "drive/uGoogleAuth.h"
#include "foundation/uLogger.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/AppendFile.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "service/uServiceHeartbeat.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace strovik {
namespace {

constexpr char kVictimText[] = "kok hesabinin dosyasi\n";
constexpr mode_t kVictimMode = 0640;
const TDateTime kNow = platform::EncodeDateTime({2026, 12, 16, 10, 0, 0, 0});

// A configuration folder and, outside it, a file of root's that a planted
// link points at.
class ConfigFolderLinks : public ::testing::Test {
protected:
    ConfigFolderLinks() : FConfig(FTemp.File("config")), FVictim(FTemp.File("kurban.txt")) {
        platform::ForceSharedDirectory(FConfig);
        test::WriteText(FVictim, kVictimText);
        ::chmod(FVictim.c_str(), kVictimMode);
    }

    std::string Plant(const std::string& name) {
        const std::string link = platform::JoinPath(FConfig, name);
        std::filesystem::remove(link);  // made by an earlier case
        std::filesystem::create_symlink(FVictim, link);
        return link;
    }
    void ExpectVictimUntouched() {
        EXPECT_EQ(test::ReadText(FVictim), kVictimText);
        EXPECT_EQ(test::FileMode(FVictim), static_cast<int>(kVictimMode));
    }

    test::TTempDir FTemp;
    std::string FConfig;
    std::string FVictim;
};

// What the program does with the files of its configuration folder; each
// gives the text of the failure it reports.
TEST_F(ConfigFolderLinks, EveryOwnFileRefusesALinkAtItsNameAndNamesIt) {
    TBackupPlan plan;
    plan.ID = "{PLAN-SATIS}";
    plan.Name = "Satis";
    const auto logOnce = [this] {
        CloseLog();
        InitLog(FConfig);
        LogInfo("bir kayit");
        const std::string failure = GetLogWriteFailure();
        CloseLog();
        return failure;
    };
    const struct {
        const char* Name;  // the planted file
        std::function<std::string()> Use;
    } cases[] = {
        {"log.txt", logOnce},
        {"log.txt.lock", logOnce},
        {"backupplans.json", [&] { return test::ErrorOf([&] { TBackupPlanStore(FConfig).LoadPlans(); }); }},
        {"backupplans.json.lock",
         [&] { return test::ErrorOf([&] { TBackupPlanStore(FConfig).SavePlans({plan}); }); }},
        {"config.ini",
         [&] {
             return test::ErrorOf(
                 [&] { platform::TIniFile(FConfig + "/config.ini").WriteString("A", "B", "1"); });
         }},
        {"planactivity.json",
         [&] {
             SetPlanActivityDirectory(FConfig);
             const std::string error = test::ErrorOf([] { LoadPlanActivities(); });
             SetPlanActivityDirectory({});
             return error;
         }},
        {"syc.dat",
         [&] {
             TGoogleAuth auth("kimlik", "sir", 0, false);
             return test::ErrorOf([&] { auth.LoadTokens(FConfig + "/syc.dat"); });
         }},
        {"foldercache-x.json.lock",
         [&] {
             return test::ErrorOf([&] { platform::TFileLock lock(FConfig + "/foldercache-x.json.lock"); });
         }},
        {"heartbeat.json", [&] { return ReadServiceHeartbeat(FConfig, kNow, true).Problem; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string link = Plant(c.Name);
        const std::string error = c.Use();
        ExpectVictimUntouched();
        EXPECT_NE(error.find("sembolik baglanti var, izlenmedi: " + link), std::string::npos) << error;
        platform::DeleteFile(link);
    }
}

// The log cannot tell of its own failure: the heartbeat does. Its own file
// is replaced whole, so a link at its name goes and the target stays.
TEST_F(ConfigFolderLinks, TheHeartbeatTellsOfALogThatTakesNoEntry) {
    const std::string log = Plant("log.txt");
    const std::string heartbeat = Plant("heartbeat.json");
    CloseLog();
    InitLog(FConfig);
    TServiceHeartbeat beat;
    beat.LastSweepAt = kNow;
    ASSERT_TRUE(THeartbeatWriter(FConfig).Write(beat));
    CloseLog();
    EXPECT_EQ(platform::GetEntryKind(heartbeat), platform::TEntryKind::File);
    EXPECT_EQ(test::FileMode(heartbeat), 0644);
    const THeartbeatReading reading = ReadServiceHeartbeat(FConfig, kNow, true);
    ASSERT_EQ(reading.Beat.RecordingErrors.size(), 1u);
    EXPECT_EQ(reading.Beat.RecordingErrors[0].rfind("Log yazilamadi: ", 0), 0u);
    EXPECT_NE(reading.Beat.RecordingErrors[0].find(log), std::string::npos);
    EXPECT_NE(reading.Problem.find("servis kaydedemedi: Log yazilamadi: "), std::string::npos)
        << reading.Problem;
    ExpectVictimUntouched();
}

// The platform's opens, one rule: a link at the name is EFLinkRefused,
// whatever the open was for; only a backup source's reader follows one.
TEST_F(ConfigFolderLinks, PlatformOpensRefuseALinkUnlessTheyReadABackupSource) {
    const std::string link = Plant("dosya");
    const struct {
        const char* Case;
        std::function<void()> Open;
    } cases[] = {
        {"read", [&] { platform::ReadFileToString(link); }},
        {"read in pieces", [&] { platform::TInputFile file(link); }},
        {"lock", [&] { platform::TFileLock lock(link); }},
        {"append", [&] { platform::AppendWhole(link, "satir\n", "", 0660); }},
        {"write in place", [&] { platform::WriteFilePlain(link, "yeni", 0600); }},
        {"copy over",
         [&] {
             test::WriteText(FTemp.File("kaynak"), "kaynak");
             platform::CopyFile(FTemp.File("kaynak"), link, false, false, 0660);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        try {
            c.Open();
            ADD_FAILURE() << "the link was followed";
        } catch (const EFLinkRefused& e) {
            EXPECT_NE(std::string(e.what()).find(link), std::string::npos) << e.what();
        }
        ExpectVictimUntouched();
    }

    // A folder plan's sources are read through the links its walk allowed.
    platform::TInputFile source(link, platform::TLinkAtName::Follow);
    EXPECT_EQ(source.Size(), static_cast<int64_t>(sizeof(kVictimText) - 1));
    EXPECT_EQ(platform::Md5OfFileHex(link), platform::Md5OfFileHex(FVictim));
}

}  // namespace
}  // namespace strovik
