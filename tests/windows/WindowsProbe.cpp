// A small Windows program for the tests of the platform twins:
//   echo ARG...   each argument as hex of its UTF-8 bytes and a comma
//                 (no line ends: the C library would make them CR LF)
//   env NAME      the variable's value
//   exit CODE     ends with that code
//   sleep MS      waits, then ends with 0
//   lock PATH     0 when the lock on PATH could be taken at once, 3 when held
#include "platform/Crypto.h"
#include "platform/Environment.h"
#include "platform/FileLock.h"
#include "platform/Process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace strovik::platform;

int main(int argc, char** argv) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    if (args.empty()) return 2;
    const std::string& command = args[0];
    if (command == "echo") {
        for (size_t i = 1; i < args.size(); ++i) std::printf("%s,", HexLower(args[i]).c_str());
        return 0;
    }
    if (command == "env" && args.size() == 2) {
        std::printf("%s", GetEnv(args[1]).c_str());
        return 0;
    }
    if (command == "exit" && args.size() == 2) return std::stoi(args[1]);
    if (command == "sleep" && args.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
        return 0;
    }
    if (command == "lock" && args.size() == 2)
        return TFileLock(args[1], TLockWait::FailAtOnce).Held() ? 0 : 3;
    return 2;
}
