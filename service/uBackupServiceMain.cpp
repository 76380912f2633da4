/*
 * Runs sweeps of the due plans one after another until a stop is seen. ServiceStart must come
 * first, because each sweep is handed the start time it records. ServiceExecute then alternates
 * sweep and pause, while RunOnce does one sweep and returns its heartbeat. Both paths refill the
 * shared FBeat and look for a stop through StopAsked.
 */
#include "service/uBackupServiceMain.h"

#include "foundation/uLogger.h"

#include <algorithm>
#include <exception>

namespace strovik {

// A stopCheckMs of zero or less falls back to the default: a slice of zero would never use up the
// pause.
TStrovikBackupService::TStrovikBackupService(platform::IClock& clock, TSweep sweep, TStopPending stopPending,
                                             int64_t sleepMs, THeartbeatSink heartbeat, int64_t processID,
                                             int64_t stopCheckMs)
    : FClock(clock),
      FSweep(std::move(sweep)),
      FStopPending(std::move(stopPending)),
      FSleepMs(sleepMs),
      FStopCheckMs(stopCheckMs > 0 ? stopCheckMs : kServiceStopCheckMs),
      FHeartbeat(std::move(heartbeat)) {
    FBeat.ProcessID = processID;
    FBeat.SweepIntervalMs = sleepMs;
}

void TStrovikBackupService::ServiceStart() {
    FStopped = false;
    FStartedAt = FClock.Now();
    FBeat.ServiceStartedAt = FStartedAt;
    LogInfo("systemd service basladi");
}

void TStrovikBackupService::ServiceStop() {
    FStopped = true;
    LogInfo("systemd service durduruluyor");
}

bool TStrovikBackupService::StopAsked() {
    // FStopped latches the request, so the source is not asked again and the stop is logged once
    // here.
    if (!FStopped && FStopPending && FStopPending()) ServiceStop();
    return FStopped;
}

void TStrovikBackupService::Sweep(bool once) {
    FBeat.SweepRunning = true;
    FBeat.SweepStartedAt = FClock.Now();
    if (FHeartbeat) FHeartbeat(FBeat);

    TSweepOptions options;
    options.Once = once;
    options.StopRequested = [this] { return StopAsked(); };
    TSweepOutcome outcome;
    std::string error;
    try {
        // If this throws, outcome keeps its zeros: the closing heartbeat then carries the error
        // text and no counts, even for plans already run.
        outcome = FSweep(FStartedAt, options);
    } catch (const std::exception& e) {
        LogException("Service scheduler hatasi", e);
        error = e.what();
    }
    FBeat.SweepRunning = false;
    FBeat.LastSweepAt = FClock.Now();
    FBeat.PlansRun = outcome.PlansRun;
    FBeat.PlansFailed = outcome.PlansFailed;
    FBeat.Stopped = outcome.Stopped;
    FBeat.SweepError = error;
    FBeat.RecordingErrors = outcome.RecordingErrors;
    if (FHeartbeat) FHeartbeat(FBeat);
}

void TStrovikBackupService::PauseBetweenSweeps() {
    // In slices, each followed by a look at the stop request: a stop never
    // waits out the whole pause.
    for (int64_t left = FSleepMs; left > 0 && !StopAsked();) {
        // The last slice may be shorter: 1200 ms in slices of 500 waits 500, 500 and 200.
        const int64_t slice = std::min(left, FStopCheckMs);
        FClock.Sleep(slice);
        left -= slice;
    }
}

void TStrovikBackupService::ServiceExecute() {
    while (!StopAsked()) {
        Sweep(false);
        PauseBetweenSweeps();
    }
}

const TServiceHeartbeat& TStrovikBackupService::RunOnce() {
    Sweep(true);
    return FBeat;
}

}  // namespace strovik
