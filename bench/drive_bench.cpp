// Measures the Drive client against a Drive emulator:
//   drive_bench transfer --op upload|update|download --url URL --access-token T
//               --refresh-token R --file PATH [--file-id ID] [--out PATH]
//     one transfer against an emulator running as a separate process; prints
//     seconds, throughput and this process's resident memory (idle and peak).
//   drive_bench connections
//     resolves a folder path, lists it and uploads into it with one client
//     against an in-process emulator, and prints the emulator's counts.
// Figures are printed as name=value lines for the bench script.

#include "drive/uGoogleAuth.h"
#include "drive/uGoogleDrive.h"
#include "foundation/uLogger.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using namespace strovik;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
int64_t StatusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!StartsWith(line, name + ":")) continue;
        int64_t value = -1;
        std::istringstream(line.substr(name.size() + 1)) >> value;
        return value;
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

std::map<std::string, std::string> ParseOptions(int argc, char** argv, int first) {
    std::map<std::string, std::string> options;
    for (int i = first; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

int Transfer(std::map<std::string, std::string> options) {
    const std::string op = options["--op"];
    const std::string url = options["--url"];
    TGoogleAuth auth("test-client", "test-secret", 0, false, {url + "/token", url + "/o/oauth2/v2/auth"});
    TTokenData tokens;
    tokens.AccessToken = options["--access-token"];
    tokens.RefreshToken = options["--refresh-token"];
    tokens.ExpiresAt = platform::IncSecond(platform::Now(), 3000);
    auth.SetTokenData(tokens);
    TGoogleDrive drive(&auth, url);

    // Idle: the client is set up and has made one request (connection, libcurl state).
    TDriveStorageQuota quota;
    if (!drive.GetStorageQuota(quota)) {
        std::cerr << "drive_bench: the emulator does not answer\n";
        return 1;
    }
    const int64_t idle = StatusKiB("VmRSS");
    ResetPeakRss();

    const std::string file = options["--file"];
    const int64_t started = platform::MonotonicMilliseconds();
    int64_t bytes = platform::GetFileSize(file).value_or(0);
    bool ok = false;
    std::string fileId;
    if (op == "upload") {
        const TDriveFileInfo info = drive.UploadFile(file, "root");
        ok = !info.FileID.empty();
        fileId = info.FileID;
    } else if (op == "update") {
        const TDriveFileInfo info = drive.UpdateFileContent(options["--file-id"], file);
        ok = !info.FileID.empty();
        fileId = info.FileID;
    } else if (op == "download") {
        ok = drive.DownloadFile(options["--file-id"], options["--out"]);
        bytes = platform::GetFileSize(options["--out"]).value_or(0);
        fileId = options["--file-id"];
    } else {
        std::cerr << "drive_bench: unknown --op " << op << "\n";
        return 2;
    }
    const double seconds = static_cast<double>(platform::MonotonicMilliseconds() - started) / 1000.0;
    const int64_t peak = StatusKiB("VmHWM");
    if (!ok) {
        std::cerr << "drive_bench: " << op << " failed\n";
        return 1;
    }
    std::printf("file_id=%s\nseconds=%.2f\nmib_per_s=%.1f\nidle_rss_kib=%lld\npeak_rss_kib=%lld\n",
                fileId.c_str(), seconds, static_cast<double>(bytes) / 1048576.0 / seconds,
                static_cast<long long>(idle), static_cast<long long>(peak));
    return 0;
}

int Connections() {
    emulator::TDriveEmulator emulator;
    emulator.Start();
    const emulator::TTokenPair pair = emulator.IssueTokens();
    TGoogleAuth auth("test-client", "test-secret", 0, false, {emulator.TokenUrl(), emulator.AuthUrl()});
    TTokenData tokens;
    tokens.AccessToken = pair.AccessToken;
    tokens.RefreshToken = pair.RefreshToken;
    tokens.ExpiresAt = platform::IncSecond(platform::Now(), pair.ExpiresIn);
    auth.SetTokenData(tokens);

    const std::string dir = platform::CreatePrivateTempDir(platform::GetTempDir(), "drive-bench-");
    const std::string file = platform::JoinPath(dir, "backup.bak");
    platform::WriteFilePlain(file, std::string(20 * 1024 * 1024, 'b'));

    emulator.ResetCounters();
    TGoogleDrive drive(&auth, emulator.BaseUrl());
    const std::string folder = drive.EnsureFolderPath("root", "Kovira/Muhasebe/2026");
    std::vector<TDriveFileInfo> items;
    const bool listed = drive.TryListFiles(folder, items);
    const TDriveFileInfo uploaded = drive.UploadFile(file, folder);
    platform::RemoveDirectoryTree(dir);
    if (folder.empty() || !listed || uploaded.FileID.empty()) {
        std::cerr << "drive_bench: the resolve-list-upload sequence failed\n";
        return 1;
    }
    std::printf("requests=%lld\nconnections=%lld\n", static_cast<long long>(emulator.RequestCount()),
                static_cast<long long>(emulator.ConnectionCount()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "transfer") return Transfer(ParseOptions(argc, argv, 2));
        if (mode == "connections") return Connections();
    } catch (const std::exception& e) {
        std::cerr << "drive_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: drive_bench transfer --op upload|update|download --url URL --access-token T "
                 "--refresh-token R --file PATH [--file-id ID] [--out PATH]\n"
                 "       drive_bench connections\n";
    return 2;
}
