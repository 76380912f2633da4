// The task program: one task of the engine per run, as
//     StrovikTasks TASK -Mode M -ConfigPath C -PayloadPath P -ResultPath R
// with its answer in the result file (tasks/uTaskProgram.h).

#include "platform/Process.h"
#include "tasks/uTaskProgram.h"

#include <iostream>

int main(int argc, char** argv) {
    // The engine reads what the program prints as written, on every system.
    strovik::platform::UseBinaryStandardStreams();
    return strovik::tasks::RunTaskProgram(strovik::platform::ProgramArguments(argc, argv), std::cout,
                                          std::cerr);
}
