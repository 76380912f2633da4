#pragma once

// cpp-httplib gives a handler no hold on its connection. To end one without
// an answer (a dropped connection, scripted by a test) or to end idle
// kept-alive connections when the emulator stops, the accepted socket is
// found by its ports among the process's descriptors and shut down.

namespace strovik::emulator {

// Shuts down the accepted connection between the two ports; false when it
// cannot be found (or the platform offers no way to look).
bool ShutdownConnection(int localPort, int remotePort);

// Shuts down every connection accepted on the local port.
void ShutdownAcceptedConnections(int localPort);

}  // namespace strovik::emulator
