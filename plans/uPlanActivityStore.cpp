/*
 * Records the progress and outcome of plans as snapshots in one protected JSON array and reads
 * them back. The writers hand a change function to RecordActivity, which takes the process lock
 * and the file lock, loads the array, changes or adds one snapshot and saves the whole array
 * again. Readers skip the process lock and rely on the file being replaced atomically. A run goes
 * from MarkPlanStarted through UpdatePlanStage to MarkPlanFinished, while an operation that is no
 * run closes with EndPlanStage.
 */
#include "plans/uPlanActivityStore.h"

#include "foundation/uAppConfig.h"
#include "foundation/uJsonText.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"
#include "plans/uJsonStore.h"

#include <mutex>

namespace strovik {

namespace {

struct TActivityState {
    std::mutex Lock;  // the process-wide lock of the read-modify-write
    // Separate from Lock because RecordActivity holds Lock while GetPlanActivityPath takes this
    // one; a single non-recursive mutex for both would block its own thread.
    std::mutex DirectoryLock;
    std::string DirectoryOverride;
};

// Never destroyed: a worker that records while the program exits must not
// find the lock gone.
TActivityState& State() {
    static TActivityState* state = new TActivityState;
    return *state;
}

// The fixed form goes first, so a text that both parsers accept is not read by the locale's rules.
bool TryParseActivityDateTime(const std::string& text, TDateTime& value) {
    return platform::TryParseFixedDateTime(text, value) || platform::TryParseLocaleDateTime(text, value);
}

// A missing or unreadable date becomes 0, which the writers below treat as "not set".
TDateTime ActivityDate(const nlohmann::json& o, const char* key) {
    const auto text = JsonMemberText(o, key);
    TDateTime value = 0;
    if (!text || !TryParseActivityDateTime(*text, value)) return 0;
    return value;
}

std::string ActivityText(const nlohmann::json& o, const char* key) {
    return JsonMemberText(o, key).value_or("");
}

bool ActivityBool(const nlohmann::json& o, const char* key) {
    return SameText(ActivityText(o, key), "true");
}

nlohmann::ordered_json ActivityEventToJson(const TPlanActivityEvent& e) {
    nlohmann::ordered_json o;
    o["Timestamp"] = FormatPlanDateTime(e.Timestamp);
    o["Title"] = e.Title;
    o["Details"] = e.Details;
    return o;
}

// An entry that is no object yields an empty event, whereas Load refuses a whole snapshot of that
// kind.
TPlanActivityEvent ActivityEventFromJson(const nlohmann::json& o) {
    TPlanActivityEvent e;
    if (!o.is_object()) return e;
    e.Timestamp = ActivityDate(o, "Timestamp");
    e.Title = ActivityText(o, "Title");
    e.Details = ActivityText(o, "Details");
    return e;
}

// The keys must match those in ActivityFromJson. Each save rewrites every snapshot, so a field
// left out here is lost for all plans at the next record.
nlohmann::ordered_json ActivityToJson(const TPlanActivitySnapshot& s) {
    nlohmann::ordered_json o;
    o["PlanID"] = s.PlanID;
    o["PlanName"] = s.PlanName;
    o["DatabaseName"] = s.DatabaseName;
    o["IsRunning"] = s.IsRunning;
    o["CurrentStage"] = s.CurrentStage;
    o["CurrentState"] = s.CurrentState;
    o["LastStartedAt"] = FormatPlanDateTime(s.LastStartedAt);
    o["LastUpdatedAt"] = FormatPlanDateTime(s.LastUpdatedAt);
    o["LastCompletedAt"] = FormatPlanDateTime(s.LastCompletedAt);
    o["LastSuccessAt"] = FormatPlanDateTime(s.LastSuccessAt);
    o["LastMessage"] = s.LastMessage;
    o["ActiveFile"] = s.ActiveFile;
    o["LastBackupFile"] = s.LastBackupFile;
    o["UploadCompleted"] = s.UploadCompleted;
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const TPlanActivityEvent& e : s.RecentEvents) events.push_back(ActivityEventToJson(e));
    o["RecentEvents"] = std::move(events);
    return o;
}

// Missing members become empty text, false or 0 instead of an error. The event list is taken at
// its full length; AddPlanActivityEvent trims it later.
TPlanActivitySnapshot ActivityFromJson(const nlohmann::json& o) {
    TPlanActivitySnapshot s;
    s.PlanID = ActivityText(o, "PlanID");
    s.PlanName = ActivityText(o, "PlanName");
    s.DatabaseName = ActivityText(o, "DatabaseName");
    s.IsRunning = ActivityBool(o, "IsRunning");
    s.CurrentStage = ActivityText(o, "CurrentStage");
    s.CurrentState = ActivityText(o, "CurrentState");
    s.LastStartedAt = ActivityDate(o, "LastStartedAt");
    s.LastUpdatedAt = ActivityDate(o, "LastUpdatedAt");
    s.LastCompletedAt = ActivityDate(o, "LastCompletedAt");
    s.LastSuccessAt = ActivityDate(o, "LastSuccessAt");
    s.LastMessage = ActivityText(o, "LastMessage");
    s.ActiveFile = ActivityText(o, "ActiveFile");
    s.LastBackupFile = ActivityText(o, "LastBackupFile");
    s.UploadCompleted = ActivityBool(o, "UploadCompleted");
    if (auto it = o.find("RecentEvents"); it != o.end() && it->is_array())
        for (const nlohmann::json& e : *it) s.RecentEvents.push_back(ActivityEventFromJson(e));
    return s;
}

// Built anew for each use, so that a change made by SetPlanActivityDirectory takes effect at the
// next call.
TProtectedJsonArrayFile ActivityFile() {
    return TProtectedJsonArrayFile(GetPlanActivityPath(), "Aktivite dosyasi");
}

std::vector<TPlanActivitySnapshot> Load(bool lockHeld) {
    const nlohmann::json array = ActivityFile().LoadArray(lockHeld);
    std::vector<TPlanActivitySnapshot> list;
    for (const nlohmann::json& element : array) {
        // Raising here ends RecordActivity before its save, so a record that cannot be understood
        // is not dropped from the file.
        if (!element.is_object()) throw EStrovikError("Aktivite dosyasi okunamadi: kayit nesne degil");
        list.push_back(ActivityFromJson(element));
    }
    return list;
}

void SavePlanActivities(const std::vector<TPlanActivitySnapshot>& list) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TPlanActivitySnapshot& s : list) array.push_back(ActivityToJson(s));
    ActivityFile().SaveArray(array);
}

