#include "engine/uRevisionPinStore.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace strovik {

namespace {

nlohmann::json LoadPins(const std::string& path) {
    if (!platform::FileExists(path)) return nlohmann::json::object();
    nlohmann::json parsed;
    try {
        parsed = ParseOutsideJson(StripUtf8Bom(platform::ReadFileToString(path)));
    } catch (const std::exception& e) {
        LogException("Surum koruma kaydi okunamadi: " + path, e);
        return nlohmann::json::object();
    }
    if (parsed.is_discarded() || !parsed.is_object()) {
        LogException("Surum koruma kaydi okunamadi: " + path);
        return nlohmann::json::object();
    }
    return parsed;
}

std::set<std::string> PinsOf(const nlohmann::json& store, const std::string& fileID) {
    std::set<std::string> pins;
    const auto entry = store.find(fileID);
    if (entry == store.end() || !entry->is_array()) return pins;
    for (const nlohmann::json& id : *entry)
        if (id.is_string()) pins.insert(id.get<std::string>());
    return pins;
}

}  // namespace

TRevisionPinStore::TRevisionPinStore(std::string configDir) : FConfigDir(std::move(configDir)) {}

std::string TRevisionPinStore::GetRevisionPinPath() const {
    return platform::JoinPath(FConfigDir, "revisionpins.json");
}

std::set<std::string> TRevisionPinStore::PolicyPins(const std::string& fileID) const {
    return PinsOf(LoadPins(GetRevisionPinPath()), fileID);
}

void TRevisionPinStore::UpdatePolicyPins(const std::string& fileID,
                                         const std::function<void(std::set<std::string>&)>& change) const {
    const std::string path = GetRevisionPinPath();
    platform::TFileLock lock(path + ".lock");
    nlohmann::json store = LoadPins(path);
    std::set<std::string> pins = PinsOf(store, fileID);
    change(pins);
    if (pins.empty())
        store.erase(fileID);
    else
        store[fileID] = pins;
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + JsonAsciiDump(store));
}

}  // namespace strovik
