/*
 * Tests TAppConfig on real files in a temporary folder: which folder is chosen, what modes it and
 * its files get, how config.ini is read and rewritten, and how its values are protected. File text
 * is written by hand or through setters, then compared with what the getters return and what the
 * file holds. The machine identity belongs to the whole process, so SetUp sets it anew for each
 * test. A new Open stands for a new start of the program and has only the file to go by.
 */
#include "foundation/uAppConfig.h"
#include "foundation/uSecureString.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"
#include "support/SharedFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace strovik {
namespace {

class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override { test::UseMachineIdentity("machine-A"); }
    std::string Ini() const { return dir.File("config.ini"); }
    std::unique_ptr<TAppConfig> Open() { return TAppConfig::CreateForDirectory(dir.Path()); }
    test::TTempDir dir;
};

// The line of a key as it stands in the file.
std::string LineOf(const std::string& text, const std::string& key) {
    // TrimRight takes the CR that the split at LF leaves. Sections are ignored, so the first key
    // of that name counts.
    for (const std::string& line : SplitString(text, '\n'))
        if (StartsText(key + "=", line)) return TrimRight(line);
    return {};
}

TEST_F(AppConfigTest, ChoosesTheConfigurationDirectoryInOrder) {
    test::TTempDir root;
    test::WriteText(root.File("file"), "x");  // a folder cannot be made under a file
    const std::string blocked = root.File("file/bin");
    // Each row takes away the choice before it: an explicit folder wins, then bin/config, then
    // pd/Strovik and last ad/Strovik. A folder that cannot be made and an empty input both pass
    // the choice on.
    const struct {
        TConfigDirInputs Inputs;
        std::string Expected;
    } cases[] = {
        {{root.File("explicit"), root.File("bin"), root.File("pd"), root.File("ad")}, root.File("explicit")},
        {{"", root.File("bin"), root.File("pd"), root.File("ad")}, root.File("bin/config")},
        {{"", blocked, root.File("pd"), root.File("ad")}, root.File("pd/Strovik")},
        {{"", blocked, "", root.File("ad")}, root.File("ad/Strovik")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TAppConfig::ChooseConfigDir(c.Inputs), c.Expected);
        EXPECT_TRUE(platform::DirectoryExists(c.Expected)) << c.Expected;
    }
}

TEST_F(AppConfigTest, ADirectoryMadeHereIsSharedWithItsGroupWhateverTheUmask) {
    // Under 022 a plain mkdir loses group write and under 077 all group rights, so 02770 both
    // times shows that the mode does not depend on the mask.
    for (const mode_t mask : {022, 077}) {
        test::TScopedUmask umask(mask);
        test::TTempDir root;
        ::mkdir(root.File("admin").c_str(), 0700);  // made by the administrator: left as it is
        ::chmod(root.File("admin").c_str(), 0750);
        // The folders are made while this table is filled, so the mask must be set above it. admin
        // exists already and keeps its 0750.
        const struct {
            std::string Dir;
            int Mode;
        } cases[] = {
            {TAppConfig::ChooseConfigDir({root.File("chosen"), "", "", ""}), 02770},
            {TAppConfig::ChooseConfigDir({"", root.File("bin"), "", ""}), 02770},
            {TAppConfig::CreateForDirectory(root.File("made"))->GetConfigDir(), 02770},
            {TAppConfig::ChooseConfigDir({root.File("admin"), "", "", ""}), 0750},
        };
        for (const auto& c : cases) EXPECT_EQ(test::FileMode(c.Dir), c.Mode) << c.Dir << " umask " << mask;
        // For 022 this gives 0755, and for 077 it gives 0700.
        EXPECT_EQ(test::FileMode(root.File("bin")), 0775 & ~static_cast<int>(mask));  // parents as usual
    }
}

TEST_F(AppConfigTest, LegacyFilesGetTheSharedModeWhenBroughtOver) {
    test::TScopedUmask umask(077);  // would narrow a mode given at creation
    test::TTempDir legacy;
    const char* const names[] = {"config.ini", "backupplans.json", "planactivity.json", "log.txt"};
    for (const char* name : names) test::WriteText(legacy.File(name), "");  // 0644: readable by everyone
    TAppConfig::CreateForDirectory(dir.Path(), legacy.Path());
    // A mode of 0660 given at creation would come out as 0600 under this mask, so it has to be set
    // afterwards.
    for (const char* name : names) EXPECT_EQ(test::FileMode(dir.File(name)), 0660) << name;
}

