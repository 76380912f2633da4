/*
 * Runs whole folder backups of a temporary source tree against an emulated Drive. A test writes
 * local files, calls Run or RunError, then compares the summary message with what reached Drive,
 * the log, the recorded stages and the checksum cache in the configuration directory. Each run
 * builds a new sync object, so what a second run knows comes from Drive, the cache file or the
 * shared account context. Failures take three forms: files skipped in a successful run, a run that
 * returns false, and an exception that stops it.
 */
#include "engine/uFolderSync.h"

#include "drive/uGoogleDrive.h"
#include "engine/uFileHasher.h"
#include "engine/uReadableCopy.h"
#include "engine/uScriptRunner.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/EngineStageFixture.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace strovik {
namespace {

// The plan, the account context and the emulator live as long as one test, so later runs in that
// test see the folders, files and cache that earlier ones left.
class FolderSyncTest : public test::TEngineStageFixture {
protected:
    FolderSyncTest() {
        FPlan.ID = "{6F1C-klasor}";
        FPlan.Name = "Belgeler";
        FPlan.BackupType = "folder";
        // Source() writes below the same "kaynak" folder by name. A test that points the plan
        // elsewhere has to write its files with WriteLocal instead.
        FPlan.SourceFolder = FTemp.File("kaynak");
        FPlan.DriveSubFolder = "Yedekler/Belgeler";
        platform::ForceDirectories(FPlan.SourceFolder);
    }
    void TearDown() override {
        // The hook is set through a free function and so outlives the fixture. Left in place, it
        // would make opens fail in whichever test runs next.
        platform::SetOpenFailureHookForTesting({});
        TEngineStageFixture::TearDown();
    }

    std::string Source(const std::string& relativePath, const std::string& content) {
        return WriteLocal("kaynak/" + relativePath, content);
    }
    // Opening any file below the source folder fails as if another program held it.
    void LockSourceFiles() {
        // The trailing delimiter keeps the prefix from matching a sibling: "kaynak/" covers
        // "kaynak/a.txt" but not "kaynak2/a.txt". The lambda copies the prefix because it is
        // called long after this function has returned.
        const std::string base = platform::IncludeTrailingPathDelimiter(FPlan.SourceFolder);
        platform::SetOpenFailureHookForTesting(
            [base](const std::string& path) { return path.compare(0, base.size(), base) == 0; });
    }

    struct TRunResult {
        std::string BackupFilePath;
        std::string Message;
    };
    // Without an argument the run uses the fixture's context, which already knows the plan's Drive
    // folders after an earlier run. Pass a context of your own to start without that knowledge.
    // The expected return value is checked here; an exception passes through to the caller.
    TRunResult Run(TAccountDriveContext* context = nullptr, bool expectSuccess = true) {
        TFolderSync sync(context ? *context : *FContext, FCopies, ConfigDir(), FClock);
        sync.SetOnUploadProgress([this](int64_t, int64_t) { ++FProgressCalls; });
        TRunResult result;
        EXPECT_EQ(sync.BackupFolderPlan(FPlan, result.BackupFilePath, result.Message), expectSuccess)
            << result.Message;
        return result;
    }
    // For runs that must end in an exception. A run that merely returns false is a different
    // outcome and is tested with Run(nullptr, false).
    std::string RunError() {
        return test::ErrorOf([&] { Run(); });
    }

    std::string ConfigDir() const { return FAppConfig->GetConfigDir(); }
    // Makes the plan's folders on Drive when they are missing, so calling this is not a neutral
    // look. Tests that must show Drive untouched list the root folder instead.
    std::string PlanFolder() { return FContext->GetPlanTargetFolderID(FPlan); }
    // The Drive item at a path of names below the plan folder; empty when there is none.
    std::string DriveItem(const std::string& relativePath) {
        std::string id = PlanFolder();
        for (const std::string& name : SplitString(relativePath, '/')) {
            // Two items of one name give an empty result just as none does. An id coming back
            // therefore also proves that no level of the path holds a duplicate.
            const std::vector<std::string> found = FEmulator.FindByName(name, id);
            if (found.size() != 1) return {};
            id = found[0];
        }
        return id;
    }
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> names;
        // A lock file sits beside each cache file and matches the same pattern, so it is left out
        // to keep the count at one per plan.
        for (const auto& entry : platform::ListDirectory(ConfigDir(), "foldercache-*"))
            if (!EndsWith(entry.Name, ".lock")) names.push_back(entry.Name);
        return names;
    }
    // Details are oldest first and add up over all runs of the same plan ID, so back() is the
    // latest stage and a second run's records follow the first's. The result is empty when the
    // plan has no activity yet.
    std::vector<std::string> StageDetails() {
        TPlanActivitySnapshot snapshot;
        std::vector<std::string> details;
        if (TryGetPlanActivity(FPlan.ID, snapshot))
            for (const auto& event : snapshot.RecentEvents) {
                EXPECT_EQ(event.Title, "Klasor Upload");
                details.push_back(event.Details);
            }
        return details;
    }

