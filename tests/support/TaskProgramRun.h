#pragma once

// Runs of the task program StrovikTasks the build placed beside the other
// programs, started as the engine starts it: request files in a folder, an
// argument vector, the result file read back.

#include "platform/Process.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace strovik::test {

struct TTaskRun {
    int ExitCode = -1;
    // The result file's object; nullopt when the run left no result file.
    std::optional<nlohmann::json> Result;
    std::string StdOut;
    std::string StdErr;
};

std::string TaskProgramPath();

// A request file in the engine's form: a byte order mark, then ASCII JSON.
void WriteTaskRequest(const std::string& path, const nlohmann::json& value);

// StrovikTasks with these arguments; resultPath is where the result is looked
// for (removed before the run). A result that is no UTF-8 JSON object fails
// the test.
TTaskRun RunTasksProgram(const std::vector<std::string>& arguments, const std::string& resultPath,
                         const platform::TEnvironmentList& environment = {});

// Writes config.json and payload.json into folder and runs
// StrovikTasks task -Mode mode -ConfigPath ... -PayloadPath ... -ResultPath folder/result.json.
TTaskRun RunTask(const std::string& task, const std::string& mode, const nlohmann::json& config,
                 const nlohmann::json& payload, const std::string& folder,
                 const platform::TEnvironmentList& environment = {});

}  // namespace strovik::test
