/*
 * Thin helpers over the platform's file calls: one turns a failed deletion into an exception, the
 * other turns a failed load into an empty object that callers can use as it is.
 */
#include "engine/uEngineFiles.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <cerrno>
#include <exception>

namespace strovik {

void DeleteExistingFile(const std::string& path) {
    if (platform::PathExists(path) && !platform::DeleteFile(path))
        throw EWriteError("Dosya silinemedi: " + path + " | " + platform::SystemErrorText(errno));
}

nlohmann::json LoadJsonObjectFile(const std::string& path, const std::string& failureText) {
    if (!platform::FileExists(path)) return nlohmann::json::object();
    nlohmann::json parsed;
    try {
        // Reading and parsing share one try, so an exception from either ends in the same log
        // entry.
        parsed = ParseOutsideJson(StripUtf8Bom(platform::ReadFileToString(path)));
    } catch (const std::exception& e) {
        LogException(failureText + path, e);
        return nlohmann::json::object();
    }
    // Tested before is_object because a discarded value is no object either and would be logged
    // below.
    if (parsed.is_discarded()) return nlohmann::json::object();
    if (!parsed.is_object()) {
        LogException(failureText + path);
        return nlohmann::json::object();
    }
    return parsed;
}

}  // namespace strovik
