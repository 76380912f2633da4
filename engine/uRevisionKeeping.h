#pragma once

// The stage that keeps weekly and monthly generations of a backup file
// beyond Drive's 30 days. It runs after each upload that gave a Drive file
// new content: it lists the file's revisions, pins those the policy keeps,
// releases those it kept earlier and keeps no longer, and records its own
// pins. It never fails a backup: the content has reached Drive already, so
// what goes wrong here is counted and reported as a warning.

#include "drive/uGoogleDrive.h"
#include "engine/uRevisionPinStore.h"
#include "engine/uRevisionPolicy.h"
#include "platform/Clock.h"

#include <map>
#include <optional>
#include <string>

namespace strovik {

struct TRevisionKeepTally {
    int Files = 0;  // files whose revisions were looked at
    int Pinned = 0;
    int Released = 0;
    int FailedFiles = 0;
    bool LimitReached = false;
    std::string LastFailure;

    bool HasWarning() const { return FailedFiles > 0 || LimitReached; }
    // "3 surum saklandi, 1 surum serbest birakildi", then the warnings.
    std::string Summary() const;
};

class TRevisionKeeping {
public:
    // Nothing is owned; drive and clock must outlive the object. The pin
    // record lives in configDir.
    TRevisionKeeping(TGoogleDrive& drive, std::string configDir, const platform::IClock& clock,
                     TRevisionKeepSettings settings);
    // Writes what is not written yet.
    ~TRevisionKeeping();
    TRevisionKeeping(const TRevisionKeeping&) = delete;
    TRevisionKeeping& operator=(const TRevisionKeeping&) = delete;

    bool Enabled() const { return FSettings.Enabled(); }
    // After fileID got new content; name is for the log and messages. Does
    // nothing when the settings keep no generations. Never raises.
    void KeepRevisions(const std::string& fileID, const std::string& name);
    // What happened since the last call, with every pin written to the record.
    TRevisionKeepTally TakeTally();

private:
    void Fail(const std::string& message);
    // Writes the pending changes; a failure is counted, never raised.
    void Flush();

    TGoogleDrive& FDrive;
    TRevisionPinStore FStore;
    const platform::IClock& FClock;
    TRevisionKeepSettings FSettings;
    // The record as read on first use, with this object's changes applied.
    std::optional<TPolicyPins> FKnownPins;
    std::map<std::string, TPolicyPinChange> FPending;
    TRevisionKeepTally FTally;
};

}  // namespace strovik
