// Browsing and restoring what a plan keeps in Drive, against the emulator: a
// plan's backups newest first with the fall-back to the account folder, a
// folder plan's tree, downloads of one or all files, revisions, and Drive
// names that would lead a download out of the chosen folder.

#include "engine/uDriveRestore.h"

#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "support/EngineStageFixture.h"
#include "support/SharedFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

namespace strovik {
namespace {

namespace fs = std::filesystem;

const char* const kNoBackups = "Bu plan icin Drive tarafinda yedek dosyasi bulunamadi (.bak/.rar/.fbk).";
const char* const kFallback =
    "Alt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler listelendi.";
const char* const kUnsafe = "Guvensiz Drive dosya adi atlandi: ";

// Keeps the order of the files, so comparing the result also checks the sorting.
std::vector<std::string> Names(const std::vector<TDriveFileInfo>& files) {
    std::vector<std::string> names;
    for (const TDriveFileInfo& file : files) names.push_back(file.Name);
    return names;
}

// Every entry below dir, relative to it, links not followed.
std::set<std::string> Tree(const std::string& dir) {
    // A set makes the comparison independent of the order in which the file system returns
    // entries.
    std::set<std::string> entries;
    // lexically_relative works on the text of the path alone, so a symbolic link appears under its
    // own name; fs::relative would resolve it and give the target's place.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        entries.insert(entry.path().lexically_relative(dir).generic_string());
    return entries;
}

TEST(CompareDriveFilesNewestFirst, NewestFirstThenNameWithoutRegardToCase) {
    // Both times have the same whole part and differ only in the fraction, so a comparison that
    // looked at the whole part alone would call them equal.
    const TDateTime early = 45000.25;
    const TDateTime late = 45000.5;
    const struct {
        TDateTime ATime;
        const char* AName;
        TDateTime BTime;
        const char* BName;
        bool Less;
    } cases[] = {
        {late, "z.bak", early, "a.bak", true},
        {early, "a.bak", late, "z.bak", false},
        {late, "A.bak", late, "b.bak", true},
        {late, "b.bak", late, "A.bak", false},
        {late, "a.bak", late, "B.bak", true},
        {late, "I.bak", late, "i.bak", false},  // one name in ASCII, whatever the locale
        {late, "i.bak", late, "I.bak", false},
    };
    // Each pair is asked in one direction only. Names that differ just in case are given both ways
    // round and must be false both times, since a sort needs equal items to be less than each
    // other in neither direction.
    for (const auto& c : cases) {
        TDriveFileInfo a, b;
        a.ModifiedTime = c.ATime;
        a.Name = c.AName;
        b.ModifiedTime = c.BTime;
        b.Name = c.BName;
        EXPECT_EQ(CompareDriveFilesNewestFirst(a, b), c.Less) << c.AName << " < " << c.BName;
    }
}

// r2 and r4 share the later time and r1 and r5 the earlier one, and each pair keeps its given
// order, so the sort has to be stable. r3 has time 0, meaning no known time, and goes last.
TEST(DriveRevisions, NewestFirstKeepingDrivesOrderForEqualTimes) {
    const TDateTime early = 45000.25, late = 45000.5;
    std::vector<TDriveRevisionInfo> revisions(5);
    const std::pair<const char*, TDateTime> given[] = {
        {"r1", early}, {"r2", late}, {"r3", 0}, {"r4", late}, {"r5", early}};
    for (size_t i = 0; i < revisions.size(); ++i) {
        revisions[i].RevisionID = given[i].first;
        revisions[i].ModifiedTime = given[i].second;
    }
    SortRevisionsNewestFirst(revisions);
    std::vector<std::string> ids;
    for (const TDriveRevisionInfo& revision : revisions) ids.push_back(revision.RevisionID);
    EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r4", "r1", "r5", "r3"}));
}

// The time wins whenever there is one: row 3 of the first case does not show in the name. The row
// number is used only when the time is 0. Either goes between the stem and the last extension, or
// at the end if there is no extension.
TEST(DriveRevisions, SavedUnderTheirTimeOrRowNumber) {
    const TDateTime time = platform::EncodeDateTime({2024, 3, 1, 8, 15, 30, 0});
    const struct {
        const char* FileName;
        TDateTime Time;
        int Row;
        const char* Expected;
    } cases[] = {
        {"Muhasebe_FULL.bak", time, 3, "Muhasebe_FULL_rev_20240301_081530.bak"},
        {"Muhasebe_FULL.bak", 0, 2, "Muhasebe_FULL_rev_2.bak"},  // no time: the row number
        {"notlar", time, 1, "notlar_rev_20240301_081530"},
        {"yedek.tar.rar", 0, 7, "yedek.tar_rev_7.rar"},  // the last extension only
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeRevisionFileName(c.FileName, c.Time, c.Row), c.Expected) << c.FileName;
}

// Gives each test an SQL plan for the database Satis with the Drive subfolder Yedekler, and a
// TDriveRestore working on the fixture's Drive context. Files are put into the emulator directly,
// with chosen ages, and then read back through FRestore.
class DriveRestoreTest : public test::TEngineStageFixture {
protected:
    DriveRestoreTest() {
        FPlan.ID = "plan-satis";
        FPlan.Name = "Satis";
        FPlan.BackupType = "sql";
        FPlan.DatabaseName = "Satis";
        FPlan.DriveSubFolder = "Yedekler";
    }

