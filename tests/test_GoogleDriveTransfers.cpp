/*
 * Exercises the Drive client's uploads, content updates, downloads, listings and revision calls
 * against an emulator of the Drive service. A typical test queues faults in the emulator, runs one
 * client call, and then compares four things: the result, what the emulator holds, the requests it
 * counted, and the pauses the client took on a fake clock. Queued faults are used up in the order
 * they were added, each by a request whose method and path match, so the order of AddFault calls
 * is part of a test's script. Counters, recorded pauses and progress add up within a test, so
 * tests reset them between steps. Failures at Drive show as an empty FileID or false plus a log
 * entry, while local problems raise exceptions.
 */
#include "drive/uGoogleDrive.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

namespace strovik {
namespace {

using TProgress = std::vector<std::pair<int64_t, int64_t>>;
// Being int64_t, it makes products such as 12 * kMiB 64-bit, so std::make_pair of two of them has
// the same type as the recorded progress pairs.
constexpr int64_t kMiB = 1'048'576;
// Matched as a path prefix, so it covers starting a session (POST), its chunks and state queries
// (PUT) and updates (PATCH). The method given with a fault tells these apart.
constexpr const char* kUploads = "/upload/drive/v3/files";

// Computed from the bytes in memory, independently of the client. Results are compared as text, so
// the letter case of the hex digits has to agree with what the client returns.
std::string Md5Hex(const std::string& bytes) {
    platform::TMd5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.FinalHex();
}

// Fixture for the transfer tests. GoogleTest builds a new one for each test, so progress recorded
// in one test does not reach the next; the table tests share one fixture across their rows.
class GoogleDriveTransfers : public test::TDriveEmulatorTest {
protected:
    // The callback holds this and appends to FProgress without clearing it. A test that records
    // two transfers sees the pairs of both in one list unless it clears the list in between.
    TUploadProgress Record() {
        return [this](int64_t sent, int64_t total) { FProgress.emplace_back(sent, total); };
    }
    // Uploads content as a new file of the root and checks what Drive holds.
    TDriveFileInfo UploadAndCheck(const std::string& name, const std::string& content) {
        const TDriveFileInfo info = FDrive->UploadFile(WriteLocal(name, content), "root", Record());
        EXPECT_FALSE(info.FileID.empty()) << name;
        // GoogleTest's ASSERT macros return void and cannot be used in a function with a result,
        // so a failed upload is reported by EXPECT and left by this return. The checks below would
        // otherwise add noise about an upload that never succeeded.
        if (info.FileID.empty()) return info;
        EXPECT_EQ(info.Name, name);
        EXPECT_EQ(info.Size, static_cast<int64_t>(content.size()));
        EXPECT_EQ(info.MD5, Md5Hex(content));
        // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a mismatch prints one sentence
        // and not megabytes of content.
        EXPECT_TRUE(FEmulator.ReadContent(info.FileID) == content)
            << "Drive holds other bytes than were sent";
        return info;
    }
    // Counts by name because one Drive folder can hold several files of the same name. Failed
    // uploads expect 0 here.
    int64_t CountRootFiles(const std::string& name) const {
        return static_cast<int64_t>(FEmulator.FindByName(name, "root").size());
    }
    // Partial downloads under the test folder, by name.
    std::vector<std::string> PartFiles(const std::string& dir) const {
        // Asks for all kinds of entries, not just regular files, so a link or folder whose name
        // ends in .part is reported too.
        std::vector<std::string> names;
        for (const auto& entry : platform::ListDirectory(dir, "*.part", platform::TListKind::All))
            names.push_back(entry.Name);
        return names;
    }

    // Pairs of bytes done so far and total size, in the order the client reported them.
    TProgress FProgress;
};

// Checks both sides of the size limit: exactly kMultipartLimit bytes still go in one request, and
// a single byte more needs a session.
TEST_F(GoogleDriveTransfers, MultipartUpToFiveMiBAndASessionAbove) {
    UploadAndCheck("tam.bak", test::PatternBytes(kMultipartLimit));
    EXPECT_EQ(FEmulator.RequestCount(), 1);  // one multipart request
    // A new file sent whole reports no progress at all, unlike an update sent whole, which reports
    // one final pair.
    EXPECT_TRUE(FProgress.empty());

    FEmulator.ResetCounters();
    UploadAndCheck("fazla.bak", test::PatternBytes(kMultipartLimit + 1, 3));
    EXPECT_EQ(FEmulator.RequestCount(), 2);  // session start and one chunk
    EXPECT_EQ(FProgress, (TProgress{{kMultipartLimit + 1, kMultipartLimit + 1}}));
    EXPECT_TRUE(LogHas("Resumable upload tamam: fazla.bak"));

    FEmulator.ResetCounters();
    // Empty content is still a real upload: one request, and UploadAndCheck compares size 0 and
    // the MD5 of no bytes with the result.
    UploadAndCheck("bos.bak", "");
    EXPECT_EQ(FEmulator.RequestCount(), 1);
}

TEST_F(GoogleDriveTransfers, SendsTwelveMiBInTwoChunks) {
    UploadAndCheck("iki.bak", test::PatternBytes(12 * kMiB));
    // The first number is a running total, not the size of a chunk: 8 MiB after the first chunk,
    // then 8 + 4 = 12 MiB. With the session start that makes the three requests expected next.
    EXPECT_EQ(FProgress, (TProgress{{8 * kMiB, 12 * kMiB}, {12 * kMiB, 12 * kMiB}}));
    EXPECT_EQ(FEmulator.RequestCount(), 3);
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(GoogleDriveTransfers, SessionStartIsTriedThreeTimes) {
    // Two 503 answers use up attempts 1 and 2, and attempt 3 gets through. The wait grows with the
    // attempt number, 1000 ms and then 2000 ms.
    FEmulator.AddFault(test::StatusFault("POST", kUploads, 2, 503));
    UploadAndCheck("ucuncu.bak", test::PatternBytes(6 * kMiB));
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000}));

    FClock.ClearSleeps();
    FEmulator.ResetCounters();
    // Three 503 answers cover all the attempts, so the upload gives up. The count of 3 also shows
    // that no chunk was sent without a session.
    FEmulator.AddFault(test::StatusFault("POST", kUploads, 3, 503));
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("hic.bak", test::PatternBytes(6 * kMiB)), "root").FileID, "");
    EXPECT_TRUE(LogHas("Resumable init HTTP 503: "));
    EXPECT_EQ(FEmulator.RequestCount(), 3);
    EXPECT_EQ(CountRootFiles("hic.bak"), 0);
}

