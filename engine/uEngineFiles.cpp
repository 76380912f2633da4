#include "engine/uEngineFiles.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <cerrno>

namespace strovik {

void DeleteExistingFile(const std::string& path) {
    if (platform::PathExists(path) && !platform::DeleteFile(path))
        throw EWriteError("Dosya silinemedi: " + path + " | " + platform::SystemErrorText(errno));
}

}  // namespace strovik