    std::string PlanFolder() { return FContext->GetPlanTargetFolderID(FPlan); }
    // A copy of FPlan under the same ID, changed to a folder plan with a subfolder of its own so
    // that its tree does not mix with the SQL backups.
    TBackupPlan FolderPlan() const {
        TBackupPlan plan = FPlan;
        plan.BackupType = "folder";
        plan.DriveSubFolder = "Belgeler";
        return plan;
    }
    // A Drive file last modified that many minutes ago.
    std::string DriveFile(const std::string& name, const std::string& folder, const std::string& content,
                          int64_t minutesAgo) {
        // The age is taken back from the fixture's clock, not the system's, and the local time is
        // converted to Unix time for the emulator. Listings are newest first, so a file made with
        // 30 comes before one made with 60.
        const std::string id = FEmulator.CreateFile(name, folder, content);
        FEmulator.SetModifiedTime(id, std::chrono::system_clock::from_time_t(platform::LocalToUnix(
                                          platform::IncMinute(FClock.Now(), -minutesAgo))));
        return id;
    }
    // This overload hides the base class's StageTitles, so the call has to name the base class to
    // reach the version that takes a plan ID.
    std::vector<std::string> StageTitles() const { return test::TEngineStageFixture::StageTitles(FPlan.ID); }
    // Checks the outcome and hands back whatever was filled in, so that a test of a failure can
    // also see that the list is empty.
    std::vector<TDriveFileInfo> List(const TBackupPlan& plan, std::string& message, bool expectOk = true) {
        std::vector<TDriveFileInfo> files;
        EXPECT_EQ(FRestore.ListPlanDriveBackups(plan, files, message), expectOk) << message;
        return files;
    }
    // The next searches and listings of Drive folders are refused with Google's message.
    void RefuseListings(const std::string& googleMessage) {
        // The plan's folder is looked up before the fault is set; afterwards that lookup would
        // itself be refused.
        PlanFolder();
        FEmulator.AddFault(
            test::StatusFault("GET", "/drive/v3/files", 10, 403,
                              test::DriveErrorBody(403, "insufficientFilePermissions", googleMessage)));
    }