TEST_F(AppConfigTest, MigratesLegacyFilesWithoutOverwriting) {
    test::TTempDir legacy;
    test::WriteText(legacy.File("config.ini"), "[Google]\r\nRootFolderID=legacy-root\r\n");
    test::WriteText(legacy.File("log.txt"), "old log");
    test::WriteText(dir.File("log.txt"), "current log");
    // Of the two legacy files only config.ini is missing in dir, so it alone is brought over.
    auto config = TAppConfig::CreateForDirectory(dir.Path(), legacy.Path());
    EXPECT_EQ(config->GetRootFolderID(), "legacy-root");
    EXPECT_EQ(test::ReadText(dir.File("log.txt")), "current log");
    EXPECT_TRUE(platform::FileExists(legacy.File("config.ini")));  // left in place
}

TEST_F(AppConfigTest, HandWrittenPlainValuesAreReadAndProtectedAtStart) {
    test::WriteText(Ini(), "\xEF\xBB\xBF[mssqlbackup]\r\nServer=SQL01\\INST\r\nPassword=p@ss word\r\n");
    // No setter is called: opening and reading are enough to have the plain values replaced in the
    // file.
    auto config = Open();
    EXPECT_EQ(config->GetMSSQLBackupConfig().Server, "SQL01\\INST");
    EXPECT_EQ(config->GetMSSQLBackupConfig().Password, "p@ss word");
    const std::string text = test::ReadText(Ini());
    EXPECT_TRUE(StartsWith(text, kUtf8Bom));
    for (const char* key : {"Server", "Password"}) {
        const std::string line = LineOf(text, key);
        EXPECT_TRUE(StartsWith(line, std::string(key) + "=dpapi:")) << line;
    }
    EXPECT_EQ(text.find("SQL01"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    // The rewritten file has the shared mode, not the 0644 that WriteText asks for.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(AppConfigTest, TypedValuesFollowTheirRules) {
    const struct {
        const char* Raw;
        bool Enabled;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"yes", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        test::WriteText(Ini(), std::string("[MSSQLBackup]\nEnabled=") + c.Raw + "\n");
        EXPECT_EQ(Open()->GetMSSQLBackupConfig().Enabled, c.Enabled) << c.Raw;
    }
    // 3050 is the default, so it marks a line that was not taken. Section names match in any case,
    // but a blank beside the key hides it, and 30x1 is dropped whole, not read as 30.
    const struct {
        const char* Text;
        int32_t Port;
    } ports[] = {
        {"[firebirdbackup]\nPort=3051\n", 3051},
        {"[FirebirdBackup]\n Port=3051\n", 3050},  // blank before the key
        {"[FirebirdBackup]\nPort =3051\n", 3050},  // blank before "="
        {"[FirebirdBackup]\nPort=30x1\n", 3050},
        {"[Other]\nPort=3051\n", 3050},
    };
    for (const auto& c : ports) {
        test::WriteText(Ini(), c.Text);
        EXPECT_EQ(Open()->GetFirebirdBackupConfig().Port, c.Port) << c.Text;
    }
}

TEST_F(AppConfigTest, ValuesBrokenOverLinesAreJoinedAndRewrittenOnOneLine) {
    // 13 characters: the Base64 of the blob needs no "=" padding, which would
    // end the value early (see the next test).
    const std::string stored = ProtectString("secret-value!");
    // The blob is cut after 12 and after 32 characters and the middle piece is indented, so
    // joining has to drop both line breaks and blanks. The comment line ends the value.
    const std::string broken = "[MSSQLBackup]\r\nPassword=" + stored.substr(0, 12) + "\r\n  " +
                               stored.substr(12, 20) + "\r\n" + stored.substr(32) +
                               "\r\n; a comment below the value\r\nServer=s\r\n";
    test::WriteText(Ini(), broken);
    auto config = Open();
    EXPECT_EQ(config->GetMSSQLBackupConfig().Password, "secret-value!");
    config->SetMSSQLBackupConfig(config->GetMSSQLBackupConfig());
    const std::string text = test::ReadText(Ini());
    EXPECT_EQ(config->GetMSSQLBackupConfig().Password, "secret-value!");
    // The new blob must differ from the stored one, or its tail would be found here even after a
    // correct rewrite.
    EXPECT_EQ(text.find(stored.substr(32)), std::string::npos) << "stale continuation line left";
    EXPECT_NE(text.find("; a comment below the value"), std::string::npos);
}

TEST_F(AppConfigTest, AContinuationStopsAtALineWithEquals) {
    // Base64 padding on the next line has "=": it is not part of the value.
    test::WriteText(Ini(), "[Google]\nRootFolderID=abc\ndef\n==\n");
    EXPECT_EQ(Open()->GetRootFolderID(), "abcdef");
}

TEST_F(AppConfigTest, SettersAndGettersAgreeOnEverySectionAndKeyForm) {
    // Reading and writing must pick the same section and key, or a value just set would not be
    // read back. The rows cover blanks or a tab inside the brackets, a byte order mark, a missing
    // key, and a second section of the same name that holds the key.
    const struct {
        const char* Text;
        const char* Before;  // what the getter reads before the setter
    } cases[] = {
        {"[ Google ]\r\nClientID=old\r\n", "old"},
        {"\xEF\xBB\xBF[\tgoogle ]\nClientID=old\n", "old"},
        {"[ Google ]\r\nOther=1\r\n", ""},
        {"[Google]\r\n ClientID = old\r\n", ""},  // blanks around the key: not read, but replaced
        {"[Google]\r\nOther=1\r\n[Mail]\r\n[Google]\r\nClientID=old\r\n", "old"},
    };
    for (const auto& c : cases) {
        test::WriteText(Ini(), c.Text);
        auto config = Open();
        EXPECT_EQ(config->GetClientID(), c.Before) << c.Text;
        config->SetClientID("new");
        // First from the object that wrote it, then from a new one that has only the file.
        EXPECT_EQ(config->GetClientID(), "new") << c.Text;
        EXPECT_EQ(Open()->GetClientID(), "new") << c.Text;
    }
}

TEST_F(AppConfigTest, AStartReadsTheFileOnlyWhenItChanged) {
    {
        // Filled and closed before the hook is set, so these accesses are not counted.
        auto config = Open();
        config->SetClientID("client");
        config->SetMSSQLBackupConfig({true, "sql", "sa", "pw", "/b"});
        config->SetFirebirdBackupConfig({});
        config->SetMailSettings({});
    }
    // The locked-file seam sees every open for reading: count those of config.ini.
    int reads = 0;
    platform::SetOpenFailureHookForTesting([&](const std::string& path) {
        reads += path == Ini();
        return false;
    });
    // The hook refers to the local reads, so it has to be gone before reads is, even when an
    // exception leaves the test. Declared later, resetHook is destroyed first.
    struct TResetHook {
        ~TResetHook() { platform::SetOpenFailureHookForTesting(nullptr); }
    } resetHook;
    auto config = Open();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(config->GetClientID(), "client");
        config->GetClientSecret();
        config->GetRootFolderID();
        config->GetAuthPort();
        config->GetAccountName();
        config->GetDriveApiUrl();
        config->GetOAuthTokenUrl();
        config->GetOAuthAuthUrl();
        EXPECT_EQ(config->GetMSSQLBackupConfig().Password, "pw");
        config->GetFirebirdBackupConfig();
        config->GetMailSettings();
    }
    // Three rounds of 11 getters make 33 calls, yet the file may be opened for reading at most
    // twice.
    EXPECT_LE(reads, 2);

    // What another writer stores is read at once, even in the same second
    // and with a value of the same length.
    auto other = Open();
    // The values root-10 to root-29 all have 7 characters, so neither the file's size nor a time
    // in whole seconds would show the change.
    for (int i = 0; i < 20; ++i) {
        const std::string value = "root-" + std::to_string(10 + i);
        other->SetRootFolderID(value);
        EXPECT_EQ(config->GetRootFolderID(), value);
    }
    // So is an edit in place by hand.
    test::WriteText(Ini(), "[Google]\nClientID=by hand\n");
    EXPECT_EQ(config->GetClientID(), "by hand");
}

TEST_F(AppConfigTest, UndecodableValuesReadAsDefaultsAndStayUntouched) {
    test::UseMachineIdentity("machine-B");
    const std::string foreign = ProtectString("other machine's server");
    // Back to the identity the file is read under; foreign was made for the other one and cannot
    // be decoded now.
    test::UseMachineIdentity("machine-A");
    const std::string text =
        "[FirebirdBackup]\r\nServer=" + foreign + "\r\nUserName=dpapi:%%%broken\r\nPort=" + foreign + "\r\n";
    test::WriteText(Ini(), text);
    auto config = Open();
    const TFirebirdBackupConfig fb = config->GetFirebirdBackupConfig();
    EXPECT_EQ(fb.Server, "localhost");
    EXPECT_EQ(fb.UserName, "SYSDBA");
    EXPECT_EQ(fb.Port, 3050);
    // foreign can still be read under machine-B, so a start here must not replace it with a
    // default.
    EXPECT_EQ(test::ReadText(Ini()), text);
}

TEST_F(AppConfigTest, SettersStoreWhatTheyAreGivenAndEmptyValuesReadAsDefaults) {
    auto config = Open();
    TFirebirdBackupConfig fb;
    fb.Enabled = true;
    // Empty names are stored as empty and the defaults come in only on reading, as the bare
    // Server= in the file shows at the end. The password keeps its blanks, while the path loses
    // them.
    fb.Server = "";
    fb.UserName = "";
    fb.Password = "  pw  ";
    fb.Port = 3055;
    fb.GBackPath = "  /usr/bin/gbak  ";
    config->SetFirebirdBackupConfig(fb);
    const TFirebirdBackupConfig back = config->GetFirebirdBackupConfig();
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.Server, "localhost");
    EXPECT_EQ(back.UserName, "SYSDBA");
    EXPECT_EQ(back.Password, "  pw  ");
    EXPECT_EQ(back.Port, 3055);
    EXPECT_EQ(back.GBackPath, "/usr/bin/gbak");  // trimmed on reading
    EXPECT_EQ(LineOf(test::ReadText(Ini()), "Server"), "Server=");
}

