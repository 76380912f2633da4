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
    // CheckUploadCapacity for bytes about to be added; zero or less passes.
    bool CheckDriveCapacity(int64_t bytes, std::string& message);

    TGoogleDrive& Drive() { return FDrive; }

private:
    TAppConfig& FConfig;
    TGoogleAuth& FAuth;
    TGoogleDrive& FDrive;
};

}  // namespace strovik