TEST_F(GoogleDriveTransfers, FiveFailedChunkAttemptsThenAPartialStateQuery) {
    // Drive takes the whole first chunk but the answer is lost: the client
    // sees attempt 1 fail (libcurl resends once by itself on a fresh
    // connection when a reused one dies before answering, hence two drops).
    // The state query after it and attempts 2 to 5 fail with 500. The query
    // after the fifth failure finds 8 MiB, and the upload goes on from there.
    FEmulator.AddFault(test::DropFault("PUT", kUploads, 2, 8 * kMiB));
    // The five 500 answers are shared out as one for the state query after attempt 1 and four for
    // attempts 2 to 5. With fewer, attempt 5 would pass; with more, the closing state query would
    // fail as well and the upload would end.
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 5, 500));
    UploadAndCheck("kismi.bak", test::PatternBytes(12 * kMiB));
    // Four pauses for five attempts: the fifth failure is followed by the state query and not by
    // another wait.
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_TRUE(LogHas("Chunk PUT hata (deneme 5): HTTP 500"));
    EXPECT_TRUE(LogHas("Chunk durumu sorgulandi, yukleme 8388608 byte konumuna kadar ulasmis."));
    // The first 8 MiB appear in no progress pair, because no chunk answer confirmed them. The
    // remaining 4 MiB go out as one chunk and report the full size.
    EXPECT_EQ(FProgress, (TProgress{{12 * kMiB, 12 * kMiB}}));
}

// Here the closing state query cannot rescue the upload: in one row it finds no bytes kept, in the
// other it fails like the chunks did.
TEST_F(GoogleDriveTransfers, ChunkThatFailsFiveTimesWithNothingKeptEndsTheUpload) {
    const struct {
        const char* Case;
        emulator::TFault Fault;
        // Text the log must contain. The exception named in it differs between the rows, so an
        // entry left by the first row cannot satisfy the second.
        std::string Logged;
    } cases[] = {
        {"answered 500", test::StatusFault("PUT", kUploads, 5, 500),
         "Chunk PUT nihai hata | EDriveError: HTTP 500"},
        // Every chunk and every state query meets a dead connection.
        {"network down", test::DropFault("PUT", kUploads, 100, 0), "Chunk PUT nihai hata | EHttpError: "},
    };
    // Gives each row a file name of its own, so that the count of files in the root concerns that
    // row alone.
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        FEmulator.AddFault(c.Fault);
        const std::string name = "olmaz" + std::to_string(++row) + ".bak";
        EXPECT_EQ(FDrive->UploadFile(WriteLocal(name, test::PatternBytes(6 * kMiB)), "root").FileID, "");
        EXPECT_TRUE(LogHas(c.Logged));
        EXPECT_EQ(CountRootFiles(name), 0);
        // A row may leave part of its fault unused, as the 100 drops can, and the remainder would
        // hit the requests of a row placed after it.
        FEmulator.ClearFaults();
    }
}

// A 400 is final: the two requests are the session start and the single chunk attempt, with no
// pause and no second try.
TEST_F(GoogleDriveTransfers, ChunkAnswered400EndsAtOnce) {
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 1, 400));
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("red.bak", test::PatternBytes(6 * kMiB)), "root").FileID, "");
    EXPECT_TRUE(LogHas("Resumable chunk hata HTTP 400: "));
    EXPECT_TRUE(Pauses().empty());
    EXPECT_EQ(FEmulator.RequestCount(), 2);
}

TEST_F(GoogleDriveTransfers, DroppedConnectionMidChunkResumesWhereDriveStands) {
    // Two drops: whether libcurl resends the chunk once by itself depends on
    // whether the reset meets it sending or waiting. Whichever request meets
    // the second drop (that resend or the state query after the failure), the
    // upload goes on from what Drive kept.
    FEmulator.AddFault(test::DropFault("PUT", kUploads, 2, 3 * kMiB + 5));
    // The cut at 3 MiB + 5 bytes lies on no MiB boundary, and UploadAndCheck compares the whole
    // content. Bytes skipped or sent twice after resuming would therefore show up in the size or
    // the checksum.
    UploadAndCheck("kopuk.bak", test::PatternBytes(12 * kMiB, 9));
    // One pause means that one failed attempt was enough to find the position and go on from
    // there.
    EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
    EXPECT_TRUE(LogHas("Chunk PUT hata (deneme 1): "));
}

TEST_F(GoogleDriveTransfers, Answer308KeepingLessThanSentIsResentFromItsRange) {
    emulator::TFault keepLess;
    keepLess.Method = "PUT";
    keepLess.PathPrefix = kUploads;
    // The chunk carries 8 MiB, but the 308 answer confirms just the first one, so 7 MiB of it have
    // to be sent again.
    keepLess.Keep308Bytes = kMiB;
    FEmulator.AddFault(keepLess);
    UploadAndCheck("eksik.bak", test::PatternBytes(12 * kMiB, 5));
    // Has to be an ASSERT: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(FProgress.empty());
    // Progress follows what Drive confirms and not what was sent: 1 MiB after a chunk of 8 MiB. A
    // short confirmation is no failure either, hence no pauses below.
    EXPECT_EQ(FProgress.front(), std::make_pair(kMiB, 12 * kMiB));
    EXPECT_EQ(FProgress.back(), std::make_pair(12 * kMiB, 12 * kMiB));
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(GoogleDriveTransfers, Answer308WithANewLocationMovesTheSession) {
    const int64_t size = 6 * kMiB;
    // A second session, made by hand, to which Drive "moves" the upload.
    platform::THttpClient http;
    // This session is opened with a plain HTTP client, using the fixture's token. It announces the
    // same size as the upload below but another file name, and that name later tells which session
    // received the bytes.
    platform::THttpRequest start;
    start.Method = "POST";
    start.Url = FEmulator.BaseUrl() + "/upload/drive/v3/files?uploadType=resumable";
    start.Headers = {{"Authorization", "Bearer " + FTokens.AccessToken},
                     {"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Length", std::to_string(size)}};
    start.Body = R"({"name":"tasindi.bak"})";
    const std::string moved = http.Execute(start).Header("Location");
    // The fault below hands this address to the client, so the test is pointless without it.
    ASSERT_FALSE(moved.empty());

    // The 308 has a Location but no Range header, which in Drive's protocol means that nothing was
    // kept. The client has to send the content from byte 0 to the new address.
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 1, 308, "", {{"Location", moved}}));
    const std::string content = test::PatternBytes(size);
    // UploadAndCheck would not fit here, since it expects the result to carry the local file's
    // name and this one comes back as tasindi.bak.
    const TDriveFileInfo info = FDrive->UploadFile(WriteLocal("ilk.bak", content), "root");
    EXPECT_EQ(info.Name, "tasindi.bak");
    EXPECT_TRUE(FEmulator.ReadContent(info.FileID) == content);
    // The client's own first session was never completed, so it leaves no file behind.
    EXPECT_EQ(CountRootFiles("ilk.bak"), 0);
}

TEST_F(GoogleDriveTransfers, LostAnswerToTheLastChunkGivesOneFile) {
    // The last byte arrives, Drive finishes the file, and the answer is lost.
    FEmulator.AddFault(test::DropFault("PUT", kUploads, 1, 6 * kMiB));
    const TDriveFileInfo info = UploadAndCheck("bitti.bak", test::PatternBytes(6 * kMiB));
    // Comparing the whole list checks two things at once: no second file was created, and the id
    // returned belongs to the file Drive had already finished.
    EXPECT_EQ(FEmulator.FindByName("bitti.bak", "root"), std::vector<std::string>{info.FileID});
}

