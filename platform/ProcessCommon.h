#pragma once

// What the POSIX and the Windows implementations of platform/Process.h
// share; for those two files only.

#include "platform/Clock.h"

#include <cstdint>
#include <functional>

namespace strovik::platform::detail {

// Waits for the condition for up to milliseconds, counted in the clock's
// waits so that a change of the wall clock neither stretches nor cuts the
// limit, and a test's clock can run it at once. Whether it came true.
bool WaitFor(IClock& clock, int64_t milliseconds, const std::function<bool()>& condition);

}  // namespace strovik::platform::detail
