#include "support/CloudBackupFixture.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include "TestPaths.h"

#include <cstdlib>

namespace strovik::test {

// FTemp is declared before the other members, so its path is ready when the record path and TMPDIR
// are derived from it.
TCloudBackupFixture::TCloudBackupFixture()
    : FRecordPath(FTemp.File("record.json")),
      FTmpDirEnv("TMPDIR", FTemp.Path().c_str()),
      FRecordEnv("STROVIK_FAKE_RECORD", FRecordPath.c_str()),
      FScenarioEnv("STROVIK_FAKE_SCRIPT", nullptr),
      FClock(platform::EncodeDateTime({2026, 5, 4, 10, 30, 0, 0})) {
    UseMachineIdentity("cloud-backup-tests");
    FAppConfig = TAppConfig::CreateForDirectory(FTemp.File("config"));
}

TMSSQLBackupConfig TCloudBackupFixture::SqlSettings() {
    TMSSQLBackupConfig settings;
    settings.Enabled = true;
    settings.Server = "sql.example";
    settings.UserName = "backup";
    // Holds quotes, a space and the two-byte UTF-8 letter U+015F, so a step that mishandles
    // quoting or encoding changes the value.
    settings.Password = "s3cret \"q\" \xC5\x9F";
    settings.BackupOutputDir = " /srv/backups ";
    return settings;
}

std::unique_ptr<TCloudBackupService> TCloudBackupFixture::Engine(const TMSSQLBackupConfig& settings,
                                                                 const std::string& programDir) {
    return std::make_unique<TCloudBackupService>(
        settings, *FAppConfig, programDir.empty() ? STROVIK_TEST_FAKES_DIR : programDir, FClock);
}

TScriptRunner TCloudBackupFixture::Runner(const std::string& programDir) {
    return TScriptRunner(programDir.empty() ? STROVIK_TEST_FAKES_DIR : programDir);
}

TBackupProduction TCloudBackupFixture::Production(TScriptRunner& runner, const TMSSQLBackupConfig& settings) {
    return TBackupProduction(settings, FAppConfig->GetFirebirdBackupConfig(), runner, FClock);
}

// Removes the files of earlier runs, so ScriptRan is false and Runs is empty until the program
// runs again.
void TCloudBackupFixture::Script(const nlohmann::json& scenario) {
    for (const char* suffix : {"", ".steps", ".runs"}) platform::DeleteFile(FRecordPath + suffix);
    ::setenv("STROVIK_FAKE_SCRIPT", scenario.dump().c_str(), 1);
}

bool TCloudBackupFixture::ScriptRan() const {
    return platform::FileExists(FRecordPath);
}

nlohmann::json TCloudBackupFixture::Record() const {
    return nlohmann::json::parse(ReadText(FRecordPath));
}

std::vector<nlohmann::json> TCloudBackupFixture::Runs() const {
    std::vector<nlohmann::json> runs;
    if (!platform::FileExists(FRecordPath + ".runs")) return runs;
    for (const std::string& line : SplitString(ReadText(FRecordPath + ".runs"), '\n')) {
        // Each line is a JSON document of its own; empty pieces are skipped because parse throws
        // on empty text.
        if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
    }
    return runs;
}

std::vector<std::string> TCloudBackupFixture::LeftoverRunFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : platform::ListDirectory(FTemp.Path(), "Strovik*", platform::TListKind::All))
        names.push_back(entry.Name);
    return names;
}

}  // namespace strovik::test