TEST_F(GoogleDriveTransfers, StateQueryAnswering201IsTheFinishedUpload) {
    // Five failed attempts; the state query then says the file is complete
    // and carries its resource, which is the result of the upload.
    const std::string content = test::PatternBytes(6 * kMiB, 2);
    // Drive writes size as a string in its JSON. The MD5 has to be the real one, because the
    // client compares it with the content and refuses a result that differs.
    const std::string finished = R"({"id":"tamamlandi","name":"sorgu.bak","size":")" +
                                 std::to_string(content.size()) + R"(","md5Checksum":")" + Md5Hex(content) +
                                 R"("})";
    // Added before the 201 on purpose: the five chunk attempts use up these answers, which leaves
    // the 201 for the state query.
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 5, 503));
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 1, 201, finished));
    const TDriveFileInfo info = FDrive->UploadFile(WriteLocal("sorgu.bak", content), "root");
    // This id exists only in the scripted answer, so it can have come from nowhere else. The
    // emulator stored no such file, which is why UploadAndCheck is not used.
    EXPECT_EQ(info.FileID, "tamamlandi");
    EXPECT_EQ(info.Size, static_cast<int64_t>(content.size()));
}

TEST_F(GoogleDriveTransfers, RateLimitedChunkWaitsAsDriveAsks) {
    // Here a 403 is a passing limit, told by its reason in the body. Retry-After asks for 2
    // seconds, so the wait is 2000 ms where a first failure otherwise waits 1000 ms.
    FEmulator.AddFault(test::StatusFault(
        "PUT", kUploads, 1, 403, test::DriveErrorBody(403, "rateLimitExceeded", "Rate Limit Exceeded"),
        {{"Retry-After", "2"}}));
    FEmulator.AddFault(test::StatusFault("POST", kUploads, 1, 429));
    UploadAndCheck("yavas.bak", test::PatternBytes(6 * kMiB));
    // The pauses come in the order of the requests, not of the faults above: first the 429 on the
    // session start with the default 1000 ms, then the chunk's 2000 ms.
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000}));
}

TEST_F(GoogleDriveTransfers, DailyCapAndFullStorageAreNotRetried) {
    // The reason userRateLimitExceeded on an upload is taken as the daily cap and ends it at once,
    // whereas rateLimitExceeded is waited out. Both arrive as 403, so the reason in the body
    // decides.
    FEmulator.AddFault(
        test::StatusFault("POST", kUploads, 1, 403,
                          test::DriveErrorBody(403, "userRateLimitExceeded", "User rate limit exceeded.")));
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("gunluk.bak", test::PatternBytes(6 * kMiB)), "root").FileID, "");
    EXPECT_TRUE(LogHas("Drive gunluk yukleme siniri doldu"));
    EXPECT_TRUE(Pauses().empty());

    // With 1 MiB of storage both ways of sending are refused: 6 MiB would go through a session, 2
    // MiB in a single request.
    FEmulator.SetStorageLimit(kMiB);
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("dolu.bak", test::PatternBytes(6 * kMiB)), "root").FileID, "");
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("dolu2.bak", test::PatternBytes(2 * kMiB)), "root").FileID, "");
    EXPECT_TRUE(LogHas("Drive depolama alani dolu (storageQuotaExceeded)"));
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(GoogleDriveTransfers, RefusalShownToAPersonCarriesGooglesMessage) {
    // Stands in for the user interface. Message texts are kept for comparison; the other two calls
    // do nothing, as no login takes place here.
    struct TRecordingPrompt : IAuthPrompt {
        void OpenUrl(const std::string&) override {}
        void ShowMessage(const std::string& text) override { Messages.push_back(text); }
        std::string GetClipboardText() override { return {}; }
        std::vector<std::string> Messages;
    } prompt;
    // A separate login object that reuses the fixture's token data and has a prompt attached. The
    // drive keeps a pointer to auth, and auth is given one to prompt, so they are declared in the
    // order prompt, auth, drive and destroyed in reverse.
    TGoogleAuth auth("test-client", "test-secret", 0, true,
                     TOAuthEndpoints{FEmulator.TokenUrl(), FEmulator.AuthUrl()});
    auth.SetTokenData(FAuth->TokenData());
    auth.SetPrompt(&prompt);
    TGoogleDrive drive(&auth, FEmulator.BaseUrl(), FClock);
    const std::string id = FEmulator.CreateFile("eski.bak", "root", "eski");
    // Eight bytes leave room for the 4 bytes of eski.bak but not for the 12 bytes of the local
    // file, so both the upload and the update run into the limit.
    FEmulator.SetStorageLimit(8);
    const std::string full = "The user's Drive storage quota has been exceeded.";
    const std::string local = WriteLocal("yeni.bak", "on iki bayt!");
    const struct {
        const char* Case;
        // Performs the operation and checks its empty result itself, because the operations return
        // different types.
        std::function<void()> Run;
        // The complete text of the message, not a part of it.
        std::string Shown;
    } cases[] = {
        {"upload", [&] { EXPECT_EQ(drive.UploadFile(local, "root").FileID, ""); }, "Drive hatası: " + full},
        {"update", [&] { EXPECT_EQ(drive.UpdateFileContent(id, local).FileID, ""); },
         "Drive güncelleme hatası: " + full},
        {"folder",
         [&] {
             FEmulator.AddFault(test::StatusFault("POST", "/drive/v3/files", 1, 403,
                                                  test::DriveErrorBody(403, "forbidden", "Yetki yok")));
             EXPECT_EQ(drive.CreateFolder("Yeni", "root"), "");
         },
         "Klasör oluşturma hatası (HTTP 403): Yetki yok"},
        {"folder, no Google error",
         [&] {
             // An HTML body has no Google error message to quote, so the text shown ends after the
             // status code.
             FEmulator.AddFault(test::StatusFault("POST", "/drive/v3/files", 1, 409, "<html>cakisma</html>"));
             EXPECT_EQ(drive.CreateFolder("Yeni", "root"), "");
         },
         "Klasör oluşturma hatası (HTTP 409)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The prompt is shared by the rows. Clearing it lets the comparison below demand exactly
        // one message for each operation.
        prompt.Messages.clear();
        c.Run();
        EXPECT_EQ(prompt.Messages, std::vector<std::string>{c.Shown});
    }
    // The log keeps Drive's whole answer for diagnosis.
    EXPECT_TRUE(LogHas("Drive upload hatasi: {\"error\""));
}

TEST_F(GoogleDriveTransfers, UploadWhoseChecksumDiffersFails) {
    // The size is right for the 3 bytes of the first upload, so there the checksum is what gives
    // the answer away. The same text then serves as the final answer of a session.
    const std::string wrong =
        R"({"id":"sahte","name":"x.bak","size":"3","md5Checksum":"00000000000000000000000000000000"})";
    FEmulator.AddFault(test::StatusFault("POST", kUploads, 1, 200, wrong));
    // The HTTP status reports success, yet the result is empty: an upload counts as done only when
    // Drive's checksum agrees with the local content.
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("kucuk.bak", "abc"), "root").FileID, "");
    FEmulator.AddFault(test::StatusFault("PUT", kUploads, 1, 201, wrong));
    EXPECT_EQ(FDrive->UploadFile(WriteLocal("buyuk.bak", test::PatternBytes(6 * kMiB)), "root").FileID, "");
    EXPECT_TRUE(LogHas("Drive upload MD5 uyusmazligi: kucuk.bak"));
    EXPECT_TRUE(LogHas("Drive upload MD5 uyusmazligi: buyuk.bak"));
}

