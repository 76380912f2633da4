// Stand-in for the task program StrovikTasks: does what the running test asks.
//     StrovikTasks TASK -Mode M -ConfigPath C -PayloadPath P -ResultPath R
//
// Behaves as the test asks through STROVIK_FAKE_SCRIPT (JSON):
//   exitCode         exit code (default 0)
//   result           JSON value written as the result file
//   resultText       raw text written as the result file instead
//   writeBackupFile  write payload backupDirectory/backupFileName first and
//                    report it as backupFilePath unless the result names one
//   backupFileAgeSeconds  date the written file back by this many seconds, as
//                    a file server whose clock lags does
//   copyFile         copy payload sourcePath to destinationPath first, as the
//                    copy task does
//   byMode           {mode: scenario or [scenarios]} instead of the above, for a
//                    run of several tasks: each run takes its mode's scenario,
//                    from a list the next one in turn (the last one repeats;
//                    the turns are counted in the record's name + ".steps")
// and records what it received in the file named by STROVIK_FAKE_RECORD: the
// task, the arguments, the run's folder, the config and payload files (parsed,
// raw form checks, modes). Every run also appends {"mode", "payload"} as one
// line to that name + ".runs".

#include "platform/Environment.h"
#include "platform/Process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Paths arrive as UTF-8 on every system.
fs::path PathOf(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string TextOf(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadText(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::out | mode);
    out << text;
}

int ModeOf(const std::string& path) {
    return static_cast<int>(fs::status(PathOf(path)).permissions() & fs::perms::mask);
}

json FileFacts(const std::string& path) {
    const std::string raw = ReadText(path);
    const bool bom = raw.starts_with(kUtf8Bom);
    const std::string text = bom ? raw.substr(kUtf8Bom.size()) : raw;
    bool ascii = true;
    for (unsigned char byte : text) ascii = ascii && byte < 128;
    return {
        {"path", path}, {"mode", ModeOf(path)}, {"bom", bom}, {"ascii", ascii}, {"value", json::parse(text)}};
}

json ScenarioOfRun(const json& scenario, const std::string& mode, const std::string& recordPath) {
    const auto byMode = scenario.find("byMode");
    if (byMode == scenario.end()) return scenario;
    const json steps = byMode->value(mode, json::object());
    if (steps.is_object()) return steps;
    const std::string countsPath = recordPath + ".steps";
    json counts = json::object();
    if (!recordPath.empty() && fs::exists(PathOf(countsPath))) counts = json::parse(ReadText(countsPath));
    const size_t taken = counts.value(mode, 0u);
    counts[mode] = taken + 1;
    if (!recordPath.empty()) WriteText(countsPath, counts.dump());
    return steps.at(std::min(taken, steps.size() - 1));
}

int Run(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> options;
    for (size_t index = 1; index + 1 < arguments.size(); index += 2)
        options[arguments[index]] = arguments[index + 1];
    const std::string recordPath = strovik::platform::GetEnv("STROVIK_FAKE_RECORD");
    const std::string mode = options["-Mode"];
    const std::string scenarioText = strovik::platform::GetEnv("STROVIK_FAKE_SCRIPT");
    const json scenario =
        ScenarioOfRun(json::parse(scenarioText.empty() ? "{}" : scenarioText), mode, recordPath);
    const json config = FileFacts(options.at("-ConfigPath"));
    const json payload = FileFacts(options.at("-PayloadPath"));
    const std::string resultPath = options.at("-ResultPath");

    if (!recordPath.empty()) {
        WriteText(recordPath + ".runs", json{{"mode", mode}, {"payload", payload["value"]}}.dump() + "\n",
                  std::ios::app);
        const std::string runDir = TextOf(PathOf(options["-ConfigPath"]).parent_path());
        const json record = {{"script", arguments.empty() ? "" : arguments[0]},
                             {"argv", arguments},
                             {"runDir", runDir},
                             {"runDirMode", ModeOf(runDir)},
                             {"config", config},
                             {"payload", payload},
                             {"resultPath", resultPath}};
        WriteText(recordPath, record.dump());
    }

    json result = scenario.value("result", json());
    const json& values = payload["value"];
    if (scenario.value("copyFile", false))
        fs::copy_file(PathOf(values.at("sourcePath").get<std::string>()),
                      PathOf(values.at("destinationPath").get<std::string>()),
                      fs::copy_options::overwrite_existing);
    if (scenario.value("writeBackupFile", false)) {
        const fs::path target = PathOf(values.at("backupDirectory").get<std::string>()) /
                                PathOf(values.at("backupFileName").get<std::string>());
        WriteText(TextOf(target), "backup of " + values.value("databaseName", std::string()));
        if (scenario.contains("backupFileAgeSeconds"))
            fs::last_write_time(target,
                                fs::file_time_type::clock::now() -
                                    std::chrono::seconds(scenario["backupFileAgeSeconds"].get<int64_t>()));
        if (result.is_object() && !result.contains("backupFilePath"))
            result["backupFilePath"] = TextOf(target);
    }

    if (scenario.contains("resultText"))
        WriteText(resultPath, scenario["resultText"].get<std::string>());
    else if (scenario.contains("result"))
        WriteText(resultPath, result.dump());
    return scenario.value("exitCode", 0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(strovik::platform::ProgramArguments(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "FakeTasks: " << error.what() << "\n";
        return 99;
    }
}
