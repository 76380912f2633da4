/*
 * Provides the shared clock that reads the system's time and blocks the calling thread for waits.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace strovik::platform {

namespace {

class TSystemClock final : public IClock {
public:
    TDateTime Now() const override { return platform::Now(); }
    // Read straight from system_clock, which counts from the Unix epoch, so no conversion from
    // local time is involved.
    int64_t NowUnixMilliseconds() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void Sleep(int64_t milliseconds) override {
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

IClock& SystemClock() {
    static auto* clock = new TSystemClock;  // never destroyed: workers may wait during exit
    return *clock;
}

}  // namespace strovik::platform
