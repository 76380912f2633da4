/*
 * Starts the task program as a child process and gathers its exit code, output and result file
 * into a TTaskRun. RunTask writes the two request files and names the result file, then leaves the
 * run to RunTasksProgram. A failed start or an unusable result is recorded as a test failure, and
 * the caller still gets the TTaskRun.
 */
#include "support/TaskProgramRun.h"

#include "foundation/uJsonText.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <gtest/gtest.h>

namespace strovik::test {

std::string TaskProgramPath() {
    // The build puts the test programs beside the others.
    return platform::JoinPath(platform::GetExecutableDir(), platform::ProgramFileName("StrovikTasks"));
}

void WriteTaskRequest(const std::string& path, const nlohmann::json& value) {
    platform::WriteFilePlain(path, std::string(kUtf8Bom) + JsonAsciiDump(value));
}

TTaskRun RunTasksProgram(const std::vector<std::string>& arguments, const std::string& resultPath,
                         const platform::TEnvironmentList& environment) {
    // A result left by an earlier run in the same folder would otherwise pass for this one's.
    platform::DeleteFile(resultPath);
    const platform::TProcessOutput output =
        platform::RunProcessCapture(TaskProgramPath(), arguments, environment);
    EXPECT_TRUE(output.Started) << output.StartError;
    TTaskRun run;
    run.ExitCode = output.ExitCode;
    run.StdOut = output.StdOut;
    run.StdErr = output.StdErr;
    if (platform::FileExists(resultPath)) {
        // Anything but UTF-8 fails the parse.
        const nlohmann::json value =
            nlohmann::json::parse(platform::ReadFileToString(resultPath), nullptr, false);
        // With exceptions off, a failed parse yields a discarded value, which is no object, so it
        // fails the test here instead of raising.
        EXPECT_TRUE(value.is_object()) << "the result is no JSON object: " << value.dump();
        run.Result = value;
    }
    return run;
}

TTaskRun RunTask(const std::string& task, const std::string& mode, const nlohmann::json& config,
                 const nlohmann::json& payload, const std::string& folder,
                 const platform::TEnvironmentList& environment) {
    const std::string configPath = platform::JoinPath(folder, "config.json");
    const std::string payloadPath = platform::JoinPath(folder, "payload.json");
    const std::string resultPath = platform::JoinPath(folder, "result.json");
    WriteTaskRequest(configPath, config);
    WriteTaskRequest(payloadPath, payload);
    // resultPath goes in twice: as an argument for the program and as the place to look
    // afterwards.
    return RunTasksProgram({task, "-Mode", mode, "-ConfigPath", configPath, "-PayloadPath", payloadPath,
                            "-ResultPath", resultPath},
                           resultPath, environment);
}

}  // namespace strovik::test