TEST_F(GoogleDriveTransfers, UpdateKeepsTheFormerContentAsARevision) {
    const std::string small = FEmulator.CreateFile("yedek.bak", "root", "eski");
    const std::string newSmall = test::PatternBytes(kMiB, 1);
    TDriveFileInfo info = FDrive->UpdateFileContent(small, WriteLocal("yerel.bak", newSmall), Record());
    EXPECT_EQ(info.FileID, small);
    // The name stays that of the file on Drive and does not become yerel.bak, since an update
    // replaces content only.
    EXPECT_EQ(info.Name, "yedek.bak");
    EXPECT_EQ(info.MD5, Md5Hex(newSmall));
    // One revision from CreateFile and one from the update.
    EXPECT_EQ(FEmulator.RevisionCount(small), 2);
    EXPECT_TRUE(FEmulator.ReadContent(small) == newSmall);
    EXPECT_EQ(FProgress, (TProgress{{kMiB, kMiB}}));
    EXPECT_EQ(FEmulator.RequestCount(), 1);

    // Above the multipart limit the new content goes through a session in chunks.
    FProgress.clear();
    // The session below is to be counted by itself: 10 MiB take one request to start it and two
    // chunks, 8 MiB and 2 MiB, three in all.
    FEmulator.ResetCounters();
    const std::string large = FEmulator.CreateFile("buyuk.bak", "root", "eski");
    const std::string newLarge = test::PatternBytes(10 * kMiB, 2);
    info = FDrive->UpdateFileContent(large, WriteLocal("buyuk-yerel.bak", newLarge), Record());
    EXPECT_EQ(info.FileID, large);
    EXPECT_EQ(info.Name, "buyuk.bak");
    EXPECT_EQ(FEmulator.RevisionCount(large), 2);
    EXPECT_TRUE(FEmulator.ReadContent(large) == newLarge);
    EXPECT_EQ(FProgress, (TProgress{{8 * kMiB, 10 * kMiB}, {10 * kMiB, 10 * kMiB}}));
    EXPECT_EQ(FEmulator.RequestCount(), 3);
}

// After a failed attempt the client cannot know whether Drive stored the content. Sending it again
// blindly would leave a second file of the same name or an additional revision, and this table
// checks for both.
TEST_F(GoogleDriveTransfers, FailedUploadOrUpdateIsLookedUpBeforeItIsSentAgain) {
    emulator::TFault lostCreate;  // Drive stores the file, the answer never arrives
    lostCreate.Method = "POST";
    lostCreate.PathPrefix = kUploads;
    lostCreate.DropAnswer = true;
    // Same lost answer, but on the request of an update.
    emulator::TFault lostUpdate = lostCreate;
    lostUpdate.Method = "PATCH";
    struct TCase {
        // Serves as trace label and, with .bak added, as file name. It has to be unique, or the
        // search by name below would find files of other rows.
        const char* Name;
        emulator::TFault Fault;
    };
    // Three kinds of failure, each once for an upload and once for an update: stored but the
    // answer lost, refused with a 5xx status, and cut off after 1000 bytes of the request.
    const TCase cases[] = {
        {"kayip", lostCreate},
        {"kayip-guncelleme", lostUpdate},
        {"mesgul", test::StatusFault("POST", kUploads, 1, 503)},
        {"mesgul-guncelleme", test::StatusFault("PATCH", kUploads, 1, 500)},
        {"yarida", test::DropFault("POST", kUploads, 1, 1000)},
        {"yarida-guncelleme", test::DropFault("PATCH", kUploads, 1, 1000)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FClock.ClearSleeps();
        const std::string name = std::string(c.Name) + ".bak";
        const std::string content = test::PatternBytes(2 * kMiB, 5);
        // The method of the fault decides which operation a row runs, so a row cannot pair an
        // update with a fault meant for uploads.
        const bool update = c.Fault.Method == "PATCH";
        // An update needs a file to work on, and this first content counts as its first revision.
        const std::string seeded = update ? FEmulator.CreateFile(name, "root", "eski") : std::string();
        FEmulator.AddFault(c.Fault);
        const TDriveFileInfo info = update ? FDrive->UpdateFileContent(seeded, WriteLocal(name, content))
                                           : FDrive->UploadFile(WriteLocal(name, content), "root");
        ASSERT_FALSE(info.FileID.empty());
        EXPECT_EQ(info.MD5, Md5Hex(content));
        // A list of exactly one id. In the lost answer row of an upload, a blind second attempt
        // would make it two.
        EXPECT_EQ(FEmulator.FindByName(name, "root"), std::vector<std::string>{info.FileID});
        EXPECT_TRUE(FEmulator.ReadContent(info.FileID) == content);
        // An update expects the seeded revision plus one; a third would mean that the content was
        // stored twice.
        EXPECT_EQ(FEmulator.RevisionCount(info.FileID), update ? 2 : 1);
        EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
        // The first attempt did fail, but a transfer that ends well leaves no failure behind for
        // the caller to read.
        EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::None);
    }
}

// Upload, update and download of a file sent whole and of one sent through a
// session, on a network where a tenth of the requests fail at random.
TEST_F(GoogleDriveTransfers, TransfersCompleteOnAFlakyNetwork) {
    // Fixed seeds make the random draws repeatable, so a failure can be traced to the seed named
    // in the output.
    for (const uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        FEmulator.SetRandomFaults(0.1, seed);
        FEmulator.ResetCounters();
        // The first size goes in one request; the second needs a session with chunks of 8 MiB and
        // 4 MiB + 5 bytes.
        for (const int64_t size : {3 * kMiB, 12 * kMiB + 5}) {
            const std::string name = "ag" + std::to_string(seed) + "-" + std::to_string(size) + ".bak";
            const std::string first = test::PatternBytes(size, static_cast<int>(seed));
            // Adding 10 gives 11 to 13, which never meets the 1 to 3 used for the first content,
            // so the two versions are made from different values.
            const std::string second = test::PatternBytes(size, static_cast<int>(seed) + 10);
            const TDriveFileInfo uploaded = FDrive->UploadFile(WriteLocal(name, first), "root");
            ASSERT_FALSE(uploaded.FileID.empty()) << name;
            EXPECT_EQ(uploaded.MD5, Md5Hex(first));
            const TDriveFileInfo updated =
                FDrive->UpdateFileContent(uploaded.FileID, WriteLocal("yeni-" + name, second));
            ASSERT_EQ(updated.FileID, uploaded.FileID) << name;
            EXPECT_EQ(updated.MD5, Md5Hex(second));
            const std::string dest = FDir.File("indirilen/" + name);
            ASSERT_TRUE(FDrive->DownloadFile(uploaded.FileID, dest)) << name;
            EXPECT_TRUE(test::ReadText(dest) == second);
            // Retries must leave no trace on Drive: still one file of this name, and exactly two
            // revisions, one from the upload and one from the update.
            EXPECT_EQ(FEmulator.FindByName(name, "root"), std::vector<std::string>{uploaded.FileID});
            EXPECT_EQ(FEmulator.RevisionCount(uploaded.FileID), 2);
        }
        // Shows that faults really occurred. Without it the test could pass on a network that
        // never failed.
        EXPECT_GT(FEmulator.RandomFaultCount(), 0);
    }
    // A rate of 0 ends the random faults before the fixture is torn down.
    FEmulator.SetRandomFaults(0, 0);
}