// With duplicate IDs the first match wins, and the later ones are carried along unchanged.
int FindPlanActivityIndex(const std::vector<TPlanActivitySnapshot>& list, const std::string& planID) {
    for (size_t i = 0; i < list.size(); ++i)
        if (SameText(list[i].PlanID, planID)) return static_cast<int>(i);
    return -1;
}

void AddPlanActivityEvent(TPlanActivitySnapshot& s, const std::string& title, const std::string& details) {
    // Makes room before adding: a full list of 18 is cut to 17 and ends at 18 again, and one of 30
    // loses its 13 oldest first.
    KeepNewest(s.RecentEvents, kMaxPlanActivityEvents - 1);
    s.RecentEvents.push_back({platform::Now(), title, details});
}

// Reads the plan's snapshot, lets change update it, and stores it, all under
// the process lock and the file lock shared with the other program.
template <typename Change>
void RecordActivity(const TBackupPlan& plan, Change change) {
    TActivityState& state = State();
    // Taken before the file lock and, as locals are destroyed in reverse order, released after it.
    // Both must span load and save, or another writer's change made in between would be
    // overwritten.
    std::lock_guard processLock(state.Lock);
    platform::TFileLock fileLock(ActivityFile().LockPath());
    // True because the file lock is already held here; otherwise LoadArray would try to take it
    // again when it has to rewrite the file.
    std::vector<TPlanActivitySnapshot> list = Load(true);
    const int index = FindPlanActivityIndex(list, plan.ID);
    TPlanActivitySnapshot s = index >= 0 ? list[static_cast<size_t>(index)] : TPlanActivitySnapshot{};
    // Refreshed at each record, so a renamed plan or a changed source shows up without a separate
    // update.
    s.PlanID = plan.ID;
    s.PlanName = plan.Name;
    s.DatabaseName = GetPlanSourceText(plan);
    // Runs under both locks on a copy. It must not call another recording function, which would
    // wait for the lock held here; if it throws, nothing is saved.
    change(s);
    if (index >= 0)
        list[static_cast<size_t>(index)] = std::move(s);
    else
        list.push_back(std::move(s));
    SavePlanActivities(list);
}

}  // namespace

