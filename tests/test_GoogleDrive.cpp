/*
 * Runs the Drive client against an emulator and checks what it does when requests fail as closely
 * as what it does when they succeed. A few pure helpers for paths, query values and times are
 * tested first without any server. The other tests seed the emulator directly, often queue faults
 * for the next matching requests, call the client and then compare its result with the emulator's
 * contents, the recorded pauses and the log. Counters, pauses and faults are shared by all steps
 * of a test, so a later step clears what it is about to measure.
 */
#include "drive/uGoogleDrive.h"

#include "platform/DateTime.h"
#include "platform/HttpClient.h"
#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace strovik {
namespace {

// Backslashes become slashes and slashes at both ends go, but a double slash inside stays:
// "//a//b//" gives "a//b". A path of nothing but separators ends up empty.
TEST(GoogleDrivePaths, NormalizesSeparatorsAndOuterSlashes) {
    const struct {
        const char* Path;
        const char* Normalized;
    } cases[] = {
        {"\\Muhasebe\\2024\\", "Muhasebe/2024"},
        {"Muhasebe/2024", "Muhasebe/2024"},
        {"//a//b//", "a//b"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeDrivePath(c.Path), c.Normalized) << c.Path;
}

// A value stands between apostrophes in a Drive query, so an unescaped one would end it early. The
// backslash is the escape sign itself and therefore has to be doubled.
TEST(GoogleDrivePaths, EscapesBackslashAndApostropheInQueryValues) {
    EXPECT_EQ(EscapeDriveQueryValue("Ali'nin"), "Ali\\'nin");
    EXPECT_EQ(EscapeDriveQueryValue("C:\\Yedek"), "C:\\\\Yedek");
    EXPECT_EQ(EscapeDriveQueryValue("a\\'b"), "a\\\\\\'b");  // each escaped on its own
}

TEST(GoogleDrivePaths, ParsesDriveTimesToLocalTime) {
    // Despite its name the variable holds local time. Formatting converts it back to UTC, so the
    // check holds in any time zone and shows that the milliseconds survive.
    const TDateTime utc = ParseDriveTime("2024-03-01T08:15:30.123Z");
    EXPECT_EQ(platform::FormatRfc3339Utc(utc), "2024-03-01T08:15:30.123Z");
    // Without a zone the wall-clock value is taken as local time.
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", ParseDriveTime("2024-03-01T08:15:30.5")),
              "2024-03-01 08:15:30");
    // Zero stands for a time that is missing or cannot be read; nothing is thrown.
    EXPECT_EQ(ParseDriveTime(""), 0);
    EXPECT_EQ(ParseDriveTime("yesterday"), 0);
}

class GoogleDrive : public test::TDriveEmulatorTest {};

// The first call creates both levels. The second spells the same path with slashes and makes no
// request, so the cache goes by the normalized path. An empty path or one of only slashes is the
// parent itself.
TEST_F(GoogleDrive, EnsureFolderPathResolvesOnceAndCachesPerInstance) {
    const std::string id = FDrive->EnsureFolderPath("root", "\\Muhasebe\\2024\\");
    ASSERT_FALSE(id.empty());
    const auto muhasebe = FEmulator.FindByName("Muhasebe", "root");
    ASSERT_EQ(muhasebe.size(), 1u);
    EXPECT_EQ(FEmulator.FindByName("2024", muhasebe[0]), std::vector<std::string>{id});

    // The calls above made requests of their own, so the count has to start again from zero.
    FEmulator.ResetCounters();
    EXPECT_EQ(FDrive->EnsureFolderPath("root", "Muhasebe/2024"), id);
    EXPECT_EQ(FDrive->EnsureFolderPath("root", ""), "root");
    EXPECT_EQ(FDrive->EnsureFolderPath("root", "//"), "root");
    EXPECT_EQ(FEmulator.RequestCount(), 0);

    // A new instance finds the folders instead of creating them again.
    TGoogleDrive other(FAuth.get(), FEmulator.BaseUrl());
    EXPECT_EQ(other.EnsureFolderPath("root", "Muhasebe/2024"), id);
    EXPECT_EQ(FEmulator.FindByName("Muhasebe", "root").size(), 1u);
}

TEST_F(GoogleDrive, FindsFolderNamesWithApostropheAndBackslash) {
    for (const std::string name : {"Ali'nin", "Yedek\\2024", "O'Brien\\'s"}) {
        // Seeding goes straight to the emulator, so a mistake in the client's escaping cannot
        // cancel itself out on both sides.
        const std::string seeded = FEmulator.CreateFolder(name, "root");
        FEmulator.CreateFolder(name + "x", "root");  // a near miss must not match
        EXPECT_EQ(FDrive->FindSubFolder("root", name), seeded) << name;
    }
    // Resolving through the path helper reuses the existing folder.
    const std::string id = FDrive->EnsureFolderPath("root", "Ali'nin");
    EXPECT_EQ(FEmulator.FindByName("Ali'nin", "root"), std::vector<std::string>{id});
}

// Five errors use up all five attempts, with pauses of one to four seconds between them and none
// after the last. The search then counts as failed, not as "no such folder", and nothing is
// created.
TEST_F(GoogleDrive, FailedSearchNeverCreatesASecondFolder) {
    FEmulator.CreateFolder("Yedekler", "root");
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 5, 500));
    EXPECT_EQ(FDrive->EnsureFolderPath("root", "Yedekler/Gunluk"), "");
    EXPECT_EQ(FEmulator.FindByName("Yedekler", "root").size(), 1u);
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_TRUE(LogHas("Alt klasor aranamadi: Yedekler (parent=root)"));

    // One transient failure is retried and the search goes on.
    FClock.ClearSleeps();
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 503));
    const std::string id = FDrive->EnsureFolderPath("root", "Yedekler/Gunluk");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(FEmulator.FindByName("Yedekler", "root").size(), 1u);
    EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
}

