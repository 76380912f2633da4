#include "engine/uRevisionPolicy.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace strovik {

namespace {

// Days since the day count's origin, for whole-day arithmetic.
int64_t DayNumber(TDateTime value) {
    return platform::ToMilliseconds(platform::DateOf(value)) / (24 * 60 * 60 * 1000);
}

// A number per ISO week (weeks start on Monday), consecutive weeks differing by one.
int64_t WeekNumber(TDateTime value) {
    const int sinceMonday = (platform::DayOfWeek(value) + 5) % 7;  // DayOfWeek: 1 = Sunday
    // The origin (1899-12-30) is a Saturday: shift so that Mondays divide evenly.
    const int64_t monday = DayNumber(value) - sinceMonday;
    return (monday + 5) / 7;
}

int64_t MonthNumber(TDateTime value) {
    const TDateParts parts = platform::DecodeDateTime(value);
    return int64_t{parts.Year} * 12 + parts.Month - 1;
}

// For each period among the last count ones, the newest revision in it.
template <typename PeriodOf>
void KeepNewestPerPeriod(const std::vector<TDriveRevisionInfo>& revisions, TDateTime now, int count,
                         PeriodOf periodOf, std::set<std::string>& kept) {
    if (count <= 0) return;
    const int64_t current = periodOf(now);
    std::map<int64_t, const TDriveRevisionInfo*> newest;
    for (const TDriveRevisionInfo& revision : revisions) {
        if (revision.ModifiedTime <= 0) continue;
        // Drive's clock may run ahead of ours: a revision from "later" is the
        // one just uploaded and belongs to the current period.
        const int64_t period = std::min(periodOf(revision.ModifiedTime), current);
        if (current - period >= count) continue;
        const TDriveRevisionInfo*& best = newest[period];
        if (!best || revision.ModifiedTime > best->ModifiedTime) best = &revision;
    }
    for (const auto& entry : newest) kept.insert(entry.second->RevisionID);
}

}  // namespace

std::set<std::string> ChooseRevisionsToKeep(const std::vector<TDriveRevisionInfo>& revisions, TDateTime now,
                                            const TRevisionKeepSettings& settings) {
    std::set<std::string> kept;
    KeepNewestPerPeriod(revisions, now, settings.KeepWeekly, WeekNumber, kept);
    KeepNewestPerPeriod(revisions, now, settings.KeepMonthly, MonthNumber, kept);
    return kept;
}

TRevisionKeepPlan PlanRevisionKeeping(const std::vector<TDriveRevisionInfo>& revisions,
                                      const TRevisionPins& policyPins, TDateTime now,
                                      const TRevisionKeepSettings& settings) {
    TRevisionKeepPlan plan;
    const std::set<std::string> chosen = ChooseRevisionsToKeep(revisions, now, settings);

    // Newest first: pins go to the newest first when the limit is near, and
    // each revision's replacement is the one before it in this order.
    std::vector<const TDriveRevisionInfo*> order;
    for (const TDriveRevisionInfo& revision : revisions) order.push_back(&revision);
    std::stable_sort(order.begin(), order.end(),
                     [](const TDriveRevisionInfo* a, const TDriveRevisionInfo* b) {
                         return a->ModifiedTime > b->ModifiedTime;
                     });

    size_t keptForever = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const TDriveRevisionInfo& revision = *order[i];
        if (!revision.KeepForever) continue;
        ++keptForever;
        const auto pin = policyPins.find(revision.RevisionID);
        if (i == 0 || chosen.count(revision.RevisionID) || pin == policyPins.end()) continue;
        TDateTime replacedAt = order[i - 1]->ModifiedTime;
        if (pin->second > 0 && (replacedAt <= 0 || pin->second < replacedAt)) replacedAt = pin->second;
        if (replacedAt > 0 &&
            platform::IncMinute(replacedAt, int64_t{kDriveRevisionKeepDays} * 24 * 60) < now)
            plan.Release.push_back(revision.RevisionID);
    }
    size_t room =
        kMaxKeptForeverRevisions - std::min(kMaxKeptForeverRevisions, keptForever - plan.Release.size());
    // The head is the file's content, which Drive never purges: it is pinned,
    // if still chosen, by the run that replaces it. Pinning every head would
    // spend Drive's limit on revisions that are replaced within the week.
    for (size_t i = 1; i < order.size(); ++i) {
        const TDriveRevisionInfo* revision = order[i];
        if (revision->KeepForever || !chosen.count(revision->RevisionID)) continue;
        if (room == 0) {
            plan.LimitReached = true;
            continue;
        }
        plan.Pin.push_back(revision->RevisionID);
        --room;
    }
    return plan;
}

}  // namespace strovik
