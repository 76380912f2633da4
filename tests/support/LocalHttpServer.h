/*
 * Runs an HTTP server on a thread of the test process. Start binds the port before the thread
 * listens and returns once the server reports that it is running.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace strovik::test {

// A loopback HTTP server on a free port, serving whatever the test registers.
class TLocalServer {
public:
    httplib::Server Server;

    ~TLocalServer() { Stop(); }
    void Start() {
        FPort = Server.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { Server.listen_after_bind(); });
        while (!Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Stop() {
        // The thread is joinable only between Start and Stop, so the destructor may repeat a Stop
        // the test already made.
        if (FThread.joinable()) {
            Server.stop();
            FThread.join();
        }
    }
    int Port() const { return FPort; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }

private:
    int FPort = 0;
    std::thread FThread;
};

}  // namespace strovik::test