TEST_F(AppConfigTest, DeploymentSettingsHaveSafeDefaults) {
    auto config = Open();
    EXPECT_EQ(config->GetClientID(), "");
    EXPECT_EQ(config->GetClientSecret(), "");
    EXPECT_EQ(config->GetDriveApiUrl(), "https://www.googleapis.com");
    EXPECT_EQ(config->GetOAuthTokenUrl(), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(config->GetAuthPort(), 8080);
    const TMailSettings mail = config->GetMailSettings();
    EXPECT_TRUE(mail.Enabled);
    EXPECT_EQ(mail.Port, 587);
    EXPECT_EQ(mail.FromName, "Kovira Cloud Backup");
    EXPECT_TRUE(mail.PopBeforeSmtp);
    EXPECT_EQ(mail.Pop3Port, 110);
    EXPECT_EQ(config->GetKeepWeeklyRevisions(), 0);  // kept revisions cost quota: none unless asked
    EXPECT_EQ(config->GetKeepMonthlyRevisions(), 0);
    // Replaces the whole file. A negative count reads as 0, while 12 is taken as it is.
    test::WriteText(Ini(),
                    "[Mail]\nHost=mail.example\nPassword=hunter2\n[Google]\nDriveApiUrl=http://127.0.0.1:9\n"
                    "[Drive]\nKeepWeeklyRevisions=-3\nKeepMonthlyRevisions=12\n");
    config = Open();
    EXPECT_EQ(config->GetKeepWeeklyRevisions(), 0);
    EXPECT_EQ(config->GetKeepMonthlyRevisions(), 12);
    EXPECT_EQ(config->GetMailSettings().Pop3Host, "mail.example");  // defaults to the SMTP host
    EXPECT_EQ(config->GetDriveApiUrl(), "http://127.0.0.1:9");
    // Opening and reading have protected the mail password too, which was written above in plain
    // text.
    EXPECT_EQ(test::ReadText(Ini()).find("hunter2"), std::string::npos);
}

TEST_F(AppConfigTest, FailedProtectionWritesNothing) {
    auto config = Open();
    // A machine id file that does not exist leaves nothing to derive a key from, so protecting
    // fails. The setter must raise before it creates config.ini.
    platform::SetMachineProtector(platform::TSecretProtector::FromMachine({"/nonexistent/machine-id"}));
    EXPECT_THROW(config->SetClientSecret("x"), EStrovikError);
    EXPECT_FALSE(platform::FileExists(Ini()));
}

TEST_F(AppConfigTest, TokenCacheMovesFromItsLegacyName) {
    auto config = Open();
    // Asking for the path is what moves the file, so the getter below has a side effect.
    test::WriteText(dir.File("google_tokens.dat"), "legacy");
    EXPECT_EQ(config->GetGoogleTokenCachePath(), dir.File("syc.dat"));
    EXPECT_EQ(test::ReadText(dir.File("syc.dat")), "legacy");
    test::WriteText(dir.File("google_tokens.dat"), "second");
    // Called only for its effect on the files.
    config->GetGoogleTokenCachePath();
    EXPECT_EQ(test::ReadText(dir.File("syc.dat")), "legacy");  // both present: both stay
    EXPECT_TRUE(platform::FileExists(dir.File("google_tokens.dat")));
}

}  // namespace
}  // namespace strovik
