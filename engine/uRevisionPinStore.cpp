#include "engine/uRevisionPinStore.h"

#include "engine/uEngineFiles.h"
#include "foundation/uJsonText.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

namespace strovik {

namespace {

const char* const kUnreadable = "Surum koruma kaydi okunamadi: ";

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
    return PinsOf(LoadJsonObjectFile(GetRevisionPinPath(), kUnreadable), fileID);
}

void TRevisionPinStore::UpdatePolicyPins(const std::string& fileID,
                                         const std::function<void(std::set<std::string>&)>& change) const {
    const std::string path = GetRevisionPinPath();
    platform::TFileLock lock(path + ".lock");
    nlohmann::json store = LoadJsonObjectFile(path, kUnreadable);
    std::set<std::string> pins = PinsOf(store, fileID);
    change(pins);
    if (pins.empty())
        store.erase(fileID);
    else
        store[fileID] = pins;
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + JsonAsciiDump(store));
}

}  // namespace strovik
