#pragma once

// The background service: from its start until a stop request, a sweep of
// the due plans every 30 seconds. Here the service manager's requests arrive
// as termination signals, made pending by the platform layer. A stop lets
// the running plan finish, starts no further plan, cuts the pause short and
// ends the loop.

#include "foundation/uAppConfig.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "service/uBackupPlanRunner.h"
#include "service/uServiceHeartbeat.h"

#include <cstdint>
#include <functional>

namespace strovik {

inline constexpr int64_t kServiceSleepMs = 30'000;
// The pause between sweeps is waited in slices of at most this length, so a
// stop request ends it this soon.
inline constexpr int64_t kServiceStopCheckMs = 500;

class TStrovikBackupService {
public:
    // One sweep of the due plans, given the service's start time.
    using TSweep = std::function<TSweepOutcome(TDateTime serviceStartedAt, const TSweepOptions& options)>;
    // Whether a stop request is pending.
    using TStopPending = std::function<bool()>;
    // Receives the heartbeat at the start and the end of every sweep.
    using THeartbeatSink = std::function<void(const TServiceHeartbeat& beat)>;

    TStrovikBackupService(platform::IClock& clock, TSweep sweep, TStopPending stopPending,
                          int64_t sleepMs = kServiceSleepMs, THeartbeatSink heartbeat = {},
                          int64_t processID = 0, int64_t stopCheckMs = kServiceStopCheckMs);

    void ServiceStart();
    void ServiceStop();
    // The loop: sweep, pause, until a stop request.
    void ServiceExecute();
    // One sweep after the start, without the loop and its pause; what it did.
    const TServiceHeartbeat& RunOnce();

    TDateTime StartedAt() const { return FStartedAt; }
    bool Stopped() const { return FStopped; }
    // The heartbeat as last sent.
    const TServiceHeartbeat& Heartbeat() const { return FBeat; }

private:
    void Sweep(bool once);
    // True once a stop was requested; the first time, the stop is logged.
    bool StopAsked();
    void PauseBetweenSweeps();

    platform::IClock& FClock;
    TSweep FSweep;
    TStopPending FStopPending;
    int64_t FSleepMs;
    int64_t FStopCheckMs;
    THeartbeatSink FHeartbeat;
    TServiceHeartbeat FBeat;
    TDateTime FStartedAt = 0;
    bool FStopped = false;
};

}  // namespace strovik
