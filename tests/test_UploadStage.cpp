/*
 * Runs the upload stage against an emulated Drive and checks where the local file, the Drive file
 * and the recorded clean-ups end up. A test writes a local backup, sets faults or a storage limit
 * on the emulator, runs the stage and reads the result, the log and the waits noted by the test
 * clock. Success leaves a new file or a new revision on Drive; refused attempts end with the local
 * file renamed to its failed name. Faults, waits and clean-ups are shared by the rows of a table,
 * so loops clear what they check.
 */
#include "engine/uUploadStage.h"

#include "engine/uReadableCopy.h"
#include "engine/uScriptRunner.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace strovik {
namespace {

// The extensions bak, rar and fbk are kept in lower case, and other names get bak. A dot in a
// folder does not count: "/srv/b.d/Satis" has no extension and becomes
// "/srv/b.d/Satis.failed.bak".
TEST(UploadStage, FailedNameReplacesTheExtension) {
    const struct {
        const char* Path;
        const char* Failed;
    } cases[] = {
        {"/srv/b/Satis__FULL.bak", "/srv/b/Satis__FULL.failed.bak"},
        {"/srv/b/Satis__FULL.rar", "/srv/b/Satis__FULL.failed.rar"},
        {"/srv/b/Satis__DIFF.RAR", "/srv/b/Satis__DIFF.failed.rar"},
        {"/srv/b/Muhasebe_.fbk", "/srv/b/Muhasebe_.failed.fbk"},
        {"/srv/b/Muhasebe_.FBK", "/srv/b/Muhasebe_.failed.fbk"},
        {"/srv/b/Satis.zip", "/srv/b/Satis.failed.bak"},
        {"/srv/b.d/Satis", "/srv/b.d/Satis.failed.bak"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFailedFileName(c.Path), c.Failed) << c.Path;
}

// The answer decides whether an upload is tried again. The match ignores letter case and finds the
// phrase inside a longer message, so Drive's own quota refusal counts as well as the stage's check
// beforehand.
TEST(UploadStage, DiskSpaceMessagesAreToldApart) {
    const struct {
        const char* Message;
        bool NoRoom;
    } cases[] = {
        {"Disk alani yetersiz. Google Drive kapasitesi yetersiz. Kullanilan: 1 B, Limit: 1 B, Gerekli ek "
         "alan: 5 B.",
         true},
        {"  KOTA YETERSIZ: 12 MB gerekli  ", true},
        {"Drive yukleme basarisiz. Google Drive kapasitesi yetersiz: The user's Drive storage quota has been "
         "exceeded.",
         true},
        {"Drive yukleme basarisiz.", false},
        {"Drive hedef klasoru listelenemedi: Backend Error", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDiskSpaceError(c.Message), c.NoRoom) << c.Message;
}

class UploadStageTest : public test::TEngineStageFixture {
protected:
    UploadStageTest() {
        // The activity store is set through a free function and so outlives the fixture. Pointing
        // it at the temporary folder keeps recorded stages away from other data.
        SetPlanActivityDirectory(FTemp.File("config"));
        FPlan.ID = "plan-satis";
        FPlan.Name = "Satis";
        FPlan.DatabaseName = "Satis";
        FPlan.DriveSubFolder = "Yedekler/SQL";
    }
    void TearDown() override {
        // The open hook and the activity directory are global. Both are reset before the base
        // class takes its part down, so a test that stops at a failed ASSERT does not leave its
        // hook to the next one.
        platform::SetOpenFailureHookForTesting({});
        SetPlanActivityDirectory({});
        TEngineStageFixture::TearDown();
    }

    // Goes through the same context as the stage. Tests call it before they add a fault when the
    // folder's own lookup must not use that fault up.
    std::string PlanFolder() { return FContext->GetPlanTargetFolderID(FPlan); }
    std::vector<std::string> DriveFiles(const std::string& name) {
        return FEmulator.FindByName(name, PlanFolder());
    }
    // Hides the base method of the same name and fills in the plan's ID. The qualified call is
    // needed to reach the base version.
    std::vector<std::string> StageTitles() const { return test::TEngineStageFixture::StageTitles(FPlan.ID); }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        // The search goes on one character after the last match, so overlapping matches count:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
    // Refuses the given number of upload requests. A count above the possible attempts makes the
    // whole stage fail, and a count of 1 lets a second attempt through.
    static emulator::TFault UploadRefused(int count, int status = 400, const std::string& body = {}) {
        return test::StatusFault("POST", "/upload/drive/v3/files", count, status, body);
    }

    TBackupPlan FPlan;
    // FCopies is built on FRunner, and FStage on both the copies and the context, so this order of
    // declaration has to stay.
    TScriptRunner FRunner = Runner();
    TReadableCopies FCopies{FRunner};
    std::vector<std::pair<std::string, std::string>> FCleanups;  // plan ID, kept path
    // The last argument is the clean-up the stage calls. Here it only notes the plan and the path
    // to keep, so tests can see whether it was called without files being deleted.
    TUploadStage FStage{*FContext, FCopies, FClock, [this](const TBackupPlan& plan, const std::string& keep) {
                            FCleanups.emplace_back(plan.ID, keep);
                        }};
};

// The retry count comes on top of the first attempt, and the wait grows by 5000 ms after each
// failure: a count of 2 gives three attempts with waits of 5000 and 10000 and none after the last.
// A count of -1 gives no attempt and an empty message, yet the file is still renamed and the
// clean-up still called.
TEST_F(UploadStageTest, AttemptsAndWaitsFollowTheRetryCount) {
    const struct {
        int RetryCount;
        const char* FileName;
        const char* FailedName;
        int Attempts;
        std::vector<int64_t> Waits;
        const char* Message;
    } cases[] = {
        {0, "Satis__FULL.rar", "Satis__FULL.failed.rar", 1, {}, "Drive yukleme basarisiz."},
        {2, "Satis__FULL.bak", "Satis__FULL.failed.bak", 3, {5000, 10000}, "Drive yukleme basarisiz."},
        {-1, "Muhasebe_.fbk", "Muhasebe_.failed.fbk", 0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileName);
        FPlan.UploadRetryCount = c.RetryCount;
        const std::string local = WriteLocal(c.FileName, "yedek");
        // Ten refusals are more than the three attempts of the longest row, so no attempt can
        // succeed. What is left over is cleared after the run, or it would hit the next row.
        FEmulator.AddFault(UploadRefused(10));
        FClock.ClearSleeps();
        FCleanups.clear();
        const std::string logBefore = LogText();

        const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});
        FEmulator.ClearFaults();
        // Cuts off what earlier rows logged, so the count of failed attempts belongs to this row
        // alone.
        const std::string log = LogText().substr(logBefore.size());

        EXPECT_FALSE(result.Uploaded);
        EXPECT_EQ(result.Message, c.Message);
        EXPECT_EQ(Count(log, "Drive upload denemesi basarisiz ("), static_cast<size_t>(c.Attempts)) << log;
        EXPECT_EQ(FClock.Sleeps(), c.Waits);
        const std::string failed = FTemp.File(c.FailedName);
        EXPECT_EQ(result.FinalPath, failed);
        EXPECT_FALSE(platform::PathExists(local));
        EXPECT_EQ(test::ReadText(failed), "yedek");
        // The clean-up must get the renamed path as the one to keep. With the old name it would
        // protect a file that is no longer there.
        EXPECT_EQ(FCleanups, (std::vector<std::pair<std::string, std::string>>{{FPlan.ID, failed}}));
        EXPECT_EQ(DriveFiles(c.FileName), std::vector<std::string>{});
    }
}

// The room is checked before anything is sent, and waiting would not help, so two allowed retries
// are left unused. The backup has 10 bytes and the limit is 5.
TEST_F(UploadStageTest, NoRoomOnDriveEndsTheStageAfterTheFirstAttempt) {
    FPlan.UploadRetryCount = 2;
    const std::string local = WriteLocal("Satis__FULL.bak", "yeni yedek");
    // Outside an anomaly an earlier failed file with the same name is overwritten. The test during
    // an anomaly below expects the opposite.
    const std::string failed = WriteLocal("Satis__FULL.failed.bak", "eski basarisiz");
    FEmulator.SetStorageLimit(5);

    const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});

    EXPECT_FALSE(result.Uploaded);
    EXPECT_TRUE(IsDiskSpaceError(result.Message)) << result.Message;
    EXPECT_TRUE(LogHas("Drive upload denemesi basarisiz (1/3): Disk alani yetersiz."));
    EXPECT_TRUE(LogHas("Drive upload tekrar denenmeyecek; disk alani yetersiz."));
    EXPECT_FALSE(LogHas("Drive upload denemesi 2/3"));
    EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{});
    EXPECT_EQ(result.FinalPath, failed);
    EXPECT_EQ(test::ReadText(failed), "yeni yedek") << "the earlier failed file is replaced";
    EXPECT_FALSE(platform::PathExists(local));
    EXPECT_EQ(FCleanups, (std::vector<std::pair<std::string, std::string>>{{FPlan.ID, failed}}));
}