    TBackupPlan FPlan;
    // Must stay declared before FCopies, which is built from it: members are initialised in order
    // of declaration.
    TScriptRunner FRunner = Runner();
    TReadableCopies FCopies{FRunner};
    int FProgressCalls = 0;
};

// A name made of blanks counts as not given, and a regular file in place of the folder gets the
// same error as a missing path.
TEST_F(FolderSyncTest, SourceFolderMustBeGivenAndExist) {
    const std::string missing = FTemp.File("yok");
    const std::string aFile = WriteLocal("dosya.txt", "x");
    const struct {
        std::string Folder;
        std::string Error;
    } cases[] = {
        {"", "Klasor yedegi icin kaynak klasor girilmemis."},
        {"  \t", "Klasor yedegi icin kaynak klasor girilmemis."},
        {missing, "Kaynak klasor bulunamadi: " + missing},
        {aFile, "Kaynak klasor bulunamadi: " + aFile},
    };
    for (const auto& c : cases) {
        FPlan.SourceFolder = c.Folder;
        EXPECT_EQ(RunError(), c.Error) << c.Folder;
    }
    // Looks at the root because PlanFolder() would itself create the folders whose absence is
    // being checked.
    EXPECT_EQ(FEmulator.Children(FEmulator.RootFolderId()), std::vector<std::string>{})
        << "Drive not touched";
}

