/*
 * Keeps one JSON member per server and database and decides how a thumbprint just read relates to
 * the recorded one. CompareTdeBaseline and RecordPendingAnomaly follow the same cycle: make the
 * directory, take the lock, load the file, change one member and write the whole file back. The
 * store's clock supplies the times written into a member. A pending anomaly recorded in one run
 * comes back from later comparisons beside the state, not as a state of its own.
 */
#include "engine/uTdeBaselineStore.h"

#include "foundation/uJsonText.h"
#include "plans/uJsonStore.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace strovik {

namespace {

constexpr const char* kNoTde = "NONE";
constexpr const char* kPendingAnomaly = "pendingAnomalyThumbprint";
constexpr const char* kPendingSince = "pendingAnomalySince";

void SaveBaseline(const std::string& path, const nlohmann::json& baseline) {
    // Replaced whole through a temporary file: a crash or a full disk never
    // leaves the baseline empty, which would accept an attacker's certificate
    // as first seen.
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + JsonAsciiDump(baseline));
}

// The baseline in the file; an empty one when there is no file. A file that
// cannot be read or holds no object is set aside (setAsidePath names where),
// so that the baselines in it stay for someone to look at; an empty file is
// no baseline either, since losing the baselines must never pass unnoticed.
nlohmann::json LoadBaseline(const std::string& path, std::string& setAsidePath) {
    // With no file, no database is known, so the next comparison records its state as first seen.
    // Deleting the file confirms a change by this path.
    if (!platform::FileExists(path)) return nlohmann::json::object();
    std::string why;
    nlohmann::json parsed;
    try {
        parsed = ParseOutsideJson(StripUtf8Bom(platform::ReadFileToString(path)));
        if (parsed.is_discarded())
            why = "JSON degil";
        else if (!parsed.is_object())
            why = "nesne degil";
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (why.empty()) return parsed;
    setAsidePath = SetAsideUnreadableFile(path, "TDE baseline dosyasi", why);
    // An empty path means the file could not be moved out of the way. Returning an empty object
    // here would let the caller's save overwrite it.
    if (setAsidePath.empty())
        throw EWriteError("TDE baseline dosyasi okunamadi ve kenara alinamadi: " + path);
    return nlohmann::json::object();
}

nlohmann::json NewMember(const std::string& thumbprint, const std::string& now) {
    return {{"thumbprint", thumbprint}, {"firstSeenAt", now}, {"lastCheckedAt", now}};
}

}  // namespace

// Gives "no TDE" a text of its own, so that stored and current values compare as plain strings: "
// ab12 " becomes "AB12", and blank text becomes "NONE".
std::string NormalizeThumbprint(std::string_view thumbprint) {
    const std::string value = AsciiUpperCase(Trim(thumbprint));
    return value.empty() ? kNoTde : value;
}

// "SRV1 " and "Sales" give "srv1|sales", so a server or database typed in another case finds the
// same member.
std::string BuildTdeBaselineKey(std::string_view server, std::string_view database) {
    return AsciiLowerCase(Trim(server) + "|" + Trim(database));
}

TTdeBaselineStore::TTdeBaselineStore(std::string configDir, const platform::IClock& clock)
    : FConfigDir(std::move(configDir)), FClock(clock) {}

std::string TTdeBaselineStore::GetTdeBaselinePath() const {
    return platform::JoinPath(FConfigDir, "tdebaseline.json");
}

TTdeBaselineComparison TTdeBaselineStore::CompareTdeBaseline(const std::string& server,
                                                             const std::string& database,
                                                             const std::string& thumbprint) {
    TTdeBaselineComparison result;
    const std::string current = NormalizeThumbprint(thumbprint);
    const std::string key = BuildTdeBaselineKey(server, database);
    const std::string now = platform::FormatFixedDateTime(FClock.Now());
    const std::string path = GetTdeBaselinePath();

    // The lock file lies in this directory, so the directory has to exist first.
    platform::ForceSharedDirectory(FConfigDir);
    // Held until the method returns, on every path. Released between load and save, it would let
    // another writer's member be lost when the whole file is replaced.
    platform::TFileLock lock(path + ".lock");
    nlohmann::json baseline = LoadBaseline(path, result.SetAsidePath);

    const auto member = baseline.find(key);
    // A member that is not an object counts as missing and is replaced by a new one.
    if (member == baseline.end() || !member->is_object()) {
        baseline[key] = NewMember(current, now);
        SaveBaseline(path, baseline);
        result.State = TTdeBaselineState::FirstSeen;
        return result;
    }

    // A member without a readable thumbprint counts as "NONE", so a real thumbprint then compares
    // as newly enabled.
    result.StoredThumbprint = NormalizeThumbprint(JsonMemberText(*member, "thumbprint").value_or(""));
    result.PendingAnomaly = Trim(JsonMemberText(*member, kPendingAnomaly).value_or(""));
    // Two databases' worth of "NONE" match here too: a database still without TDE is unchanged.
    // Only the check time moves; firstSeenAt keeps its value.
    if (SameText(result.StoredThumbprint, current)) {
        (*member)["lastCheckedAt"] = now;
        SaveBaseline(path, baseline);
        result.State = TTdeBaselineState::Unchanged;
    } else if (result.StoredThumbprint == kNoTde) {
        // The values differ at this point, so a stored "NONE" means the current one is a real
        // thumbprint.
        result.State = TTdeBaselineState::NewlyEnabled;
    } else if (current != kNoTde) {
        result.State = TTdeBaselineState::CertificateChanged;
    } else {
        (*member)["thumbprint"] = kNoTde;
        (*member)["lastCheckedAt"] = now;
        // With "NONE" saved, the next run without TDE is unchanged, and switching it on again is
        // newly enabled even with the old certificate. A pending anomaly in the member stays.
        SaveBaseline(path, baseline);
        result.State = TTdeBaselineState::Disabled;
    }
    return result;
}

void TTdeBaselineStore::RecordPendingAnomaly(const std::string& server, const std::string& database,
                                             const std::string& currentThumbprint,
                                             const std::string& headerThumbprint) {
    const std::string key = BuildTdeBaselineKey(server, database);
    const std::string now = platform::FormatFixedDateTime(FClock.Now());
    const std::string path = GetTdeBaselinePath();

    platform::ForceSharedDirectory(FConfigDir);
    platform::TFileLock lock(path + ".lock");
    std::string setAsidePath;
    nlohmann::json baseline = LoadBaseline(path, setAsidePath);
    // Indexing adds a null member for an unknown key, so the object check below covers both a
    // missing and a malformed one.
    nlohmann::json& member = baseline[key];
    if (!member.is_object()) member = NewMember(NormalizeThumbprint(currentThumbprint), now);
    // A member created just above holds no pending text, so this return never drops an unsaved
    // change.
    if (!Trim(JsonMemberText(member, kPendingAnomaly).value_or("")).empty()) return;
    member[kPendingAnomaly] = NormalizeThumbprint(headerThumbprint);
    member[kPendingSince] = now;
    SaveBaseline(path, baseline);
}

}  // namespace strovik
