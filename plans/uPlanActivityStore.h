#pragma once

// What each plan is doing and did: one snapshot per plan in planactivity.json,
// written by whichever program runs the plan and shown by the windows.

#include "plans/uBackupPlans.h"
#include "platform/DateTime.h"

#include <cstddef>
#include <string>
#include <vector>

namespace strovik {

struct TPlanActivityEvent {
    TDateTime Timestamp = 0;
    std::string Title;
    std::string Details;
};

struct TPlanActivitySnapshot {
    std::string PlanID;
    std::string PlanName;
    std::string DatabaseName;
    bool IsRunning = false;
    std::string CurrentStage;
    std::string CurrentState;  // "running", "success" or "failed"
    TDateTime LastStartedAt = 0;
    TDateTime LastUpdatedAt = 0;
    TDateTime LastCompletedAt = 0;
    TDateTime LastSuccessAt = 0;
    std::string LastMessage;
    std::string ActiveFile;
    std::string LastBackupFile;
    bool UploadCompleted = false;
    std::vector<TPlanActivityEvent> RecentEvents;  // oldest first
};

inline constexpr size_t kMaxPlanActivityEvents = 18;

// Drops the oldest items (those at the front) so that at most keep remain,
// in one step: a list grown long elsewhere costs one pass, not one per item.
template <typename T>
void KeepNewest(std::vector<T>& items, size_t keep) {
    if (items.size() > keep) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(keep));
}

// The activity file of the process's configuration directory.
std::string GetPlanActivityPath();
// Points the store at another configuration directory (tests, tools); empty
// returns to the process's configuration directory.
void SetPlanActivityDirectory(const std::string& configDir);

std::vector<TPlanActivitySnapshot> LoadPlanActivities();
bool TryGetPlanActivity(const std::string& planID, TPlanActivitySnapshot& snapshot);
void MarkPlanStarted(const TBackupPlan& plan);
void UpdatePlanStage(const TBackupPlan& plan, const std::string& stage, const std::string& message,
                     bool uploadCompleted, const std::string& activeFile);
// The last stage of an operation on the plan that is no run (a download):
// whether the plan shows as running and its state go back to what prior
// held, the plan's snapshot before the operation's first stage (empty when
// there was none), so a download never leaves the plan showing as running.
// The times and backup file of the last run stay as they are.
void EndPlanStage(const TBackupPlan& plan, const std::string& stage, const std::string& message,
                  const std::string& activeFile, const TPlanActivitySnapshot& prior);
void MarkPlanFinished(const TBackupPlan& plan, bool success, const std::string& message, bool uploadCompleted,
                      const std::string& backupFile);

}  // namespace strovik
