// Packing backups into encrypted RAR archives, against the stand-in rar of
// tests/fakes (it records its arguments and checks the password on "t").

#include "engine/uRarPacker.h"

#include "foundation/uSecureString.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace strovik {
namespace {

using nlohmann::json;

class RarPacker : public test::TCloudBackupFixture {
protected:
    RarPacker()
        : FLogPath(FTemp.File("rar.log")),
          FLogEnv("STROVIK_FAKE_RAR_LOG", FLogPath.c_str()),
          FAddExit("STROVIK_FAKE_RAR_ADD_EXIT", nullptr),
          FTestExit("STROVIK_FAKE_RAR_TEST_EXIT", nullptr),
          FSkipWrite("STROVIK_FAKE_RAR_SKIP_WRITE", nullptr) {
        FSource = FTemp.File("Sales__FULL.bak");
        FArchive = FTemp.File("Sales__FULL.rar");
        test::WriteText(FSource, "backup bytes");
    }

    static TBackupPlan PlanWithPassword(const std::string& password) {
        TBackupPlan plan;
        plan.BackupType = "sql";
        plan.DatabaseName = "Sales";
        plan.UseRarEncryption = true;
        plan.RarPassword = password;
        return plan;
    }

    // A packer whose program folder holds the stand-in rar.
    static TRarPacker Packer() { return TRarPacker(STROVIK_TEST_FAKES_DIR); }

    // The calls the stand-in received, one argument list each.
    std::vector<std::vector<std::string>> RarCalls() const {
        std::vector<std::vector<std::string>> calls;
        if (!platform::FileExists(FLogPath)) return calls;
        for (const std::string& line : SplitString(test::ReadText(FLogPath), '\n'))
            if (!line.empty()) calls.push_back(json::parse(line).get<std::vector<std::string>>());
        return calls;
    }

