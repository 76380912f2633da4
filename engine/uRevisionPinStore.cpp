/*
 * Stores the policy's own revision pins as one JSON object keyed by Drive file ID, with a pin time
 * under each revision ID. Loading turns that object into maps; applying changes takes the lock,
 * reads the object again, merges and replaces the file. Nothing is cached between calls, so both
 * start from what the disk holds.
 */
#include "engine/uRevisionPinStore.h"

#include "engine/uEngineFiles.h"
#include "foundation/uJsonText.h"
#include "platform/FileLock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

namespace strovik {

namespace {

const char* const kUnreadable = "Surum koruma kaydi okunamadi: ";

// {"revision ID": "pin time, RFC 3339"} per file; entries that cannot be
// read are dropped, a time that cannot be read is unknown (0).
TRevisionPins PinsOf(const nlohmann::json& entry) {
    TRevisionPins pins;
    if (!entry.is_object()) return pins;
    for (const auto& [id, time] : entry.items()) {
        TDateTime pinnedAt = 0;
        // The ID stays recorded even with an unknown time, because the ID alone marks the pin as
        // the policy's own.
        if (!time.is_string() || !platform::TryParseRfc3339ToLocal(time.get<std::string>(), pinnedAt))
            pinnedAt = 0;
        pins[id] = pinnedAt;
    }
    return pins;
}

nlohmann::json PinsJson(const TRevisionPins& pins) {
    nlohmann::json entry = nlohmann::json::object();
    // A pin without a known time is written with an empty text, so its ID is not lost from the
    // record.
    for (const auto& [id, pinnedAt] : pins)
        entry[id] = pinnedAt > 0 ? platform::FormatRfc3339Utc(pinnedAt) : std::string();
    return entry;
}

}  // namespace

TRevisionPinStore::TRevisionPinStore(std::string configDir) : FConfigDir(std::move(configDir)) {}

std::string TRevisionPinStore::GetRevisionPinPath() const {
    return platform::JoinPath(FConfigDir, "revisionpins.json");
}

TPolicyPins TRevisionPinStore::LoadPolicyPins() const {
    TPolicyPins all;
    const nlohmann::json store = LoadJsonObjectFile(GetRevisionPinPath(), kUnreadable);
    for (const auto& [fileID, entry] : store.items()) {
        TRevisionPins pins = PinsOf(entry);
        if (!pins.empty()) all.emplace(fileID, std::move(pins));
    }
    return all;
}

void TRevisionPinStore::ApplyChanges(const std::map<std::string, TPolicyPinChange>& changes) const {
    if (changes.empty()) return;
    const std::string path = GetRevisionPinPath();
    // Taken before the read: otherwise a change written by another holder between this read and
    // the write below would be overwritten.
    platform::TFileLock lock(path + ".lock");
    nlohmann::json store = LoadJsonObjectFile(path, kUnreadable);
    for (const auto& [fileID, change] : changes) {
        const auto entry = store.find(fileID);
        TRevisionPins pins = entry == store.end() ? TRevisionPins() : PinsOf(*entry);
        // Removals come last, so an ID in both sets ends up unrecorded; adding an ID already there
        // replaces its time.
        for (const auto& [id, pinnedAt] : change.Added) pins[id] = pinnedAt;
        for (const std::string& id : change.Removed) pins.erase(id);
        if (pins.empty())
            store.erase(fileID);
        else
            store[fileID] = PinsJson(pins);
    }
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + JsonAsciiDump(store));
}

}  // namespace strovik
