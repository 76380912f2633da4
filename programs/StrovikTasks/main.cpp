// The task program: one task of the engine per run, as
//     StrovikTasks TASK -Mode M -ConfigPath C -PayloadPath P -ResultPath R
// with its answer in the result file (tasks/uTaskProgram.h).

#include "platform/Process.h"
#include "tasks/uTaskProgram.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    return strovik::tasks::RunTaskProgram(strovik::platform::ProgramArguments(argc, argv), std::cout,
                                          std::cerr);
}