// Problems that the caller has to correct are raised as exceptions instead of being returned as an
// empty result, and they are found before anything is sent, as the request count of 0 at the end
// confirms.
TEST_F(GoogleDriveTransfers, LocalProblemsAndEmptyIdsRaise) {
    const std::string missing = FDir.File("yok.bak");
    EXPECT_THROW(FDrive->UploadFile(missing, "root"), EDriveError);
    EXPECT_THROW(FDrive->UpdateFileContent("id", missing), EDriveError);
    // A blank id counts as empty.
    EXPECT_THROW(FDrive->UpdateFileContent(" ", WriteLocal("a.bak", "a")), EDriveError);
    EXPECT_THROW(FDrive->DownloadFileRevision("id", "", FDir.File("x")), EDriveError);

    const std::string locked = WriteLocal("kilitli.bak", "veri");
    // Makes opening fail for this one path although the file exists, which file permissions could
    // not do reliably, as root ignores them. The error is then EFOpenError and not the EDriveError
    // of a missing file.
    platform::SetOpenFailureHookForTesting([&](const std::string& path) { return path == locked; });
    EXPECT_THROW(FDrive->UploadFile(locked, "root"), EFOpenError);
    EXPECT_THROW(FDrive->UpdateFileContent("id", locked), EFOpenError);
    // The hook is not part of the fixture and refers to a local variable, so it has to be removed
    // before the test returns.
    platform::SetOpenFailureHookForTesting({});
    EXPECT_EQ(FEmulator.RequestCount(), 0);
}

TEST_F(GoogleDriveTransfers, DownloadReplacesTheTargetOnlyWhenComplete) {
    const std::string content = test::PatternBytes(3 * kMiB, 4);
    const std::string id = FEmulator.CreateFile("indir.bak", "root", content);
    // The target lies in folders that the test has not made itself; the download has to create
    // them.
    const std::string dest = FDir.File("alt/klasor/indir.bak");
    ASSERT_TRUE(FDrive->DownloadFile(id, dest, Record()));
    EXPECT_TRUE(test::ReadText(dest) == content);
    EXPECT_EQ(FProgress, (TProgress{{3 * kMiB, 3 * kMiB}}));
    EXPECT_TRUE(PartFiles(platform::ExtractFileDir(dest)).empty());

    // An existing target is replaced.
    test::WriteText(dest, "eski");
    // This target exists when the download starts and is therefore replaced. A name that is free
    // at the start and taken during the transfer is treated differently: the download is then
    // saved under a numbered name.
    ASSERT_TRUE(FDrive->DownloadFile(id, dest));
    EXPECT_TRUE(test::ReadText(dest) == content);

    // Unknown file: nothing changes on disk.
    test::WriteText(dest, "eski");
    // An id unknown to Drive gives false and no exception, and the old target stays as it was.
    EXPECT_FALSE(FDrive->DownloadFile("bilinmeyen", dest));
    EXPECT_EQ(test::ReadText(dest), "eski");
    EXPECT_TRUE(PartFiles(platform::ExtractFileDir(dest)).empty());
}

TEST_F(GoogleDriveTransfers, DownloadThatBreaksOffHalfwayLeavesTheOldTarget) {
    const std::string content = test::PatternBytes(3 * kMiB, 6);
    const std::string id = FEmulator.CreateFile("yarim.bak", "root", content);
    const std::string dest = WriteLocal("yarim.bak", "eski");
    // The checksum request goes first and passes; the content's requests break off.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 1, 0));
    // The fault with status 0 lets the checksum request through and is used up by it. These five
    // then meet the five attempts at the content, each cut after 1 of 3 MiB.
    FEmulator.AddFault(test::DropFault("GET", "/drive/v3/files/" + id, 5, kMiB));
    EXPECT_FALSE(FDrive->DownloadFile(id, dest));
    EXPECT_EQ(test::ReadText(dest), "eski");
    EXPECT_TRUE(PartFiles(FDir.Path()).empty());
    // Five attempts with a wait between each two of them, so four pauses.
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_TRUE(LogHas("Indirme istisna: " + dest));

    // Once is retried.
    FClock.ClearSleeps();
    // The same script with a single drop: the checksum passes, the first attempt at the content
    // breaks off and the second one completes it.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 1, 0));
    FEmulator.AddFault(test::DropFault("GET", "/drive/v3/files/" + id, 1, kMiB));
    EXPECT_TRUE(FDrive->DownloadFile(id, dest));
    EXPECT_TRUE(test::ReadText(dest) == content);
    EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
}