// Here Drive itself refuses, after the stage has started to send. The reason in the error body has
// to reach the message, since IsDiskSpaceError works on that text. A new file is sent with POST
// and a new revision with PATCH, and both must stop after one attempt.
TEST_F(UploadStageTest, DriveRefusingForQuotaIsNotRetried) {
    const std::string body = test::DriveErrorBody(403, "storageQuotaExceeded",
                                                  "The user's Drive storage quota has been exceeded.");
    const struct {
        bool Existing;
        const char* Method;
        std::string Message;
    } cases[] = {
        {false, "POST",
         "Drive yukleme basarisiz. Google Drive kapasitesi yetersiz: The user's Drive storage quota has been "
         "exceeded."},
        {true, "PATCH",
         "Drive surum guncelleme basarisiz. Google Drive kapasitesi yetersiz: The user's Drive storage quota "
         "has "
         "been exceeded."},
    };
    FPlan.UploadRetryCount = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        // Two names keep the rows apart, so the row for a new file never meets an existing one.
        const std::string name = c.Existing ? "Satis__DIFF.bak" : "Satis__FULL.bak";
        if (c.Existing) FEmulator.CreateFile(name, PlanFolder(), "eski");
        const std::string local = WriteLocal(name, "yeni yedek");
        // Five refusals cover the three attempts that the retry count would allow. If the stage
        // did retry, it would show as a wait and not as a success.
        FEmulator.AddFault(test::StatusFault(c.Method, "/upload/drive/v3/files", 5, 403, body));
        FClock.ClearSleeps();

        const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});
        FEmulator.ClearFaults();

        EXPECT_FALSE(result.Uploaded);
        EXPECT_EQ(result.Message, c.Message);
        EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{});
        // The local file is renamed although no retry was made, as after any refused upload.
        EXPECT_TRUE(platform::FileExists(GetFailedFileName(local)));
    }
    EXPECT_FALSE(LogHas("Drive upload denemesi 2/3"));
}

