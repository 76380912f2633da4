// Measures a folder plan and the file checksum it compares with Drive's:
//   folder_bench tree --dir DIR [--files N] [--folders N]
//     writes N files of a few hundred bytes to a few KiB, spread over N
//     subfolders of DIR; prints files= and folders= (Drive folders the plan
//     makes: the subfolders and the plan's own).
//   folder_bench sync --url URL --access-token T --refresh-token R
//                     --config DIR --source DIR --program-dir DIR
//     one run of a folder plan over the source folder against an emulator
//     running as a separate process; the configuration directory keeps the
//     plan's checksum cache from one run to the next.
//   folder_bench count --data DIR --config DIR --source DIR --program-dir DIR
//                      [--keep-weekly N --keep-monthly N]
//     the same run against an in-process emulator loaded from the emulator
//     program's data folder, and the requests it served (the program does
//     not report its counts); prints requests=. The keep options switch the
//     revision keeping on, as the [Drive] settings do.
//   folder_bench md5 --file PATH
//     prints md5= of the file as the folder plan computes it.
// Figures are printed as name=value lines for the bench script.

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "engine/uAccountDriveContext.h"
#include "engine/uFileHasher.h"
#include "engine/uFolderSync.h"
#include "engine/uReadableCopy.h"
#include "engine/uRevisionKeeping.h"
#include "engine/uScriptRunner.h"
#include "foundation/uAppConfig.h"
#include "foundation/uLogger.h"
#include "plans/uBackupPlans.h"
#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace {

using namespace strovik;

using TOptions = std::map<std::string, std::string>;

TOptions ParseOptions(int argc, char** argv, int first) {
    TOptions options;
    for (int i = first; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

// "klasor007", "belge00042.dat": names sort in the order they were made.
std::string Numbered(const char* format, int number) {
    char name[32];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

int Tree(TOptions options) {
    const std::string dir = options["--dir"];
    const int files = ParseInt32(options.count("--files") ? options["--files"] : "10000").value_or(0);
    const int folders = ParseInt32(options.count("--folders") ? options["--folders"] : "100").value_or(0);
    if (dir.empty() || files <= 0 || folders <= 0) {
        std::cerr << "folder_bench: tree needs --dir and positive --files and --folders\n";
        return 2;
    }
    // A fixed seed: every run of the benchmark sees the same tree.
    std::mt19937 random(20260);
    std::uniform_int_distribution<int> size(200, 6000);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int f = 0; f < folders; ++f)
        platform::ForceDirectories(platform::JoinPath(dir, Numbered("klasor%03d", f)));
    int64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        std::string content(static_cast<size_t>(size(random)), '\0');
        for (char& c : content) c = static_cast<char>(byte(random));
        const std::string folder = platform::JoinPath(dir, Numbered("klasor%03d", i % folders));
        platform::WriteFilePlain(platform::JoinPath(folder, Numbered("belge%05d.dat", i)), content);
        bytes += static_cast<int64_t>(content.size());
    }
    std::printf("files=%d\nfolders=%d\nbytes=%lld\n", files, folders + 1, static_cast<long long>(bytes));
    return 0;
}

TBackupPlan FolderPlan(const std::string& source) {
    TBackupPlan plan;
    plan.ID = "plan-klasor-bench";
    plan.Name = "Klasor Bench";
    plan.Enabled = true;
    plan.BackupType = "folder";
    plan.SourceFolder = source;
    plan.DriveSubFolder = "Yedekler/Klasor";
    return plan;
}

// One run of the folder plan against the Drive at url; false (reported) when
// the run did not complete.
bool RunFolderPlan(const TOptions& options, const std::string& url, const std::string& accessToken,
                   const std::string& refreshToken) {
    const std::string configDir = options.at("--config");
    platform::ForceDirectories(configDir);
    // The log and the plan's activity go where a service would put them.
    InitLog(platform::JoinPath(configDir, "logs"));
    SetPlanActivityDirectory(configDir);
    const auto config = TAppConfig::CreateForDirectory(configDir);
    config->SetAccountName("Bench Hesabi");
    const auto number = [&](const char* name) {
        return options.count(name) ? ParseInt32(options.at(name)).value_or(0) : 0;
    };
    config->SetKeepWeeklyRevisions(number("--keep-weekly"));
    config->SetKeepMonthlyRevisions(number("--keep-monthly"));

    TGoogleAuth auth("test-client", "test-secret", 0, false, {url + "/token", url + "/o/oauth2/v2/auth"});
    TTokenData tokens;
    tokens.AccessToken = accessToken;
    tokens.RefreshToken = refreshToken;
    tokens.ExpiresAt = platform::IncSecond(platform::Now(), 3000);
    auth.SetTokenData(tokens);
    TGoogleDrive drive(&auth, url);
    TAccountDriveContext context(*config, auth, drive);
    TScriptRunner runner(options.at("--program-dir"));
    TReadableCopies copies(runner);
    TFolderSync sync(context, copies, configDir, platform::SystemClock());
    TRevisionKeeping keeping(drive, configDir, platform::SystemClock(),
                             {config->GetKeepWeeklyRevisions(), config->GetKeepMonthlyRevisions()});
    sync.SetRevisionKeeping(&keeping);

    std::string backupPath, message;
    const bool ok = sync.BackupFolderPlan(FolderPlan(options.at("--source")), backupPath, message);
    CloseLog();
    if (!ok) std::cerr << "folder_bench: the folder plan did not complete: " << message << "\n";
    return ok;
}

bool HasOptions(const TOptions& options, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!options.count(name) || options.at(name).empty()) {
            std::cerr << "folder_bench: " << name << " is missing\n";
            return false;
        }
    }
    return true;
}

