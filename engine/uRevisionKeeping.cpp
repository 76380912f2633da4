#include "engine/uRevisionKeeping.h"

#include "foundation/uLogger.h"

#include <set>

namespace strovik {

namespace {

// A folder plan may change thousands of files in one run: the record is
// rewritten after this many files with changed pins, not after each.
constexpr size_t kFilesPerRecordWrite = 100;

}  // namespace

std::string TRevisionKeepTally::Summary() const {
    std::string text = FormatLogMessage("%d surum saklandi, %d surum serbest birakildi", Pinned, Released);
    if (LimitReached)
        text += FormatLogMessage(
            " | Uyari: Drive'in dosya basina %d kalici surum siniri doldu, bazi surumler "
            "saklanamadi",
            kMaxKeptForeverRevisions);
    if (FailedFiles > 0)
        text += FormatLogMessage(" | Uyari: %d dosyanin surum korumasi tamamlanamadi: %s", FailedFiles,
                                 LastFailure);
    return text;
}

TRevisionKeeping::TRevisionKeeping(TGoogleDrive& drive, std::string configDir, const platform::IClock& clock,
                                   TRevisionKeepSettings settings)
    : FDrive(drive), FStore(std::move(configDir)), FClock(clock), FSettings(settings) {}

TRevisionKeeping::~TRevisionKeeping() {
    Flush();
}

void TRevisionKeeping::Fail(const std::string& message) {
    ++FTally.FailedFiles;
    FTally.LastFailure = message;
    LogWarn(message);
}

void TRevisionKeeping::KeepRevisions(const std::string& fileID, const std::string& name) {
    if (!Enabled() || fileID.empty()) return;
    try {
        ++FTally.Files;
        // A listing always holds the head revision: empty means it failed,
        // and then every pin stays as it is.
        const std::vector<TDriveRevisionInfo> revisions = FDrive.ListFileRevisions(fileID);
        if (revisions.empty()) {
            Fail("Drive surumleri listelenemedi: " + name);
            return;
        }
        if (!FKnownPins) FKnownPins = FStore.LoadPolicyPins();
        TRevisionPins& ours = (*FKnownPins)[fileID];

        const TDateTime now = FClock.Now();
        const TRevisionKeepPlan plan = PlanRevisionKeeping(revisions, ours, now, FSettings);
        TPolicyPinChange change;
        std::string failure;
        // Recorded only once Drive holds the pin: a pin left unrecorded by a
        // crash is never released, one recorded but not made could take a
        // person's later pin for ours.
        for (const std::string& id : plan.Pin) {
            if (FDrive.SetRevisionKeepForever(fileID, id, true))
                change.Added[id] = now;
            else
                failure = "Drive surumu kalici yapilamadi: " + name + " (" + id + ")";
        }
        int released = 0;
        for (const std::string& id : plan.Release) {
            if (FDrive.DeleteFileRevision(fileID, id)) {
                change.Removed.insert(id);
                ++released;
            } else
                failure = "Drive surumu serbest birakilamadi: " + name + " (" + id + ")";
        }
        // Recorded pins that Drive no longer lists went another way (a
        // person deleted them, or a release whose record was not written).
        std::set<std::string> listed;
        for (const TDriveRevisionInfo& revision : revisions) listed.insert(revision.RevisionID);
        for (const auto& pin : ours)
            if (!listed.count(pin.first)) change.Removed.insert(pin.first);

        FTally.Pinned += static_cast<int>(change.Added.size());
        FTally.Released += released;
        if (!change.Added.empty() || released > 0)
            LogInfoFmt("Drive surum koruma: %s | %d surum saklandi, %d surum serbest birakildi", name,
                       change.Added.size(), released);
        if (plan.LimitReached) {
            FTally.LimitReached = true;
            LogWarnFmt(
                "Drive'in dosya basina %d kalici surum siniri doldu; %s icin bazi surumler saklanamadi.",
                kMaxKeptForeverRevisions, name);
        }
        if (!failure.empty()) Fail(failure);

        if (change.Added.empty() && change.Removed.empty()) return;
        for (const auto& pin : change.Added) ours.insert(pin);
        for (const std::string& id : change.Removed) ours.erase(id);
        TPolicyPinChange& pending = FPending[fileID];
        for (const auto& pin : change.Added) pending.Added.insert(pin);
        for (const std::string& id : change.Removed) {
            pending.Added.erase(id);
            pending.Removed.insert(id);
        }
        if (FPending.size() >= kFilesPerRecordWrite) Flush();
    } catch (const std::exception& e) {
        Fail("Drive surum koruma hatasi: " + name + " | " + e.what());
    }
}

void TRevisionKeeping::Flush() {
    if (FPending.empty()) return;
    try {
        FStore.ApplyChanges(FPending);
    } catch (const std::exception& e) {
        Fail(std::string("Surum koruma kaydi yazilamadi: ") + e.what());
    }
    FPending.clear();
}

TRevisionKeepTally TRevisionKeeping::TakeTally() {
    Flush();
    TRevisionKeepTally tally = FTally;
    FTally = {};
    return tally;
}

}  // namespace strovik
