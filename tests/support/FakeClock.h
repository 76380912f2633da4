#pragma once

// A clock for tests: time stands still until a test or a wait moves it, and
// every wait is recorded instead of spent.

#include "platform/Clock.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace strovik::test {

class TFakeClock final : public platform::IClock {
public:
    explicit TFakeClock(TDateTime now) : FNow(now) {}

    TDateTime Now() const override {
        std::lock_guard lock(FMutex);
        return FNow;
    }
    int64_t NowUnixMilliseconds() const override {
        std::lock_guard lock(FMutex);
        return FUnixMs ? *FUnixMs : platform::LocalToUnixMilliseconds(FNow);
    }
    // A moment whose local reading alone is ambiguous (the repeated hour of
    // a clock change); later moves move both readings.
    void Set(TDateTime now, int64_t unixMilliseconds) {
        std::lock_guard lock(FMutex);
        FNow = now;
        FUnixMs = unixMilliseconds;
    }
    // A wait passes at once and moves the time on by its length.
    void Sleep(int64_t milliseconds) override {
        std::lock_guard lock(FMutex);
        FSleeps.push_back(milliseconds);
        if (milliseconds > 0) Move(milliseconds);
    }
    void Advance(int64_t milliseconds) {
        std::lock_guard lock(FMutex);
        Move(milliseconds);
    }
    std::vector<int64_t> Sleeps() const {
        std::lock_guard lock(FMutex);
        return FSleeps;
    }
    void ClearSleeps() {
        std::lock_guard lock(FMutex);
        FSleeps.clear();
    }

private:
    void Move(int64_t milliseconds) {
        FNow = platform::FromMilliseconds(platform::ToMilliseconds(FNow) + milliseconds);
        if (FUnixMs) *FUnixMs += milliseconds;
    }

    mutable std::mutex FMutex;
    TDateTime FNow;
    std::optional<int64_t> FUnixMs;
    std::vector<int64_t> FSleeps;
};

}  // namespace strovik::test