    TBackupPlan FPlan;
    // FContext belongs to the base class, whose constructor has finished when this initialiser
    // runs, so the reference can be taken here.
    TDriveRestore FRestore{*FContext};
    // Three levels that do not exist at first. Tests look for "geri", the topmost one, to see
    // whether a download that brought nothing left folders behind.
    std::string FDest = FTemp.File("geri/yukle/indir");
};

// The first pass takes only backups of the plan's own database. Left out are another database's
// file although it is newest, a name marked as failed, a text file and a folder whose name ends in
// .bak. The second pass runs only when the first finds nothing.
TEST_F(DriveRestoreTest, ListsThePlansBackupsNewestFirstElseAnyBackupOfTheFolder) {
    const std::string folder = PlanFolder();
    DriveFile("Satis__FULL.bak", folder, "a", 60);
    DriveFile("Stok__FULL.bak", folder, "b", 1);  // another database, newest
    DriveFile("Satis__DIFF.rar", folder, "c", 30);
    DriveFile("Satis__FULL.failed.bak", folder, "d", 1);
    DriveFile("Satis_notlar.txt", folder, "e", 1);
    FEmulator.CreateFolder("Satis_eski.bak", folder);

    // The leftover text shows that a successful listing clears the message.
    std::string message = "onceki";
    std::vector<TDriveFileInfo> files = List(FPlan, message);
    EXPECT_EQ(Names(files), (std::vector<std::string>{"Satis__DIFF.rar", "Satis__FULL.bak"}));
    EXPECT_EQ(message, "");
    // The files lie directly in the plan's folder, so there is no subfolder to put before the
    // name.
    for (const TDriveFileInfo& file : files) EXPECT_EQ(file.RelativePath, file.Name);

    // Only another database's backup: the second pass takes any backup.
    TBackupPlan other = FPlan;
    // Both names change, so that neither the database nor the plan's name can match the Satis
    // files.
    other.DatabaseName = other.Name = "Muhasebe";
    files = List(other, message);
    // Ages 1, 30 and 60 minutes give this order. The failed backup is also one minute old and is
    // still left out, as are the text file and the folder.
    EXPECT_EQ(Names(files),
              (std::vector<std::string>{"Stok__FULL.bak", "Satis__DIFF.rar", "Satis__FULL.bak"}));
    EXPECT_EQ(files.front().RelativePath, "Stok__FULL.bak");
}

// The plan's own subfolder holds no backup here, so the listing falls back to the account folder,
// where other plans keep files too. There is no second pass for any backup in that place: only
// names of this plan's database count, and the message tells the user where they came from.
TEST_F(DriveRestoreTest, TheAccountFolderGivesOnlyThePlansOwnBackupsAndNeverAFolderPlansTree) {
    const std::string account = AccountFolder();
    for (const char* name : {"Satis__FULL.bak", "Satis__DIFF.rar", "Satis_.bak"})
        DriveFile(name, account, "o", 10);
    // Other plans' backups, one of a database whose name starts like this one's.
    for (const char* name : {"Satis_Arsiv__FULL.bak", "Stok__FULL.bak", "a_Satis.bak"})
        DriveFile(name, account, "x", 5);
    // The file below carries exactly the plan's backup name but lies two levels down in another
    // plan's tree. It must not turn up, so the fall-back cannot search the subfolders of the
    // account folder.
    const std::string other = FEmulator.CreateFolder("Belgeler", account);  // another plan's tree
    DriveFile("Satis__FULL.bak", FEmulator.CreateFolder("alt", other), "x", 1);
    const std::set<std::string> own = {"Satis__FULL.bak", "Satis__DIFF.rar", "Satis_.bak"};

    TBackupPlan folderPlan = FPlan;
    folderPlan.BackupType = "folder";
    folderPlan.DriveSubFolder = "Dosyalar";
    TBackupPlan rootPlan = FPlan;
    // A subfolder made only of blanks counts as none.
    rootPlan.DriveSubFolder = "  ";
    const struct {
        const char* Case;
        // A reference, so the plans have to be complete before the table is built and must outlive
        // it.
        const TBackupPlan& Plan;
        std::set<std::string> Names;
        const char* Message;
    } cases[] = {
        {"empty subfolder", FPlan, own, kFallback},
        {"no subfolder: the account folder is the plan's own", rootPlan, own, ""},
        {"a folder plan has no fall-back", folderPlan, {}, kNoBackups},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        std::string message;
        // Starts as true so that the rows expecting false prove that the call writes the flag.
        bool fromAccountFolder = true;
        std::vector<TDriveFileInfo> files;
        EXPECT_TRUE(FRestore.ListPlanDriveBackups(c.Plan, files, fromAccountFolder, message)) << message;
        const std::vector<std::string> names = Names(files);
        // The three own files have the same age, and their order is not the point here, so they
        // are compared as a set.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.Names);
        EXPECT_EQ(message, c.Message);
        // The flag is true exactly in the row that gives the fall-back text. The plan whose own
        // folder is the account folder finds the same files without it.
        EXPECT_EQ(fromAccountFolder, std::string(c.Message) == kFallback);
    }

    // Downloading all says where the files came from and takes only those.
    std::string message;
    EXPECT_TRUE(FRestore.DownloadPlanBackups(FPlan, FDest, message));
    EXPECT_EQ(message,
              "3 yedek indirildi, 0 hata. Klasor: " + FDest +
                  "\nAlt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler indirildi.");
    EXPECT_EQ(Tree(FDest), own);

    // Nothing anywhere: success with an empty list.
    TBackupPlan nowhere = FPlan;
    // Neither name matches a file in the account folder, and the plan's subfolder is still empty.
    nowhere.DatabaseName = nowhere.Name = "Muhasebe";
    EXPECT_TRUE(List(nowhere, message).empty());
    EXPECT_EQ(message, kNoBackups);
}

// Looking at a plan that has never run must not create its folders in Drive. The rounds build on
// each other: the first starts with nothing in the root, the second adds the account folder but
// not the plan's.
TEST_F(DriveRestoreTest, ListingOnlyLooksAndMakesNoDriveFolder) {
    const struct {
        const char* Case;
        std::function<void()> Before;
    } cases[] = {
        {"no account folder yet", [] {}},
        {"no plan folder yet", [this] { AccountFolder(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Before();
        const std::vector<std::string> before = FEmulator.Children(FEmulator.RootFolderId());
        // In the first round the root is empty and there is no before[0] to look into. In the
        // second the only entry is the account folder, whose children are compared as well, since
        // a plan folder would be created there and not in the root.
        const std::vector<std::string> accountBefore =
            before.empty() ? std::vector<std::string>{} : FEmulator.Children(before[0]);
        for (const char* type : {"sql", "folder"}) {
            TBackupPlan plan = FPlan;
            plan.BackupType = type;
            // Two levels, neither of which exists, so creating just the upper one would show up
            // too.
            plan.DriveSubFolder = "Yeni/Alt";
            std::string message;
            EXPECT_TRUE(List(plan, message).empty()) << type;
            EXPECT_EQ(message, kNoBackups) << type;
            // Finding nothing counts as success for a listing but as failure for a download,
            // because no file arrived.
            EXPECT_FALSE(FRestore.DownloadPlanBackups(plan, FDest, message)) << type;
        }
        EXPECT_EQ(FEmulator.Children(FEmulator.RootFolderId()), before);
        if (!before.empty()) {
            EXPECT_EQ(FEmulator.Children(before[0]), accountBefore);
        }
        EXPECT_FALSE(platform::PathExists(FTemp.File("geri"))) << "no empty download folder left";
    }
}

TEST_F(DriveRestoreTest, FailuresGiveGooglesOrTheSystemsReasonOrSayDriveCannotBeReached) {
    const std::string id = DriveFile("Satis__FULL.bak", PlanFolder(), "icerik", 10);
    TDriveFileInfo file;
    file.FileID = id;
    file.Name = "Satis__FULL.bak";
    // A plain file stands where the target path needs a folder, so the system refuses with ENOTDIR
    // and its text must reach the message.
    test::WriteText(FTemp.File("dosya"), "klasor degil");
    // Not const, because the download may change the path it is given to the name it really used.
    std::string notAFolder = FTemp.File("dosya/Satis__FULL.bak");
    std::string message;
    EXPECT_FALSE(FRestore.DownloadDriveBackupFile(file, notAFolder, message));
    EXPECT_TRUE(message.starts_with("Drive dosyasi indirilemedi: Satis__FULL.bak | ")) << message;
    EXPECT_NE(message.find(platform::SystemErrorText(ENOTDIR)), std::string::npos) << message;

    // Nothing answers at this address.
    TGoogleDrive nowhere(FAuth.get(), "http://127.0.0.1:1", FClock);
    TAccountDriveContext context(*FAppConfig, *FAuth, nowhere);
    TDriveRestore restore(context);
    const std::string unreachable = "Drive'a ulasilamadi: ";
    std::vector<TDriveFileInfo> files;
    EXPECT_FALSE(restore.ListPlanDriveBackups(FPlan, files, message));
    EXPECT_TRUE(message.starts_with(unreachable)) << message;
    // The fixed opening alone would not help the user; something has to follow it.
    EXPECT_GT(message.size(), unreachable.size()) << "the network's reason";
    EXPECT_FALSE(restore.DownloadPlanBackups(FPlan, FDest, message));
    EXPECT_TRUE(message.starts_with(unreachable)) << message;
    EXPECT_FALSE(platform::PathExists(FTemp.File("geri"))) << "no empty download folder left";
    std::vector<TDriveRevisionInfo> revisions;
    EXPECT_FALSE(restore.ListDriveFileRevisions(id, revisions, message));
    EXPECT_TRUE(message.starts_with(unreachable)) << message;
    std::string dest = FTemp.File("x.bak");
    EXPECT_FALSE(restore.DownloadDriveBackupFile(file, dest, message));
    // The download puts its own text with the file's name in front, and the network text follows
    // after the bar.
    EXPECT_TRUE(message.starts_with("Drive dosyasi indirilemedi: Satis__FULL.bak | " + unreachable))
        << message;
}

// The listing reports names as Drive has them, including those with "..", and leaves the decision
// to MakeLocalTargetPath. The user can then see such a file although it will not be saved.
TEST_F(DriveRestoreTest, AFolderPlanListsItsWholeTreeAndUnsafePathsNeverBecomeLocalPaths) {
    const TBackupPlan plan = FolderPlan();
    const std::string root = FContext->GetPlanTargetFolderID(plan);
    const std::string year = FEmulator.CreateFolder("2024", root);
    const std::string march = FEmulator.CreateFolder("Mart", year);
    FEmulator.CreateFolder("Bos", root);
    // Drive allows a folder to be called "..", which on a local disk would mean the parent.
    const std::string up = FEmulator.CreateFolder("..", root);
    DriveFile("rapor.xlsx", march, "r", 30);
    DriveFile("ozet.docx", year, "o", 20);
    DriveFile("kok.txt", root, "k", 10);
    DriveFile("x.txt", up, "x", 5);
    DriveFile("../../y.txt", root, "y", 1);

    std::string message;
    const std::vector<TDriveFileInfo> files = List(plan, message);
    std::vector<std::string> paths;
    for (const TDriveFileInfo& file : files) paths.push_back(file.RelativePath);
    // Newest first over the whole tree, by ages 1, 5, 10, 20 and 30 minutes, not folder by folder.
    // Levels are joined with a backslash, while the slashes in "../../y.txt" are part of that one
    // name. Folders, such as the empty Bos, are not listed.
    EXPECT_EQ(paths, (std::vector<std::string>{"../../y.txt", "..\\x.txt", "kok.txt", "2024\\ozet.docx",
                                               "2024\\Mart\\rapor.xlsx"}));
    EXPECT_EQ(message, "");

    platform::ForceDirectories(FDest);
    std::set<std::string> made;
    for (const TDriveFileInfo& file : files) {
        std::string path, error;
        const bool ok = MakeLocalTargetPath(FDest, file.RelativePath, path, error);
        // Among these files the unsafe ones are just those with ".." in the path, so the test can
        // derive the expected result from the name.
        EXPECT_EQ(ok, file.RelativePath.find("..") == std::string::npos) << file.RelativePath;
        if (ok) {
            // Cuts off the chosen folder and the separator after it, leaving the path below FDest.
            made.insert(path.substr(FDest.size() + 1));
        } else {
            EXPECT_EQ(error, kUnsafe + file.RelativePath);
        }
    }
    EXPECT_EQ(made, (std::set<std::string>{"kok.txt", "2024/ozet.docx", "2024/Mart/rapor.xlsx"}));
    // Making a target path creates the folders above the file but not the file itself. Bos is
    // missing because it holds no file, and nothing appears beside or above the chosen folder.
    EXPECT_EQ(Tree(FTemp.File("geri")),
              (std::set<std::string>{"yukle", "yukle/indir", "yukle/indir/2024", "yukle/indir/2024/Mart"}));
}

// A listing that meets a limit must fail as a whole. Returning what was read so far would look
// like the complete tree, so a.txt, which is a proper file, is not returned either.
TEST_F(DriveRestoreTest, AFolderTreeThatNeverEndsFailsTheListingWithItsLimit) {
    const TBackupPlan plan = FolderPlan();
    const std::string root = FContext->GetPlanTargetFolderID(plan);
    const std::string dongu = FEmulator.CreateFolder("Dongu", root);
    DriveFile("a.txt", dongu, "a", 5);
    // The path of the last level still accepted: "Derin" is level 1 and the loop adds 255 more,
    // which makes 256. The chain built in the first case has 300 levels and therefore goes beyond
    // it.
    std::string deepest = "Derin";
    for (int level = 1; level < 256; ++level) deepest += "\\d";
    const struct {
        const char* Case;
        // Run only when the row's turn comes. What each one builds stays in the emulator for the
        // rows after it.
        std::function<void()> Make;
        std::string Reason;
    } cases[] = {
        {"a chain deeper than any real tree",
         [&] {
             std::string parent = FEmulator.CreateFolder("Derin", root);
             for (int level = 1; level < 300; ++level) parent = FEmulator.CreateFolder("d", parent);
         },
         "klasor agaci 256 duzeyden derin: " + deepest},
        {"a folder listed inside itself", [&] { FEmulator.ListInside(dongu, dongu); },
         "klasor agacta ikinci kez geldi (dongu): Dongu\\Dongu"},
        {"a folder listed inside its child",
         [&] { FEmulator.ListInside(dongu, FEmulator.CreateFolder("Alt", dongu)); },
         "klasor agacta ikinci kez geldi (dongu): Dongu\\Alt\\Dongu"},
    };
    // Dongu is listed before Derin, and a folder's own children before what is
    // listed inside it: each case meets its own limit first, the earlier ones staying.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Make();
        std::string message;
        EXPECT_TRUE(List(plan, message, false).empty());
        EXPECT_EQ(message, "Drive klasoru listelenemedi: Drive listelemesi durduruldu: " + c.Reason);
        // A kind of its own tells this apart from a refusal by Drive or a network failure.
        EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::ListingLimit);
    }
}

TEST_F(DriveRestoreTest, AFailedListingIsAFailureWithGooglesMessageNeverAnEmptyFolder) {
    TBackupPlan folderPlan = FPlan;
    folderPlan.BackupType = "folder";
    const TBackupPlan* plans[] = {&FPlan, &folderPlan};
    for (const TBackupPlan* plan : plans) {
        SCOPED_TRACE(plan->BackupType);
        // The refusals of the previous round would also meet the folder lookup and the file
        // creation below, so they are removed first.
        FEmulator.ClearFaults();
        DriveFile("Satis__FULL.bak", PlanFolder(), "a", 10);
        RefuseListings("Bu klasore erisim izniniz yok");
        // The first request refused is the search for the account folder.
        const std::string refused = "Drive klasoru aranamadi: Test Hesabi: Bu klasore erisim izniniz yok";
        std::string message;
        EXPECT_TRUE(List(*plan, message, false).empty());
        EXPECT_EQ(message, refused);

        // The download lists before it fetches, so it passes on the listing's message unchanged,
        // and no local folder is made.
        EXPECT_FALSE(FRestore.DownloadPlanBackups(*plan, FDest, message));
        EXPECT_EQ(message, refused);
        EXPECT_FALSE(platform::PathExists(FTemp.File("geri")));
    }

    FEmulator.ClearFaults();
    const std::string file = DriveFile("Satis__FULL.bak", PlanFolder(), "a", 10);
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + file + "/revisions", 1, 404,
                                         test::DriveErrorBody(404, "notFound", "File not found: " + file)));
    // Starts with one entry to show that a failed call empties the list and does not leave old
    // revisions behind.
    std::vector<TDriveRevisionInfo> revisions(1);
    std::string message;
    EXPECT_FALSE(FRestore.ListDriveFileRevisions(file, revisions, message));
    EXPECT_TRUE(revisions.empty());
    EXPECT_EQ(message, "Drive surum listesi alinamadi: File not found: " + file);
}

// Each call names the argument that is missing. Blanks and a tab count as empty, just like no text
// at all, and the check comes before any request or any local file.
TEST_F(DriveRestoreTest, BlankArgumentsFailWithoutContactingDrive) {
    TDriveFileInfo noID;
    noID.Name = "Satis__FULL.bak";
    noID.FileID = " ";
    TDriveFileInfo some;
    some.FileID = "abc";
    some.Name = "Satis__FULL.bak";
    std::vector<TDriveRevisionInfo> revisions;
    std::string dest = FTemp.File("x.bak");
    // A variable, since DownloadDriveBackupFile takes the target path by reference in order to
    // change it.
    std::string blank = "  ";
    const std::pair<std::function<bool(std::string&)>, const char*> cases[] = {
        {[&](std::string& m) { return FRestore.ListDriveFileRevisions("  ", revisions, m); },
         "Drive dosya kimligi bos."},
        {[&](std::string& m) { return FRestore.DownloadDriveFileRevision(" ", "r1", dest, m); },
         "Indirilecek Drive dosya kimligi bos."},
        {[&](std::string& m) { return FRestore.DownloadDriveFileRevision("abc", "\t", dest, m); },
         "Indirilecek surum kimligi bos."},
        {[&](std::string& m) { return FRestore.DownloadDriveFileRevision("abc", "r1", " ", m); },
         "Indirme hedef yolu bos."},
        {[&](std::string& m) { return FRestore.DownloadDriveBackupFile(noID, dest, m); },
         "Indirilecek Drive dosya ID bos."},
        {[&](std::string& m) { return FRestore.DownloadDriveBackupFile(some, blank, m); },
         "Indirme hedef yolu bos."},
        {[&](std::string& m) { return FRestore.DownloadPlanBackups(FPlan, " ", m); },
         "Indirme klasoru secilmedi."},
    };
    // Requests made while the fixture was set up must not count; from here on the total has to
    // stay 0.
    FEmulator.ResetCounters();
    for (const auto& [action, text] : cases) {
        std::string message = "onceki";
        EXPECT_FALSE(action(message)) << text;
        EXPECT_EQ(message, text);
    }
    EXPECT_EQ(FEmulator.RequestCount(), 0);
    EXPECT_FALSE(platform::PathExists(dest));
}

// Listing, downloading and reading revisions give the token text alone, without the opening they
// put before Drive's own errors, so the user sees directly what has to be done.
TEST_F(DriveRestoreTest, WithoutATokenEveryDriveOperationFailsWithTheTokenText) {
    const std::string tokenText =
        "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.";
    SignOut();
    std::string message;
    EXPECT_TRUE(List(FPlan, message, false).empty());
    EXPECT_EQ(message, tokenText);
    EXPECT_FALSE(FRestore.DownloadPlanBackups(FPlan, FDest, message));
    EXPECT_EQ(message, tokenText);
    std::vector<TDriveRevisionInfo> revisions;
    EXPECT_FALSE(FRestore.ListDriveFileRevisions("abc", revisions, message));
    EXPECT_EQ(message, tokenText);
    EXPECT_FALSE(FRestore.DownloadDriveFileRevision("abc", "r1", FTemp.File("r.bak"), message));
    EXPECT_EQ(message, tokenText);
}

// Five downloads into a folder where names are already taken in different ways: by a file, by a
// file and its first numbered variant, by a link to a file, by a dangling link, and by a file that
// appears during the download. Each time the download moves on to the next free number and what
// was there stays as it was.
TEST_F(DriveRestoreTest, DownloadAllKeepsEveryTakenNameAndNeverFollowsALink) {
    const std::string folder = PlanFolder();
    DriveFile("Satis_a.bak", folder, "drive a", 40);
    DriveFile("Satis_b.bak", folder, "drive b", 30);
    DriveFile("Satis_c.bak", folder, "drive c", 20);
    const std::string late = DriveFile("Satis_e.bak", folder, "drive e", 10);
    DriveFile("Satis_d.bak", folder, "drive d", 5);
    platform::ForceDirectories(FDest);
    // Satis_e.bak is free when its download starts and taken before it ends.
    FEmulator.SetBeforeContent([&](const std::string& id) {
        if (id == late) test::WriteText(platform::JoinPath(FDest, "Satis_e.bak"), "yerel e");
    });
    const std::string victim = FTemp.File("baska-hesap.bak");
    test::WriteText(victim, "dokunulmaz");
    test::WriteText(platform::JoinPath(FDest, "Satis_a.bak"), "yerel a");
    test::WriteText(platform::JoinPath(FDest, "Satis_d.bak"), "yerel d");
    // With _1 taken as well, the search has to go on to Satis_d_2.bak.
    test::WriteText(platform::JoinPath(FDest, "Satis_d_1.bak"), "yerel d1");
    // Writing through this link would replace the content of a file outside the chosen folder.
    fs::create_symlink(victim, platform::JoinPath(FDest, "Satis_b.bak"));
    fs::create_symlink(FTemp.File("yok.bak"), platform::JoinPath(FDest, "Satis_c.bak"));  // dangling

    // With a mask of 0 nothing is taken away from the mode a file is created with, so the 0600
    // checked below can only come from the download itself.
    test::TScopedUmask umask(0);  // what the process allows must not reach the restored files
    std::string message;
    EXPECT_TRUE(FRestore.DownloadPlanBackups(FPlan, FDest, message));
    FEmulator.SetBeforeContent({});
    EXPECT_EQ(message, "5 yedek indirildi, 0 hata. Klasor: " + FDest);

    const struct {
        const char* Name;
        const char* Content;
    } expected[] = {
        {"Satis_a.bak", "yerel a"},   {"Satis_a_1.bak", "drive a"}, {"Satis_b_1.bak", "drive b"},
        {"Satis_c_1.bak", "drive c"}, {"Satis_d.bak", "yerel d"},   {"Satis_d_1.bak", "yerel d1"},
        {"Satis_d_2.bak", "drive d"}, {"Satis_e.bak", "yerel e"},   {"Satis_e_1.bak", "drive e"},
    };
    for (const auto& e : expected) {
        const std::string path = platform::JoinPath(FDest, e.Name);
        EXPECT_EQ(test::ReadText(path), e.Content) << e.Name;
        // Only the downloaded files must have the restricted mode; the local ones were written by
        // the test.
        if (std::string(e.Content).starts_with("drive")) {
            EXPECT_EQ(test::FileMode(path), 0600) << e.Name;
        }
    }
    EXPECT_EQ(test::ReadText(victim), "dokunulmaz");
    EXPECT_EQ(platform::GetEntryKind(platform::JoinPath(FDest, "Satis_b.bak")),
              platform::TEntryKind::SymbolicLink);
    EXPECT_EQ(platform::GetEntryKind(platform::JoinPath(FDest, "Satis_c.bak")),
              platform::TEntryKind::SymbolicLink);
    // Opening the dangling link for writing would have created its target here.
    EXPECT_FALSE(platform::PathExists(FTemp.File("yok.bak")));
    EXPECT_EQ(Tree(FDest).size(), 11u);  // the nine files and two links, no .part left
    // One entry for each of the five files, then the closing one.
    EXPECT_EQ(StageTitles(), (std::vector<std::string>{"Download", "Download", "Download", "Download",
                                                       "Download", "Download Tamamlandi"}));
}

// The files are fetched newest first, so the failing one is second and Satis_1.bak arrives after
// it. The run goes on past an error but reports failure at the end.
TEST_F(DriveRestoreTest, OneFailingFileOfThreeFailsTheRunAndTheRestArrive) {
    const std::string folder = PlanFolder();
    DriveFile("Satis_1.bak", folder, "bir", 30);
    const std::string broken = DriveFile("Satis_2.bak", folder, "iki", 20);
    DriveFile("Satis_3.bak", folder, "uc", 10);
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + broken, 1, 404,
                                         test::DriveErrorBody(404, "notFound", "File not found")));
    std::string message;
    EXPECT_FALSE(FRestore.DownloadPlanBackups(FPlan, FDest, message));
    EXPECT_EQ(message, "2 yedek indirildi, 1 hata. Klasor: " + FDest +
                           "\nDrive dosyasi indirilemedi: Satis_2.bak | File not found");
    // Neither a partial file nor an empty one is left for Satis_2.bak.
    EXPECT_EQ(Tree(FDest), (std::set<std::string>{"Satis_1.bak", "Satis_3.bak"}));
    EXPECT_EQ(StageTitles(), (std::vector<std::string>{"Download", "Download", "Download", "Download Hata"}));
    TPlanActivitySnapshot snapshot;
    // An ASSERT, because the checks below read the snapshot and mean nothing if there is none.
    ASSERT_TRUE(TryGetPlanActivity(FPlan.ID, snapshot));
    EXPECT_EQ(snapshot.LastMessage, message);
    EXPECT_EQ(snapshot.ActiveFile, FDest);
    EXPECT_FALSE(snapshot.IsRunning) << "a download is no run that stays open";
    EXPECT_NE(snapshot.CurrentState, "running");
    EXPECT_TRUE(LogHas("Drive yedegi indirilemedi: Satis_2.bak | "));
}

