#pragma once

// Which Drive revisions of a backup file to keep beyond Drive's own 30 days:
// the newest revision of each of the last N ISO weeks and of the last M
// calendar months (local time), the way backup tools keep weekly and monthly
// generations. Pure decisions; the stage that pins and releases them acts
// on the result.

#include "drive/uGoogleDrive.h"
#include "platform/DateTime.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace strovik {

struct TRevisionKeepSettings {
    int KeepWeekly = 0;   // 0: no weekly generations
    int KeepMonthly = 0;  // 0: no monthly generations
    bool Enabled() const { return KeepWeekly > 0 || KeepMonthly > 0; }
};

// Drive keeps at most this many revisions of a file forever.
constexpr size_t kMaxKeptForeverRevisions = 200;
// Days Drive keeps a replaced revision that is not kept forever.
constexpr int kDriveRevisionKeepDays = 30;

// The IDs of the revisions the settings keep at now: for each of the last
// KeepWeekly ISO weeks (the week of now counting as the first) and each of
// the last KeepMonthly months, the newest revision modified in it. Revisions
// without a time count for no period; one modified after now (Drive's clock
// ahead of ours) counts for the current one.
std::set<std::string> ChooseRevisionsToKeep(const std::vector<TDriveRevisionInfo>& revisions, TDateTime now,
                                            const TRevisionKeepSettings& settings);

// The revisions the policy pinned, each with when it was pinned (0: not
// known). The head is never pinned, so that time is no earlier than the
// revision's replacement.
using TRevisionPins = std::map<std::string, TDateTime>;

struct TRevisionKeepPlan {
    std::vector<std::string> Pin;      // to be kept forever, newest first
    std::vector<std::string> Release;  // pinned by the policy earlier, no longer kept: to be deleted
    bool LimitReached = false;         // some revisions to keep stay unpinned (Drive's limit)
};

// What to change: pin the chosen revisions not kept yet, except the head
// (the current content, never purged); release those the policy pinned
// earlier (policyPins) that are no longer chosen once their replacement is
// older than Drive's 30 days, as Drive would have purged them (a pinned
// revision cannot be set back, only deleted). The replacement time is taken
// as the earlier of the pin's time and the next newer revision Drive still
// lists: both are no earlier than the real one, so a release never comes
// before Drive's purge would have. A pin the policy did not make is never
// touched. Pins stop at Drive's limit of kept revisions, counting the
// releases of this plan as freed.
TRevisionKeepPlan PlanRevisionKeeping(const std::vector<TDriveRevisionInfo>& revisions,
                                      const TRevisionPins& policyPins, TDateTime now,
                                      const TRevisionKeepSettings& settings);

}  // namespace strovik
