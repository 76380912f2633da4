#pragma once

// Which Drive revisions the weekly and monthly generations pinned, per Drive
// file, so that a later run releases only its own pins and never one that
// the TDE guard or a person made. A JSON object in the configuration
// directory, replaced whole under a lock shared by both programs.

#include <functional>
#include <set>
#include <string>

namespace strovik {

class TRevisionPinStore {
public:
    explicit TRevisionPinStore(std::string configDir);

    std::string GetRevisionPinPath() const;

    // The revisions of the file the policy pinned; empty for a missing or
    // unreadable file (its pins are then never released: the safe side).
    std::set<std::string> PolicyPins(const std::string& fileID) const;
    // Changes the file's set under the lock and writes the store atomically;
    // an empty set removes the file's entry. Raises when it cannot be written.
    void UpdatePolicyPins(const std::string& fileID,
                          const std::function<void(std::set<std::string>&)>& change) const;

private:
    std::string FConfigDir;
};

}  // namespace strovik