// One callback receives two kinds of calls: the running total of all files and the progress of the
// single file between them. A listener can tell them apart only by the total, here 15 = 7 + 5 + 3
// against the size of one file.
TEST_F(DriveRestoreTest, DownloadAllReportsTheRunningTotalAroundEachFilesOwnCall) {
    const std::string folder = PlanFolder();
    DriveFile("Satis_eski.bak", folder, "123", 30);
    DriveFile("Satis_orta.bak", folder, "12345", 20);
    DriveFile("Satis_yeni.bak", folder, "1234567", 10);
    std::vector<std::pair<int64_t, int64_t>> calls;
    FRestore.SetOnDownloadProgress([&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
    std::string message;
    ASSERT_TRUE(FRestore.DownloadPlanBackups(FPlan, FDest, message)) << message;
    // Newest first: the start at 0 of 15, the file of 7 bytes, then 7 of 15; the file of 5, then
    // 12 of 15; the file of 3, then 15 of 15.
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{
                         {0, 15}, {7, 7}, {7, 15}, {5, 5}, {12, 15}, {3, 3}, {15, 15}}));
}

TEST_F(DriveRestoreTest, DriveNamesThatLeaveTheFolderFailThatFileOnly) {
    const std::string folder = PlanFolder();
    // None is the plan's: the second pass lists every backup name of the folder.
    const char* const unsafe[] = {"../../x.bak", "..\\..\\x.bak", "C:x.bak",
                                  "/etc/x.bak",  "alt/x.bak",     ". ./x.bak"};
    // Counting down from 100 makes the first name the oldest and so the last to be handled. The
    // safe file, one minute old, comes first.
    int64_t age = 100;
    for (const char* name : unsafe) DriveFile(name, folder, "kotu", age--);
    DriveFile("guvenli.bak", folder, "iyi", 1);

    std::string message;
    EXPECT_FALSE(FRestore.DownloadPlanBackups(FPlan, FDest, message));
    // The summary adds the text of one failure, and with six of them it is the last one met,
    // "../../x.bak". The others are found in the log. "alt/x.bak" counts as an error too: in an
    // SQL plan a slash within a name does not stand for a subfolder.
    EXPECT_EQ(message, "1 yedek indirildi, 6 hata. Klasor: " + FDest + "\n" + kUnsafe + "../../x.bak");
    EXPECT_EQ(Tree(FTemp.File("geri")),
              (std::set<std::string>{"yukle", "yukle/indir", "yukle/indir/guvenli.bak"}));
    for (const char* name : unsafe) EXPECT_TRUE(LogHas(kUnsafe + std::string(name))) << name;
    // Names are refused before their download is announced, so only the safe file has a "Download"
    // entry.
    EXPECT_EQ(StageTitles(), (std::vector<std::string>{"Download", "Download Hata"}));
}

