/*
 * Carries one task run from its command line to its result file and exit code. The arguments are
 * parsed first, and a failure there ends the run before any file is touched. Then config and
 * payload are read, the handler of the named mode is called, and its members are laid over the
 * defaults in one result object. Standard exceptions thrown on that path become members of the
 * same object, so the single write at the end serves success and failure alike.
 */
#include "tasks/uTaskContract.h"

#include "foundation/uJsonText.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <ostream>

namespace strovik::tasks {

namespace {

// The members of the command line; the value of a name is its lower-case form
// without the dash (the engine's spelling is one of many that are accepted).
std::string* ArgumentMember(TTaskArguments& arguments, const std::string& key) {
    if (key == "mode") return &arguments.Mode;
    if (key == "configpath") return &arguments.ConfigPath;
    if (key == "payloadpath") return &arguments.PayloadPath;
    if (key == "resultpath") return &arguments.ResultPath;
    return nullptr;
}

// A handler may set success to something other than a Boolean; testing the type first makes that a
// failure instead of an exception from get.
bool IsTrue(const TTaskResult& value) {
    return value.is_boolean() && value.get<bool>();
}

// Pure ASCII (non-ASCII as \u escapes) is valid UTF-8 and reads the same
// whether or not the reader expects a byte order mark.
void WriteResult(const std::string& path, const TTaskResult& result) {
    platform::WriteFilePlain(path, JsonAsciiDump(result));
}

}  // namespace

std::optional<TTaskArguments> ParseTaskArguments(const std::vector<std::string>& arguments,
                                                 std::string& error, bool modeRequired) {
    TTaskArguments parsed;
    // Names sit at even indexes and values at odd ones, so a value may itself begin with a dash,
    // and a repeated name keeps its last value. With -Mode, backup, -ResultPath the loop reaches
    // index 2, finds 3 >= 3 and reports the missing value.
    for (size_t index = 0; index < arguments.size(); index += 2) {
        const std::string& name = arguments[index];
        std::string* member =
            StartsWith(name, "-") ? ArgumentMember(parsed, AsciiLowerCase(name.substr(1))) : nullptr;
        if (!member) {
            error = "Bilinmeyen arguman: " + name;
            return std::nullopt;
        }
        if (index + 1 >= arguments.size()) {
            error = name + " icin deger eksik.";
            return std::nullopt;
        }
        *member = arguments[index + 1];
    }
    for (const auto& [name, value] :
         {std::pair{"-Mode", &parsed.Mode}, std::pair{"-ResultPath", &parsed.ResultPath}}) {
        // Comparing addresses tells which member this is: an empty Mode passes when it is
        // optional, an empty ResultPath never does.
        if (value->empty() && (modeRequired || value != &parsed.Mode)) {
            error = std::string("Eksik arguman: ") + name;
            return std::nullopt;
        }
    }
    return parsed;
}

nlohmann::json ReadJsonObject(const std::string& path, const std::string& what) {
    if (path.empty()) return nlohmann::json::object();
    std::string text;
    try {
        text = platform::ReadFileToString(path);
    } catch (const EStrovikError& error) {
        throw ETaskError(what + " okunamadi: " + path + ": " + error.what());
    }
    const nlohmann::json value = ParseOutsideJson(StripUtf8Bom(text));
    // Has to come before the object test, which a discarded value would fail too, but with the
    // wrong message.
    if (value.is_discarded()) throw ETaskError(what + " okunamadi: " + path + ": gecerli bir JSON degil");
    if (!value.is_object()) throw ETaskError(what + " bir JSON nesnesi degil: " + path);
    return value;
}

nlohmann::json ReadSecretJsonObject(const std::string& path, const std::string& what) {
    // The destructor runs once the return value is built and also while an exception leaves the
    // function, so one deletion covers both ways out.
    struct TRemover {
        const std::string& Path;
        ~TRemover() {
            if (!Path.empty()) platform::DeleteFile(Path);
        }
    } remover{path};
    return ReadJsonObject(path, what);
}

std::string MemberText(const nlohmann::json& source, const char* key) {
    return JsonMemberText(source, key).value_or("");
}

int RunTaskModes(const std::vector<std::string>& arguments, const TTaskModes& modes, std::ostream& errors) {
    std::string usageError;
    const std::optional<TTaskArguments> parsed =
        ParseTaskArguments(arguments, usageError, !modes.contains(""));
    if (!parsed) {
        errors << usageError << '\n' << kTaskUsage << '\n';
        return kExitUsage;
    }

    // Later updates win: these defaults, then the mode's Keys, then the handler's members. A
    // handler that leaves out success is therefore reported as failed, and one that throws still
    // leaves the Keys in the result.
    TTaskResult result = {{"success", false}, {"message", ""}};
    const auto mode = modes.find(parsed->Mode);
    // Keys written as {} are null, not an object: nothing to add then.
    if (mode != modes.end() && mode->second.Keys.is_object()) result.update(mode->second.Keys);
    try {
        if (mode == modes.end()) throw ETaskError("Bilinmeyen mod: " + parsed->Mode);
        const nlohmann::json config = ReadSecretJsonObject(parsed->ConfigPath, "Ayar dosyasi");
        const nlohmann::json payload = ReadJsonObject(parsed->PayloadPath, "Istek dosyasi");
        result.update(mode->second.Handler(config, payload));
    } catch (const ETaskError& error) {
        result["success"] = false;
        result["message"] = error.what();
    } catch (const std::exception& error) {
        // The engine must get a result whatever happens.
        result["success"] = false;
        result["message"] = std::string("Beklenmeyen hata: ") + error.what();
    }

    try {
        WriteResult(parsed->ResultPath, result);
    } catch (const EStrovikError& error) {
        errors << "Sonuc dosyasi yazilamadi: " << parsed->ResultPath << ": " << error.what() << '\n';
        return kExitNoResult;
    }
    return IsTrue(result["success"]) ? kExitSuccess : kExitFailure;
}

}  // namespace strovik::tasks
