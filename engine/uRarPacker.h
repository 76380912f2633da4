#pragma once

// Packing a backup file into a header-encrypted RAR archive that is tested
// with its password before anyone relies on it.

#include "plans/uBackupPlans.h"

#include <string>

namespace strovik {

class TRarPacker {
public:
    // programDir is searched first for a bundled rar.
    explicit TRarPacker(std::string programDir);

    // The rar program: the program folder's, else an installed one, else the
    // bare name for the search on PATH.
    std::string ResolveRarPath() const;
    // The path with its extension replaced by ".rar" (appended when there is none).
    static std::string GetRarArchivePath(const std::string& path);
    // False with a message when the plan's password is missing or unreadable,
    // the source is missing, or rar fails; the source stays in place. Raises
    // only when an earlier archive of the same name cannot be deleted.
    bool CreateEncryptedRar(const TBackupPlan& plan, const std::string& sourcePath, std::string& archivePath,
                            std::string& errorMessage) const;

private:
    std::string FProgramDir;
};

}  // namespace strovik
