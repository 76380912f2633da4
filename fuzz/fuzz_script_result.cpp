// A backup script's result file, read as the runner reads it.
#include "FuzzSupport.h"
#include "engine/uScriptRunner.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json result;
    if (!TryParseScriptResult(fuzz::AsText(data, size), result)) return 0;
    for (const char* key : {"success", "message", "backupFilePath"})
        (void)IsScriptTrue(ScriptResultText(result, key));
    return 0;
}
