// Weekly and monthly generations of a backup file's Drive revisions: which
// revisions the settings keep, and what a run pins and releases, checked
// over a year and more of daily backups against a model of Drive's own
// 30-day purge.

#include "engine/uRevisionPolicy.h"

#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace strovik {
namespace {

TDateTime Day(int year, int month, int day) {
    return platform::EncodeDateTime({year, month, day, 2, 0, 0, 0});
}

std::string Text(TDateTime value) {
    return platform::FormatDateTime("yyyy-mm-dd", value);
}

TDriveRevisionInfo Revision(TDateTime time, bool keptForever = false) {
    TDriveRevisionInfo revision;
    revision.RevisionID = "r" + Text(time);
    revision.ModifiedTime = time;
    revision.KeepForever = keptForever;
    return revision;
}

// One revision a day from first to last, oldest first (Drive's order).
std::vector<TDriveRevisionInfo> Daily(TDateTime first, TDateTime last) {
    std::vector<TDriveRevisionInfo> revisions;
    for (TDateTime day = first; day <= last; day = platform::IncMinute(day, 24 * 60))
        revisions.push_back(Revision(day));
    return revisions;
}

std::vector<std::string> Dates(const std::set<std::string>& ids) {
    std::vector<std::string> dates;
    for (const std::string& id : ids) dates.push_back(id.substr(1));
    return dates;
}

TEST(RevisionPolicy, KeepsTheNewestRevisionOfEachRecentWeekAndMonth) {
    // 15 December 2026 is a Tuesday.
    const std::vector<TDriveRevisionInfo> revisions = Daily(Day(2025, 11, 10), Day(2026, 12, 15));
    const TDateTime now = platform::IncMinute(Day(2026, 12, 15), 60);
    const struct {
        int Weekly;
        int Monthly;
        std::vector<std::string> Kept;
    } cases[] = {
        {0, 0, {}},
        {1, 0, {"2026-12-15"}},
        {4, 0, {"2026-11-29", "2026-12-06", "2026-12-13", "2026-12-15"}},
        {0, 3, {"2026-10-31", "2026-11-30", "2026-12-15"}},
        {2, 2, {"2026-11-30", "2026-12-13", "2026-12-15"}},
        // Longer than the history: every month that has a revision, no more.
        {0,
         24,
         {"2025-11-30", "2025-12-31", "2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31",
          "2026-06-30", "2026-07-31", "2026-08-31", "2026-09-30", "2026-10-31", "2026-11-30", "2026-12-15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Weekly << " weeks, " << c.Monthly << " months");
        EXPECT_EQ(Dates(ChooseRevisionsToKeep(revisions, now, {c.Weekly, c.Monthly})), c.Kept);
    }
}

TEST(RevisionPolicy, UndatedRevisionsCountForNoPeriodAndLaterOnesForTheCurrent) {
    const TDateTime now = Day(2026, 12, 15);
    TDriveRevisionInfo undated;
    undated.RevisionID = "undated";
    // Drive's clock a few seconds ahead: the upload just made is this week's, not the one before it.
    const std::vector<TDriveRevisionInfo> revisions = {Revision(Day(2026, 12, 14)),
                                                       Revision(platform::IncSecond(now, 5)), undated};
    EXPECT_EQ(Dates(ChooseRevisionsToKeep(revisions, now, {1, 1})), std::vector<std::string>{"2026-12-15"});
}

// Drive's purge: a replaced revision not kept forever goes 30 days after
// its replacement arrived.
void DrivePurge(std::vector<TDriveRevisionInfo>& revisions, TDateTime now) {
    std::vector<TDriveRevisionInfo> left;
    for (size_t i = 0; i < revisions.size(); ++i) {
        const bool head = i + 1 == revisions.size();
        const bool expired = !head && platform::IncMinute(revisions[i + 1].ModifiedTime,
                                                          kDriveRevisionKeepDays * 24 * 60) < now;
        if (head || revisions[i].KeepForever || !expired) left.push_back(revisions[i]);
    }
    revisions = left;
}

struct TSimulation {
    std::vector<TDriveRevisionInfo> Revisions;  // as Drive holds them, oldest first
    TRevisionPins PolicyPins;
    int Pinned = 0;
    int Released = 0;

    // One backup a day over the days; after each upload the policy runs.
    void RunDaily(TDateTime first, TDateTime last, const TRevisionKeepSettings& settings) {
        for (TDateTime day = first; day <= last; day = platform::IncMinute(day, 24 * 60)) {
            DrivePurge(Revisions, day);
            Revisions.push_back(Revision(day));
            const TRevisionKeepPlan plan = PlanRevisionKeeping(Revisions, PolicyPins, day, settings);
            for (const std::string& id : plan.Pin) {
                for (TDriveRevisionInfo& revision : Revisions)
                    if (revision.RevisionID == id) revision.KeepForever = true;
                PolicyPins[id] = day;
                ++Pinned;
            }
            for (const std::string& id : plan.Release) {
                Revisions.erase(
                    std::remove_if(Revisions.begin(), Revisions.end(),
                                   [&](const TDriveRevisionInfo& r) { return r.RevisionID == id; }),
                    Revisions.end());
                PolicyPins.erase(id);
                ++Released;
            }
        }
    }
    std::vector<std::string> KeptBeyondThirtyDays(TDateTime now) const {
        std::vector<std::string> dates;
        for (const TDriveRevisionInfo& revision : Revisions)
            if (platform::IncMinute(revision.ModifiedTime, 31 * 24 * 60) < now)
                dates.push_back(Text(revision.ModifiedTime));
        return dates;
    }
};

TEST(RevisionPolicy, FourHundredDailyRunsKeepExactlyTheAskedGenerations) {
    const TDateTime first = Day(2025, 11, 11);
    const TDateTime last = platform::IncMinute(first, 399 * 24 * 60);  // 2026-12-15, a Tuesday
    const struct {
        TRevisionKeepSettings Settings;
        std::vector<std::string> Beyond30Days;  // what survives Drive's purge
    } cases[] = {
        {{0, 0}, {}},
        // The weeks of 2 and 9 November; the six newer weeks are still within Drive's 30 days.
        {{8, 0}, {"2026-11-01", "2026-11-08"}},
        {{0, 4}, {"2026-09-30", "2026-10-31"}},
        // December 2025 is the thirteenth month back: released; the six weeks are all recent.
        {{6, 12},
         {"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31", "2026-06-30", "2026-07-31",
          "2026-08-31", "2026-09-30", "2026-10-31"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Settings.KeepWeekly << " weeks, " << c.Settings.KeepMonthly << " months");
        TSimulation drive;
        drive.RunDaily(first, last, c.Settings);
        EXPECT_EQ(drive.KeptBeyondThirtyDays(last), c.Beyond30Days);
        // Every kept revision within the last 30 days is still there as well.
        EXPECT_GE(drive.Revisions.size(), 30u);
        if (!c.Settings.Enabled()) {
            EXPECT_EQ(drive.Pinned, 0);
        }
    }
}

TEST(RevisionPolicy, PinsThePolicyDidNotMakeAreNeverReleased) {
    const TDateTime now = Day(2026, 12, 15);
    // A person's (or the TDE guard's) pins from a year ago around a policy pin of the same age.
    std::vector<TDriveRevisionInfo> revisions = {
        Revision(Day(2025, 12, 1), true), Revision(Day(2025, 12, 2), true), Revision(Day(2026, 1, 5), true),
        Revision(Day(2026, 12, 7)), Revision(Day(2026, 12, 15))};
    const TRevisionKeepPlan plan =
        PlanRevisionKeeping(revisions, {{revisions[1].RevisionID, 0}}, now, TRevisionKeepSettings{2, 0});
    EXPECT_EQ(plan.Release, std::vector<std::string>{revisions[1].RevisionID});
    EXPECT_EQ(plan.Pin, std::vector<std::string>{revisions[3].RevisionID});
}

TEST(RevisionPolicy, TheHeadIsPinnedOnlyOnceReplaced) {
    const TDateTime monday = Day(2026, 12, 14);
    std::vector<TDriveRevisionInfo> revisions = {Revision(Day(2026, 12, 13)), Revision(monday)};
    // Sunday's revision closed last week: kept; Monday's is the content, which Drive keeps anyway.
    EXPECT_EQ(PlanRevisionKeeping(revisions, {}, monday, {2, 0}).Pin,
              std::vector<std::string>{revisions[0].RevisionID});
    // Tuesday replaces Monday within the same week: nothing to pin.
    revisions[0].KeepForever = true;
    revisions.push_back(Revision(Day(2026, 12, 15)));
    EXPECT_TRUE(PlanRevisionKeeping(revisions, {{revisions[0].RevisionID, monday}}, Day(2026, 12, 15), {2, 0})
                    .Pin.empty());
}

TEST(RevisionPolicy, AReleaseWaitsUntilDriveWouldHavePurgedTheRevision) {
    // The policy pinned a Sunday's revision when Monday's replaced it; a
    // person pinned the next Sunday's; the days between are purged.
    const std::vector<TDriveRevisionInfo> revisions = {
        Revision(Day(2026, 12, 6), true), Revision(Day(2026, 12, 13), true), Revision(Day(2026, 12, 15))};
    const struct {
        TDateTime PinnedAt;  // 0: not recorded
        TDateTime Now;
        bool Released;
    } cases[] = {
        // Replaced on 7 December: Drive would have purged it after 6 January.
        {Day(2026, 12, 7), Day(2027, 1, 6), false},
        {Day(2026, 12, 7), platform::IncMinute(Day(2027, 1, 6), 1), true},
        // Without the pin's time, the next revision listed (13 December) bounds the replacement.
        {0, platform::IncMinute(Day(2027, 1, 6), 1), false},
        {0, platform::IncMinute(Day(2027, 1, 12), 1), true},
        // A pin made later than the next revision listed: that revision bounds it.
        {Day(2026, 12, 20), platform::IncMinute(Day(2027, 1, 12), 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pinned " << Text(c.PinnedAt) << ", now " << Text(c.Now));
        const TRevisionKeepPlan plan =
            PlanRevisionKeeping(revisions, {{revisions[0].RevisionID, c.PinnedAt}}, c.Now, {1, 0});
        EXPECT_EQ(plan.Release == std::vector<std::string>{revisions[0].RevisionID}, c.Released);
        EXPECT_TRUE(plan.Pin.empty());
    }
}

TEST(RevisionPolicy, PinsStopAtDrivesLimitNewestFirst) {
    std::vector<TDriveRevisionInfo> revisions;
    TDateTime day = Day(2020, 1, 6);
    for (size_t i = 0; i < kMaxKeptForeverRevisions - 1; ++i, day = platform::IncMinute(day, 7 * 24 * 60))
        revisions.push_back(Revision(day, true));  // a person's pins
    revisions.push_back(Revision(Day(2026, 11, 30)));
    revisions.push_back(Revision(Day(2026, 12, 7)));
    revisions.push_back(Revision(Day(2026, 12, 14)));
    const TRevisionKeepPlan plan = PlanRevisionKeeping(revisions, {}, Day(2026, 12, 15), {3, 0});
    EXPECT_EQ(plan.Pin, std::vector<std::string>{revisions[revisions.size() - 2].RevisionID});
    EXPECT_TRUE(plan.LimitReached);
}

}  // namespace
}  // namespace strovik
