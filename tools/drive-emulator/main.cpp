// The Drive emulator as a program, for the demo and for trying the system
// without a Google account:
//   drive-emulator --listen 127.0.0.1:PORT --data DIR [--storage-limit BYTES]
//                  [--client-id ID --client-secret S]
//                  [--user-email ADDRESS --user-name NAME]
//                  [--fault-rate R --fault-seed S] [--clock-control]
// It prints its address and a ready token pair (url=, access_token=,
// refresh_token=) and serves until SIGTERM or SIGINT; with random faults on,
// it prints random_faults= (how many it injected) as it stops. With
// --clock-control, POST /emulator/advance-clock?ms=N moves Drive's clock
// forward, for a harness whose own clock runs ahead of the real one.

#include "tools/drive-emulator/DriveEmulator.h"

#include "platform/Environment.h"
#include "platform/TextUtils.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t StopRequested = 0;

void OnSignal(int) {
    StopRequested = 1;
}

int Usage() {
    std::cerr
        << "usage: drive-emulator --listen HOST:PORT [--data DIR] [--storage-limit BYTES]\n"
           "                      [--client-id ID] [--client-secret SECRET]\n"
           "                      [--user-email ADDRESS] [--user-name NAME]\n"
           "                      [--fault-rate R] [--fault-seed S] [--clock-control]\n"
           "--fault-rate: the share (0 to 1) of Drive requests that fail at random; --fault-seed picks\n"
           "which ones.\n"
           "--user-email, --user-name: the Google account that every sign-in connects.\n"
           "--clock-control: POST /emulator/advance-clock?ms=N moves Drive's clock N ms forward.\n"
           "The client secret may also come from the environment variable DRIVE_EMULATOR_CLIENT_SECRET.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace strovik;
    emulator::TEmulatorOptions options;
    std::string host = "127.0.0.1";
    int port = 0;
    if (const std::string secret = platform::GetEnv("DRIVE_EMULATOR_CLIENT_SECRET"); !secret.empty()) {
        options.ClientSecret = secret;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        if (arg == "--clock-control") {
            options.ClockControl = true;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--listen") {
            const size_t colon = value.rfind(':');
            const auto parsed =
                colon == std::string::npos ? std::nullopt : ParseInt32(value.substr(colon + 1));
            if (!parsed || *parsed < 0 || *parsed > 65535) return Usage();
            host = value.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            port = *parsed;
        } else if (arg == "--data") {
            options.DataDir = value;
            options.PersistMetadata = true;
        } else if (arg == "--storage-limit") {
            const auto limit = ParseInt64(value);
            if (!limit) return Usage();
            options.StorageLimit = *limit;
        } else if (arg == "--fault-rate") {
            char* end = nullptr;
            const double rate = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(rate >= 0 && rate <= 1)) return Usage();
            options.FaultRate = rate;
        } else if (arg == "--fault-seed") {
            const auto seed = ParseInt64(value);
            if (!seed || *seed < 0) return Usage();
            options.FaultSeed = static_cast<uint64_t>(*seed);
        } else if (arg == "--client-id") {
            options.ClientID = value;
        } else if (arg == "--client-secret") {
            options.ClientSecret = value;
        } else if (arg == "--user-email") {
            options.UserEmail = value;
        } else if (arg == "--user-name") {
            options.UserDisplayName = value;
        } else {
            return Usage();
        }
    }

    try {
        emulator::TDriveEmulator drive(options);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        drive.Start(host, port);
        const emulator::TTokenPair tokens = drive.IssueTokens();
        std::cout << "url=" << drive.BaseUrl() << "\n"
                  << "access_token=" << tokens.AccessToken << "\n"
                  << "refresh_token=" << tokens.RefreshToken << std::endl;
        while (!StopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drive.Stop();
        if (options.FaultRate > 0) std::cout << "random_faults=" << drive.RandomFaultCount() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "drive-emulator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
