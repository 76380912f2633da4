/*
 * Turns a file that cannot be read directly into a copy that can, and tells from an exception
 * whether that detour is worth taking. Creation picks a fresh path, makes its folder, has the
 * script runner do the copying and accepts the result only once the file is really on disk.
 * Failures after the path is chosen end in the same deletion routine that callers use when they
 * are done with a copy. The script runner is the only state kept between calls.
 */
#include "engine/uReadableCopy.h"

#include "engine/uEngineFiles.h"
#include "engine/uScriptRunner.h"
#include "foundation/uLogger.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <cerrno>
#include <string_view>

namespace strovik {

namespace {

constexpr const char* kReadableCopiesFolder = "StrovikReadableCopies";

}  // namespace

// The exception's type is tested first and decides alone; the message is searched only for other
// types.
bool IsLockedFileError(const std::exception& error) {
    if (dynamic_cast<const EFOpenError*>(&error) || dynamic_cast<const EReadError*>(&error)) return true;
    // Entries must stay in lower-case ASCII, because they are searched for in a lower-cased
    // message: "Sharing violation" matches only as "sharing violation".
    static constexpr std::string_view kLockedTexts[] = {
        "being used by another process",
        "process cannot access",
        "sharing violation",
        "locked a portion of the file",
        "stream read error",
        "baska bir islem tarafindan kullaniliyor",
        "dosyanin bir bolumunu kilitlediginden",
        "access is denied",
    };
    const std::string message = AsciiLowerCase(error.what());
    for (std::string_view text : kLockedTexts) {
        if (message.find(text) != std::string::npos) return true;
    }
    return false;
}

TReadableCopies::TReadableCopies(TScriptRunner& runner) : FRunner(runner) {}

// Each call takes a new token, so two calls for one file give different paths; a caller must keep
// the result rather than build it again.
std::string TReadableCopies::BuildReadableCopyPath(const std::string& localPath) {
    const std::string folder = platform::JoinPath(platform::GetTempDir(), kReadableCopiesFolder);
    return platform::JoinPath(platform::JoinPath(folder, NewFileToken()),
                              platform::ExtractFileName(localPath));
}

bool TReadableCopies::CreateReadableCopy(const std::string& localPath, std::string& copyPath,
                                         std::string& errorMessage) {
    copyPath.clear();
    errorMessage.clear();
    // Checked before anything is created, so this return needs no clean-up.
    if (!platform::FileExists(localPath)) {
        errorMessage = "Kaynak dosya bulunamadi: " + localPath;
        return false;
    }
    const std::string snapshotPath = BuildReadableCopyPath(localPath);
    bool created = false;
    try {
        // The copy holds the backup's content: private like the script runs.
        const std::string folder = platform::ExtractFileDir(snapshotPath);
        if (!platform::ForceDirectories(folder, platform::kPrivateDirMode))
            throw EWriteError("Klasor olusturulamadi: " + folder + " | " + platform::SystemErrorText(errno));
        std::string reportedPath, message;
        if (FRunner.RunBackupScript(FRunner.ResolveCopyScriptPath(), TScriptRunner::TJsonObject::object(),
                                    TScriptRunner::BuildCopyPayloadJson(localPath, snapshotPath), "copy",
                                    reportedPath, message)) {
            // The path the script reports wins over the requested one, and its success counts only
            // if that file exists.
            copyPath = reportedPath.empty() ? snapshotPath : reportedPath;
            if (platform::FileExists(copyPath)) {
                created = true;
            } else {
                errorMessage = "Snapshot kopyasi olustu bildirildi ancak dosya bulunamadi: " + copyPath;
            }
        } else {
            // The runner's general text for a silent failure says less than this one.
            const std::string own = FRunner.GetLastScriptValue("message");
            errorMessage = own.empty() ? "Snapshot kopyasi olusturulamadi." : own;
        }
    } catch (const std::exception& error) {
        errorMessage = error.what();
    }
    // An exception leaves the flag false too, so it also gets here. Deletion goes by the requested
    // path, since copyPath is still empty when the script failed.
    if (!created) {
        DeleteReadableCopy(snapshotPath);
        copyPath.clear();
    }
    return created;
}

void TReadableCopies::DeleteReadableCopy(const std::string& copyPath) {
    if (Trim(copyPath).empty()) return;
    try {
        DeleteExistingFile(copyPath);
    } catch (const std::exception& error) {
        LogException("Gecici okunabilir kopya silinemedi", error);
    }
    // A separate try, so a failed file deletion still gets here; the folder then isn't empty and
    // stays.
    try {
        const std::string folder = platform::ExtractFileDir(copyPath);
        if (platform::DirectoryExists(folder) &&
            platform::ListDirectory(folder, "*", platform::TListKind::All).empty() &&
            !platform::RemoveDirectoryTree(folder))
            throw EWriteError("Klasor silinemedi: " + folder + " | " + platform::SystemErrorText(errno));
    } catch (const std::exception& error) {
        LogException("Gecici okunabilir klasor silinemedi", error);
    }
}

}  // namespace strovik
