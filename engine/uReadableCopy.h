#pragma once

// A readable snapshot of a file that another program holds open: the copy
// script makes it in a folder of its own under the temporary folder, the
// caller reads the copy instead and removes it once done.

#include <exception>
#include <string>

namespace strovik {

class TScriptRunner;

// Whether the error means the file is held by another program: the file
// layer's open and read errors, or the system's texts for a locked file.
bool IsLockedFileError(const std::exception& error);

class TReadableCopies {
public:
    // The runner is not owned and must outlive the object.
    explicit TReadableCopies(TScriptRunner& runner);

    // Temporary folder / StrovikReadableCopies / a new token / the file's name.
    static std::string BuildReadableCopyPath(const std::string& localPath);
    // False with a message when no copy could be made; nothing is left then.
    bool CreateReadableCopy(const std::string& localPath, std::string& copyPath, std::string& errorMessage);
    // Removes the copy and its token folder when that is empty; never raises.
    static void DeleteReadableCopy(const std::string& copyPath);

private:
    TScriptRunner& FRunner;
};

}  // namespace strovik