TEST_F(GoogleDriveTransfers, DownloadIsCheckedWithSha256WhereDriveHasOneElseWithMd5) {
    const std::string content = test::PatternBytes(kMiB + 3, 7);
    const std::string md5 = Md5Hex(content), sha256 = platform::HexLower(platform::Sha256(content));
    // Zeros in the length of a real hex digest, 32 digits for MD5 and 64 for SHA-256, so the
    // values are well formed but do not match.
    const std::string badMd5(32, '0'), badSha256(64, '0');
    const struct {
        const char* Case;
        // Selects the download of a revision. In that row the SHA-256 is right and the MD5 wrong,
        // and the refusal shows that revisions are checked by MD5.
        bool Revision;
        std::string Md5, Sha256;  // what Drive holds for the content
        std::string Failure;      // the log entry of a refused download; empty: accepted
    } cases[] = {
        {"SHA-256 differs, MD5 matches", false, md5, badSha256,
         "Indirilen dosyanin SHA-256 degeri tutmuyor: "},
        {"no SHA-256, MD5 matches", false, md5, "", ""},
        {"no SHA-256, MD5 differs", false, badMd5, "", "Indirilen dosyanin MD5 degeri tutmuyor: "},
        {"revision whose MD5 differs", true, badMd5, sha256, "Indirilen dosyanin MD5 degeri tutmuyor: "},
        {"no checksum at all (not binary content)", false, "", "", ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::string id = FEmulator.CreateFile("kontrol.bak", "root", content);
        // Replaces the checksums the emulator reports while the content stays intact, so a refusal
        // can come only from the comparison. An empty string means that Drive has no such value.
        FEmulator.SetHeadChecksums(id, c.Md5, c.Sha256);
        const std::string dest = WriteLocal("kontrol" + std::to_string(++row) + ".bak", "eski");
        // The file has a single revision, so the last id in the list is the one whose checksums
        // were just set.
        const bool accepted = c.Revision
                                  ? FDrive->DownloadFileRevision(id, FEmulator.RevisionIds(id).back(), dest)
                                  : FDrive->DownloadFile(id, dest);
        EXPECT_EQ(accepted, c.Failure.empty());
        // A refused download must leave the old target in place, not the bytes that failed the
        // check.
        EXPECT_TRUE(test::ReadText(dest) == (c.Failure.empty() ? content : "eski"));
        EXPECT_TRUE(PartFiles(FDir.Path()).empty());
        if (!c.Failure.empty()) {
            EXPECT_TRUE(LogHas(c.Failure + dest));
        }
    }
    // The number in kontrol5.bak is the position of the row without checksums. Adding or moving
    // rows above it means changing this name. Such a download is accepted, but the log says that
    // it was not verified.
    EXPECT_TRUE(LogHas("Indirilecek dosyanin saglama degeri Drive'da yok, dogrulanmadan aliniyor: " +
                       FDir.File("kontrol5.bak")));
}

TEST_F(GoogleDriveTransfers, DownloadNeverWritesThroughAnEntryPlantedBesideTheTarget) {
    namespace fs = std::filesystem;
    const std::string content = test::PatternBytes(kMiB, 3);
    const std::string id = FEmulator.CreateFile("hedef.bak", "root", content);
    const std::string foreign = "baskasinin verisi";
    const struct {
        const char* Case;
        bool Link;  // a symbolic link to another file, else a regular file
    } cases[] = {{"symbolic link", true}, {"regular file", false}};
    // Keeps growing over the rows, because entries planted earlier stay in the folder and are
    // listed again in the next row.
    std::vector<std::string> planted;
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::string n = std::to_string(++row);
        const std::string dest = WriteLocal("hedef" + n + ".bak", "eski");
        const std::string victim = WriteLocal("kurban" + n + ".db", foreign);
        // The name that follows directly from the target. The test expects the download to finish
        // without using it for its own data.
        const std::string plantedPath = dest + ".part";
        // Another account plants the entry while the client waits between two requests.
        FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 1, 503));
        // The 503 makes the client pause, and the hook runs in that pause, so the entry appears
        // after the download has begun. The hook refers to variables of this row, so each row sets
        // its own.
        FClock.OnSleep = [&] {
            if (c.Link)
                fs::create_symlink(victim, plantedPath);
            else
                test::WriteText(plantedPath, foreign);
        };
        ASSERT_TRUE(FDrive->DownloadFile(id, dest));
        planted.push_back(platform::ExtractFileName(plantedPath));

        EXPECT_TRUE(test::ReadText(dest) == content);
        EXPECT_TRUE(test::ReadText(victim) == foreign);
        // RealPath follows a link to the victim and gives a regular file's own path, so one check
        // covers both rows. The "?" stands for a path that could not be resolved and makes the
        // check fail instead of crashing.
        EXPECT_TRUE(test::ReadText(platform::RealPath(plantedPath).value_or("?")) == foreign);
        EXPECT_EQ(fs::is_symlink(plantedPath), c.Link);
        // Only the planted entries may remain, which shows that the client removed its own partial
        // file. The comparison also depends on their order.
        EXPECT_EQ(PartFiles(FDir.Path()), planted);
        // A restored database is for the owner alone.
        EXPECT_EQ(fs::status(dest).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
}

