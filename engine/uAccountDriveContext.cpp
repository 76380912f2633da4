/*
 * Works out where an account's backups live on Drive: a root folder, an account folder named after
 * the configured account, and a plan's optional subfolder path below it. One route ensures the
 * folders exist, the other only looks them up, and both build the account name with
 * SanitizeAccountFolderName so that they arrive at the same folder. Drive failures become readable
 * messages, raised as exceptions by the context and returned as text by EnsureAccountFolder.
 */
#include "engine/uAccountDriveContext.h"

#include "drive/uDriveQuotaManager.h"
#include "platform/Errors.h"
#include "platform/TextUtils.h"

#include <exception>
#include <string_view>

namespace strovik {

std::string SanitizeAccountFolderName(const std::string& accountName) {
    std::string name = Trim(accountName);
    for (char& c : name) {
        // A slash left in the name would read as a path separator in EnsureFolderPath. "
        // Ofis/Depo:1 " becomes "Ofis-Depo-1"; a blank name falls back to "Hesap".
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    }
    return name.empty() ? "Hesap" : name;
}

std::string DriveFailureMessage(const std::string& what, const TDriveFailureInfo& failure) {
    // Transient with status 0 means no HTTP answer came, so the text speaks of reaching Drive and
    // leaves out what was attempted.
    if (failure.Kind == TDriveFailure::Transient && failure.Status == 0)
        return failure.Message.empty() ? "Drive'a ulasilamadi." : "Drive'a ulasilamadi: " + failure.Message;
    std::string reason = failure.Message;
    // The status stands in for a missing message: what "Yukleme" with status 403 gives "Yukleme:
    // HTTP 403".
    if (reason.empty() && failure.Status > 0) reason = "HTTP " + std::to_string(failure.Status);
    if (what.empty() || reason.empty()) return what + reason;
    return what + ": " + reason;
}

bool EnsureAccountFolder(TGoogleDrive& drive, const std::string& rootFolderID, const std::string& accountName,
                         std::string& folderID, std::string& errorMessage) {
    folderID.clear();
    errorMessage.clear();
    // "root" is Drive's own alias for the top folder of My Drive.
    const std::string root = Trim(rootFolderID).empty() ? std::string("root") : Trim(rootFolderID);
    const std::string name = SanitizeAccountFolderName(accountName);
    try {
        folderID = drive.EnsureFolderPath(root, name);
    } catch (const std::exception& e) {
        errorMessage = std::string("Hesap ana klasoru hazirlanamadi: ") + e.what();
        return false;
    }
    if (folderID.empty()) {
        errorMessage = "Hesap ana klasoru olusturulamadi: " + name;
        return false;
    }
    return true;
}

TAccountDriveContext::TAccountDriveContext(TAppConfig& config, TGoogleAuth& auth, TGoogleDrive& drive)
    : FConfig(config), FAuth(auth), FDrive(drive) {}

void TAccountDriveContext::EnsureGoogleToken() {
    // With no stored token only a new authorization helps, so this is told apart from a failed
    // renewal below.
    if (Trim(FAuth.TokenData().AccessToken).empty())
        throw EStrovikError(
            "Google yetkilendirme tokeni bulunamadi. Masaustu uygulamadan yeniden yetkilendirme yapin.");
    if (FAuth.GetValidToken().empty()) throw EStrovikError("Google erisim tokeni yenilenemedi.");
}

std::string TAccountDriveContext::GetAccountFolderID() {
    std::string folderID, message;
    if (!EnsureAccountFolder(FDrive, Trim(FConfig.GetRootFolderID()), FConfig.GetAccountName(), folderID,
                             message))
        throw EStrovikError(message);
    return folderID;
}

std::string TAccountDriveContext::GetPlanTargetFolderID(const TBackupPlan& plan) {
    const std::string account = GetAccountFolderID();
    // A plan without a subfolder stores directly in the account folder.
    if (Trim(plan.DriveSubFolder).empty()) return account;
    return FDrive.EnsureFolderPath(account, plan.DriveSubFolder);
}

TPlanDriveFolders TAccountDriveContext::FindPlanFolders(const TBackupPlan& plan) {
    const auto find = [&](const std::string& parent, const std::string& name) {
        std::string folderID = FDrive.FindSubFolder(parent, name);
        const TDriveFailureInfo& failure = FDrive.LastFailure();
        // An empty id alone means "not there"; with a recorded failure it means the search itself
        // failed. LastFailure has to be read before the next Drive call.
        if (folderID.empty() && failure.Kind != TDriveFailure::None)
            throw EDriveError(DriveFailureMessage("Drive klasoru aranamadi: " + name, failure), failure.Kind);
        return folderID;
    };
    TPlanDriveFolders folders;
    const std::string root =
        Trim(FConfig.GetRootFolderID()).empty() ? std::string("root") : Trim(FConfig.GetRootFolderID());
    folders.Account = find(root, SanitizeAccountFolderName(FConfig.GetAccountName()));
    folders.Target = folders.Account;
    if (Trim(plan.DriveSubFolder).empty()) return folders;
    // Descends one level at a time: for "Yedek/Gunluk", a missing "Yedek" leaves Target empty and
    // "Gunluk" is not searched, while Account keeps its id.
    for (const std::string& level : SplitString(NormalizeDrivePath(plan.DriveSubFolder), '/')) {
        if (folders.Target.empty()) break;
        if (!level.empty()) folders.Target = find(folders.Target, level);
    }
    return folders;
}

bool TAccountDriveContext::CheckDriveCapacity(int64_t bytes, std::string& message) {
    message.clear();
    // Nothing to upload always fits, so Drive is not asked.
    if (bytes <= 0) return true;
    return CheckUploadCapacity(FDrive, bytes, message);
}

}  // namespace strovik
