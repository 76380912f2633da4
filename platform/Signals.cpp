#include "platform/Signals.h"

#include <csignal>

namespace strovik::platform {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnStopSignal(int) {
    gStopRequested = 1;
}

}  // namespace

void InstallStopRequestHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted waits resume: the loop answers at its next cycle.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool StopRequestPending() {
    return gStopRequested != 0;
}

}  // namespace strovik::platform
