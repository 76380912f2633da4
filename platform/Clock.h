#pragma once

// The time source handed to everything that reads the time or waits (the
// Drive client's pauses, the engine, the scheduler), so that tests can run
// it without real waits.

#include "platform/DateTime.h"

#include <cstdint>

namespace strovik::platform {

class IClock {
public:
    virtual ~IClock() = default;
    // The local wall-clock time.
    virtual TDateTime Now() const = 0;
    // The same moment as milliseconds since 1970-01-01 UTC, which a local
    // time in the hour repeated by a clock change does not tell by itself.
    virtual int64_t NowUnixMilliseconds() const { return LocalToUnixMilliseconds(Now()); }
    // Waits at least the given number of milliseconds (nothing for 0 or less).
    virtual void Sleep(int64_t milliseconds) = 0;
};

// The system's clock; lives until the process ends.
IClock& SystemClock();

}  // namespace strovik::platform
