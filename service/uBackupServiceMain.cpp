#include "service/uBackupServiceMain.h"

#include "foundation/uLogger.h"

#include <exception>

namespace strovik {

TStrovikBackupService::TStrovikBackupService(platform::IClock& clock, TSweep sweep, TStopPending stopPending,
                                             int64_t sleepMs)
    : FClock(clock), FSweep(std::move(sweep)), FStopPending(std::move(stopPending)), FSleepMs(sleepMs) {}

void TStrovikBackupService::ServiceStart() {
    FStopped = false;
    FStartedAt = FClock.Now();
    LogInfo("systemd service basladi");
}

void TStrovikBackupService::ServiceStop() {
    FStopped = true;
    LogInfo("systemd service durduruluyor");
}

void TStrovikBackupService::Sweep() {
    try {
        FSweep(FStartedAt);
    } catch (const std::exception& e) {
        LogException("Service scheduler hatasi", e);
    }
}

void TStrovikBackupService::ServiceExecute() {
    // The stop is looked at only here: a request that came during a sweep or
    // the sleep is answered after one more sweep and sleep.
    while (!FStopped) {
        if (FStopPending()) ServiceStop();
        Sweep();
        FClock.Sleep(FSleepMs);
    }
}

void TStrovikBackupService::RunOnce() {
    Sweep();
}

}  // namespace strovik
