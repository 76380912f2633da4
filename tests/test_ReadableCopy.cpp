/*
 * Checks how errors of locked files are recognised and how a readable copy of such a file is made
 * and removed. The copy tests set a scenario with Script, let TReadableCopies run the task through
 * a TScriptRunner, then compare the returned path and message with what is on disk and what the
 * task recorded. A copy lies in a token folder of its own inside one common folder. After a
 * failure or a deletion the token folder must be gone, unless it holds something else.
 */
#include "engine/uReadableCopy.h"

#include "engine/uScriptRunner.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/CloudBackupFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace strovik {
namespace {

// Failing to open or read counts as locked, failing to write does not.
TEST(ReadableCopy, LockedFileErrorsAreTheFileLayersAndTheSystemsTexts) {
    EXPECT_TRUE(IsLockedFileError(EFOpenError("Dosya acilamadi: a.bak")));
    EXPECT_TRUE(IsLockedFileError(EReadError("Dosya okunamadi: a.bak")));
    EXPECT_FALSE(IsLockedFileError(EWriteError("Dosya yazilamadi: a.bak")));
    EXPECT_FALSE(IsLockedFileError(EStrovikError("Drive yukleme basarisiz.")));

    // These are thrown as plain runtime_error, so the text alone decides. English and Turkish
    // system texts both count, also in capitals, and an empty message does not.
    const struct {
        const char* Message;
        bool Locked;
    } cases[] = {
        {"The process cannot access the file because it is being used by another process.", true},
        {"SHARING VIOLATION on a.bak", true},
        {"The process has locked a portion of the file", true},
        {"Stream read error", true},
        {"Dosya baska bir islem tarafindan kullaniliyor", true},
        {"Baska bir islem dosyanin bir bolumunu kilitlediginden islem erisemiyor", true},
        {"ACCESS IS DENIED", true},
        {"Disk full", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLockedFileError(std::runtime_error(c.Message)), c.Locked) << c.Message;
}

// Takes the exception from a real TInputFile, so the classification is tested against what the
// file layer throws and not against a text written here.
TEST(ReadableCopy, FileHeldOpenRaisesALockedFileError) {
    test::TTempDir dir;
    const std::string path = dir.File("Satis__FULL.bak");
    test::WriteText(path, "yedek");
    // The hook fails this one path only. It refers to the local path, so it has to be cleared
    // before the test returns; the result is therefore kept in locked and checked after the reset.
    platform::SetOpenFailureHookForTesting([&](const std::string& p) { return p == path; });
    bool locked = false;
    try {
        platform::TInputFile file(path);
    } catch (const std::exception& error) {
        locked = IsLockedFileError(error);
    }
    platform::SetOpenFailureHookForTesting({});
    EXPECT_TRUE(locked);
}

class ReadableCopyTest : public test::TCloudBackupFixture {
protected:
    // Holds only while the code under test takes FTemp as its temporary folder.
    std::string CopiesFolder() const { return FTemp.File("StrovikReadableCopies"); }
    // Lists entries of every kind, so a stray file in the common folder would fail the checks for
    // an empty list too.
    std::vector<std::string> TokenFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : platform::ListDirectory(CopiesFolder(), "*", platform::TListKind::All))
            names.push_back(entry.Name);
        return names;
    }
    std::string Source() {
        const std::string path = FTemp.File("backups/Satis__FULL.bak");
        platform::ForceDirectories(platform::ExtractFileDir(path));
        test::WriteText(path, "yedek icerigi");
        return path;
    }

    // Must stay declared before FCopies, which is initialised from it.
    TScriptRunner FRunner = Runner();
    TReadableCopies FCopies{FRunner};
};

// Two calls for the same source must differ, and the token folder is the only part that can: the
// file name and the common folder are fixed. The name is kept, so the copy is still called
// Satis__FULL.bak.
TEST_F(ReadableCopyTest, CopyPathIsAFreshTokenFolderUnderTheTemporaryFolder) {
    const std::string first = TReadableCopies::BuildReadableCopyPath("/srv/backups/Satis__FULL.bak");
    const std::string second = TReadableCopies::BuildReadableCopyPath("/srv/backups/Satis__FULL.bak");
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(platform::ExtractFileName(path), "Satis__FULL.bak");
        const std::string tokenFolder = platform::ExtractFileDir(path);
        EXPECT_EQ(platform::ExtractFileDir(tokenFolder), CopiesFolder());
        const std::string token = platform::ExtractFileName(tokenFolder);
        EXPECT_EQ(token.size(), 11u) << token;
        // npos here means that no character lies outside digits and ASCII letters.
        EXPECT_EQ(token.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos)
            << token;
    }
}

