#pragma once

// The background service: from its start until a stop request, a sweep of
// the due plans every 30 seconds. Here the service manager's requests arrive
// as termination signals, made pending by the platform layer and answered at
// the top of the next cycle.

#include "foundation/uAppConfig.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>

namespace strovik {

inline constexpr int64_t kServiceSleepMs = 30'000;

class TStrovikBackupService {
public:
    // One sweep of the due plans, given the service's start time.
    using TSweep = std::function<void(TDateTime serviceStartedAt)>;
    // Whether a stop request is pending.
    using TStopPending = std::function<bool()>;

    TStrovikBackupService(platform::IClock& clock, TSweep sweep, TStopPending stopPending,
                          int64_t sleepMs = kServiceSleepMs);

    void ServiceStart();
    void ServiceStop();
    // The loop: pending requests, sweep, sleep, until stopped.
    void ServiceExecute();
    // One sweep after the start, without the loop and its sleep.
    void RunOnce();

    TDateTime StartedAt() const { return FStartedAt; }
    bool Stopped() const { return FStopped; }

private:
    void Sweep();

    platform::IClock& FClock;
    TSweep FSweep;
    TStopPending FStopPending;
    int64_t FSleepMs;
    TDateTime FStartedAt = 0;
    bool FStopped = false;
};

}  // namespace strovik