// A 403 that names a rate limit is retried, and Retry-After sets the pause: 7 seconds instead of
// the usual first second.
TEST_F(GoogleDrive, RateLimitedSearchWaitsAsDriveAsks) {
    FEmulator.AddFault(
        test::StatusFault("GET", "/drive/v3/files", 1, 403,
                          test::DriveErrorBody(403, "userRateLimitExceeded", "User Rate Limit Exceeded"),
                          {{"Retry-After", "7"}}));
    const std::string seeded = FEmulator.CreateFolder("Arsiv", "root");
    EXPECT_EQ(FDrive->FindSubFolder("root", "Arsiv"), seeded);
    EXPECT_EQ(Pauses(), std::vector<int64_t>{7000});
}

TEST_F(GoogleDrive, NetworkFailureWhileCreatingAFolderReachesTheCallerAfterEveryAttempt) {
    // Ten: five attempts, and libcurl sends a request once more by itself when
    // a reused connection dies before any of its body went out.
    FEmulator.AddFault(test::DropFault("POST", "/drive/v3/files", 10, 0));
    // A connection that breaks without an answer reaches the caller as an exception, whereas an
    // HTTP error status makes the same call return an empty id. Callers have to handle both.
    EXPECT_THROW(FDrive->EnsureFolderPath("root", "Yeni"), platform::EHttpError);
    EXPECT_TRUE(FEmulator.FindByName("Yeni", "root").empty());
    EXPECT_EQ(Pauses().size(), 4u);
}

// A failed POST does not tell whether the folder exists, so the client searches by name before it
// posts again. In all three cases exactly one folder must be left after a single pause of one
// second.
TEST_F(GoogleDrive, FailedFolderCreationIsLookedUpBeforeItIsSentAgain) {
    // Drive creates the folder, then the kept-alive connection dies before its answer.
    emulator::TFault lost;
    lost.Method = "POST";
    lost.PathPrefix = "/drive/v3/files";
    // The request is carried out and only its answer is lost, so posting again blindly would
    // create a second folder.
    lost.DropAnswer = true;
    struct TCase {
        const char* Name;
        emulator::TFault Fault;
    };
    for (const TCase& c :
         {TCase{"Kayip", lost}, TCase{"Mesgul", test::StatusFault("POST", "/drive/v3/files", 1, 503)},
          TCase{"Kopuk", test::DropFault("POST", "/drive/v3/files", 1, 5)}}) {
        SCOPED_TRACE(c.Name);
        FClock.ClearSleeps();
        FEmulator.AddFault(c.Fault);
        // The second level shows that the id found or created for the first one can be used as a
        // parent.
        const std::string id = FDrive->EnsureFolderPath("root", std::string(c.Name) + "/Alt");
        ASSERT_FALSE(id.empty());
        const auto created = FEmulator.FindByName(c.Name, "root");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(FEmulator.FindByName("Alt", created[0]), std::vector<std::string>{id});
        EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
    }

    // A look that fails leaves the folder uncreated rather than risk a second one.
    FClock.ClearSleeps();
    FEmulator.AddFault(test::StatusFault("POST", "/drive/v3/files", 1, 503));
    // The search that follows the failed POST needs more errors than it has attempts, otherwise it
    // would recover and the folder would be created after all.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 6, 503));
    EXPECT_EQ(FDrive->CreateFolder("Belirsiz", "root"), "");
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::Transient);
    FEmulator.ClearFaults();
    EXPECT_TRUE(FEmulator.FindByName("Belirsiz", "root").empty());
}

