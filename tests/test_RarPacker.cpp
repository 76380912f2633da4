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
#include <optional>

namespace strovik {
namespace {

using nlohmann::json;

// Members are initialised in declaration order, and the tests of this fixture share one source,
// one archive path and one log. The three fake-rar switches start without a value, so a test
// begins with no forced failure and sets one itself when it wants one.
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

    // Fills RarPassword directly, so these tests skip the decoding that a plan loaded from
    // TBackupPlanStore goes through.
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

    // One call the stand-in received: its arguments and its RAR variable.
    struct TRarCall {
        std::vector<std::string> Args;
        std::optional<std::string> Env;
    };
    std::vector<TRarCall> RarCalls() const {
        std::vector<TRarCall> calls;
        if (!platform::FileExists(FLogPath)) return calls;
        for (const std::string& line : SplitString(test::ReadText(FLogPath), '\n')) {
            // An empty piece, such as one after a final line break, is not JSON and would make
            // parse throw.
            if (line.empty()) continue;
            const json call = json::parse(line);
            // A null becomes nullopt, so a variable that was not set stays distinct from one set
            // to an empty string.
            calls.push_back({call["args"].get<std::vector<std::string>>(),
                             call["env"].is_null()
                                 ? std::nullopt
                                 : std::optional<std::string>(call["env"].get<std::string>())});
        }
        return calls;
    }

    // Must stay declared before FLogEnv, whose initialiser reads FLogPath.c_str().
    std::string FLogPath;
    test::TScopedEnv FLogEnv;
    test::TScopedEnv FAddExit;
    test::TScopedEnv FTestExit;
    test::TScopedEnv FSkipWrite;
    std::string FSource;
    std::string FArchive;
};

// Runs over an existing archive and checks three things: the two calls in order, the password in
// the environment only, and the archive's content.
TEST_F(RarPacker, HandsThePasswordOverInTheEnvironmentAndTestsTheArchive) {
    // The argument vector of a running program can be read by every account;
    // its environment only by its own. Blanks need the switch quoted there.
    const struct {
        const char* Name;
        std::string Password;
        // The expected variable is -hp followed directly by the password, with dollar sign and
        // backslash unaltered. When the password holds blanks, the double quotes enclose the whole
        // switch, and the leading and trailing blanks stay inside them.
        std::string Env;
    } cases[] = {
        {"plain", "s3cr3t!$HOME\\", "-hps3cr3t!$HOME\\"},
        {"blanks and quotes", " pa ss\tw'rd ", "\"-hp pa ss\tw'rd \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both cases use one log; without this the second would also count the calls of the first.
        platform::DeleteFile(FLogPath);
        // This text is not JSON, so the parse of FArchive further down throws unless packing
        // replaced the old archive.
        test::WriteText(FArchive, "archive of an earlier run");
        std::string archivePath, message;

        ASSERT_TRUE(Packer().CreateEncryptedRar(PlanWithPassword(c.Password), FSource, archivePath, message))
            << message;

        EXPECT_EQ(archivePath, FArchive);
        EXPECT_EQ(message, "");
        const std::vector<std::vector<std::string>> expectedArgs = {
            {"a", "-ep", "-m5", "-idq", FArchive, FSource},
            {"t", "-idq", FArchive},
        };
        const std::vector<TRarCall> calls = RarCalls();
        // Has to be an ASSERT, since the loop indexes expectedArgs by the number of calls.
        ASSERT_EQ(calls.size(), expectedArgs.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].Args, expectedArgs[i]);
            EXPECT_EQ(calls[i].Env, c.Env);
            // Searching for the trimmed password also catches an argument that lost the outer
            // blanks. A case's password must not be all blanks, because an empty search text is
            // found at position 0 in any argument.
            for (const std::string& argument : calls[i].Args)
                EXPECT_EQ(argument.find(Trim(c.Password)), std::string::npos) << argument;
        }
        const json archive = json::parse(test::ReadText(FArchive));
        EXPECT_EQ(archive["password"], c.Password);
        EXPECT_EQ(archive["content"], "backup bytes");
        EXPECT_TRUE(platform::FileExists(FSource));
    }
}