// An empty source must not be read as an order to remove things from Drive: the run succeeds, says
// so and leaves the plan folder as it is. Subfolders without files count as empty too, however
// deep they are.
TEST_F(FolderSyncTest, EmptySourceFolderChangesNothingButMakesThePlanFolder) {
    const struct {
        const char* Case;
        std::vector<std::string> Folders;
    } cases[] = {
        {"empty", {}},
        {"only empty subfolders", {"a", "b/c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        for (const std::string& folder : c.Folders)
            platform::ForceDirectories(platform::JoinPath(FPlan.SourceFolder, folder));

        const TRunResult result = Run();

        EXPECT_EQ(result.Message, "Klasor bos. Drive tarafinda degisiklik yapilmadi.");
        EXPECT_EQ(result.BackupFilePath, FPlan.SourceFolder);
        // Searched by name before PlanFolder() is called, since that call would make a missing
        // folder and hide the failure. A size of exactly one in the second case also shows that
        // the folder was found again and not made twice.
        const std::vector<std::string> backups = FEmulator.FindByName("Yedekler", AccountFolder());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(FEmulator.FindByName("Belgeler", backups[0]).size(), 1u);
        EXPECT_EQ(FEmulator.Children(PlanFolder()), std::vector<std::string>{}) << "no subfolder made";
    }
}

TEST_F(FolderSyncTest, TreeArrivesAndAnUnchangedSecondRunSendsNothing) {
    // Four files in each of three Drive folders: a lookup per file would list far more often.
    std::vector<std::string> files;
    // The empty prefix stands for the source folder itself, so the list has 3 x 4 = 12 paths, in
    // the order in which the run visits them: "a.txt" is first and "sub/deep/d.txt" last.
    for (const std::string folder : {"", "sub/", "sub/deep/"})
        for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"}) files.push_back(folder + name);
    for (const std::string& file : files) Source(file, "icerik " + file);

    TRunResult result = Run();
    EXPECT_EQ(result.Message, "12 dosya kontrol edildi: 12 yeni, 0 guncellendi, 0 degismemis.");
    EXPECT_EQ(result.BackupFilePath, FPlan.SourceFolder);
    for (const std::string& file : files) {
        const std::string id = DriveItem(file);
        ASSERT_FALSE(id.empty()) << file;
        EXPECT_EQ(FEmulator.ReadContent(id), "icerik " + file);
    }
    EXPECT_EQ(FEmulator.Children(DriveItem("sub")).size(), 5u) << "four files and the folder deep";
    EXPECT_EQ(StageDetails().back(), "12/12 dosya esleniyor: sub/deep/d.txt");

    // A fresh client, as a new run of the service has: nothing is known from before.
    TGoogleDrive drive(FAuth.get(), FEmulator.BaseUrl(), FClock);
    TAccountDriveContext context(*FAppConfig, *FAuth, drive);
    // Any upload or content update would fail the run.
    FEmulator.AddFault(test::StatusFault("POST", "/upload/drive/v3/files", 100, 400));
    // The count of 100 is well above the 12 files, so the faults cannot run out. Status 400 is
    // treated as permanent, so a single wrongly sent file would stop the run instead of being
    // retried.
    FEmulator.AddFault(test::StatusFault("PATCH", "/upload/drive/v3/files", 100, 400));
    // Reset after the new context is built and right before the run, so that the limit below
    // measures the requests of this run alone.
    FEmulator.ResetCounters();

    result = Run(&context);

    EXPECT_EQ(result.Message, "12 dosya kontrol edildi: 0 yeni, 0 guncellendi, 12 degismemis.");
    // Three Drive folders, each found and listed once, plus the account folder and the plan's two levels.
    EXPECT_LE(FEmulator.RequestCount(), 2 * 3 + 3);
    FEmulator.ClearFaults();
    for (const std::string& file : files) EXPECT_EQ(FEmulator.RevisionCount(DriveItem(file)), 1) << file;
    // Unchanged files are recorded at most once a second, and the first and the last
    // always: the clock stood still, so only those two.
    const std::vector<std::string> details = StageDetails();
    // The comparison below steps back four records from the end, which would be undefined on a
    // shorter list, so this has to stop the test.
    ASSERT_GE(details.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(details.end() - 4, details.end()),
        (std::vector<std::string>{"1/12 dosya esleniyor: a.txt", "1/12 dosya degismemis, atlandi: a.txt",
                                  "12/12 dosya esleniyor: sub/deep/d.txt",
                                  "12/12 dosya degismemis, atlandi: sub/deep/d.txt"}));
    EXPECT_EQ(details.size(), 12u + 4u) << "the first run's records and these four";
}

// One file stays, one changes and one is new, giving one of each in the summary. The changed file
// must keep its Drive id, because a new id would mean an upload beside the old file and a lost
// revision history.
TEST_F(FolderSyncTest, ChangedFilesBecomeNewRevisionsOfTheSameDriveFiles) {
    Source("a.txt", "bir");
    Source("sub/b.txt", "iki");
    Run();
    const std::string a = DriveItem("a.txt"), b = DriveItem("sub/b.txt");

    // The new text is longer, 12 bytes against 3, so the cached checksum is dropped for its size
    // even if both writes should get the same modification time.
    Source("sub/b.txt", "iki, degisti");
    Source("sub/c.txt", "uc");
    // Clears the calls made by the first run's uploads, which would otherwise satisfy the check at
    // the end by themselves.
    FProgressCalls = 0;
    const TRunResult result = Run();

    EXPECT_EQ(result.Message, "3 dosya kontrol edildi: 1 yeni, 1 guncellendi, 1 degismemis.");
    EXPECT_EQ(DriveItem("sub/b.txt"), b) << "no second file";
    EXPECT_EQ(FEmulator.RevisionCount(b), 2);
    EXPECT_EQ(FEmulator.ReadContent(b), "iki, degisti");
    EXPECT_EQ(FEmulator.RevisionCount(a), 1);
    EXPECT_EQ(FEmulator.ReadContent(DriveItem("sub/c.txt")), "uc");
    EXPECT_GT(FProgressCalls, 0) << "the update reports its progress";
}

// A request can fail after others for the same file or folder went through, so retries must
// neither make a second item nor add a revision. Exact counts of both are therefore checked after
// a first run and after an update.
TEST_F(FolderSyncTest, PlanCompletesOnAFlakyNetworkWithoutSecondCopies) {
    // A hundred files in four folders; every fourteenth request fails at random.
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i)
        files.push_back((i % 4 == 0 ? std::string() : "k" + std::to_string(i % 4) + "/") + "dosya" +
                        std::to_string(i) + ".txt");
    for (const std::string& file : files) Source(file, "icerik " + file);
    FEmulator.SetRandomFaults(0.07, 5);
    EXPECT_EQ(Run().Message, "100 dosya kontrol edildi: 100 yeni, 0 guncellendi, 0 degismemis.");
    const int64_t firstFaults = FEmulator.RandomFaultCount();
    EXPECT_GT(firstFaults, 0);

    // Indexes 0, 3, 6 up to 99 are rewritten, which is 34 files and leaves 66. "degisti " is one
    // byte longer than "icerik ", so the size alone already marks the file as changed.
    for (size_t i = 0; i < files.size(); i += 3) Source(files[i], "degisti " + files[i]);
    FEmulator.SetRandomFaults(0.07, 6);
    EXPECT_EQ(Run().Message, "100 dosya kontrol edildi: 0 yeni, 34 guncellendi, 66 degismemis.");
    EXPECT_GT(FEmulator.RandomFaultCount(), firstFaults);
    // Faults end here because the checks ask the client for the plan folder, and they should not
    // depend on its retries.
    FEmulator.SetRandomFaults(0, 0);

    EXPECT_EQ(FEmulator.FindByName("Yedekler", AccountFolder()).size(), 1u);
    EXPECT_EQ(FEmulator.Children(PlanFolder()).size(), 25u + 3u) << "the top files and three folders";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string id = DriveItem(files[i]);  // empty unless exactly one item at each level
        ASSERT_FALSE(id.empty()) << files[i];
        EXPECT_EQ(FEmulator.ReadContent(id), (i % 3 == 0 ? "degisti " : "icerik ") + files[i]);
        // A revision too many would mean that a retry stored the same content twice, which the
        // content check alone would not show.
        EXPECT_EQ(FEmulator.RevisionCount(id), i % 3 == 0 ? 2 : 1) << files[i];
    }
}