// An unknown parent is answered with 404, which gives an empty id and a log line, not an
// exception.
TEST_F(GoogleDrive, CreateFolderReportsAnErrorAnswerAsEmpty) {
    EXPECT_EQ(FDrive->CreateFolder("Yetim", "bilinmeyen-klasor"), "");
    EXPECT_TRUE(LogHas("Klasor olusturma HTTP 404"));
}

// Drive returns at most 1000 items per page, so 2500 need three requests: 1000, 1000 and 500. The
// item in the trash must not be listed.
TEST_F(GoogleDrive, ListsTwoThousandFiveHundredItemsInThreePages) {
    const std::string folder = FEmulator.CreateFolder("Buyuk", "root");
    for (int i = 0; i < 2500; ++i) FEmulator.CreateFile("f" + std::to_string(i) + ".bak", folder, "x");
    const std::string trashed = FEmulator.CreateFile("trashed.bak", folder, "t");
    FEmulator.SetTrashed(trashed, true);
    FEmulator.ResetCounters();

    std::vector<TDriveFileInfo> items;
    ASSERT_TRUE(FDrive->TryListFiles(folder, items));
    EXPECT_EQ(items.size(), 2500u);
    EXPECT_EQ(FEmulator.RequestCount(), 3);
    // A set drops duplicates, so 2500 distinct names prove that no page was read twice and none
    // was skipped.
    std::set<std::string> names;
    for (const auto& item : items) names.insert(item.Name);
    EXPECT_EQ(names.size(), 2500u);
    EXPECT_EQ(names.count("trashed.bak"), 0u);
}

// A failed listing has to differ from an empty one. TryListFiles says so by returning false;
// FindFileInFolder throws, because its empty result already means "not found". One 400 is enough
// to fail either call, as that status is not retried.
TEST_F(GoogleDrive, FailedListingIsNotAnEmptyFolder) {
    const std::string folder = FEmulator.CreateFolder("Klasor", "root");
    FEmulator.CreateFile("yedek.bak", folder, "data");
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400));
    std::vector<TDriveFileInfo> items;
    EXPECT_FALSE(FDrive->TryListFiles(folder, items));
    EXPECT_TRUE(items.empty());

    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files", 1, 400));
    EXPECT_THROW(FDrive->FindFileInFolder(folder, "yedek.bak"), EDriveError);
    // The fault was used up by the call before, so the same lookup now succeeds.
    EXPECT_EQ(FDrive->FindFileInFolder(folder, "yedek.bak").Name, "yedek.bak");
}

// The folder has exactly the name asked for and the file differs in case, yet the file is
// returned. A blank folder id yields an empty result.
TEST_F(GoogleDrive, FindFileInFolderIgnoresCaseButNeverReturnsAFolder) {
    const std::string folder = FEmulator.CreateFolder("Plan", "root");
    FEmulator.CreateFolder("YEDEK.BAK", folder);
    const std::string file = FEmulator.CreateFile("yedek.bak", folder, "12345");
    const TDriveFileInfo found = FDrive->FindFileInFolder(folder, "YEDEK.BAK");
    EXPECT_EQ(found.FileID, file);
    EXPECT_EQ(found.Size, 5);
    EXPECT_EQ(found.MD5, "827ccb0eea8a706c4c34a16891f84e7b");
    EXPECT_EQ(FDrive->FindFileInFolder(folder, "baska.bak").FileID, "");
    EXPECT_EQ(FDrive->FindFileInFolder(" ", "yedek.bak").FileID, "");
}