// Both kinds of slash separate levels. A path is refused if a level is empty, "." or "..", also
// with a blank after the dots, or if it starts at a root or a drive letter, or contains a null
// character. A link anywhere above the file is refused as well, while a taken file name just gets
// a number.
TEST_F(DriveRestoreTest, LocalTargetPathsStayInTheChosenFolder) {
    const std::string folder = FTemp.File("hedef");
    const std::string outside = FTemp.File("disari");
    platform::ForceDirectories(folder);
    platform::ForceDirectories(outside);
    // A link to an existing folder outside: following it would put "baglanti/x.bak" into that
    // folder.
    fs::create_symlink(outside, platform::JoinPath(folder, "baglanti"));
    fs::create_symlink(FTemp.File("yok"), platform::JoinPath(folder, "kopuk"));
    test::WriteText(platform::JoinPath(folder, "dosya"), "x");
    test::WriteText(platform::JoinPath(folder, "rapor.xlsx"), "x");

    const struct {
        std::string Relative;
        const char* Path;   // below folder; empty: refused
        const char* Error;  // start of the message when refused
    } cases[] = {
        {"yeni.xlsx", "yeni.xlsx", ""},
        {"rapor.xlsx", "rapor_1.xlsx", ""},
        {"2024\\Mart\\rapor.xlsx", "2024/Mart/rapor.xlsx", ""},
        {"2024/Nisan/rapor.xlsx", "2024/Nisan/rapor.xlsx", ""},
        {"kopuk", "kopuk_1", ""},  // a dangling link is a taken name
        {"", "", kUnsafe},
        {".", "", kUnsafe},
        {"..", "", kUnsafe},
        {"../x", "", kUnsafe},
        {"a\\..\\..\\x", "", kUnsafe},
        {"/etc/x", "", kUnsafe},
        {"\\x", "", kUnsafe},
        {"C:x", "", kUnsafe},
        {"c:\\x", "", kUnsafe},
        {"a//b", "", kUnsafe},
        {"a/", "", kUnsafe},
        {"a/./b", "", kUnsafe},
        {".. /x", "", kUnsafe},
        {std::string("a\0b", 3), "", kUnsafe},
        {"baglanti/x.bak", "", "Indirme yolunda sembolik baglanti var, izlenmedi: "},
        {"baglanti\\alt\\x.bak", "", "Indirme yolunda sembolik baglanti var, izlenmedi: "},
        {"kopuk/x.bak", "", "Indirme yolunda sembolik baglanti var, izlenmedi: "},
        {"dosya/x.bak", "", "Klasor olusturulamadi: "},
    };
    for (const auto& c : cases) {
        // The old values show that each call writes both: success clears the error, a refusal
        // clears the path so that a caller cannot go on with a stale one.
        std::string path = "onceki", error = "onceki";
        const bool ok = MakeLocalTargetPath(folder, c.Relative, path, error);
        // A row with an empty Path is one that has to be refused.
        EXPECT_EQ(ok, *c.Path != '\0') << c.Relative;
        if (ok) {
            EXPECT_EQ(path, platform::JoinPath(folder, c.Path));
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(path, "") << c.Relative;
            EXPECT_TRUE(error.starts_with(c.Error)) << c.Relative << ": " << error;
        }
    }
    // Still empty, so not even the level "alt" below the link was created on the other side.
    EXPECT_EQ(Tree(outside), std::set<std::string>{});
    // Only the folders for the accepted paths were added. The files themselves are missing because
    // a target path is worked out without reserving the name.
    EXPECT_EQ(Tree(folder), (std::set<std::string>{"baglanti", "kopuk", "dosya", "rapor.xlsx", "2024",
                                                   "2024/Mart", "2024/Nisan"}));
    // "kopuk/x.bak" must not create the folder the dangling link points to.
    EXPECT_FALSE(platform::PathExists(FTemp.File("yok")));
}

