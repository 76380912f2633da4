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
    // they show again on every run until the file is deleted. storedThumbprint
    // gets the normalised stored value (empty when first seen). The whole
    // cycle holds the lock beside the file, shared with the other program.
    // Raises when the file cannot be written.
    TTdeBaselineState CompareTdeBaseline(const std::string& server, const std::string& database,
                                         const std::string& thumbprint, std::string& storedThumbprint);

private:
    std::string FConfigDir;
    const platform::IClock& FClock;
};

}  // namespace strovik
