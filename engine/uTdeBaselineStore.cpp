#include "engine/uTdeBaselineStore.h"

#include "engine/uEngineFiles.h"
#include "foundation/uJsonText.h"
#include "platform/DateTime.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

namespace strovik {

namespace {

constexpr const char* kNoTde = "NONE";

void SaveBaseline(const std::string& path, const nlohmann::json& baseline) {
    // Replaced whole through a temporary file: a crash or a full disk never
    // leaves the baseline empty, which would accept an attacker's certificate
    // as first seen.
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + JsonAsciiDump(baseline));
}

}  // namespace

std::string NormalizeThumbprint(std::string_view thumbprint) {
    const std::string value = AsciiUpperCase(Trim(thumbprint));
    return value.empty() ? kNoTde : value;
}

std::string BuildTdeBaselineKey(std::string_view server, std::string_view database) {
    return AsciiLowerCase(Trim(server) + "|" + Trim(database));
}

TTdeBaselineStore::TTdeBaselineStore(std::string configDir, const platform::IClock& clock)
    : FConfigDir(std::move(configDir)), FClock(clock) {}

std::string TTdeBaselineStore::GetTdeBaselinePath() const {
    return platform::JoinPath(FConfigDir, "tdebaseline.json");
}

TTdeBaselineState TTdeBaselineStore::CompareTdeBaseline(const std::string& server,
                                                        const std::string& database,
                                                        const std::string& thumbprint,
                                                        std::string& storedThumbprint) {
    storedThumbprint.clear();
    const std::string current = NormalizeThumbprint(thumbprint);
    const std::string key = BuildTdeBaselineKey(server, database);
    const std::string now = platform::FormatFixedDateTime(FClock.Now());
    const std::string path = GetTdeBaselinePath();

    platform::ForceSharedDirectory(FConfigDir);
    platform::TFileLock lock(path + ".lock");
    nlohmann::json baseline =
        LoadJsonObjectFile(path, "TDE baseline dosyasi okunamadi, yeniden olusturulacak: ");

    const auto member = baseline.find(key);
    if (member == baseline.end() || !member->is_object()) {
        baseline[key] = {{"thumbprint", current}, {"firstSeenAt", now}, {"lastCheckedAt", now}};
        SaveBaseline(path, baseline);
        return TTdeBaselineState::FirstSeen;
    }

    storedThumbprint = NormalizeThumbprint(JsonMemberText(*member, "thumbprint").value_or(""));
    if (SameText(storedThumbprint, current)) {
        (*member)["lastCheckedAt"] = now;
        SaveBaseline(path, baseline);
        return TTdeBaselineState::Unchanged;
    }
    if (storedThumbprint == kNoTde) return TTdeBaselineState::NewlyEnabled;
    if (current != kNoTde) return TTdeBaselineState::CertificateChanged;
    (*member)["thumbprint"] = kNoTde;
    (*member)["lastCheckedAt"] = now;
    SaveBaseline(path, baseline);
    return TTdeBaselineState::Disabled;
}

}  // namespace strovik
