#pragma once

// The TDE state each SQL Server database had when it was last checked, kept
// in tdebaseline.json of the configuration directory: the certificate
// thumbprint per server and database, so that encryption switched on or a
// certificate swapped behind the operator's back shows on the next run.

#include "platform/Clock.h"

#include <string>
#include <string_view>

namespace strovik {

enum class TTdeBaselineState { FirstSeen, Unchanged, NewlyEnabled, CertificateChanged, Disabled };

struct TTdeBaselineComparison {
    TTdeBaselineState State = TTdeBaselineState::FirstSeen;
    std::string StoredThumbprint;  // normalised; empty when first seen
    // The header thumbprint of an earlier backup whose header showed an
    // anomaly that was not confirmed yet; empty when none.
    std::string PendingAnomaly;
    // Where an unreadable file was set aside; the comparison then started
    // from an empty baseline. Empty when the file was read.
    std::string SetAsidePath;
};

// Trimmed and in upper case; "NONE" for a database without TDE (empty text).
std::string NormalizeThumbprint(std::string_view thumbprint);
// Lower case of the trimmed server, "|" and the trimmed database name.
std::string BuildTdeBaselineKey(std::string_view server, std::string_view database);

class TTdeBaselineStore {
public:
    // The clock must outlive the store.
    TTdeBaselineStore(std::string configDir, const platform::IClock& clock);

    std::string GetTdeBaselinePath() const;

    // Compares the thumbprint with the database's baseline and records what
    // the state calls for; the two anomaly states leave the file as it is, so
    // they show again on every run until the file is deleted, which is how
    // the operator confirms a change. A file that cannot be read is set aside,
    // never overwritten. The whole cycle holds the lock beside the file,
    // shared with the other program. Raises when the file cannot be written
    // or an unreadable one cannot be set aside.
    TTdeBaselineComparison CompareTdeBaseline(const std::string& server, const std::string& database,
                                              const std::string& thumbprint);
    // Keeps the anomaly a new backup's header showed, so that later
    // comparisons report it until the file is deleted. A database without a
    // member gets one with the current thumbprint; an anomaly already kept
    // stays as it was first recorded. Raises as CompareTdeBaseline.
    void RecordPendingAnomaly(const std::string& server, const std::string& database,
                              const std::string& currentThumbprint, const std::string& headerThumbprint);

private:
    std::string FConfigDir;
    const platform::IClock& FClock;
};

}  // namespace strovik
