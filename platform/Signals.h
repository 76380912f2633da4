#pragma once

// Termination requests (SIGTERM from systemd, SIGINT from a terminal) become a
// pending stop request that the service's loop picks up at its own pace,
// instead of ending the process in the middle of a plan run.

namespace strovik::platform {

void InstallStopRequestHandlers();
// True once a termination request arrived after InstallStopRequestHandlers.
bool StopRequestPending();

}  // namespace strovik::platform