TEST_F(GoogleDrive, ReadsMetadataWithLocalModifiedTime) {
    const std::string file = FEmulator.CreateFile("meta.bak", "root", "abc");
    const auto when = std::chrono::system_clock::from_time_t(1'700'000'000);
    FEmulator.SetModifiedTime(file, when);
    const TDriveFileInfo info = FDrive->GetFileMetadata(file);
    EXPECT_EQ(info.FileID, file);
    EXPECT_EQ(info.Name, "meta.bak");
    EXPECT_EQ(info.Size, 3);
    // Compared in whole milliseconds, since TDateTime is a fraction of a day and two routes to the
    // same moment may differ in the last bits.
    EXPECT_EQ(platform::ToMilliseconds(info.ModifiedTime),
              platform::ToMilliseconds(platform::UnixToLocal(1'700'000'000)));
    // An unknown id gives an empty record and no exception.
    EXPECT_EQ(FDrive->GetFileMetadata("yok").FileID, "");
}

// Only an answer of 204 counts as deleted. A file that is already gone gives false, and so does a
// 200, even though that is a success status in HTTP.
TEST_F(GoogleDrive, DeleteCountsOnly204) {
    const std::string file = FEmulator.CreateFile("sil.bak", "root", "x");
    EXPECT_TRUE(FDrive->DeleteFile(file));
    EXPECT_FALSE(FEmulator.Exists(file));
    EXPECT_FALSE(FDrive->DeleteFile(file));  // 404
    const std::string other = FEmulator.CreateFile("kalsin.bak", "root", "x");
    FEmulator.AddFault(test::StatusFault("DELETE", "/drive/v3/files", 1, 200, "{}"));
    EXPECT_FALSE(FDrive->DeleteFile(other));
}

TEST_F(GoogleDrive, DeleteFileRevisionRemovesAnyButTheHead) {
    const std::string file = FEmulator.CreateFile("surum.bak", "root", "eski");
    FEmulator.UpdateContent(file, "yeni");
    // Revision ids come oldest first, so front is the replaced content and back is the head.
    const std::string old = FEmulator.RevisionIds(file).front();
    const std::string head = FEmulator.RevisionIds(file).back();
    FEmulator.PinRevision(file, old);  // a pin is given back only this way

    EXPECT_TRUE(FDrive->DeleteFileRevision(file, old));
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::None);
    EXPECT_EQ(FEmulator.RevisionIds(file), std::vector<std::string>{head});
    // Both contents are four bytes long, so a usage of 4 means that the old one no longer takes up
    // space.
    EXPECT_EQ(FEmulator.StorageUsage(), 4);

    // Drive refuses to delete the head with 400, a permanent failure, while a missing revision or
    // file is NotFound. None of these is retried, as the empty list of pauses shows.
    const struct {
        const char* Name;
        std::string File, Revision;
        TDriveFailure Kind;
        int Status;
    } refusals[] = {
        {"the head", file, head, TDriveFailure::Permanent, 400},
        {"gone already", file, old, TDriveFailure::NotFound, 404},
        {"unknown file", "yok", head, TDriveFailure::NotFound, 404},
    };
    for (const auto& c : refusals) {
        EXPECT_FALSE(FDrive->DeleteFileRevision(c.File, c.Revision)) << c.Name;
        EXPECT_EQ(FDrive->LastFailure().Kind, c.Kind) << c.Name;
        EXPECT_EQ(FDrive->LastFailure().Status, c.Status) << c.Name;
    }
    EXPECT_EQ(FEmulator.RevisionIds(file), std::vector<std::string>{head});
    EXPECT_TRUE(Pauses().empty());
    EXPECT_FALSE(FDrive->DeleteFileRevision(file, ""));
}

// The first attempt deletes the revision but its answer is lost, so the retry finds nothing. After
// a lost answer that counts as success, whereas a 404 on the first attempt is reported as
// NotFound.
TEST_F(GoogleDrive, DeleteFileRevisionWhoseAnswerWasLostIsDone) {
    const std::string file = FEmulator.CreateFile("kayip.bak", "root", "1");
    FEmulator.UpdateContent(file, "2");
    const std::string old = FEmulator.RevisionIds(file).front();
    // Drive deletes the revision, then the connection dies before its answer.
    emulator::TFault lost;
    lost.Method = "DELETE";
    // The prefix reaches down to this file's revisions, so the fault cannot hit a DELETE of the
    // file itself.
    lost.PathPrefix = "/drive/v3/files/" + file + "/revisions/";
    lost.DropAnswer = true;
    FEmulator.AddFault(lost);
    EXPECT_TRUE(FDrive->DeleteFileRevision(file, old));
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::None);
    EXPECT_EQ(FEmulator.RevisionCount(file), 1);
    EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});

    // Trouble that outlasts every attempt is a transient failure.
    FClock.ClearSleeps();
    // Adds a second revision, so that there is again one besides the head to delete. It must still
    // be there after the failure.
    FEmulator.UpdateContent(file, "3");
    FEmulator.AddFault(test::StatusFault("DELETE", "/drive/v3/files", 5, 503));
    EXPECT_FALSE(FDrive->DeleteFileRevision(file, FEmulator.RevisionIds(file).front()));
    EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::Transient);
    EXPECT_EQ(FEmulator.RevisionCount(file), 2);
    EXPECT_EQ(Pauses().size(), 4u);
}