TEST_F(UploadStageTest, SecondRunStoresARevisionAndAsksOnlyForTheGrowth) {
    const std::string local = FTemp.File("Satis__FULL.bak");
    test::WriteText(local, std::string(100, 'a'));
    TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});
    ASSERT_TRUE(result.Uploaded) << result.Message;
    EXPECT_EQ(result.Message, "Yedek alindi ve Drive'a yuklendi: Satis__FULL.bak");
    // After a success the final path is the original one, since only failed files are renamed.
    EXPECT_EQ(result.FinalPath, local);
    const std::vector<std::string> files = DriveFiles("Satis__FULL.bak");
    ASSERT_EQ(files.size(), 1u);

    // 50 bytes more: the check asks for those 50 alone, and the room left is less.
    test::WriteText(local, std::string(150, 'b'));
    // Drive holds 100 bytes and the local file now has 150, so 50 more are needed and 40 are free.
    // The 50 in the message shows that the size of the existing file was subtracted.
    FEmulator.SetStorageLimit(FEmulator.StorageUsage() + 40);
    std::string message;
    // Makes a single attempt without the stage around it, so the refused file is not renamed and
    // the next run can use it.
    EXPECT_FALSE(FStage.UploadBackupFile(FPlan, local, message));
    EXPECT_NE(message.find("Gerekli ek alan: 50 B."), std::string::npos) << message;
    // A limit of -1 takes the limit away again.
    FEmulator.SetStorageLimit(-1);

    result = FStage.RunUploadStage(FPlan, local, {});
    ASSERT_TRUE(result.Uploaded) << result.Message;
    EXPECT_EQ(result.Message, "Yedek alindi ve Drive uzerinde yeni surum olarak kaydedildi: Satis__FULL.bak");
    // The same file ID must come back: the new content is a revision and not a second file with
    // the same name. Two revisions also mean that the refused attempt stored nothing.
    EXPECT_EQ(DriveFiles("Satis__FULL.bak"), files);
    EXPECT_EQ(FEmulator.RevisionCount(files[0]), 2);
    EXPECT_EQ(FEmulator.ReadContent(files[0]), std::string(150, 'b'));

    // A smaller file needs no room: the quota, which cannot be read now, is not asked.
    test::WriteText(local, std::string(80, 'c'));
    // 80 bytes replace 150, so the growth is negative. A quota request would meet this fault and
    // fail the attempt.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/about", 5, 400));
    result = FStage.RunUploadStage(FPlan, local, {});
    EXPECT_TRUE(result.Uploaded) << result.Message;
    EXPECT_EQ(FEmulator.RevisionCount(files[0]), 3);
    EXPECT_EQ(FEmulator.ReadContent(files[0]), std::string(80, 'c'));
}

