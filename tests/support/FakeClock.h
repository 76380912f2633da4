#pragma once

// A clock for tests: time stands still until a test or a wait moves it, and
// every wait is recorded instead of spent.

#include "platform/Clock.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace strovik::test {

class TFakeClock final : public platform::IClock {
public:
    explicit TFakeClock(TDateTime now) : FNow(now) {}

    TDateTime Now() const override {
        std::lock_guard lock(FMutex);
        return FNow;
    }
    // A wait passes at once and moves the time on by its length.
    void Sleep(int64_t milliseconds) override {
        std::lock_guard lock(FMutex);
        FSleeps.push_back(milliseconds);
        if (milliseconds > 0)
            FNow = platform::FromMilliseconds(platform::ToMilliseconds(FNow) + milliseconds);
    }
    void Advance(int64_t milliseconds) {
        std::lock_guard lock(FMutex);
        FNow = platform::FromMilliseconds(platform::ToMilliseconds(FNow) + milliseconds);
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
    mutable std::mutex FMutex;
    TDateTime FNow;
    std::vector<int64_t> FSleeps;
};

}  // namespace strovik::test