// The bytes on Drive equal the local ones in each case, so the outcome depends on the checksum
// that Drive reports. A missing or different one leads to an update, while the right one in
// capitals counts as equal. X.TXT is taken as the same file as x.txt.
TEST_F(FolderSyncTest, DriveChecksumDecidesAndNamesMatchWithoutCase) {
    const std::string content = "ayni icerik";
    const std::string real = CalculateFileMD5(Source("x.txt", content));
    const struct {
        const char* Case;
        const char* DriveName;
        std::string DriveMd5;
        bool Updated;
    } cases[] = {
        {"none", "x.txt", "", true},
        {"upper", "X.TXT", AsciiUpperCase(real), false},
        {"other", "x.txt", "00000000000000000000000000000000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Each case gets a Drive folder of its own, so an item from the case before cannot be
        // matched.
        FPlan.DriveSubFolder = std::string("Yedekler/") + c.Case;
        const std::string folder = PlanFolder();
        // A folder of the same name is never taken for the file.
        FEmulator.CreateFolder("x.txt", folder);
        const std::string id = FEmulator.CreateFile(c.DriveName, folder, content);
        FEmulator.SetHeadChecksums(id, c.DriveMd5, "");

        const TRunResult result = Run();

        EXPECT_EQ(result.Message, c.Updated ? "1 dosya kontrol edildi: 0 yeni, 1 guncellendi, 0 degismemis."
                                            : "1 dosya kontrol edildi: 0 yeni, 0 guncellendi, 1 degismemis.");
        // The two are the folder named x.txt and the file placed beside it. A third would mean
        // that the name comparison missed the existing file.
        EXPECT_EQ(FEmulator.Children(folder).size(), 2u) << "no second file";
        EXPECT_EQ(FEmulator.RevisionCount(id), c.Updated ? 2 : 1);
    }
}

// A file held by another program does not fail the run: Run() expects success in both cases. When
// the copy cannot be made, the file is left out and reported, but it still counts among the files
// checked, hence "2 dosya" with 1 new.
TEST_F(FolderSyncTest, FileHeldOpenIsReadThroughACopyOrSkipped) {
    const struct {
        bool CopyWorks;
        const char* Message;
        const char* Log;
        const char* LastStage;
    } cases[] = {
        {true, "2 dosya kontrol edildi: 2 yeni, 0 guncellendi, 0 degismemis.",
         "Snapshot kopyasi kullaniliyor: kilitli.txt", "2/2 dosya snapshot ile okunuyor: kilitli.txt"},
        {false,
         "2 dosya kontrol edildi: 1 yeni, 0 guncellendi, 0 degismemis. 1 dosya baska uygulama tarafindan "
         "acik "
         "oldugu icin atildi.",
         "Dosya okunamadi, snapshot da basarisiz: kilitli.txt | ",
         "2/2 dosya acik oldugu icin atildi: kilitli.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CopyWorks);
        // A new target for each case makes both files new again; in the same folder the second
        // case would find them already uploaded.
        FPlan.DriveSubFolder = c.CopyWorks ? "Yedekler/kopya" : "Yedekler/kopyasiz";
        Source("acik.txt", "serbest");
        const std::string locked = Source("kilitli.txt", "kilitli icerik");
        // Only the exact path is refused, so a copy of the file under another path can still be
        // opened.
        platform::SetOpenFailureHookForTesting([locked](const std::string& path) { return path == locked; });
        if (c.CopyWorks)
            Script({{"copyFile", true}, {"result", {{"success", true}}}});
        else
            Script({{"result", {{"success", false}, {"message", "Golge kopya alinamadi"}}}});

        const TRunResult result = Run();
        platform::SetOpenFailureHookForTesting({});

        EXPECT_EQ(result.Message, c.Message);
        EXPECT_TRUE(LogHas(c.Log)) << LogText();
        const std::vector<std::string> details = StageDetails();
        ASSERT_FALSE(details.empty());
        EXPECT_EQ(details.back(), c.LastStage);
        if (c.CopyWorks) {
            EXPECT_EQ(FEmulator.ReadContent(DriveItem("kilitli.txt")), "kilitli icerik");
        } else {
            EXPECT_EQ(DriveItem("kilitli.txt"), "");
        }
        EXPECT_EQ(FEmulator.ReadContent(DriveItem("acik.txt")), "serbest");
        // Listed with all kinds of entries, so a left-over folder would be noticed as well as a
        // file. It must be empty whether the copy worked or not.
        EXPECT_EQ(platform::ListDirectory(FTemp.File("StrovikReadableCopies"), "*", platform::TListKind::All)
                      .size(),
                  0u)
            << "the copy goes after use";
    }
}

// Unlike a file held open, a refused file or folder makes the run return false, since its data is
// missing from the backup until somebody changes the rights. What can be read is uploaded all the
// same.
TEST_F(FolderSyncTest, WhatCannotBeReadFailsTheRunByNameButTheRestArrives) {
    Source("a.txt", "a");
    Source("acik/b.txt", "b");
    const std::string closedFile = Source("kapali.txt", "gizli");
    Source("kilitli/c.txt", "c");
    Source("aranamaz/d.txt", "d");
    Source("aranamaz/alt/e.txt", "e");
    // Three ways of being refused: a file that cannot be opened, a folder whose names cannot be
    // listed, and one whose names can be listed but whose entries cannot be reached without the
    // execute right.
    const struct {
        const char* Path;
        std::filesystem::perms Mode;
    } refused[] = {
        {"kapali.txt", std::filesystem::perms::none},
        {"kilitli",
         std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec},  // not listable
        {"aranamaz", std::filesystem::perms::owner_read},  // names listed, nothing reachable
    };
    for (const auto& r : refused)
        std::filesystem::permissions(platform::JoinPath(FPlan.SourceFolder, r.Path), r.Mode);

    TRunResult result;
    {
        // Root passes over permission bits, so the run has to happen under an account that they
        // bind. The block ends that before the rights are put back.
        test::TScopedFileAccount account(FTemp.Path());
        ASSERT_TRUE(account.Ready());
        result = Run(nullptr, false);
    }
    for (const auto& r : refused)
        std::filesystem::permissions(platform::JoinPath(FPlan.SourceFolder, r.Path),
                                     std::filesystem::perms::owner_all);

    // The 3 files checked are a.txt, kapali.txt and acik/b.txt. What lies in the two refused
    // folders is not counted, and aranamaz is named once as a folder, not once for each entry in
    // it.
    EXPECT_EQ(result.Message,
              "3 dosya kontrol edildi: 2 yeni, 0 guncellendi, 0 degismemis. 1 dosya okunamadi: kapali.txt. "
              "2 klasor okunamadi: aranamaz, kilitli.");
    EXPECT_EQ(FEmulator.ReadContent(DriveItem("a.txt")), "a");
    EXPECT_EQ(FEmulator.ReadContent(DriveItem("acik/b.txt")), "b");
    for (const char* absent : {"kapali.txt", "kilitli", "aranamaz"})
        EXPECT_EQ(DriveItem(absent), "") << absent;
    const std::string denied = platform::SystemErrorText(EACCES);
    EXPECT_TRUE(
        LogHas("Dosya okunamadi, yedeklenmedi: kapali.txt | Dosya acilamadi: " + closedFile + " | " + denied))
        << LogText();
    for (const char* folder : {"kilitli", "aranamaz"})
        EXPECT_TRUE(LogHas("Klasor okunamadi, icindeki dosyalar yedeklenmedi: " + std::string(folder) +
                           " | " + denied))
            << LogText();
    const std::vector<std::string> details = StageDetails();
    // Searched in the whole list because this is not the last stage: files of a folder come before
    // its subfolders, so kapali.txt is number 2 and acik/b.txt number 3.
    EXPECT_NE(std::find(details.begin(), details.end(), "2/3 dosya okunamadi: kapali.txt"), details.end());
}

// When the top folder itself is refused there is nothing to back up, so the run throws instead of
// returning false with a summary as it does for a subfolder.
TEST_F(FolderSyncTest, ASourceFolderThatCannotBeReadFailsBeforeDriveIsTouched) {
    Source("a.txt", "a");
    std::filesystem::permissions(FPlan.SourceFolder, std::filesystem::perms::owner_write);
    std::string error;
    {
        test::TScopedFileAccount account(FTemp.Path());
        ASSERT_TRUE(account.Ready());
        error = RunError();
    }
    std::filesystem::permissions(FPlan.SourceFolder, std::filesystem::perms::owner_all);

    EXPECT_EQ(error,
              "Kaynak klasor okunamadi: " + FPlan.SourceFolder + " | " + platform::SystemErrorText(EACCES));
    EXPECT_EQ(FEmulator.Children(FEmulator.RootFolderId()), std::vector<std::string>{})
        << "Drive not touched";
}

TEST_F(FolderSyncTest, RunningOutOfCapacityStopsAtThatFileAndKeepsTheEarlierOnes) {
    // The leading zero makes the order by name equal the order by number; without it f10 would
    // sort before f2 and another file would meet the limit.
    for (int i = 1; i <= 10; ++i)
        Source("d/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "0123456789");
    PlanFolder();
    // Each file holds 10 bytes, so f01 to f04 fill the 40 left and f05 is the first without room.
    // The plan folder is made beforehand, so the limit is set with it in place.
    FEmulator.SetStorageLimit(FEmulator.StorageUsage() + 40);

    const std::string error = RunError();

    // Compares the beginning only, because the message goes on after this text.
    EXPECT_EQ(error.rfind("Kota yetersiz: d/f05.txt | Disk alani yetersiz.", 0), 0u) << error;
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(DriveItem("d/f0" + std::to_string(i) + ".txt").empty()) << i;
    // Four items mean that f05 left nothing behind and that the files after it did not arrive.
    EXPECT_EQ(FEmulator.Children(DriveItem("d")).size(), 4u);
}

// A failed listing must not pass for an empty folder. Otherwise a.txt would look new and be
// uploaded beside the existing one, so the run has to stop before sending anything.
TEST_F(FolderSyncTest, DriveFolderThatCannotBeListedOrMadeStopsTheRun) {
    Source("sub/a.txt", "eski");
    Run();
    const std::string a = DriveItem("sub/a.txt");
    Source("sub/a.txt", "yeni");
    Source("sub/b.txt", "ikinci");
    const std::string body = test::DriveErrorBody(400, "badRequest", "Listeleme reddedildi");

    // The plan's folders are known to this client: the first request is the listing of sub.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400, body));
    // Caught by hand because the kind of the failure matters besides its text, and RunError()
    // gives back the text alone.
    try {
        Run();
        ADD_FAILURE() << "the run went on";
    } catch (const EDriveError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Drive klasoru listelenemedi: Yedekler/Belgeler/sub | Listeleme reddedildi");
        EXPECT_EQ(error.Kind(), TDriveFailure::Permanent);
    }
    EXPECT_EQ(FEmulator.FindByName("a.txt", DriveItem("sub")), std::vector<std::string>{a}) << "no duplicate";
    EXPECT_EQ(FEmulator.RevisionCount(a), 1);
    EXPECT_EQ(DriveItem("sub/b.txt"), "");

    // The search for the new folder fails: its file must not land in the Drive's root instead.
    FPlan.SourceFolder = FTemp.File("kaynak2");
    WriteLocal("kaynak2/yeni/c.txt", "ucuncu");
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400, body));
    EXPECT_EQ(RunError(), "Drive klasoru hazirlanamadi: Yedekler/Belgeler/yeni | Listeleme reddedildi");
    EXPECT_EQ(FEmulator.FindByName("c.txt", FEmulator.RootFolderId()), std::vector<std::string>{});
    EXPECT_EQ(DriveItem("yeni"), "");
}

// In the first name C3 B6 is a valid pair and FC can never occur in UTF-8; in the second, C3 lacks
// its following byte because "(" is not one. The log escapes just the bad bytes and leaves the
// valid pair readable. A bad folder name costs the files below it, and the run still succeeds.
TEST_F(FolderSyncTest, NamesThatAreNotUtf8AreSkippedAndLoggedEscaped) {
    Source("iyi.txt", "iyi");
    Source("k\xC3\xB6t\xFC.txt", "kotu");
    Source("bozuk\xC3(/ic.txt", "ic");

    const TRunResult result = Run();

    EXPECT_EQ(result.Message,
              "3 dosya kontrol edildi: 1 yeni, 0 guncellendi, 0 degismemis. 2 dosya adi gecersiz oldugu icin "
              "atildi.");
    EXPECT_TRUE(LogHas("Dosya adi UTF-8 degil, atildi: k\xC3\xB6t\\xFC.txt")) << LogText();
    EXPECT_TRUE(LogHas("Dosya adi UTF-8 degil, atildi: bozuk\\xC3(/ic.txt")) << LogText();
    EXPECT_EQ(FEmulator.Children(PlanFolder()), std::vector<std::string>{DriveItem("iyi.txt")})
        << "neither the file nor the folder reached Drive";
}

// A linked folder is backed up under the name of the link. Following alt/geri back to the source
// would give alt/geri/alt/geri and so on without end, so the walk refuses a target that it is
// already inside.
TEST_F(FolderSyncTest, LinkedFoldersAreFollowedButNeverBackToAnAncestor) {
    Source("a.txt", "a");
    Source("alt/b.txt", "b");
    WriteLocal("disarida/c.txt", "c");
    std::filesystem::create_symlink(FTemp.File("disarida"), FTemp.File("kaynak/alt/disari"));
    // A relative target is resolved from the folder that holds the link, so ".." in alt means the
    // source folder.
    std::filesystem::create_symlink("..", FTemp.File("kaynak/alt/geri"));

    const TRunResult result = Run();

    EXPECT_EQ(result.Message, "3 dosya kontrol edildi: 3 yeni, 0 guncellendi, 0 degismemis.");
    EXPECT_NE(DriveItem("alt/disari/c.txt"), "");
    EXPECT_EQ(DriveItem("alt/geri"), "") << "a link to an ancestor folder is not walked";
    EXPECT_TRUE(LogHas("Baglanti zaten yedeklenen bir klasore gidiyor, atlandi: alt/geri")) << LogText();
}

// The service reads as root: a link another account put into the source
// folder must not carry what only root may read out to Drive.
TEST_F(FolderSyncTest, ALinkIsFollowedOnlyForItsTargetsOwnerOrInsideTheSource) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another account";
    const uid_t other = test::kOtherAccount;
    // lchown changes the link itself; chown would follow it and change the owner of the target,
    // which is the very difference under test.
    const auto ownBy = [](const std::string& path, uid_t owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    };
    WriteLocal("gizli.txt", "root'un sirri");
    WriteLocal("gizli/alt.txt", "root'un klasoru");
    ownBy(WriteLocal("onun.txt", "onun dosyasi"), other);
    Source("ic/asil.txt", "kaynakta");
    platform::ForceDirectories(FTemp.File("kaynak/paylasim"));
    ownBy(FTemp.File("kaynak/paylasim"), other);

    // The first two are refused because the other account made a link to root's data outside the
    // source. "kendi" passes as link and target share an owner, "ic" because its target lies
    // inside the source although root owns it, and "yonetici" because root made the link.
    const struct {
        const char* Link;  // below the source folder
        std::string Target;
        uid_t MadeBy;
        const char* Arrives;  // the file on Drive that the link brings; none when empty
    } cases[] = {
        {"paylasim/sifre", FTemp.File("gizli.txt"), other, ""},
        {"paylasim/kok", FTemp.File("gizli"), other, ""},
        {"paylasim/kopuk", FTemp.File("yok.txt"), other, ""},
        {"paylasim/kendi", FTemp.File("onun.txt"), other, "paylasim/kendi"},
        {"paylasim/ic", "../ic/asil.txt", other, "paylasim/ic"},
        {"paylasim/yukari", "..", other, ""},  // inside, and walked already
        {"yonetici", FTemp.File("gizli.txt"), 0, "yonetici"},
    };
    for (const auto& c : cases) {
        const std::string link = FTemp.File(std::string("kaynak/") + c.Link);
        std::filesystem::create_symlink(c.Target, link);
        ownBy(link, c.MadeBy);
    }

    const TRunResult result = Run();

    // The four files are ic/asil.txt and the three links that may be followed. The broken link and
    // the one leading upwards are left out without being counted as a difference of owner, and
    // none of the skipped links fails the run.
    EXPECT_EQ(
        result.Message,
        "4 dosya kontrol edildi: 4 yeni, 0 guncellendi, 0 degismemis. 2 baglanti atlandi (sahibi farkli): "
        "paylasim/sifre, paylasim/kok.");
    for (const auto& c : cases) {
        if (*c.Arrives == '\0') {
            EXPECT_EQ(DriveItem(c.Link), "") << c.Link;
        } else {
            const std::string id = DriveItem(c.Arrives);
            ASSERT_NE(id, "") << c.Link;
            const std::string target =
                platform::RealPath(FTemp.File(std::string("kaynak/") + c.Link)).value();
            EXPECT_EQ(FEmulator.ReadContent(id), platform::ReadFileToString(target)) << c.Link;
        }
    }
    EXPECT_NE(DriveItem("ic/asil.txt"), "");
    EXPECT_TRUE(LogHas("Baglanti ile hedefinin sahibi farkli, atlandi: paylasim/sifre -> " +
                       platform::RealPath(FTemp.File("gizli.txt")).value_or("?") +
                       " (baglanti sahibi 65534, hedefin sahibi 0)"))
        << LogText();
    EXPECT_TRUE(LogHas("Baglantinin hedefine ulasilamadi, atlandi: paylasim/kopuk")) << LogText();
}