// The password has no blanks, so the refusal depends on the quote alone. Starting archivePath as
// "stale" shows that a failure clears it.
TEST_F(RarPacker, APasswordWithADoubleQuoteIsRefusedBeforeRar) {
    // rar's default switches have no way to write a double quote inside a
    // quoted switch; refusing beats an archive locked with another password.
    std::string archivePath = "stale", message;

    EXPECT_FALSE(Packer().CreateEncryptedRar(PlanWithPassword("pa\"ss"), FSource, archivePath, message));

    EXPECT_EQ(message, "RAR parolasi cift tirnak (\") iceremez; plan duzenlenip parola degistirilmeli.");
    EXPECT_EQ(archivePath, "");
    EXPECT_TRUE(RarCalls().empty());
    EXPECT_EQ(test::ReadText(FSource), "backup bytes");
}

// The message carries the exit code of the last rar call made, which can be 0: packing that
// reports success but leaves no archive still counts as failed.
TEST_F(RarPacker, FailuresKeepTheBackupAndNameRarsExitCode) {
    const struct {
        const char* Name;
        const char* Variable;
        const char* Value;
        const char* Message;
        // Expected number of rar calls: 1 when packing fails or leaves no archive, as the test
        // call is then not reached, and 2 when the "t" call itself fails.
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
        // Lives for one pass of the loop, so that the next case runs with its own switch alone.
        test::TScopedEnv failure(c.Variable, c.Value);
        std::string archivePath = "stale", message;

        EXPECT_FALSE(Packer().CreateEncryptedRar(PlanWithPassword("secret"), FSource, archivePath, message));

        EXPECT_EQ(message, c.Message);
        EXPECT_EQ(archivePath, "");
        EXPECT_EQ(RarCalls().size(), c.Calls);
        // Matters most in the last case, where packing did write an archive: one that fails its
        // test has to be removed.
        EXPECT_FALSE(platform::PathExists(FArchive));
        EXPECT_EQ(test::ReadText(FSource), "backup bytes");
    }
}

// A password of blanks and tabs counts as empty.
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
    // The log is not cleared between the cases, so this one check covers both.
    EXPECT_TRUE(RarCalls().empty());
}

TEST_F(RarPacker, APasswordThatCouldNotBeReadFailsThePlanWithoutRar) {
    // The plan file came from another machine: its password cannot be decoded here.
    test::UseMachineIdentity("another-machine");
    // The order of the identity changes matters: only the password is protected under the other
    // identity. The plan file around it is protected after the switch back, so it still loads and
    // just the password inside cannot be decoded.
    const std::string foreign = ProtectString("secret");
    test::UseMachineIdentity("cloud-backup-tests");
    const std::string config = FTemp.File("plans");
    platform::ForceDirectories(config);
    test::WriteText(
        platform::JoinPath(config, "backupplans.json"),
        std::string(kUtf8Bom) + ProtectString(R"([{"ID":"p","DatabaseName":"Sales","UseRarEncryption":true,)"
                                              R"("RarPasswordProtected":")" +
                                              foreign + "\"}]"));
    // A plan with an undecodable password must still be loaded; at(0) throws if the store dropped
    // it.
    const TBackupPlan plan = TBackupPlanStore(config).LoadPlans().at(0);
    std::string archivePath = "stale", message;

    EXPECT_FALSE(Packer().CreateEncryptedRar(plan, FSource, archivePath, message));

    // Differs from the message for a blank password, so the user learns that the password has to
    // be entered again.
    EXPECT_EQ(message,
              "RAR parolasi cozulemedi (plan baska bir makinede veya yapilandirma tasindi); plan "
              "duzenlenip parola yeniden girilmeli.");
    EXPECT_EQ(archivePath, "");
    EXPECT_TRUE(RarCalls().empty());
}

// The program folder and PATH both point at an empty folder. ResolveRarPath then falls back to the
// bare name, and starting it fails with ENOENT.
TEST_F(RarPacker, WithoutRarAnywhereTheStartFailureCarriesTheSystemText) {
    // An installed rar at one of these places would make the expected start failure depend on the
    // machine.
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

// Only the extension of the last path component is replaced, so x.tar.bak becomes x.tar.rar. The
// dot in /b.v2/Sales belongs to the folder, so there .rar is appended.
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
    // With a rar in the program folder the full path is returned, not the bare name.
    EXPECT_EQ(Packer().ResolveRarPath(), std::string(STROVIK_TEST_FAKES_DIR) + "/rar");
}

}  // namespace
}  // namespace strovik