// One refusal and one retry give two attempts, each recorded as an "Upload" stage. Both the
// archive and the file it was made from are deleted, and only after the upload has succeeded.
TEST_F(UploadStageTest, UploadedFilesAreDeletedWhenThePlanSaysSoAndEveryStageIsRecorded) {
    FPlan.UploadRetryCount = 1;
    FPlan.DeleteLocalAfterUpload = true;
    const std::string local = WriteLocal("Satis__FULL.rar", "arsiv");
    const std::string preArchive = WriteLocal("Satis__FULL.bak", "yedek");
    FEmulator.AddFault(UploadRefused(1));

    const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, preArchive);

    ASSERT_TRUE(result.Uploaded) << result.Message;
    EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{5000});
    EXPECT_FALSE(platform::PathExists(local));
    EXPECT_FALSE(platform::PathExists(preArchive));
    EXPECT_EQ(FEmulator.ReadContent(DriveFiles("Satis__FULL.rar").at(0)), "arsiv");
    EXPECT_EQ(StageTitles(), (std::vector<std::string>{"Upload Hazir", "Upload", "Upload",
                                                       "Upload Tamamlandi", "Son Temizlik"}));
    TPlanActivitySnapshot snapshot;
    ASSERT_TRUE(TryGetPlanActivity(FPlan.ID, snapshot));
    EXPECT_TRUE(snapshot.UploadCompleted);
    // The events are in order of time here: index 0 is the ready stage, 1 the first attempt and 2
    // the second.
    EXPECT_EQ(snapshot.RecentEvents.at(2).Details, "Drive upload denemesi 2/2 basladi.");
    // Deleting uploaded files is the stage's own work. The clean-up passed to it is not called
    // after a success.
    EXPECT_EQ(FCleanups.size(), 0u);

    // A pre-archive path that names the uploaded file itself is no second file.
    const std::string bak = WriteLocal("Satis__DIFF.bak", "fark");
    EXPECT_TRUE(FStage.RunUploadStage(FPlan, bak, bak).Uploaded);
    EXPECT_FALSE(platform::PathExists(bak));
}

// The true argument asks the stage to pin the current revision before replacing it. It also
// overrides DeleteLocalAfterUpload, so the archive and the file before it both stay.
TEST_F(UploadStageTest, KeepingThePreviousContentPinsItAndDeletesNothing) {
    FPlan.UploadRetryCount = 1;
    FPlan.DeleteLocalAfterUpload = true;
    const std::string fileID = FEmulator.CreateFile("Satis__FULL.rar", PlanFolder(), "oncesi");
    const std::string local = WriteLocal("Satis__FULL.rar", "sonrasi");
    const std::string preArchive = WriteLocal("Satis__FULL.bak", "yedek");
    // The first pin is refused: that attempt must not replace the content.
    FEmulator.AddFault(test::StatusFault("PATCH", "/drive/v3/files/" + fileID + "/revisions", 1, 400));

    const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, preArchive, true);

    ASSERT_TRUE(result.Uploaded) << result.Message;
    // A refused pin counts as a failed attempt and is tried again. Sending the content anyway
    // would leave the old revision unpinned.
    EXPECT_TRUE(
        LogHas("Drive upload denemesi basarisiz (1/2): Drive onceki surum korunamadi: Satis__FULL.rar"));
    EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{5000});
    const std::vector<TDriveRevisionInfo> revisions = FDrive->ListFileRevisions(fileID);
    ASSERT_EQ(revisions.size(), 2u) << "one new revision, from the second attempt";
    // The first revision holds "oncesi" and is pinned; the new one is not. Exactly two revisions
    // show that the first attempt stopped before its upload.
    EXPECT_TRUE(revisions[0].KeepForever);
    EXPECT_FALSE(revisions[1].KeepForever);
    EXPECT_EQ(FEmulator.ReadContent(fileID), "sonrasi");
    EXPECT_TRUE(platform::FileExists(local));
    EXPECT_TRUE(platform::FileExists(preArchive));
    // No "Son Temizlik" stage follows, because nothing was deleted.
    EXPECT_EQ(StageTitles().back(), "Upload Tamamlandi");
}

