#pragma once

// The command line and the files every task of StrovikTasks shares. The
// engine starts a task as
//     StrovikTasks TASK -Mode M -ConfigPath C -PayloadPath P -ResultPath R
// with C and P holding one JSON object each (UTF-8, possibly with a byte
// order mark). The task answers with one JSON object in R; the exit code only
// matters to the engine when R is missing.

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace strovik::tasks {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;   // the result file says why
inline constexpr int kExitUsage = 2;     // unusable command line, no result file
inline constexpr int kExitNoResult = 3;  // the result file could not be written

// The line that tells how the program is called, after a command-line error.
inline constexpr const char* kTaskUsage =
    "Kullanim: StrovikTasks GOREV -Mode MOD -ConfigPath DOSYA -PayloadPath DOSYA -ResultPath DOSYA";

using TTaskResult = nlohmann::ordered_json;

// A failure whose text goes to the result's message as it stands.
class ETaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTaskArguments {
    std::string Mode;
    std::string ConfigPath;   // empty: the config is the empty object
    std::string PayloadPath;  // empty: the payload is the empty object
    std::string ResultPath;
};

// "-Name value" pairs, the names in any letter case; -ResultPath, and -Mode
// when modeRequired, must have a value. nullopt, with the reason in error, for
// anything else.
std::optional<TTaskArguments> ParseTaskArguments(const std::vector<std::string>& arguments,
                                                 std::string& error, bool modeRequired = true);

// The object in a config or payload file (what names it in messages); an
// empty path gives the empty object. Raises ETaskError.
nlohmann::json ReadJsonObject(const std::string& path, const std::string& what);
// As ReadJsonObject for a file that holds a password in clear: the file goes
// as soon as it is read, read or not, so that a run killed halfway does not
// leave the password behind.
nlohmann::json ReadSecretJsonObject(const std::string& path, const std::string& what);

// A member as text: absent or null reads as empty, Booleans as true/false,
// numbers as their text.
std::string MemberText(const nlohmann::json& source, const char* key);

// One mode of a task: the handler takes (config, payload) and returns the
// result's members; every result of the mode carries all of Keys, with
// these values unless the handler sets them.
struct TTaskMode {
    std::function<TTaskResult(const nlohmann::json& config, const nlohmann::json& payload)> Handler;
    TTaskResult Keys = TTaskResult::object();
};
// A task started without -Mode (a task of one job) has its mode under "".
using TTaskModes = std::map<std::string, TTaskMode>;

// Runs the mode the arguments name and writes its result; returns the exit
// code. An ETaskError of the handler becomes success false with its text,
// any other error the same with "Beklenmeyen hata: " before it. A command
// line that cannot be used is told on errors, and no result is written.
int RunTaskModes(const std::vector<std::string>& arguments, const TTaskModes& modes, std::ostream& errors);

}  // namespace strovik::tasks
