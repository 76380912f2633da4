/*
 * Checks how the plan activity store records runs, stages and downloads, and how it copes with
 * files in odd states. The recorders MarkPlanStarted, UpdatePlanStage, EndPlanStage and
 * MarkPlanFinished change a plan's snapshot in planactivity.json, and the tests read the result
 * through TryGetPlanActivity, LoadPlanActivities or the raw file. The store's directory and the
 * machine identity are global settings, so the fixture sets both before a test records anything.
 * Some tests first write the file by hand to start from a state the recorders would not leave.
 */
#include "foundation/uSecureString.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "plans/uPlanActivityStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace strovik {
namespace {

class ActivityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseMachineIdentity("machine-A");
        SetPlanActivityDirectory(dir.Path());
    }
    // Runs before the dir member is destroyed, so the store does not keep pointing at this test's
    // folder.
    void TearDown() override { SetPlanActivityDirectory({}); }
    static TBackupPlan Plan(const std::string& id) {
        TBackupPlan p;
        p.ID = id;
        p.Name = "Plan " + id;
        // Two names joined by a semicolon, to show that the snapshot holds the display form "A,
        // B".
        p.DatabaseName = "A;B";
        return p;
    }
    // Uses EXPECT because ASSERT needs a void function; if the plan is missing, the caller goes on
    // with whatever the lookup left in s.
    TPlanActivitySnapshot Get(const std::string& id) {
        TPlanActivitySnapshot s;
        EXPECT_TRUE(TryGetPlanActivity(id, s)) << id;
        return s;
    }
    std::string File() const { return dir.File("planactivity.json"); }
    test::TTempDir dir;
};

TEST_F(ActivityStoreTest, ARunIsRecordedFromStartToFinish) {
    TPlanActivitySnapshot none;
    // A leftover value shows that a failed lookup clears the caller's snapshot instead of leaving
    // it alone.
    none.PlanName = "stale";
    EXPECT_FALSE(TryGetPlanActivity("p", none));
    EXPECT_EQ(none.PlanName, "");

    MarkPlanStarted(Plan("p"));
    TPlanActivitySnapshot s = Get("p");
    EXPECT_EQ(s.PlanName, "Plan p");
    EXPECT_EQ(s.DatabaseName, "A, B");
    EXPECT_TRUE(s.IsRunning);
    EXPECT_EQ(s.CurrentStage, "Hazirlaniyor");
    EXPECT_EQ(s.CurrentState, "running");
    EXPECT_EQ(s.LastMessage, "Plan calistirildi.");
    EXPECT_GT(s.LastStartedAt, 0);
    // Exact equality expects one clock reading for both fields; two readings could differ.
    EXPECT_EQ(s.LastStartedAt, s.LastUpdatedAt);
    ASSERT_EQ(s.RecentEvents.size(), 1u);
    EXPECT_EQ(s.RecentEvents[0].Title, "Plan Basladi");
    EXPECT_EQ(s.RecentEvents[0].Details, "Plan calistirildi.");

    // With an empty message the event takes the file path as its details, checked below at index
    // 1, after the start event.
    UpdatePlanStage(Plan("p"), "Upload", "", true, "/tmp/a.bak");
    UpdatePlanStage(Plan("p"), "Son Temizlik", "temizlendi", false, "");
    s = Get("p");
    EXPECT_TRUE(s.UploadCompleted);  // stays set within the run
    EXPECT_EQ(s.RecentEvents[1].Details, "/tmp/a.bak");
    EXPECT_EQ(s.CurrentStage, "Son Temizlik");

    MarkPlanFinished(Plan("p"), true, "Tamam", false, "/tmp/a.bak");
    s = Get("p");
    EXPECT_FALSE(s.IsRunning);
    EXPECT_EQ(s.CurrentStage, "Tamamlandi");
    EXPECT_EQ(s.CurrentState, "success");
    EXPECT_FALSE(s.UploadCompleted);  // set, not combined
    EXPECT_EQ(s.LastBackupFile, "/tmp/a.bak");
    EXPECT_EQ(s.LastSuccessAt, s.LastCompletedAt);
    EXPECT_EQ(s.RecentEvents.back().Title, "Tamamlandi");
    // Kept because the failed run below must not move the time of the last success.
    const TDateTime success = s.LastSuccessAt;

    MarkPlanStarted(Plan("p"));
    MarkPlanFinished(Plan("p"), false, "Bozuldu", false, "");
    s = Get("p");
    EXPECT_EQ(s.CurrentStage, "Hata");
    EXPECT_EQ(s.CurrentState, "failed");
    EXPECT_EQ(s.LastSuccessAt, success);
    // Start, two stages and finish of the first run give four; start and finish of the second make
    // six.
    EXPECT_EQ(s.RecentEvents.size(), 6u);  // events accumulate across runs
}

