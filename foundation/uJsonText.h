#pragma once

// How the system reads members of JSON it did not write itself (stores of
// earlier releases, script results, Google's answers) and how it writes JSON
// that must stay plain ASCII.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace strovik {

// A value as text: strings as they are, true/false, integers in decimal,
// null as empty, anything else in its JSON form.
inline std::string JsonValueText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    if (value.is_null()) return {};
    return value.dump();
}

// The member's text, or nullopt when the object has no such member (or is
// not an object).
inline std::optional<std::string> JsonMemberText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return JsonValueText(*it);
}

// JSON text with every character above U+007F and below U+0020 escaped.
template <typename TJson>
std::string JsonAsciiDump(const TJson& value) {
    return value.dump(-1, ' ', true, TJson::error_handler_t::replace);
}

}  // namespace strovik
