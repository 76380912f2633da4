#pragma once

// Ending connections that an in-process server accepted, when the server
// library gives its handlers no hold on them: a dropped connection scripted
// by a test, or idle kept-alive connections when a server stops. The socket
// is found by its ports among the process's descriptors and shut down.

namespace strovik::platform {

// Shuts down the accepted connection between the two ports; false when it
// cannot be found (or the platform offers no way to look).
bool ShutdownConnection(int localPort, int remotePort);

// Shuts down every connection accepted on the local port.
void ShutdownAcceptedConnections(int localPort);

}  // namespace strovik::platform
