/*
 * Text helpers that work on bytes and do not depend on the locale: ASCII case folding and
 * comparison, trimming, splitting and joining, strict number parsing, escaping for display and
 * wildcard matching. Case is folded for A to Z only, so UTF-8 letters outside ASCII compare byte
 * by byte. Apart from the escaping, which decodes UTF-8 to tell control characters from ordinary
 * text, nothing here looks at whole characters.
 */
#include "platform/TextUtils.h"

#include <charconv>

namespace strovik {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiLower(c);
    return r;
}

std::string AsciiUpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    // The size test must come first: a shorter s would otherwise be cut to its own length and
    // compared as such.
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ContainsText(std::string_view s, std::string_view part) {
    // An empty part is found at position 0 and so counts as contained.
    return AsciiLowerCase(s).find(AsciiLowerCase(part)) != std::string::npos;
}

static bool IsBlank(char c) {
    // Covers the space and all control characters below it. Without the cast, bytes of UTF-8
    // sequences would be negative where char is signed and would be trimmed as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

std::string TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    // An empty search text is found at every position, so the loop below would not end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continues behind the inserted text, so replacing "a" with "aa" ends and does not replace
        // its own output.
        pos += to.size();
    }
    return s;
}

std::vector<std::string> SplitString(std::string_view s, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(separator, start);
        if (pos == std::string_view::npos) {
            // The rest after the last separator is always added, even when empty: "a,,b" gives
            // "a", "" and "b", "a," gives "a" and "", and an empty text gives one empty part.
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view separator) {
    std::string r;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) r += separator;
        r += parts[i];
    }
    return r;
}

template <typename T>
static std::optional<T> ParseWhole(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars rejects a leading '+', which the design's parser accepts.
    if (s[0] == '+') s.remove_prefix(1);
    T value{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must fill the whole text: "12a" and " 12" give nothing, and neither does a value
    // outside the range of T.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseInt32(std::string_view s) {
    return ParseWhole<int32_t>(s);
}
std::optional<int64_t> ParseInt64(std::string_view s) {
    return ParseWhole<int64_t>(s);
}

std::string_view StripUtf8Bom(std::string_view s) {
    if (StartsWith(s, kUtf8Bom)) s.remove_prefix(kUtf8Bom.size());
    return s;
}

namespace {

// The length of the valid UTF-8 sequence at the start of s (no overlong
// forms, no surrogates, nothing above U+10FFFF) with its code point; 0 when
// the first byte starts none.
size_t DecodeUtf8(std::string_view s, uint32_t& codePoint) {
    // Reads the first byte unchecked, so s must not be empty; the loop in EscapeControlChars sees
    // to that.
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // The lead byte gives the length, its payload bits and the least code
    // point that needs this length.
    size_t length = 4;
    uint32_t least = 0x10000;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead < 0xF0 || lead > 0xF4) {
        return 0;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E2 82 AC the value grows from 0x2 over 0x82 to 0x20AC.
    codePoint = lead & (0x7F >> length);
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 80 80 is overlong, ED A0 80 is the
    // surrogate D800, and F4 90 80 80 is 0x110000.
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void AppendHex(std::string& out, uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Writes the highest digit first and pads with zeros: 0xA with two digits gives "0A".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string EscapeControlChars(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(s, codePoint);
        // Only one byte is given up, so a valid sequence directly after a broken one is still
        // recognised.
        if (length == 0) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[0]), 2);
            s.remove_prefix(1);
            continue;
        }
        if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            out += "\\x";
            AppendHex(out, codePoint, 2);
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            out += "\\u";
            AppendHex(out, codePoint, 4);
        } else {
            out.append(s.substr(0, length));
        }
        s.remove_prefix(length);
    }
    return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and lets it cover nothing at first; mark is where the text after
            // it is tried.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one byte more and the pattern behind it starts
            // over. With "a*c" and "abcbc" the c first matches at index 2, text remains, and the
            // retries end with the c at index 4.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace strovik