int Sync(const TOptions& options) {
    if (!HasOptions(options,
                    {"--url", "--access-token", "--refresh-token", "--config", "--source", "--program-dir"}))
        return 2;
    return RunFolderPlan(options, options.at("--url"), options.at("--access-token"),
                         options.at("--refresh-token"))
               ? 0
               : 1;
}

int Count(const TOptions& options) {
    if (!HasOptions(options, {"--data", "--config", "--source", "--program-dir"})) return 2;
    emulator::TEmulatorOptions emulatorOptions;
    emulatorOptions.DataDir = options.at("--data");
    emulatorOptions.PersistMetadata = true;
    emulator::TDriveEmulator emulator(emulatorOptions);
    emulator.Start();
    const emulator::TTokenPair tokens = emulator.IssueTokens();
    emulator.ResetCounters();
    if (!RunFolderPlan(options, emulator.BaseUrl(), tokens.AccessToken, tokens.RefreshToken)) return 1;
    std::printf("requests=%lld\n", static_cast<long long>(emulator.RequestCount()));
    return 0;
}

int Md5(const TOptions& options) {
    if (!HasOptions(options, {"--file"})) return 2;
    std::printf("md5=%s\n", CalculateFileMD5(options.at("--file")).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        const TOptions options = ParseOptions(argc, argv, 2);
        if (mode == "tree") return Tree(options);
        if (mode == "sync") return Sync(options);
        if (mode == "count") return Count(options);
        if (mode == "md5") return Md5(options);
    } catch (const std::exception& e) {
        std::cerr << "folder_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: folder_bench tree --dir DIR [--files N] [--folders N]\n"
                 "       folder_bench sync --url URL --access-token T --refresh-token R --config DIR\n"
                 "                         --source DIR --program-dir DIR\n"
                 "       folder_bench count --data DIR --config DIR --source DIR --program-dir DIR\n"
                 "                          [--keep-weekly N --keep-monthly N]\n"
                 "       folder_bench md5 --file PATH\n";
    return 2;
}
