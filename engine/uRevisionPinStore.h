#pragma once

// Which Drive revisions the weekly and monthly generations pinned, per Drive
// file, so that a later run releases only its own pins and never one that
// the TDE guard or a person made. A JSON object in the configuration
// directory, replaced whole under a lock shared by both programs.

#include "engine/uRevisionPolicy.h"

#include <map>
#include <set>
#include <string>

namespace strovik {

// Drive file ID -> its revisions the policy pinned.
using TPolicyPins = std::map<std::string, TRevisionPins>;

struct TPolicyPinChange {
    TRevisionPins Added;
    std::set<std::string> Removed;
};

class TRevisionPinStore {
public:
    explicit TRevisionPinStore(std::string configDir);

    std::string GetRevisionPinPath() const;

    // Every file's pins; empty for a missing or unreadable record (its pins
    // are then never released: the safe side).
    TPolicyPins LoadPolicyPins() const;
    // Applies the changes per file under the lock, to the record as it is
    // then (another process's changes stay), and writes it atomically; a
    // file left without pins loses its entry. Raises when it cannot be written.
    void ApplyChanges(const std::map<std::string, TPolicyPinChange>& changes) const;

private:
    std::string FConfigDir;
};

}  // namespace strovik