TEST_F(GoogleDriveTransfers, UnreadableChecksumAnswerIsAFailedVerification) {
    const std::string content = test::PatternBytes(kMiB, 11);
    const std::string id = FEmulator.CreateFile("okunmaz.bak", "root", content);
    const std::string dest = WriteLocal("okunmaz.bak", "eski");
    // The status is 200, so the body alone reveals the problem. Five such answers use up all
    // attempts at the checksum, and the download is refused rather than accepted without a check.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 5, 200, "<html>bakim</html>"));
    EXPECT_FALSE(FDrive->DownloadFile(id, dest));
    EXPECT_EQ(test::ReadText(dest), "eski");
    EXPECT_TRUE(PartFiles(FDir.Path()).empty());
    EXPECT_EQ(Pauses(), (std::vector<int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_TRUE(LogHas("Drive saglama degeri yaniti okunamadi: " + dest));

    // Once is retried.
    FClock.ClearSleeps();
    // Valid JSON this time, but an array where an object is needed. It is treated like the HTML
    // page and asked for again.
    FEmulator.AddFault(test::StatusFault("GET", "/drive/v3/files/" + id, 1, 200, "[]"));
    EXPECT_TRUE(FDrive->DownloadFile(id, dest));
    EXPECT_TRUE(test::ReadText(dest) == content);
    EXPECT_EQ(Pauses(), std::vector<int64_t>{1000});
}

TEST_F(GoogleDriveTransfers, FileReplacedDuringADownloadIsCheckedAgainstWhatArrived) {
    // All three differ in length and in the value they are made from, so content of the wrong
    // version cannot pass as the right one.
    const std::string versions[] = {test::PatternBytes(kMiB, 1), test::PatternBytes(kMiB + 7, 2),
                                    test::PatternBytes(kMiB + 9, 3)};
    const struct {
        const char* Case;
        int Replacements;  // each made during a pause of the client
    } cases[] = {
        // Between the checksum and the content.
        {"replaced once", 1},
        // Again between the content and the second look at the checksum: the
        // content is fetched once more.
        {"replaced twice", 2},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::string id = FEmulator.CreateFile("gece.bak", "root", versions[0]);
        const std::string path = "/drive/v3/files/" + id;
        // Status 0 lets a request pass and 503 forces a pause, in which the file is replaced. With
        // two replacements, the checksum is of version 0, the content arrives as version 1, and
        // the second checksum is of version 2. Neither matches the content, so it is fetched again
        // and version 2 is saved.
        FEmulator.AddFault(test::StatusFault("GET", path, 1, 0));    // the checksum
        FEmulator.AddFault(test::StatusFault("GET", path, 1, 503));  // the content, first try
        if (c.Replacements == 2) {
            FEmulator.AddFault(test::StatusFault("GET", path, 1, 0));    // the content, second try
            FEmulator.AddFault(test::StatusFault("GET", path, 1, 503));  // the checksum again
        }
        int stored = 0;
        // Each pause stores the next version. The array has two spare versions, so the faults of a
        // row must not cause a third pause.
        FClock.OnSleep = [&] { FEmulator.UpdateContent(id, versions[++stored]); };
        const std::string dest = WriteLocal("gece" + std::to_string(++row) + ".bak", "eski");
        EXPECT_TRUE(FDrive->DownloadFile(id, dest));
        // Confirms that the script ran as planned, with one pause for each replacement and no
        // more.
        EXPECT_EQ(stored, c.Replacements);
        EXPECT_TRUE(test::ReadText(dest) == versions[c.Replacements]);
        EXPECT_TRUE(PartFiles(FDir.Path()).empty());
        FEmulator.ClearFaults();
    }
}

// A 255-byte name, the longest a folder entry takes: "Ye", two-byte Turkish
// letters, "e" and the extension.
std::string LongestTurkishName(const std::string& extension) {
    // Each entry is exactly two bytes long, which the + 2 in the loop below relies on.
    const char* const letters[] = {"\xc4\x9f", "\xc3\xbc", "\xc5\x9f", "\xc4\xb1", "\xc3\xb6", "\xc3\xa7",
                                   "\xc4\x9e", "\xc3\x9c", "\xc5\x9e", "\xc4\xb0", "\xc3\x96", "\xc3\x87"};
    std::string name = "Ye";
    // With ".bak" the letters are added while the name has at most 249 bytes. It grows from 2 in
    // steps of two up to 250, and 250 + 4 = 254 leaves one byte for the "e". An extension of odd
    // length fills the 255 bytes without it.
    for (size_t i = 0; name.size() + 2 + extension.size() <= 255; ++i)
        name += letters[i % std::size(letters)];
    if (name.size() + extension.size() < 255) name += "e";
    return name + extension;
}

TEST_F(GoogleDriveTransfers, DownloadForANewNameNeverReplacesWhatAppearedMeanwhile) {
    namespace fs = std::filesystem;
    const std::string content = test::PatternBytes(kMiB, 5);
    const std::string id = FEmulator.CreateFile("yeni.bak", "root", content);
    const std::string victim = WriteLocal("kurban.db", "baskasinin");
    const std::string longName = LongestTurkishName(".bak");
    // The cut at 248 below depends on this length. "_1.bak" takes 6 bytes and leaves 249, but the
    // letters begin at even offsets, so byte 249 would be the first half of one. The numbered name
    // therefore has 248 + 6 = 254 bytes.
    ASSERT_EQ(longName.size(), 255u);
    // The numbered name of the longest one: 249 bytes of it would split a letter.
    const std::string longNumbered = longName.substr(0, 248) + "_1.bak";
    const struct {
        const char* Case;
        std::string Name;
        std::vector<std::string> Appearing;  // made while the content is on its way; "@" a link to victim
        // The name the content is expected under. A taken name gets _1 before the extension, then
        // _2 if that is taken too, and a link counts as taken whatever it points to.
        std::string Saved;
    } cases[] = {
        {"nothing appears", "yeni1.bak", {}, "yeni1.bak"},
        {"a file appears", "yeni2.bak", {"yeni2.bak"}, "yeni2_1.bak"},
        {"the next name too", "yeni3.bak", {"yeni3.bak", "yeni3_1.bak"}, "yeni3_2.bak"},
        {"a link appears", "yeni4.bak", {"@yeni4.bak"}, "yeni4_1.bak"},
        {"the longest name", longName, {longName}, longNumbered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Runs when the content is about to be sent, after the client has started with a name that
        // was still free. Looking at the name once at the start would thus miss these entries.
        FEmulator.SetBeforeContent([&](const std::string&) {
            for (const std::string& name : c.Appearing) {
                if (name.starts_with("@"))
                    fs::create_symlink(victim, FDir.File(name.substr(1)));
                else
                    test::WriteText(FDir.File(name), "yerel");
            }
        });
        std::string saved;
        // The last argument receives the path really used, which a caller needs because it can
        // differ from the one asked for.
        ASSERT_TRUE(FDrive->DownloadFile(id, FDir.File(c.Name), {}, &saved)) << LogText();
        EXPECT_EQ(saved, FDir.File(c.Saved));
        EXPECT_TRUE(test::ReadText(saved) == content);
        // What appeared must keep its own content. Links are left out here, as the check of the
        // victim below covers them.
        for (const std::string& name : c.Appearing) {
            if (!name.starts_with("@")) {
                EXPECT_EQ(test::ReadText(FDir.File(name)), "yerel") << name;
            }
        }
        EXPECT_EQ(test::ReadText(victim), "baskasinin");
        EXPECT_TRUE(PartFiles(FDir.Path()).empty());
    }
    // The hook refers to variables of this test, so it is removed before they go away.
    FEmulator.SetBeforeContent({});
}

TEST_F(GoogleDriveTransfers, NamesUpToTheLongestTheFileSystemTakesAreDownloaded) {
    const std::string content = "uzun adli yedek";
    const std::string id = FEmulator.CreateFile("uzun.bak", "root", content);
    // Appending ".part" to the first name gives 249 bytes, which still fits, but the other two
    // would reach 260 and exceed the limit of 255. The name of the partial file therefore cannot
    // be the target's name plus a suffix.
    const std::string names[] = {
        std::string(240, 'a') + ".bak",  // 244 bytes
        std::string(251, 'b') + ".bak",  // 255 bytes
        LongestTurkishName(".bak"),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const std::string dest = FDir.File(name);
        EXPECT_TRUE(FDrive->DownloadFile(id, dest)) << LogText();
        EXPECT_EQ(test::ReadText(dest), content);
    }
    EXPECT_TRUE(PartFiles(FDir.Path()).empty());
}

// A download also tidies the target's folder. Each row differs from a removable file in at most
// one respect, such as age, name, owner or kind, so a wrong removal points to the rule that
// failed.
TEST_F(GoogleDriveTransfers, PartialDownloadsLeftOverADayAgoGoAndNothingElse) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    const std::string id = FEmulator.CreateFile("temiz.bak", "root", "icerik");
    // TDateTime counts in days, so 2 is two days, and the 1.01 and 0.99 in the table lie about 14
    // minutes to either side of the one-day limit.
    const TDateTime twoDaysAgo = FClock.Now() - 2;
    // An old file of this account that a link of our pattern points to.
    const std::string target = WriteLocal("hedef.txt", "hedef");
    // The link's target is old enough to qualify by age. Following the link would therefore show
    // as a loss of this file.
    ASSERT_TRUE(platform::SetFileLastWriteTime(target, twoDaysAgo));
    enum class TKind { File, Folder, Link };
    const struct {
        const char* Name;
        TDateTime Modified;
        TKind Kind;
        bool Foreign;  // owned by nobody (65534)
        // Whether the entry is expected to be removed by the download.
        bool Gone;
    } entries[] = {
        {".strovik-Ab3x9Z.part", twoDaysAgo, TKind::File, false, true},
        {".strovik-000000.part", FClock.Now() - 1.01, TKind::File, false, true},
        {".strovik-Ab3x9Y.part", FClock.Now() - 0.99, TKind::File, false, false},  // may still be written
        {".strovik-Ab3x9.part", twoDaysAgo, TKind::File, false, false},            // not a name we give
        {".strovik-Ab3x9Z.part.bak", twoDaysAgo, TKind::File, false, false},
        {".strovik-Ab_x9Z.part", twoDaysAgo, TKind::File, false, false},
        {"temiz.bak.Ab3x9Z.part", twoDaysAgo, TKind::File, false, false},
        {"kayit.strovik-Ab3x9Z.part", twoDaysAgo, TKind::File, false, false},
        {".strovik-Other1.part", twoDaysAgo, TKind::File, true, false},  // another account's
        {".strovik-Dir123.part", twoDaysAgo, TKind::Folder, false, false},
        // A link is neither followed nor removed: what it points to is no partial file of ours.
        {".strovik-Link12.part", twoDaysAgo, TKind::Link, false, false},
    };
    for (const auto& e : entries) {
        const std::string path = FDir.File(e.Name);
        if (e.Kind == TKind::Link) {
            fs::create_symlink(target, path);
            // Time and owner are not set for the link itself; the age that matters is that of its
            // target, set above.
            continue;
        }
        if (e.Kind == TKind::Folder) {
            platform::ForceDirectories(path);
            // Written before the folder's time is set, because adding an entry to a folder renews
            // its modification time.
            test::WriteText(platform::JoinPath(path, "icindeki"), "x");
        } else {
            test::WriteText(path, "yarim");
        }
        ASSERT_TRUE(platform::SetFileLastWriteTime(path, e.Modified)) << e.Name;
        if (e.Foreign) {
            if (!root) continue;  // only root gives a file away; the row is checked in CI
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }

    // The file downloaded has nothing to do with the leftovers; any removal comes from the tidying
    // that goes with it.
    ASSERT_TRUE(FDrive->DownloadFile(id, FDir.File("temiz.bak")));
    for (const auto& e : entries) {
        // Without root the file still belongs to this account and looks like any old partial file
        // of ours, so the expectation that it stays would not hold.
        if (e.Foreign && !root) continue;
        // symlink_status looks at the link itself. Plain exists would follow it and report on the
        // target instead.
        EXPECT_EQ(fs::exists(fs::symlink_status(FDir.File(e.Name))), !e.Gone) << e.Name;
    }
    EXPECT_EQ(test::ReadText(FDir.File(".strovik-Dir123.part/icindeki")), "x");
    EXPECT_EQ(test::ReadText(target), "hedef");
    EXPECT_EQ(test::ReadText(FDir.File("temiz.bak")), "icerik");
}

TEST_F(GoogleDriveTransfers, ListingThatPagesWithoutEndStopsWithItsKind) {
    const std::string list = "/drive/v3/files";
    // Builds a page with one file and a token for a further page, so a client that simply follows
    // the tokens would never reach the end.
    const auto page = [](const std::string& token) {
        return R"({"files":[{"id":"f","name":"a.bak","mimeType":"x"}],"nextPageToken":")" + token + "\"}";
    };
    const struct {
        const char* Case;
        std::function<void()> Hostile;
        const char* Message;
    } cases[] = {
        {"the same token again and again",
         [&] { FEmulator.AddFault(test::StatusFault("GET", list, 100000, 200, page("tekrar"))); },
         "Drive listelemesi durduruldu: ayni sayfa ikinci kez geldi: klasor"},
        {"a new token on every page",
         [&] {
             // One answer for each page, each with a token not seen before, so noticing repeated
             // tokens does not help here. 2500 pages are more than the 2000 after which the client
             // stops.
             for (int i = 0; i < 2500; ++i)
                 FEmulator.AddFault(test::StatusFault("GET", list, 1, 200, page(std::to_string(i))));
         },
         "Drive listelemesi durduruldu: liste 2000 sayfadan uzun: klasor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        c.Hostile();
        std::vector<TDriveFileInfo> items;
        EXPECT_FALSE(FDrive->TryListFiles("klasor", items));
        // Each page did contain a file, but a listing that was cut short returns nothing, so a
        // caller cannot mistake it for the whole folder.
        EXPECT_TRUE(items.empty());
        EXPECT_EQ(FDrive->LastFailure().Kind, TDriveFailure::ListingLimit);
        EXPECT_EQ(FDrive->LastFailure().Message, c.Message);
        // The first row leaves most of its 100000 answers unused, and they would otherwise be
        // served to the next row.
        FEmulator.ClearFaults();
    }
}

TEST_F(GoogleDriveTransfers, RevisionsAreListedDownloadedAndPinned) {
    const std::string first = "birinci surum";
    const TDriveFileInfo info = FDrive->UploadFile(WriteLocal("surum.bak", first), "root");
    ASSERT_FALSE(info.FileID.empty());
    const std::string second = test::PatternBytes(kMiB, 8);
    ASSERT_FALSE(FDrive->UpdateFileContent(info.FileID, WriteLocal("surum.bak", second)).FileID.empty());

    std::vector<TDriveRevisionInfo> revisions = FDrive->ListFileRevisions(info.FileID);
    // Checked with ASSERT before the list is indexed. The checks below also rely on the order,
    // oldest revision first.
    ASSERT_EQ(revisions.size(), 2u);
    EXPECT_EQ(revisions[0].Size, static_cast<int64_t>(first.size()));
    EXPECT_EQ(revisions[0].MD5, Md5Hex(first));
    EXPECT_EQ(revisions[1].MD5, Md5Hex(second));
    EXPECT_FALSE(revisions[0].KeepForever);
    EXPECT_GT(revisions[0].ModifiedTime, 0);

    const std::string dest = FDir.File("eski-surum.bak");
    // Fetches the older content although the file's current content is the second one.
    ASSERT_TRUE(FDrive->DownloadFileRevision(info.FileID, revisions[0].RevisionID, dest));
    EXPECT_EQ(test::ReadText(dest), first);

    EXPECT_TRUE(FDrive->SetRevisionKeepForever(info.FileID, revisions[0].RevisionID, true));
    EXPECT_TRUE(FDrive->ListFileRevisions(info.FileID)[0].KeepForever);
    // Taking the mark off again is answered with 400, and the client passes that on as false plus
    // a log entry.
    EXPECT_FALSE(FDrive->SetRevisionKeepForever(info.FileID, revisions[0].RevisionID, false));
    EXPECT_TRUE(LogHas("Drive revision keepForever HTTP 400"));

    FEmulator.ResetCounters();
    // A blank revision id and an empty file id are turned down without a request. Unlike in the
    // downloads, they give false or an empty list here and no exception.
    EXPECT_FALSE(FDrive->SetRevisionKeepForever(info.FileID, " ", true));
    EXPECT_TRUE(FDrive->ListFileRevisions("").empty());
    EXPECT_EQ(FEmulator.RequestCount(), 0);
    // Placed after the request count is checked, since this id is not blank and the client may
    // well ask Drive about it.
    EXPECT_TRUE(FDrive->ListFileRevisions("bilinmeyen").empty());
}

}  // namespace
}  // namespace strovik