// A number is added before the failed suffix until the name is free: with "Satis__FULL.failed.rar"
// and "Satis__FULL_1.failed.rar" present, the new file becomes "Satis__FULL_2.failed.rar".
// Overwriting could destroy a backup that is still needed during an anomaly.
TEST_F(UploadStageTest, DuringAnAnomalyAFailedBackupTakesAFreeNameAndNothingIsCleanedUp) {
    const struct {
        const char* Case;
        const char* FileName;
        std::vector<std::string> Earlier;  // failed files of earlier runs
        const char* FailedName;
    } cases[] = {
        {"no earlier failed file", "Satis__FULL.bak", {}, "Satis__FULL.failed.bak"},
        {"an earlier failed file", "Satis__FULL.bak", {"Satis__FULL.failed.bak"}, "Satis__FULL_1.failed.bak"},
        {"two earlier failed files",
         "Satis__FULL.rar",
         {"Satis__FULL.failed.rar", "Satis__FULL_1.failed.rar"},
         "Satis__FULL_2.failed.rar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // A folder for each case, so failed files of one row do not take names in the next.
        const std::string folder = std::string(c.Case) + "/";
        for (const std::string& earlier : c.Earlier) WriteLocal(folder + earlier, "oncesi: " + earlier);
        const std::string local = WriteLocal(folder + c.FileName, "yeni yedek");
        FEmulator.AddFault(UploadRefused(10));
        FCleanups.clear();

        const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {}, true);
        FEmulator.ClearFaults();

        EXPECT_FALSE(result.Uploaded);
        EXPECT_EQ(result.FinalPath, FTemp.File(folder + c.FailedName));
        EXPECT_EQ(test::ReadText(result.FinalPath), "yeni yedek");
        EXPECT_FALSE(platform::PathExists(local));
        for (const std::string& earlier : c.Earlier)
            EXPECT_EQ(test::ReadText(FTemp.File(folder + earlier)), "oncesi: " + earlier) << earlier;
        EXPECT_TRUE(FCleanups.empty()) << "no clean-up while an anomaly is known";
    }
}

// A lookup that fails says nothing about whether the file exists. Taking it for "not found" would
// create a second file of the same name beside the old one.
TEST_F(UploadStageTest, FailedLookupsAreFailedAttemptsNotMissingFiles) {
    FPlan.UploadRetryCount = 1;
    const std::string folder = PlanFolder();  // found now, so only the lookups below can fail
    const std::string fileID = FEmulator.CreateFile("Satis__FULL.bak", folder, "eski");
    const std::string local = WriteLocal("Satis__FULL.bak", "yeni");
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400));

    const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});

    ASSERT_TRUE(result.Uploaded) << result.Message;
    EXPECT_TRUE(LogHas("Drive upload denemesi basarisiz (1/2): Drive hedef klasoru listelenemedi: "));
    EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{5000});
    EXPECT_EQ(DriveFiles("Satis__FULL.bak"), std::vector<std::string>{fileID}) << "no second file";
    // The old content and the new one, so the second attempt found the file and updated it.
    EXPECT_EQ(FEmulator.RevisionCount(fileID), 2);
}