// The cache keeps a checksum together with the file's size and modification time. While both
// stamps match, the stored checksum is compared with Drive's and the file is not opened.
TEST_F(FolderSyncTest, ChecksumCacheSparesReadingUnchangedFiles) {
    const std::string a = Source("a.txt", "birinci");
    const std::string b = Source("sub/b.txt", "ikinci");
    // With this mask a file created as 0660 would end up as 0640. Finding 0660 below shows that
    // the group's write right does not depend on the mask of the process.
    test::TScopedUmask umask(022);
    Run();
    ASSERT_EQ(CacheFiles().size(), 1u);
    const std::string cache = platform::JoinPath(ConfigDir(), CacheFiles()[0]);
    EXPECT_EQ(test::FileMode(cache), 0660);
    // The wider pattern also catches temporary files with something before the usual name, so
    // saving must leave just the cache and its lock.
    for (const auto& entry : platform::ListDirectory(ConfigDir(), "*foldercache*"))
        EXPECT_TRUE(entry.Name == CacheFiles()[0] || entry.Name == CacheFiles()[0] + ".lock")
            << "left behind: " << entry.Name;

    // Nothing can be opened now: only the cache can tell that the files are unchanged.
    LockSourceFiles();
    EXPECT_EQ(Run().Message, "2 dosya kontrol edildi: 0 yeni, 0 guncellendi, 2 degismemis.");

    // Stamps that differ send the file to be read again, whatever else matches.
    const auto before = platform::GetFileLastWriteTime(b).value();
    const struct {
        const char* Case;
        std::function<void()> Change;
        const char* Message;
    } cases[] = {
        {"modification time", [&] { platform::SetFileLastWriteTime(b, before + 1.0); },
         "2 dosya kontrol edildi: 0 yeni, 0 guncellendi, 1 degismemis. 1 dosya baska uygulama tarafindan "
         "acik "
         "oldugu icin atildi."},
        {"size, time put back",
         [&] {
             test::WriteText(b, "ikinci, uzadi");
             platform::SetFileLastWriteTime(b, before);
         },
         "2 dosya kontrol edildi: 0 yeni, 0 guncellendi, 1 degismemis. 1 dosya baska uygulama tarafindan "
         "acik "
         "oldugu icin atildi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Change();
        // a.txt still matches its entry and counts as unchanged, while b has to be read, cannot be
        // opened and is skipped.
        EXPECT_EQ(Run().Message, c.Message);
    }
    platform::SetOpenFailureHookForTesting({});
    // Once b can be opened it is read again and sent, so the runs that skipped it did not record
    // its new stamps as if it were up to date.
    EXPECT_EQ(Run().Message, "2 dosya kontrol edildi: 0 yeni, 1 guncellendi, 1 degismemis.");
    EXPECT_EQ(FEmulator.ReadContent(DriveItem("sub/b.txt")), "ikinci, uzadi");

    // A file gone from the folder leaves the cache.
    ASSERT_TRUE(platform::DeleteFile(a));
    EXPECT_EQ(Run().Message, "1 dosya kontrol edildi: 0 yeni, 0 guncellendi, 1 degismemis.");
    EXPECT_EQ(test::ReadText(cache).find("a.txt"), std::string::npos) << test::ReadText(cache);
}

// Each kind of damage goes through three runs: locked, where both files are skipped since no
// checksum can be had; open, where they are read, found equal to Drive and cached again; and
// locked once more, where the new cache is enough.
TEST_F(FolderSyncTest, UnusableCacheIsRebuilt) {
    Source("a.txt", "birinci");
    Source("sub/b.txt", "ikinci");
    Run();
    ASSERT_EQ(CacheFiles().size(), 1u);
    const std::string cache = platform::JoinPath(ConfigDir(), CacheFiles()[0]);
    const std::string locked =
        "2 dosya kontrol edildi: 0 yeni, 0 guncellendi, 0 degismemis. 2 dosya baska uygulama tarafindan acik "
        "oldugu icin atildi.";
    const std::string unchanged = "2 dosya kontrol edildi: 0 yeni, 0 guncellendi, 2 degismemis.";
    // From an empty file and broken JSON to valid JSON of the wrong shape. In the last one the
    // size of a.txt is the right number, 7 for "birinci", but given as a string, and the other
    // entry is not an object.
    for (const char* garbage : {"", "{ yarim", "[1, 2]", R"({"files": []})",
                                R"({"files": {"a.txt": {"size": "7"}, "sub/b.txt": 5}})"}) {
        SCOPED_TRACE(garbage);
        test::WriteText(cache, garbage);
        LockSourceFiles();
        EXPECT_EQ(Run().Message, locked) << "nothing in it is trusted";
        platform::SetOpenFailureHookForTesting({});
        EXPECT_EQ(Run().Message, unchanged);
        LockSourceFiles();
        EXPECT_EQ(Run().Message, unchanged) << "rebuilt by the run before";
        platform::SetOpenFailureHookForTesting({});
    }
}

TEST_F(FolderSyncTest, EveryPlanGetsACacheFileOfItsOwnInTheConfigurationDirectory) {
    Source("a.txt", "birinci");
    // IDs that a careless file name would mix up or misplace: two with path separators, "a_2Fb",
    // which equals "a/b" if only the slash is escaped that way, an empty one, and two of 300 and
    // 301 characters. Those are too long for a name on common file systems and differ only at the
    // end, so plain cutting would merge them.
    const std::vector<std::string> ids = {
        "../../disari", "a/b", "a_2Fb", "", std::string(300, 'u'), std::string(300, 'u') + "v"};
    for (const std::string& id : ids) {
        FPlan.ID = id;
        Run();
    }
    // Equal numbers mean that no two IDs shared a cache file and that none was left without one.
    EXPECT_EQ(CacheFiles().size(), ids.size());
    EXPECT_FALSE(platform::PathExists(FTemp.File("disari")));
    for (const std::string& name : CacheFiles()) EXPECT_EQ(name.find('/'), std::string::npos);
}

}  // namespace
}  // namespace strovik
