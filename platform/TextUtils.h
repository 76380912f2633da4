#pragma once

// Small text helpers shared by every layer. Case-insensitive operations are
// ASCII-only on purpose: the programs run under the Turkish locale, where the
// C library pairs I with a dotless i.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strovik {

char AsciiLower(char c);
char AsciiUpper(char c);
std::string AsciiLowerCase(std::string_view s);
std::string AsciiUpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);  // case-insensitive
bool EndsText(std::string_view suffix, std::string_view s);    // case-insensitive
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool ContainsText(std::string_view s, std::string_view part);  // case-insensitive

// Removes leading and trailing characters at or below the space character.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> SplitString(std::string_view s, char separator);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view separator);

// Whole-text decimal parsing, independent of the process locale; blanks
// around the number are not accepted (as the design's StrToIntDef).
std::optional<int32_t> ParseInt32(std::string_view s);
std::optional<int64_t> ParseInt64(std::string_view s);

// Removes a leading UTF-8 byte order mark.
std::string_view StripUtf8Bom(std::string_view s);
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The text with every character that a terminal or a line-based log could
// act on written out in a visible form, so that a name or message from
// outside can neither add lines nor move the cursor or change colours:
// \n, \r and \t; other C0 controls and DEL as \xHH (\x1B); the C1
// controls U+0080..U+009F as \uHHHH (\u009B); each byte that is not part of
// valid UTF-8 as \xHH (\xFF). Everything else, Turkish letters included,
// passes unchanged. A backslash is not doubled: Windows paths stay readable,
// and an escape form is only ever read by people.
std::string EscapeControlChars(std::string_view s);

// Case-insensitive wildcard match with * and ?, as file listings use it.
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace strovik