std::string GetPlanActivityPath() {
    std::string dir;
    {
        std::lock_guard lock(State().DirectoryLock);
        // Copied out so that the lock is released before the configuration is asked.
        dir = State().DirectoryOverride;
    }
    if (dir.empty()) dir = TAppConfig::Instance().GetConfigDir();
    return platform::JoinPath(dir, "planactivity.json");
}

void SetPlanActivityDirectory(const std::string& configDir) {
    std::lock_guard lock(State().DirectoryLock);
    State().DirectoryOverride = configDir;
}

std::vector<TPlanActivitySnapshot> LoadPlanActivities() {
    return Load(false);
}

// Reads the whole file on each call. When the plan is unknown the snapshot is reset, so the caller
// never keeps values from an earlier use.
bool TryGetPlanActivity(const std::string& planID, TPlanActivitySnapshot& snapshot) {
    const std::vector<TPlanActivitySnapshot> list = LoadPlanActivities();
    const int index = FindPlanActivityIndex(list, planID);
    if (index < 0) {
        snapshot = TPlanActivitySnapshot{};
        return false;
    }
    snapshot = list[static_cast<size_t>(index)];
    return true;
}

// The last completion, last success, last backup file and earlier events stay, so the previous
// run's outcome remains visible during the new one.
void MarkPlanStarted(const TBackupPlan& plan) {
    RecordActivity(plan, [](TPlanActivitySnapshot& s) {
        const TDateTime now = platform::Now();
        s.IsRunning = true;
        s.CurrentStage = "Hazirlaniyor";
        s.CurrentState = "running";
        s.LastStartedAt = now;
        s.LastUpdatedAt = now;
        s.LastMessage = "Plan calistirildi.";
        s.ActiveFile.clear();
        // Has to be cleared here, since UpdatePlanStage can only turn it on.
        s.UploadCompleted = false;
        AddPlanActivityEvent(s, "Plan Basladi", "Plan calistirildi.");
    });
}

void UpdatePlanStage(const TBackupPlan& plan, const std::string& stage, const std::string& message,
                     bool uploadCompleted, const std::string& activeFile) {
    RecordActivity(plan, [&](TPlanActivitySnapshot& s) {
        const TDateTime now = platform::Now();
        s.IsRunning = true;
        s.CurrentStage = stage;
        s.CurrentState = "running";
        // A stage may be recorded for a plan with no known start, such as a new snapshot; an
        // existing start time is kept.
        if (s.LastStartedAt == 0) s.LastStartedAt = now;
        s.LastUpdatedAt = now;
        s.LastMessage = message;
        s.ActiveFile = activeFile;
        // Once true it stays true for later stages: a call with true followed by one with false
        // leaves it true.
        s.UploadCompleted = uploadCompleted || s.UploadCompleted;
        AddPlanActivityEvent(s, stage, message.empty() ? activeFile : message);
    });
}

void EndPlanStage(const TBackupPlan& plan, const std::string& stage, const std::string& message,
                  const std::string& activeFile, const TPlanActivitySnapshot& prior) {
    RecordActivity(plan, [&](TPlanActivitySnapshot& s) {
        // Taken from prior and not from s, because an UpdatePlanStage call during the operation
        // has already marked s as running.
        s.IsRunning = prior.IsRunning;
        s.CurrentStage = stage;
        s.CurrentState = prior.CurrentState;
        s.LastUpdatedAt = platform::Now();
        s.LastMessage = message;
        s.ActiveFile = activeFile;
        AddPlanActivityEvent(s, stage, message);
    });
}

void MarkPlanFinished(const TBackupPlan& plan, bool success, const std::string& message, bool uploadCompleted,
                      const std::string& backupFile) {
    RecordActivity(plan, [&](TPlanActivitySnapshot& s) {
        const TDateTime now = platform::Now();
        s.IsRunning = false;
        s.CurrentStage = success ? "Tamamlandi" : "Hata";
        s.CurrentState = success ? "success" : "failed";
        if (s.LastStartedAt == 0) s.LastStartedAt = now;
        s.LastUpdatedAt = now;
        s.LastCompletedAt = now;
        // A failed run leaves the date of the last success as it was.
        if (success) s.LastSuccessAt = now;
        s.LastMessage = message;
        s.ActiveFile = backupFile;
        s.LastBackupFile = backupFile;
        // Assigned outright, unlike in UpdatePlanStage, so the final result can also turn it off.
        s.UploadCompleted = uploadCompleted;
        AddPlanActivityEvent(s, s.CurrentStage, message);
    });
}

}  // namespace strovik