TEST_F(DriveRestoreTest, OneFileAndOneRevisionArriveWithTheirMessages) {
    const std::string id = DriveFile("Satis__FULL.bak", PlanFolder(), "ilk", 10);
    // Each new content adds a revision, so the file ends with three: "ilk", "ikinci" and "son". A
    // plain download gives the last of them.
    FEmulator.UpdateContent(id, "ikinci");
    FEmulator.UpdateContent(id, "son");
    test::TScopedUmask umask(0);

    TDriveFileInfo file;
    file.FileID = id;
    file.Name = "Satis__FULL.bak";
    const std::string wanted = FTemp.File("tek/Satis__FULL.bak");
    // A copy, because the call writes the name it really used back into dest; wanted stays to
    // compare with.
    std::string dest = wanted;
    std::string message;
    EXPECT_TRUE(FRestore.DownloadDriveBackupFile(file, dest, message));
    EXPECT_EQ(dest, wanted);
    EXPECT_EQ(message, "Dosya indirildi: " + dest);
    EXPECT_EQ(test::ReadText(dest), "son");
    EXPECT_EQ(test::FileMode(dest), 0600);

    // A file that takes the name while the content is on its way stays; the
    // download takes the next name and says so.
    const std::string next = FTemp.File("tek/Satis__FULL_1.bak");
    // Writing a different text under the wanted name makes it visible below whether the download
    // left that file alone.
    FEmulator.SetBeforeContent([&](const std::string&) { test::WriteText(wanted, "yerel"); });
    // Set again before the call, since dest is both the request and the answer.
    dest = wanted;
    EXPECT_TRUE(FRestore.DownloadDriveBackupFile(file, dest, message));
    FEmulator.SetBeforeContent({});
    EXPECT_EQ(dest, next);
    EXPECT_EQ(message, "Dosya indirildi: " + next);
    EXPECT_EQ(test::ReadText(wanted), "yerel");
    EXPECT_EQ(test::ReadText(next), "son");

    std::vector<TDriveRevisionInfo> revisions;
    EXPECT_TRUE(FRestore.ListDriveFileRevisions(id, revisions, message));
    EXPECT_EQ(message, "");
    // An ASSERT, as front() on an empty list would be undefined.
    ASSERT_EQ(revisions.size(), 3u);
    // The first entry is the oldest. Listing does not sort; that is left to
    // SortRevisionsNewestFirst.
    EXPECT_EQ(revisions.front().RevisionID, FEmulator.RevisionIds(id).front());  // Drive's order

    const std::string revisionDest = FTemp.File("tek/Satis__FULL_rev_1.bak");
    // The revision's target is passed as a fixed path that the call does not change, unlike that
    // of a file download.
    EXPECT_TRUE(FRestore.DownloadDriveFileRevision(id, revisions.front().RevisionID, revisionDest, message));
    EXPECT_EQ(message, "Surum indirildi: " + revisionDest);
    EXPECT_EQ(test::ReadText(revisionDest), "ilk");
    EXPECT_EQ(test::FileMode(revisionDest), 0600);

    // What Drive does not have.
    file.FileID = "yok";
    dest = FTemp.File("tek/yok.bak");
    EXPECT_FALSE(FRestore.DownloadDriveBackupFile(file, dest, message));
    EXPECT_EQ(message, "Drive dosyasi indirilemedi: Satis__FULL.bak | File not found: yok.");
    EXPECT_FALSE(FRestore.DownloadDriveFileRevision(id, "yok", FTemp.File("tek/yok.bak"), message));
    EXPECT_EQ(message, "Drive surumu indirilemedi. | Revision not found: yok.");
    // Both failed downloads were given this path, and neither leaves a file there.
    EXPECT_FALSE(platform::PathExists(FTemp.File("tek/yok.bak")));
}

}  // namespace
}  // namespace strovik