    std::string FLogPath;
    test::TScopedEnv FLogEnv;
    test::TScopedEnv FAddExit;
    test::TScopedEnv FTestExit;
    test::TScopedEnv FSkipWrite;
    std::string FSource;
    std::string FArchive;
};

TEST_F(RarPacker, PassesThePasswordUnalteredAndTestsTheArchive) {
    // Quotation marks, blanks at both ends and shell characters reach rar as
    // they are: there is no command line to parse on the way.
    const std::string password = " pa\"ss w'rd $HOME \\\" ";
    test::WriteText(FArchive, "archive of an earlier run");
    const TRarPacker packer = Packer();
    std::string archivePath, message;

    ASSERT_TRUE(packer.CreateEncryptedRar(PlanWithPassword(password), FSource, archivePath, message))
        << message;

    EXPECT_EQ(archivePath, FArchive);
    EXPECT_EQ(message, "");
    const std::vector<std::vector<std::string>> expected = {
        {"a", "-ep", "-m5", "-idq", "-hp" + password, FArchive, FSource},
        {"t", "-idq", "-hp" + password, FArchive},
    };
    EXPECT_EQ(RarCalls(), expected);
    const json archive = json::parse(test::ReadText(FArchive));
    EXPECT_EQ(archive["password"], password);
    EXPECT_EQ(archive["content"], "backup bytes");
    EXPECT_TRUE(platform::FileExists(FSource));
}

TEST_F(RarPacker, FailuresKeepTheBackupAndNameRarsExitCode) {
    const struct {
        const char* Name;
        const char* Variable;
        const char* Value;
        const char* Message;
        size_t Calls;
    } cases[] = {
        {"packing fails", "STROVIK_FAKE_RAR_ADD_EXIT", "9", "RAR arsivi olusturulamadi. Cikis kodu: 9", 1},
        {"no archive afterwards", "STROVIK_FAKE_RAR_SKIP_WRITE", "1",
         "RAR arsivi olusturulamadi. Cikis kodu: 0", 1},
        {"the archive fails its test", "STROVIK_FAKE_RAR_TEST_EXIT", "3",
         "RAR arsivi olusturulamadi. Cikis kodu: 3", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::DeleteFile(FLogPath);
        test::TScopedEnv failure(c.Variable, c.Value);
        std::string archivePath = "stale", message;

        EXPECT_FALSE(Packer().CreateEncryptedRar(PlanWithPassword("secret"), FSource, archivePath, message));

        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(archivePath, "");
        EXPECT_EQ(RarCalls().size(), c.Calls);
        EXPECT_FALSE(platform::PathExists(FArchive));
        EXPECT_EQ(test::ReadText(FSource), "backup bytes");
    }
}

TEST_F(RarPacker, RefusesABlankPasswordOrAMissingSource) {
    const struct {
        const char* Name;
        std::string Password;
        std::string Source;
        std::string Message;
    } cases[] = {
        {"blank password", " \t ", FSource, "RAR sifreleme acik ancak parola bos."},
        {"missing source", "secret", FTemp.File("none.bak"),
         "RAR arsivi icin backup dosyasi bulunamadi: " + FTemp.File("none.bak")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string archivePath, message;
        EXPECT_FALSE(
            Packer().CreateEncryptedRar(PlanWithPassword(c.Password), c.Source, archivePath, message));
        EXPECT_EQ(message, c.Message);
    }
    EXPECT_TRUE(RarCalls().empty());
}

TEST_F(RarPacker, APasswordThatCouldNotBeReadFailsThePlanWithoutRar) {
    // The plan file came from another machine: its password cannot be decoded here.
    test::UseMachineIdentity("another-machine");
    const std::string foreign = ProtectString("secret");
    test::UseMachineIdentity("cloud-backup-tests");
    const std::string config = FTemp.File("plans");
    platform::ForceDirectories(config);
    test::WriteText(
        platform::JoinPath(config, "backupplans.json"),
        std::string(kUtf8Bom) + ProtectString(R"([{"ID":"p","DatabaseName":"Sales","UseRarEncryption":true,)"
                                              R"("RarPasswordProtected":")" +
                                              foreign + "\"}]"));
    const TBackupPlan plan = TBackupPlanStore(config).LoadPlans().at(0);
    std::string archivePath = "stale", message;

    EXPECT_FALSE(Packer().CreateEncryptedRar(plan, FSource, archivePath, message));

    EXPECT_EQ(message,
              "RAR parolasi cozulemedi (plan baska bir makinede veya yapilandirma tasindi); plan "
              "duzenlenip parola yeniden girilmeli.");
    EXPECT_EQ(archivePath, "");
    EXPECT_TRUE(RarCalls().empty());
}

TEST_F(RarPacker, WithoutRarAnywhereTheStartFailureCarriesTheSystemText) {
    for (const char* installed : {"/usr/local/bin/rar", "/usr/bin/rar"})
        if (platform::FileExists(installed)) GTEST_SKIP() << "a real rar is installed at " << installed;
    test::TTempDir emptyDir;
    test::TScopedEnv path("PATH", emptyDir.Path().c_str());
    const TRarPacker packer(emptyDir.Path());
    EXPECT_EQ(packer.ResolveRarPath(), "rar");

    std::string archivePath, message;
    EXPECT_FALSE(packer.CreateEncryptedRar(PlanWithPassword("secret"), FSource, archivePath, message));
    EXPECT_EQ(message, "RAR baslatilamadi. RAR kurulu olmali veya rar uygulama klasorunde bulunmali. " +
                           platform::SystemErrorText(ENOENT));
}

TEST_F(RarPacker, ArchiveTakesThePlaceOfTheExtension) {
    const struct {
        const char* Path;
        const char* Archive;
    } cases[] = {
        {"/b/Sales__FULL.bak", "/b/Sales__FULL.rar"},
        {"/b/x.tar.bak", "/b/x.tar.rar"},
        {"/b.v2/Sales", "/b.v2/Sales.rar"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRarPacker::GetRarArchivePath(c.Path), c.Archive) << c.Path;
    EXPECT_EQ(Packer().ResolveRarPath(), std::string(STROVIK_TEST_FAKES_DIR) + "/rar");
}

}  // namespace
}  // namespace strovik
