#pragma once

// UTF-8 in the code, UTF-16 at the Windows API: the one pair of conversions
// the Windows twins of platform/ use, and the system's text for an error.

#include <string>
#include <string_view>

namespace strovik::platform::win {

// Invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring Widen(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);
// The system's text for a GetLastError code, in UTF-8, without the line end.
std::string WindowsErrorText(unsigned long code);

}  // namespace strovik::platform::win