// 100 bytes at the top and 23 one level down make 123. An empty folder id gives 0.
TEST_F(GoogleDrive, FolderSizeAddsFilesAtEveryDepth) {
    const std::string top = FEmulator.CreateFolder("Ust", "root");
    const std::string inner = FEmulator.CreateFolder("Alt", top);
    FEmulator.CreateFile("a", top, std::string(100, 'a'));
    FEmulator.CreateFile("b", inner, std::string(23, 'b'));
    EXPECT_EQ(FDrive->GetFolderSize(top), 123);
    EXPECT_EQ(FDrive->GetFolderSize(""), 0);
}

TEST_F(GoogleDrive, StorageQuotaWithAndWithoutLimit) {
    FEmulator.CreateFile("dolu", "root", std::string(1000, 'q'));
    TDriveStorageQuota quota;
    ASSERT_TRUE(FDrive->GetStorageQuota(quota));
    // A limit of 0 means that the account has no limit, not that it is full.
    EXPECT_EQ(quota.LimitBytes, 0);
    EXPECT_EQ(quota.UsedBytes, 1000);

    FEmulator.SetStorageLimit(5000);
    ASSERT_TRUE(FDrive->GetStorageQuota(quota));
    EXPECT_EQ(quota.LimitBytes, 5000);

    // Five errors exhaust the attempts; the call then returns false and logs the last status.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/about", 5, 500));
    EXPECT_FALSE(FDrive->GetStorageQuota(quota));
    EXPECT_TRUE(LogHas("Drive kota bilgisi alinamadi HTTP 500"));
}

// The tokens expire only on the emulator's side, and FAuth still takes its own for valid. So the
// renewal has to come from the refused request, which is then repeated and succeeds.
TEST_F(GoogleDrive, AccessTokenThatExpiresBetweenTwoRequestsIsRenewed) {
    const std::string folder = FEmulator.CreateFolder("Ilk", "root");
    EXPECT_EQ(FDrive->FindSubFolder("root", "Ilk"), folder);
    FEmulator.ExpireAccessTokens();
    EXPECT_EQ(FDrive->FindSubFolder("root", "Ilk"), folder);
    EXPECT_NE(FAuth->TokenData().AccessToken, FTokens.AccessToken);

    // The renewed token reached the cache file for the other program.
    TGoogleAuth reloaded("test-client", "test-secret", 0, false);
    reloaded.LoadTokens(FTokenPath);
    EXPECT_EQ(reloaded.TokenData().AccessToken, FAuth->TokenData().AccessToken);
}

// With the refresh token revoked as well, the 401 stands. The empty result looks the same as for a
// folder that does not exist; here only the log tells the two apart.
TEST_F(GoogleDrive, ATokenThatCannotBeRenewedLeavesTheRequestFailed) {
    FEmulator.CreateFolder("Kapali", "root");
    FEmulator.ExpireAccessTokens();
    FEmulator.RevokeRefreshToken(FTokens.RefreshToken);
    EXPECT_EQ(FDrive->FindSubFolder("root", "Kapali"), "");
    EXPECT_TRUE(LogHas("FindSubFolder HTTP 401"));
}

}  // namespace
}  // namespace strovik