TEST_F(ReadableCopyTest, CopyScriptMakesTheCopyAndDeletingItLeavesNoTokenFolder) {
    const std::string source = Source();
    // With copyFile the task really writes the destination. The result names no path, so copyPath
    // has to be the destination that was asked for.
    Script({{"copyFile", true}, {"result", {{"success", true}}}});
    std::string copyPath, message;
    ASSERT_TRUE(FCopies.CreateReadableCopy(source, copyPath, message)) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(test::ReadText(copyPath), "yedek icerigi");
    EXPECT_EQ(platform::ExtractFileDir(platform::ExtractFileDir(copyPath)), CopiesFolder());

    const nlohmann::json record = Record();
    EXPECT_EQ(record["script"], "CopyLockedFile");
    EXPECT_EQ(record["argv"][2], "copy");
    EXPECT_EQ(record["config"]["value"], nlohmann::json::object());
    // Ties both ends together: the destination handed to the task is the very path returned to the
    // caller.
    EXPECT_EQ(record["payload"]["value"],
              (nlohmann::json{{"sourcePath", source}, {"destinationPath", copyPath}}));

    TReadableCopies::DeleteReadableCopy(copyPath);
    EXPECT_FALSE(platform::PathExists(copyPath));
    EXPECT_TRUE(platform::DirectoryExists(CopiesFolder())) << "the folder of all copies stays";
    EXPECT_EQ(TokenFolders(), std::vector<std::string>{});
    EXPECT_EQ(test::ReadText(source), "yedek icerigi");
}

// Covers a refusal with and without a message, a success whose file does not exist, and a task
// that ends without a result.
TEST_F(ReadableCopyTest, FailedCopyGivesItsMessageAndLeavesNothing) {
    const std::string source = Source();
    // No file is ever made here. When the result names a path, that path is the one looked for and
    // quoted in the message, not the planned destination.
    const std::string reportedElsewhere = FTemp.File("elsewhere/copy.bak");
    const struct {
        const char* Name;
        nlohmann::json Scenario;
        std::string Message;  // empty: starts with Prefix
        // Used where the message ends in the planned path, whose token is random and cannot be
        // written down beforehand.
        std::string Prefix;
    } cases[] = {
        {"script refuses",
         {{"copyFile", true}, {"result", {{"success", false}, {"message", "Golge kopya alinamadi"}}}},
         "Golge kopya alinamadi",
         ""},
        {"script refuses silently",
         {{"result", {{"success", false}}}},
         "Snapshot kopyasi olusturulamadi.",
         ""},
        {"success without a file",
         {{"result", {{"success", true}, {"backupFilePath", reportedElsewhere}}}},
         "Snapshot kopyasi olustu bildirildi ancak dosya bulunamadi: " + reportedElsewhere,
         ""},
        {"success without the default file",
         {{"result", {{"success", true}}}},
         "",
         "Snapshot kopyasi olustu bildirildi ancak dosya bulunamadi: " + CopiesFolder() + "/"},
        {"no result", {{"exitCode", 3}}, "Backup script sonucu uretmedi. Cikis kodu: 3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        std::string copyPath = "stale", message;
        EXPECT_FALSE(FCopies.CreateReadableCopy(source, copyPath, message));
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        if (c.Message.empty())
            EXPECT_EQ(message.rfind(c.Prefix, 0), 0u) << message;
        else
            EXPECT_EQ(message, c.Message);
        EXPECT_EQ(copyPath, "");
        EXPECT_TRUE(ScriptRan());
        // In the first case the task copies the file and then reports failure, so a finished copy
        // has to be cleaned up as well.
        EXPECT_EQ(TokenFolders(), std::vector<std::string>{});
    }
}

// The scenario would succeed if the task ran, so a failure with ScriptRan false shows that the
// source is checked first.
TEST_F(ReadableCopyTest, MissingSourceOrScriptFailsWithoutCopying) {
    Script({{"copyFile", true}, {"result", {{"success", true}}}});
    std::string copyPath, message;
    const std::string missing = FTemp.File("yok.bak");
    EXPECT_FALSE(FCopies.CreateReadableCopy(missing, copyPath, message));
    EXPECT_EQ(message, "Kaynak dosya bulunamadi: " + missing);
    EXPECT_FALSE(ScriptRan());

    const std::string emptyProgramDir = FTemp.File("program");
    platform::ForceDirectories(emptyProgramDir);
    // The fixture's runner has a task program, so this part needs a runner and a TReadableCopies
    // of its own. The source exists this time, which leaves the absent program as the only reason
    // to fail.
    TScriptRunner runner = Runner(emptyProgramDir);
    TReadableCopies copies(runner);
    EXPECT_FALSE(copies.CreateReadableCopy(Source(), copyPath, message));
    EXPECT_EQ(message, "Kilitli dosya kopyalama gorevi icin gorev programi bulunamadi: " +
                           TaskProgramPath(emptyProgramDir));
    EXPECT_EQ(TokenFolders(), std::vector<std::string>{});
}

// A blank path is ignored without an exception. Otherwise the copy is deleted, but its folder goes
// only when empty: b.bak beside the copy must survive, so the removal may not be recursive.
TEST_F(ReadableCopyTest, DeletingKeepsATokenFolderThatHoldsMore) {
    EXPECT_NO_THROW(TReadableCopies::DeleteReadableCopy("   "));
    const std::string copyPath = TReadableCopies::BuildReadableCopyPath("/srv/a.bak");
    const std::string other = platform::JoinPath(platform::ExtractFileDir(copyPath), "b.bak");
    platform::ForceDirectories(platform::ExtractFileDir(copyPath));
    test::WriteText(copyPath, "a");
    test::WriteText(other, "b");
    TReadableCopies::DeleteReadableCopy(copyPath);
    EXPECT_FALSE(platform::PathExists(copyPath));
    EXPECT_TRUE(platform::FileExists(other));
}

}  // namespace
}  // namespace strovik
