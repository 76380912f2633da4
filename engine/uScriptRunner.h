#pragma once

// The contract with the task program beside the other programs (StrovikTasks,
// which took over the backup scripts' work under their names): which task
// runs, how one runs (its config, payload and result files in a private
// folder of the run) and what its result says.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace strovik {

class TScriptRunner {
public:
    using TJsonObject = nlohmann::ordered_json;

    // The texts of one kind of run, for ExecuteScript.
    struct TScriptTexts {
        const char* FolderPrefix;  // of the run's private folder under the temporary folder
        const char* NoResult;      // followed by the exit code
        const char* Unreadable;
    };

    // programDir is the folder that holds the task program.
    explicit TScriptRunner(std::string programDir);

    // The task of each kind of run, for RunBackupScript and ExecuteScript;
    // raises, naming the file, when the task program is missing.
    std::string ResolveSqlScriptPath() const;
    std::string ResolveFirebirdScriptPath() const;
    std::string ResolveCopyScriptPath() const;

    static TJsonObject BuildCopyPayloadJson(const std::string& sourcePath,
                                            const std::string& destinationPath);

    // Runs one task with a config and a payload ("{}" when absent) and
    // keeps its result for GetLastScriptValue/GetLastScriptFlag. Raises when
    // the task program cannot start or leaves no readable result.
    bool RunBackupScript(const std::string& task, TJsonObject config, std::optional<TJsonObject> payload,
                         const std::string& mode, std::string& backupFilePath, std::string& message);
    // Texts of the last result kept by RunBackupScript; empty for an absent
    // or null key and before the first run.
    std::string GetLastScriptValue(const std::string& key) const;
    // True when the last result's text for the key is "true" in any case.
    bool GetLastScriptFlag(const std::string& key) const;

    // Writes the config and payload files into a private folder of this run,
    // runs the task and returns its result object; the folder and its files
    // are gone afterwards. The last result stays as it was.
    nlohmann::json ExecuteScript(const std::string& task, const TJsonObject& config,
                                 const std::optional<TJsonObject>& payload, const std::string& mode,
                                 const TScriptTexts& texts) const;

    const std::string& GetProgramDir() const { return FProgramDir; }

private:
    std::string ResolveTask(const char* task, const char* kindText) const;

    std::string FProgramDir;
    nlohmann::json FLastScriptData;  // null until the first RunBackupScript
};

// The task program (StrovikTasks) that runs the database, copy and mail work,
// in programDir beside the other programs.
std::string TaskProgramPath(const std::string& programDir);

// 11 random digits and letters naming the files of one run.
std::string NewFileToken();
// The JSON object of a result file's text (a byte order mark allowed);
// false, with a null result, for anything else.
bool TryParseScriptResult(std::string_view fileText, nlohmann::json& result);
// The text of a member of a script's result; empty when absent or null.
std::string ScriptResultText(const nlohmann::json& result, const char* key);
// True when the text is "true" in any letter case, the scripts' Boolean.
bool IsScriptTrue(const std::string& text);

}  // namespace strovik
