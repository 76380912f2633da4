#pragma once

// The process locale's date, time and number conventions, in one place.
// Formatting and parsing of the rest of the program stays locale-free.

#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace strovik::platform {

// Called once at program start: takes the user's locale for texts and times
// but keeps number conversions of the C library in the "C" form, which the
// file formats depend on.
void InitProcessLocale();

// The locale's short date plus long time, e.g. "15.12.2026 14:05:09".
std::string FormatLocaleDateTime(TDateTime value);
// Parses text in the locale's short date and long time (or short date only).
bool TryParseLocaleDateTime(std::string_view text, TDateTime& result);
// The locale's decimal separator (',' under Turkish, '.' under C).
char LocaleDecimalSeparator();

}  // namespace strovik::platform
