#pragma once

// Lenient reading of members of Google's JSON answers, shared by the drive units.

#include "platform/TextUtils.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace strovik::drive_json {

// The member as text: strings as they are, other values in their JSON form;
// empty when missing or null.
inline std::string Text(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Google sends 64-bit numbers as strings; 0 for anything that does not parse.
inline int64_t Int64(const nlohmann::json& object, const char* name) {
    return ParseInt64(Text(object, name)).value_or(0);
}

// JSON text with every character below U+0020 and above U+007F escaped.
template <typename TJson>
std::string AsciiDump(const TJson& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace strovik::drive_json
