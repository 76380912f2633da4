#include "platform/ProcessCommon.h"

#include <algorithm>

namespace strovik::platform::detail {

namespace {

// Between two looks at a program waited for with a limit: a small delay
// against runs of seconds, rare enough to cost the machine nothing.
constexpr int64_t kPollMilliseconds = 50;

}  // namespace

bool WaitFor(IClock& clock, int64_t milliseconds, const std::function<bool()>& condition) {
    for (int64_t waited = 0;; waited += kPollMilliseconds) {
        if (condition()) return true;
        if (waited >= milliseconds) return false;
        clock.Sleep(std::min(kPollMilliseconds, milliseconds - waited));
    }
}

}  // namespace strovik::platform::detail
