/*
 * Copies the one file a payload names to a new path and reports every refusal as an ETaskError
 * naming the path concerned. The paths are checked first, then the destination folder is made,
 * then the file is copied.
 */
#include "tasks/uCopyLockedFileTask.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

namespace strovik::tasks {

namespace {

TTaskResult Copy(const nlohmann::json& /*config*/, const nlohmann::json& payload) {
    const std::string source = MemberText(payload, "sourcePath");
    const std::string destination = MemberText(payload, "destinationPath");
    if (Trim(source).empty()) throw ETaskError("Kaynak dosya yolu bos.");
    if (Trim(destination).empty()) throw ETaskError("Hedef dosya yolu bos.");
    // Whatever the path reaches, links followed.
    if (!platform::RealPath(source)) throw ETaskError("Kaynak dosya bulunamadi: " + source);
    // The path resolves at this point, so this catches one that leads to something other than a
    // file, such as a folder.
    if (!platform::FileExists(source)) throw ETaskError("Kaynak bir dosya degil: " + source);

    const std::string failed = "Dosya kopyalanamadi: " + source + " -> " + destination + ": ";
    const std::string folder = platform::ExtractFileDir(destination);
    // A bare file name such as "a.bak" has no folder part, so nothing is created.
    if (!folder.empty()) {
        const platform::TFsError error = platform::MakeDirectories(folder);
        if (error.Kind != platform::TFsErrorKind::None) throw ETaskError(failed + error.Text);
    }
    try {
        platform::CopyFile(source, destination, false, true);
    } catch (const EStrovikError& error) {
        throw ETaskError(failed + error.what());
    }
    return {{"success", true},
            {"message", "Okunabilir kopya olusturuldu: " + destination},
            {"backupFilePath", destination}};
}

}  // namespace

TTaskModes CopyLockedFileModes() {
    return {{"copy", {Copy, {{"backupFilePath", ""}}}}};
}

}  // namespace strovik::tasks
