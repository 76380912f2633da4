#pragma once

// Where the engine's Drive stages start: the token check, the account folder
// named after the deployment's account ([Google] AccountName), the plan's
// folder under it and the capacity check before an upload.

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "foundation/uAppConfig.h"
#include "plans/uBackupPlans.h"

#include <cstdint>
#include <string>

namespace strovik {

// Trimmed, with / \ : * ? " < > | made "-"; "Hesap" when nothing is left.
std::string SanitizeAccountFolderName(const std::string& accountName);

// The account folder under the root ("root" when blank), made when missing.
// False with a message when it can be neither found nor made.
bool EnsureAccountFolder(TGoogleDrive& drive, const std::string& rootFolderID, const std::string& accountName,
                         std::string& folderID, std::string& errorMessage);

// The text of a failed Drive operation: what could not be done (may be
// empty) and Google's or the system's reason, or, when no answer came at
// all, that Drive could not be reached and the network's reason.
std::string DriveFailureMessage(const std::string& what, const TDriveFailureInfo& failure);

// The folders of a plan as Drive holds them; an empty ID for a level that
// does not exist.
struct TPlanDriveFolders {
    std::string Account;
    std::string Target;  // the plan's DriveSubFolder below Account; Account when it names none
};

class TAccountDriveContext {
public:
    // Nothing is owned; all must outlive the object.
    TAccountDriveContext(TAppConfig& config, TGoogleAuth& auth, TGoogleDrive& drive);

    // Raises EStrovikError when no usable access token exists.
    void EnsureGoogleToken();
    // Raises EStrovikError with EnsureAccountFolder's message.
    std::string GetAccountFolderID();
    // The plan's DriveSubFolder under the account folder, made as needed;
    // empty when a level can be neither found nor made.
    std::string GetPlanTargetFolderID(const TBackupPlan& plan);
    // The account folder and the plan's folder looked up, never made: what
    // only reads Drive leaves no folders behind. Raises EDriveError with
    // DriveFailureMessage's text when a search fails.
    TPlanDriveFolders FindPlanFolders(const TBackupPlan& plan);
    // CheckUploadCapacity for bytes about to be added; zero or less passes.
    bool CheckDriveCapacity(int64_t bytes, std::string& message);

    TGoogleDrive& Drive() { return FDrive; }

private:
    TAppConfig& FConfig;
    TGoogleAuth& FAuth;
    TGoogleDrive& FDrive;
};

}  // namespace strovik