// When the plan's folder cannot be found or made, the upload must not fall back to a folder higher
// up. The retry then prepares the folder and puts the file there.
TEST_F(UploadStageTest, PlanFolderThatCannotBeMadeIsAFailedAttempt) {
    FPlan.UploadRetryCount = 1;
    AccountFolder();  // found now; the search for the plan's folder fails once below
    const std::string local = WriteLocal("Satis__FULL.bak", "yedek");
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400));

    const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});

    ASSERT_TRUE(result.Uploaded) << result.Message;
    EXPECT_TRUE(
        LogHas("Drive upload denemesi basarisiz (1/2): Drive hedef klasoru hazirlanamadi: Yedekler/SQL"));
    EXPECT_EQ(FEmulator.FindByName("Satis__FULL.bak", FEmulator.RootFolderId()), std::vector<std::string>{});
    EXPECT_EQ(DriveFiles("Satis__FULL.bak").size(), 1u);
}

// A file that cannot be opened is copied by the script, and the copy is what goes to Drive. Both
// the first upload and the update of an existing file take this way, each with its own log line.
TEST_F(UploadStageTest, FileHeldOpenIsUploadedFromASnapshotCopy) {
    const struct {
        bool Existing;
        const char* LogText;
    } cases[] = {
        {false, "Drive upload icin snapshot kopyasi kullaniliyor: "},
        {true, "Drive guncelleme icin snapshot kopyasi kullaniliyor: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LogText);
        const std::string name = c.Existing ? "Satis__DIFF.bak" : "Satis__FULL.bak";
        if (c.Existing) FEmulator.CreateFile(name, PlanFolder(), "eski");
        const std::string local = WriteLocal(name, "kilitli yedek");
        // Refuses to open this one path only, so the copy under its other path can be read.
        platform::SetOpenFailureHookForTesting([local](const std::string& path) { return path == local; });
        // copyFile makes the scripted call really create the copy; a bare success would leave
        // nothing to upload.
        Script({{"copyFile", true}, {"result", {{"success", true}}}});

        const TUploadStageResult result = FStage.RunUploadStage(FPlan, local, {});
        // Removed before the checks, which must not run with the hook in place.
        platform::SetOpenFailureHookForTesting({});

        ASSERT_TRUE(result.Uploaded) << result.Message;
        EXPECT_TRUE(LogHas(c.LogText + local));
        EXPECT_EQ(Record()["payload"]["value"]["sourcePath"], local);
        const std::vector<std::string> files = DriveFiles(name);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(FEmulator.ReadContent(files[0]), "kilitli yedek");
        EXPECT_TRUE(platform::FileExists(local));
        // The destination was chosen during the run, so the test learns it from the recorded call.
        // Both the copy and the folder around it have to be gone after the upload.
        const std::string copy = Record()["payload"]["value"]["destinationPath"];
        EXPECT_FALSE(platform::PathExists(copy));
        EXPECT_FALSE(platform::PathExists(platform::ExtractFileDir(copy))) << "the token folder goes too";
    }
}

// Exceptions are not failed attempts: they leave the stage at once, without retry, rename or
// clean-up, although two retries are allowed. Refusals that are reported as a message take the
// other way.
TEST_F(UploadStageTest, ErrorsInsideAnAttemptEndTheStage) {
    FPlan.UploadRetryCount = 2;
    const std::string local = WriteLocal("Satis__FULL.bak", "kilitli yedek");
    platform::SetOpenFailureHookForTesting([local](const std::string& path) { return path == local; });
    // The copy fails too. The caller must get the original open error and not the script's
    // message, because the locked file is the cause.
    Script({{"result", {{"success", false}, {"message", "Golge kopya alinamadi"}}}});
    EXPECT_THROW(FStage.RunUploadStage(FPlan, local, {}), EFOpenError) << "the first error comes through";
    platform::SetOpenFailureHookForTesting({});
    EXPECT_TRUE(platform::FileExists(local));
    // A failed copy must leave no folder behind.
    EXPECT_EQ(
        platform::ListDirectory(FTemp.File("StrovikReadableCopies"), "*", platform::TListKind::All).size(),
        0u);

    // The file can be opened again here, so the missing token is now the only reason for an error.
    SignOut();
    EXPECT_EQ(test::ErrorOf([&] { FStage.RunUploadStage(FPlan, local, {}); }),
              "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.");
    EXPECT_EQ(FClock.Sleeps(), std::vector<int64_t>{});
    EXPECT_TRUE(platform::FileExists(local)) << "not renamed: the run ends through its error";
    EXPECT_EQ(FCleanups.size(), 0u);
}

}  // namespace
}  // namespace strovik
