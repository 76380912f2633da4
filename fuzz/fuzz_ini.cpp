// The INI reader on any file, and a write into it (which finds and edits
// lines by the same rules as the reads).
#include "FuzzSupport.h"
#include "platform/IniFile.h"

using namespace strovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = platform::JoinPath(fuzz::ScratchDir(), "config.ini");
    platform::WriteFilePlain(path, fuzz::AsText(data, size));
    platform::TIniFile ini(path);
    for (const char* section : {"MSSQLBackup", "GoogleDrive", "Firebird", ""}) {
        for (const char* key : {"Database", "ClientID", "Server", ""}) {
            (void)ini.ReadString(section, key, "default");
            (void)ini.ReadRawString(section, key);
        }
    }
    // A write into the scratch folder has no reason to fail; what it wrote
    // must read back, whatever the file held before.
    ini.WriteString("GoogleDrive", "ClientID", "value");
    ini.WriteString("New Section", "Key", "a=b");
    if (ini.ReadString("GoogleDrive", "ClientID") != "value") __builtin_trap();
    if (ini.ReadString("New Section", "Key") != "a=b") __builtin_trap();
    return 0;
}