TEST_F(ActivityStoreTest, ADownloadEndsInTheRunningStateItFound) {
    // Each Before leaves one possible earlier state: no record, success, failure or a run in
    // progress. Separate IDs keep the cases from sharing a snapshot.
    const struct {
        const char* ID;
        std::function<void(const TBackupPlan&)> Before;
        bool Running;
        const char* State;
    } cases[] = {
        {"hic", [](const TBackupPlan&) {}, false, ""},
        {"basarili", [](const TBackupPlan& p) { MarkPlanFinished(p, true, "Tamam", true, "/y/a.bak"); },
         false, "success"},
        {"hatali", [](const TBackupPlan& p) { MarkPlanFinished(p, false, "Bozuldu", false, ""); }, false,
         "failed"},
        {"calisan", [](const TBackupPlan& p) { MarkPlanStarted(p); }, true, "running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ID);
        c.Before(Plan(c.ID));
        TPlanActivitySnapshot prior;
        // The result is ignored because "hic" has no record yet; its prior is then an empty
        // snapshot, and the download must end in not running with an empty state.
        TryGetPlanActivity(c.ID, prior);

        UpdatePlanStage(Plan(c.ID), "Download", "Drive yedegi indiriliyor: a.bak", false, "/indir/a.bak");
        EXPECT_TRUE(Get(c.ID).IsRunning) << "running while the files arrive";
        // The prior snapshot must be taken before the first UpdatePlanStage, which marks the plan
        // as running and so hides the state to return to.
        EndPlanStage(Plan(c.ID), "Download Hata", "1 yedek indirildi, 1 hata.", "/indir", prior);

        const TPlanActivitySnapshot s = Get(c.ID);
        EXPECT_EQ(s.IsRunning, c.Running);
        EXPECT_EQ(s.CurrentState, c.State);
        EXPECT_EQ(s.CurrentStage, "Download Hata");
        EXPECT_EQ(s.LastMessage, "1 yedek indirildi, 1 hata.");
        EXPECT_EQ(s.ActiveFile, "/indir");
        EXPECT_EQ(s.RecentEvents.back().Title, "Download Hata");
        EXPECT_EQ(s.RecentEvents.back().Details, "1 yedek indirildi, 1 hata.");
        // What the last run left stays.
        EXPECT_EQ(s.LastCompletedAt, prior.LastCompletedAt);
        EXPECT_EQ(s.LastSuccessAt, prior.LastSuccessAt);
        EXPECT_EQ(s.LastBackupFile, prior.LastBackupFile);
        EXPECT_EQ(s.UploadCompleted, prior.UploadCompleted);
    }
}

TEST_F(ActivityStoreTest, KeepsTheEighteenMostRecentEvents) {
    for (int i = 1; i <= 20; ++i) UpdatePlanStage(Plan("p"), "Stage", "m" + std::to_string(i), false, "");
    const TPlanActivitySnapshot s = Get("p");
    ASSERT_EQ(s.RecentEvents.size(), kMaxPlanActivityEvents);
    // Twenty events with room for eighteen drop m1 and m2.
    EXPECT_EQ(s.RecentEvents.front().Details, "m3");
    EXPECT_EQ(s.RecentEvents.back().Details, "m20");
}

TEST_F(ActivityStoreTest, AnOverlongEventListIsCutToTheNewestInOneRecord) {
    nlohmann::json events = nlohmann::json::array();
    for (int i = 1; i <= 20'000; ++i)
        events.push_back({{"Timestamp", ""}, {"Title", "Stage"}, {"Details", "m" + std::to_string(i)}});
    const nlohmann::json file = nlohmann::json::array({{{"PlanID", "p"}, {"RecentEvents", events}}});
    // Same layout as the store's own file: the byte order mark, then the protected JSON.
    test::WriteText(File(), std::string(kUtf8Bom) + ProtectString(file.dump()));

    UpdatePlanStage(Plan("p"), "Stage", "new", false, "");

    const TPlanActivitySnapshot s = Get("p");
    ASSERT_EQ(s.RecentEvents.size(), kMaxPlanActivityEvents);
    // The new event takes one of the 18 places, so 17 old ones stay: i = 0 expects m19984 and i =
    // 16 expects m20000.
    for (size_t i = 0; i + 1 < kMaxPlanActivityEvents; ++i)
        EXPECT_EQ(s.RecentEvents[i].Details, "m" + std::to_string(20'000 - 16 + i));
    EXPECT_EQ(s.RecentEvents.back().Details, "new");
}

// Counts how often the list moves an element, the cost of cutting it.
struct TCountedItem {
    explicit TCountedItem(int value) : Value(value) {}
    // Declaring a move constructor removes the implicit copy, so a KeepNewest that copied items
    // would not compile and could not escape the count.
    TCountedItem(TCountedItem&& other) noexcept : Value(other.Value) { ++Moves; }
    TCountedItem& operator=(TCountedItem&& other) noexcept {
        Value = other.Value;
        ++Moves;
        return *this;
    }
    int Value;
    static inline size_t Moves = 0;
};

TEST(PlanActivityEvents, CuttingALongListMovesEachKeptItemOnce) {
    const struct {
        size_t Count;
        size_t Keep;
    } cases[] = {{20'000, 17}, {18, 17}, {17, 17}, {5, 17}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Count) + " items, keep " + std::to_string(c.Keep));
        std::vector<TCountedItem> items;
        items.reserve(c.Count);
        for (size_t i = 0; i < c.Count; ++i) items.emplace_back(static_cast<int>(i));
        // The counter is shared by all items, so moves from earlier cases must be cleared before
        // measuring.
        TCountedItem::Moves = 0;

        KeepNewest(items, c.Keep);

        const size_t kept = std::min(c.Count, c.Keep);
        ASSERT_EQ(items.size(), kept);
        // The newest items are at the end: 20,000 items cut to 17 leave the values 19,983 to
        // 19,999.
        for (size_t i = 0; i < kept; ++i) EXPECT_EQ(items[i].Value, static_cast<int>(c.Count - kept + i));
        // Erasing from the front one by one would shift the whole remainder each time; cutting in
        // one step stays within one move per kept item.
        EXPECT_LE(TCountedItem::Moves, kept);
    }
}

TEST_F(ActivityStoreTest, TextThatIsNotUtf8IsRecordedWithReplacementCharacters) {
    // A status record must never fail the run it reports on; its texts are
    // only shown, so bad bytes are shown as U+FFFD instead.
    MarkPlanFinished(Plan("p"), false,
                     "Dosya acilamadi: /srv/\xE7"
                     "al\xFD\xFEma",
                     false, "/srv/a\xFF.bak");
    const TPlanActivitySnapshot s = Get("p");
    // Each bad byte becomes one U+FFFD, so the pair \xFD\xFE gives two. The input literal is split
    // after \xE7 because the following "a" would otherwise be read as part of the hex escape.
    EXPECT_EQ(s.LastMessage,
              "Dosya acilamadi: /srv/\uFFFD"
              "al\uFFFD\uFFFDma");
    EXPECT_EQ(s.LastBackupFile, "/srv/a\uFFFD.bak");
}

TEST_F(ActivityStoreTest, PlanIDsDifferingInCaseShareOneSnapshot) {
    MarkPlanStarted(Plan("{abc}"));
    UpdatePlanStage(Plan("{ABC}"), "Upload", "x", false, "");
    EXPECT_EQ(LoadPlanActivities().size(), 1u);
    EXPECT_EQ(Get("{Abc}").CurrentStage, "Upload");
}

TEST_F(ActivityStoreTest, FileStatesAreHandledLikeThePlanFile) {
    test::UseMachineIdentity("machine-B");
    MarkPlanStarted(Plan("foreign"));
    const std::string foreign = test::ReadText(File());
    test::UseMachineIdentity("machine-A");
    EXPECT_TRUE(LoadPlanActivities().empty());
    // A file protected under another machine identity cannot be read here; it is set aside byte
    // for byte and the store starts empty.
    EXPECT_EQ(test::ReadText(File() + ".corrupt"), foreign);
    MarkPlanStarted(Plan("p"));
    EXPECT_EQ(LoadPlanActivities().size(), 1u);

    // A plain file of an earlier release, with an ISO date, a missing member
    // and a non-array event list.
    test::WriteText(File(), R"([{"PlanID":"q","IsRunning":"TRUE","LastStartedAt":"2026-01-02T03:04:05",)"
                            R"("LastUpdatedAt":"2026-01-02 03:04:05","RecentEvents":"none"}])");
    const TPlanActivitySnapshot s = Get("q");
    EXPECT_TRUE(s.IsRunning);
    // The form with "T" is not parsed and gives 0, while the form with a space is read.
    EXPECT_EQ(s.LastStartedAt, 0);
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", s.LastUpdatedAt), "2026-01-02 03:04:05");
    EXPECT_TRUE(s.RecentEvents.empty());
    // Reading alone is enough to replace the plain file with a protected one.
    EXPECT_TRUE(StartsWith(test::ReadText(File()), std::string(kUtf8Bom) + "dpapi:"));

    test::WriteText(File(), std::string(kUtf8Bom) + ProtectString(R"([{"PlanID":"q"}, "x"])"));
    // An array with a non-object entry makes recording throw, and the file is not set aside: the
    // next two bad files take the suffixes 2 and 3.
    EXPECT_THROW(MarkPlanStarted(Plan("q")), EStrovikError);
    test::WriteText(File(), std::string(kUtf8Bom) + ProtectString(R"({"PlanID":"q"})"));
    EXPECT_TRUE(LoadPlanActivities().empty());
    EXPECT_TRUE(platform::FileExists(File() + ".corrupt.2"));

    // Nested far deeper than any store writes: set aside, never a crash.
    const std::string deep =
        std::string(kUtf8Bom) + ProtectString(R"([{"PlanID":"q","LastMessage":)" + std::string(200'000, '[') +
                                              std::string(200'000, ']') + "}]");
    test::WriteText(File(), deep);
    EXPECT_TRUE(LoadPlanActivities().empty());
    EXPECT_EQ(test::ReadText(File() + ".corrupt.3"), deep);
}

TEST_F(ActivityStoreTest, ConcurrentRecordersLoseNoSnapshot) {
    // Forked before the worker thread exists, so the child does not inherit a lock held by that
    // thread. It leaves through _exit to skip the destructors and the test runner's own ending.
    pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 25; ++i) UpdatePlanStage(Plan("child-" + std::to_string(i)), "S", "m", false, "");
        ::_exit(0);
    }
    std::thread worker([] {
        for (int i = 0; i < 25; ++i)
            UpdatePlanStage(Plan("thread-" + std::to_string(i)), "S", "m", false, "");
    });
    for (int i = 0; i < 25; ++i) UpdatePlanStage(Plan("main-" + std::to_string(i)), "S", "m", false, "");
    worker.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    // Three writers with 25 distinct IDs each. A load, change and save that was not exclusive
    // across threads and processes would overwrite another writer's entries and give fewer than
    // 75.
    EXPECT_EQ(LoadPlanActivities().size(), 75u);
}

}  // namespace
}  // namespace strovik
