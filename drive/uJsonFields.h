#pragma once

// Lenient reading of members of Google's JSON answers, shared by the drive units.

#include "foundation/uJsonText.h"
#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace strovik::drive_json {

// The member as text; empty when missing or null.
inline std::string Text(const nlohmann::json& object, const char* name) {
    return JsonMemberText(object, name).value_or("");
}

// Google sends 64-bit numbers as strings; 0 for anything that does not parse.
inline int64_t Int64(const nlohmann::json& object, const char* name) {
    return ParseInt64(Text(object, name)).value_or(0);
}

}  // namespace strovik::drive_json
