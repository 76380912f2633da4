#pragma once

// What every program of the system sets up once at its start, in one place:
// the process locale, the protector of this machine's secrets, the
// configuration, the log and the activity store's directory, and the clock
// handed to everything that reads the time.

#include "foundation/uAppConfig.h"
#include "platform/Clock.h"

#include <string>

namespace strovik {

struct TProgramContext {
    TAppConfig& Config;
    platform::IClock& Clock;
    std::string ProgramDir;  // folder of the running program (the task program beside it)
};

// Raises when the configuration directory cannot be prepared; a log that
// cannot be written is not an error (the program runs on without it).
TProgramContext StartProgram();
// Closes the log; for the end of main.
void FinishProgram();

}  // namespace strovik
