#include "engine/uRarPacker.h"

#include "engine/uEngineFiles.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <vector>

namespace strovik {

namespace {

std::string RarFailedText(int exitCode) {
    return fmt::format("RAR arsivi olusturulamadi. Cikis kodu: {}", exitCode);
}

std::string RarStartFailedText(const std::string& systemText) {
    return "RAR baslatilamadi. RAR kurulu olmali veya rar uygulama klasorunde bulunmali. " + systemText;
}

}  // namespace

TRarPacker::TRarPacker(std::string programDir) : FProgramDir(std::move(programDir)) {}

std::string TRarPacker::ResolveRarPath() const {
    const std::string name = platform::ProgramFileName("rar");
    std::vector<std::string> folders = {FProgramDir};
    for (const std::string& folder : platform::RarToolFolders()) folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string candidate = platform::JoinPath(folder, name);
        if (platform::FileExists(candidate)) return candidate;
    }
    return name;  // left to the search on PATH
}

std::string TRarPacker::GetRarArchivePath(const std::string& path) {
    return platform::ChangeFileExt(path, ".rar");
}

bool TRarPacker::CreateEncryptedRar(const TBackupPlan& plan, const std::string& sourcePath,
                                    std::string& archivePath, std::string& errorMessage) const {
    archivePath.clear();
    errorMessage.clear();
    if (plan.RarPassword.empty() && !plan.RarPasswordStored.empty()) {
        errorMessage =
            "RAR parolasi cozulemedi (plan baska bir makinede veya yapilandirma tasindi); plan "
            "duzenlenip parola yeniden girilmeli.";
        return false;
    }
    if (Trim(plan.RarPassword).empty()) {
        errorMessage = "RAR sifreleme acik ancak parola bos.";
        return false;
    }
    if (!platform::FileExists(sourcePath)) {
        errorMessage = "RAR arsivi icin backup dosyasi bulunamadi: " + sourcePath;
        return false;
    }
    // Every account can read a running program's argument vector, only its
    // own account its environment: the password goes in rar's default
    // switches. There a blank separates switches unless inside double
    // quotes, and a double quote cannot be written inside them.
    if (plan.RarPassword.find('"') != std::string::npos) {
        errorMessage = "RAR parolasi cift tirnak (\") iceremez; plan duzenlenip parola degistirilmeli.";
        return false;
    }
    const std::string archive = GetRarArchivePath(sourcePath);
    DeleteExistingFile(archive);

    const std::string rar = ResolveRarPath();
    const std::string passwordSwitch = "-hp" + plan.RarPassword;
    const bool hasBlank = passwordSwitch.find_first_of(" \t") != std::string::npos;
    const platform::TEnvironmentList environment = {
        {"RAR", hasBlank ? '"' + passwordSwitch + '"' : passwordSwitch}};
    platform::TProcessOutcome outcome =
        platform::RunProcess(rar, {"a", "-ep", "-m5", "-idq", archive, sourcePath}, environment);
    if (!outcome.Started) {
        errorMessage = RarStartFailedText(outcome.StartError);
        return false;
    }
    if (outcome.ExitCode != 0 || !platform::FileExists(archive)) {
        errorMessage = RarFailedText(outcome.ExitCode);
        return false;
    }

    // Only an archive that opens with the password is worth uploading.
    outcome = platform::RunProcess(rar, {"t", "-idq", archive}, environment);
    if (!outcome.Started || outcome.ExitCode != 0) {
        // The next run replaces it anyway; a failed delete changes nothing here.
        platform::DeleteFile(archive);
        errorMessage =
            outcome.Started ? RarFailedText(outcome.ExitCode) : RarStartFailedText(outcome.StartError);
        return false;
    }
    archivePath = archive;
    return true;
}

}  // namespace strovik
