#pragma once

// How the system reads members of JSON it did not write itself (stores of
// earlier releases, script results, Google's answers) and how it writes JSON
// that must stay plain ASCII.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace strovik {

// Deeper than anything the system or Google writes, and shallow enough for
// the recursive parts of the JSON library (writing, comparing) to stay well
// inside the stack.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses JSON that came from outside (a store file, a script result, an
// answer of Google). Text that is not JSON, or that nests arrays and objects
// deeper than kMaxJsonDepth, gives a discarded value, never an exception.
inline nlohmann::json ParseOutsideJson(std::string_view text) {
    // The parser itself does not recurse, but much of what is done with the
    // value afterwards does: count the nesting before building anything.
    // Brackets inside strings do not count; for text that is not JSON the
    // count may be off, but the parser rejects such text anyway.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return nlohmann::json(nlohmann::json::value_t::discarded);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return nlohmann::json::parse(text, nullptr, false);
}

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

// True when the text is valid UTF-8, the only text that JSON carries
// unchanged.
inline bool IsValidUtf8Text(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();  // the writer checks every sequence
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// JSON text with every character above U+007F and below U+0020 escaped.
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad
// bytes: a caller whose text must come back byte for byte checks it first
// with IsValidUtf8Text.
template <typename TJson>
std::string JsonAsciiDump(const TJson& value) {
    return value.dump(-1, ' ', true, TJson::error_handler_t::replace);
}

}  // namespace strovik
