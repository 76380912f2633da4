#include "plans/uJsonStore.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

namespace strovik {

TProtectedJsonArrayFile::TProtectedJsonArrayFile(std::string path, std::string storeTitle)
    : FPath(std::move(path)), FStoreTitle(std::move(storeTitle)) {}

std::string SetAsideUnreadableFile(const std::string& path, const std::string& storeTitle,
                                   const std::string& why) {
    // An older copy is never replaced: number the new one instead.
    std::string target = path + ".corrupt";
    for (int n = 2; platform::PathExists(target); ++n) target = path + ".corrupt." + std::to_string(n);
    if (platform::RenameFile(path, target)) {
        LogWarnFmt("%s okunamadi (%s); dosya kenara alindi: %s", storeTitle, why, target);
        return target;
    }
    LogWarnFmt("%s okunamadi (%s); dosya kenara alinamadi: %s", storeTitle, why, path);
    return {};
}

void TProtectedJsonArrayFile::SetAside(const std::string& why) const {
    SetAsideUnreadableFile(FPath, FStoreTitle, why);
}

nlohmann::json TProtectedJsonArrayFile::LoadArray(bool lockHeld) const {
    if (!platform::FileExists(FPath)) return nlohmann::json::array();
    const std::string raw = platform::ReadFileToString(FPath);
    const std::string text(StripUtf8Bom(raw));
    if (Trim(text).empty()) return nlohmann::json::array();

    const bool isPlain = !IsProtectedString(text);
    std::string json;
    const bool decoded = TryUnprotectString(text, json);
    nlohmann::json parsed = decoded ? ParseOutsideJson(json) : nlohmann::json();
    const bool isArray = decoded && !parsed.is_discarded() && parsed.is_array();
    if (isArray && !isPlain) return parsed;

    // Every other case writes to the file: do it under the lock, on the file
    // as it is then (the other program may have saved meanwhile).
    if (!lockHeld) {
        platform::TFileLock lock(LockPath());
        return LoadArray(true);
    }
    if (!decoded) {
        SetAside("sifre cozulemedi");
        return nlohmann::json::array();
    }
    if (!isArray) {
        SetAside("liste degil");
        return nlohmann::json::array();
    }
    // A plain file of an earlier release: protect it in place at once.
    platform::WriteFileAtomic(FPath, std::string(kUtf8Bom) + ProtectString(text));
    return parsed;
}

void TProtectedJsonArrayFile::SaveArray(const nlohmann::ordered_json& array) const {
    // Pure ASCII: characters above 127 and controls are escaped.
    const std::string json = JsonAsciiDump(array);
    const std::string protectedText = ProtectString(json);  // raises before the file is touched
    platform::WriteFileAtomic(FPath, std::string(kUtf8Bom) + protectedText);
}

}  // namespace strovik
