#pragma once

// A folder plan: every file below the plan's source folder into the plan's
// Drive folder tree; unchanged files (same MD5 as Drive's) are skipped,
// changed ones become new revisions of the same Drive files, files held open
// go through a readable copy or are skipped and counted.

#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "engine/uReadableCopy.h"
#include "plans/uBackupPlans.h"
#include "platform/Clock.h"

#include <string>

namespace strovik {

class TRevisionKeeping;

class TFolderSync {
public:
    // Nothing is owned; all must outlive the object. configDir holds the
    // plans' checksum caches; the clock spaces the progress records of
    // unchanged files.
    TFolderSync(TAccountDriveContext& drive, TReadableCopies& copies, std::string configDir,
                const platform::IClock& clock);

    // Handed unchanged to every upload and content update.
    void SetOnUploadProgress(TUploadProgress onProgress) { FOnUploadProgress = std::move(onProgress); }
    // Runs after each content update of a Drive file; none when null.
    void SetRevisionKeeping(TRevisionKeeping* keeping) { FKeeping = keeping; }

    // True when the synchronisation completed; false when it completed but
    // files or subfolders could not be read (permissions): everything else
    // was sent, and the message counts and names what was not, the log says
    // why. Raises for every error that stops it (files handled before stay
    // uploaded), a source folder that cannot be read included. backupFilePath
    // is the plan's SourceFolder on return.
    bool BackupFolderPlan(const TBackupPlan& plan, std::string& backupFilePath, std::string& resultMessage);

private:
    TAccountDriveContext& FDrive;
    TReadableCopies& FCopies;
    std::string FConfigDir;
    const platform::IClock& FClock;
    TUploadProgress FOnUploadProgress;
    TRevisionKeeping* FKeeping = nullptr;
};

}  // namespace strovik
