#include "engine/uBackupProduction.h"

#include "foundation/uJsonText.h"
#include "foundation/uLogger.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "platform/TrustedProgram.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace strovik {

namespace {

// "_FULL" or "_DIFF" for differential SQL Server plans, else nothing.
std::string BackupKindSuffix(const TBackupPlan& plan, TDateTime now) {
    if (IsFirebirdPlan(plan) || !plan.EnableDifferential) return {};
    // A run starts at the first sweep after its moment, behind whatever ran
    // before it in that sweep, so its start moves by minutes from one day to
    // the next. Without some slack a full period of one day would give a full
    // backup only every second day.
    const int64_t slackMinutes = std::min<int64_t>(60, plan.FullBackupIntervalMinutes / 24);
    const bool fullDue =
        plan.LastFullBackupAt <= 0 ||
        platform::MinutesBetween(now, plan.LastFullBackupAt) + slackMinutes >= plan.FullBackupIntervalMinutes;
    return fullDue ? "_FULL" : "_DIFF";
}

std::string BackupFileNameAt(const TBackupPlan& plan, TDateTime now) {
    const std::string extension = IsFirebirdPlan(plan) ? ".fbk" : ".bak";
    return fmt::format("{}{}{}", GetBackupFilePrefix(plan), BackupKindSuffix(plan, now), extension);
}

// Where a backup script writes its file: the payload's folder, else the
// configured one, as the scripts decide it.
std::string ExpectedBackupPath(const nlohmann::ordered_json& payload, const std::string& configuredDir) {
    std::string dir = Trim(payload.value("backupDirectory", std::string()));
    if (dir.empty()) dir = Trim(configuredDir);
    return platform::JoinPath(dir, Trim(payload.value("backupFileName", std::string())));
}

// File names never change between runs, so a file left by an earlier run
// must not pass for this run's backup. The file server's clock sets the
// file's time and may differ from ours, so the produced file is compared
// with what stood at its path before the run, never with our clock: it must
// be the file the script was asked to write, and that file must have changed.
bool IsFreshBackupFile(const std::string& path, const std::string& expectedPath,
                       const std::optional<platform::TFileIdentity>& before) {
    const std::optional<platform::TFileIdentity> produced = platform::GetFileIdentity(path);
    return produced && produced == platform::GetFileIdentity(expectedPath) && produced != before;
}

// A connection test of the settings window: the test's own message on
// failure, an error's text when it raises, and the outcome in the log.
bool RunConnectionTest(const std::string& title, std::string& errorMessage,
                       const std::function<bool()>& test) {
    errorMessage.clear();
    try {
        const bool success = test();
        if (success)
            LogInfo(title + " baglanti testi basarili");
        else
            LogWarnFmt("%s baglanti testi basarisiz: %s", title, errorMessage);
        return success;
    } catch (const std::exception& error) {
        errorMessage = error.what();
        LogException(title + " baglanti testi hatasi", error);
        return false;
    }
}

}  // namespace

bool IsSqlServerConfigured(const TMSSQLBackupConfig& config) {
    return config.Enabled && !Trim(config.Server).empty() && !Trim(config.UserName).empty();
}

TBackupProduction::TBackupProduction(const TMSSQLBackupConfig& sqlConfig,
                                     const TFirebirdBackupConfig& firebirdConfig, TScriptRunner& runner,
                                     const platform::IClock& clock)
    : FConfig(sqlConfig), FFirebirdConfig(firebirdConfig), FRunner(runner), FClock(clock) {}

TBackupProduction::TJsonObject TBackupProduction::BuildSqlConfigJson() const {
    TJsonObject config;
    config["server"] = FConfig.Server;
    config["userName"] = FConfig.UserName;
    config["password"] = FConfig.Password;
    config["backupOutputDir"] = Trim(FConfig.BackupOutputDir);
    return config;
}

TBackupProduction::TJsonObject TBackupProduction::BuildFirebirdConfigJson() const {
    TJsonObject config;
    config["server"] = FFirebirdConfig.Server;
    config["port"] = FFirebirdConfig.Port;
    config["userName"] = FFirebirdConfig.UserName;
    config["password"] = FFirebirdConfig.Password;
    config["gbackPath"] = FFirebirdConfig.GBackPath;
    config["backupOutputDir"] = FFirebirdConfig.BackupOutputDir;
    return config;
}

TBackupProduction::TJsonObject TBackupProduction::BuildSqlPayloadJson(const TBackupPlan& plan) const {
    // One reading of the clock, so the name and the kind always agree.
    const TDateTime now = FClock.Now();
    TJsonObject payload;
    payload["databaseName"] = plan.DatabaseName;
    payload["backupDirectory"] = GetLocalBackupDirectory(plan);
    payload["backupFileName"] = BackupFileNameAt(plan, now);
    payload["useCompression"] = plan.UseCompression;
    payload["backupType"] = BackupKindSuffix(plan, now) == "_DIFF" ? "Diff" : "Full";
    return payload;
}

TBackupProduction::TJsonObject TBackupProduction::BuildFirebirdPayloadJson(const TBackupPlan& plan) const {
    TJsonObject payload;
    payload["databasePath"] = plan.DatabaseName;
    payload["backupDirectory"] = GetLocalBackupDirectory(plan);
    payload["backupFileName"] = BuildBackupFileName(plan);
    return payload;
}

std::string TBackupProduction::GetLocalBackupDirectory(const TBackupPlan& plan) const {
    std::string directory = Trim(plan.TempDirectory);
    if (directory.empty()) directory = Trim(FConfig.BackupOutputDir);
    return directory;
}

std::string TBackupProduction::BuildBackupFileName(const TBackupPlan& plan) const {
    return BackupFileNameAt(plan, FClock.Now());
}

bool TBackupProduction::RunSqlScript(const std::string& mode, std::optional<TJsonObject> payload,
                                     std::string& backupFilePath, std::string& message) {
    return FRunner.RunBackupScript(FRunner.ResolveSqlScriptPath(), BuildSqlConfigJson(), std::move(payload),
                                   mode, backupFilePath, message);
}

bool TBackupProduction::RunFirebirdScript(const std::string& mode, std::optional<TJsonObject> payload,
                                          std::string& backupFilePath, std::string& message) {
    TJsonObject config = BuildFirebirdConfigJson();
    // config.ini is shared with the administrators' group: the root service
    // runs a gbak chosen there only when no other account can replace it.
    if (!FFirebirdConfig.GBackPath.empty() && platform::RunningAsRoot()) {
        backupFilePath.clear();
        const platform::TProgramCheck check = platform::CheckRootOwnedProgram(FFirebirdConfig.GBackPath);
        if (check.Trust == platform::TProgramTrust::Missing) {
            // The text the backup script gives for a missing gbak.
            message = "gbak bulunamadi: " + FFirebirdConfig.GBackPath;
            return false;
        }
        if (check.Trust != platform::TProgramTrust::Trusted) {
            message =
                "Ayarlardaki program kullanilmadi: " + check.Offender + ". " + platform::TrustedProgramRule();
            return false;
        }
        config["gbackPath"] = check.ResolvedPath;
    }
    return FRunner.RunBackupScript(FRunner.ResolveFirebirdScriptPath(), std::move(config), std::move(payload),
                                   mode, backupFilePath, message);
}

bool TBackupProduction::ProduceSqlBackup(const TBackupPlan& plan, std::string& backupFilePath,
                                         std::string& message) {
    static const std::string kUncHint =
        ". Uzak SQL Server kullaniyorsaniz SQL Server servisi ile uygulamanin birlikte erisebildigi UNC "
        "paylasim yolu kullanin.";
    TJsonObject payload = BuildSqlPayloadJson(plan);
    const std::string expectedPath = ExpectedBackupPath(payload, FConfig.BackupOutputDir);
    const std::optional<platform::TFileIdentity> before = platform::GetFileIdentity(expectedPath);
    if (!RunSqlScript("backup", std::move(payload), backupFilePath, message)) return false;
    if (backupFilePath.empty() || !platform::FileExists(backupFilePath))
        throw EStrovikError("SQL backup olustu ancak uygulama backup dosyasina erisemedi: " + backupFilePath +
                            kUncHint);
    // Most likely the server wrote to a folder of its own that merely has
    // the same path here.
    if (!IsFreshBackupFile(backupFilePath, expectedPath, before))
        throw EStrovikError(
            "SQL backup olustu ancak uygulamanin gordugu backup dosyasi bu calismada yazilmamis: " +
            backupFilePath + kUncHint);
    return true;
}

bool TBackupProduction::ProduceFirebirdBackup(const TBackupPlan& plan, std::string& backupFilePath,
                                              std::string& message) {
    TJsonObject payload = BuildFirebirdPayloadJson(plan);
    const std::string expectedPath = ExpectedBackupPath(payload, FFirebirdConfig.BackupOutputDir);
    const std::optional<platform::TFileIdentity> before = platform::GetFileIdentity(expectedPath);
    if (!RunFirebirdScript("backup", std::move(payload), backupFilePath, message)) return false;
    if (backupFilePath.empty() || !platform::FileExists(backupFilePath))
        throw EStrovikError("Firebird backup tamamlandi ancak .fbk dosyasina erisemedi: " + backupFilePath);
    if (!IsFreshBackupFile(backupFilePath, expectedPath, before))
        throw EStrovikError("Firebird backup tamamlandi ancak .fbk dosyasi bu calismada yazilmamis: " +
                            backupFilePath);
    return true;
}

bool TBackupProduction::TestConnection(std::string& errorMessage) {
    return RunConnectionTest("SQL backup", errorMessage, [&] {
        if (!IsSqlServerConfigured(FConfig)) throw EStrovikError("MSSQL backup ayarlari eksik.");
        const std::string outputDir = Trim(FConfig.BackupOutputDir);
        if (!outputDir.empty()) platform::ForceDirectories(outputDir);
        std::string backupFilePath;
        return RunSqlScript("test", TJsonObject::object(), backupFilePath, errorMessage);
    });
}

bool TBackupProduction::TestFirebirdConnection(std::string& errorMessage) {
    return RunConnectionTest("Firebird backup", errorMessage, [&] {
        if (!FFirebirdConfig.Enabled) throw EStrovikError("Firebird backup ayarlari etkin degil.");
        std::string backupFilePath;
        return RunFirebirdScript("test", TJsonObject::object(), backupFilePath, errorMessage);
    });
}

bool TBackupProduction::ListDatabases(std::vector<std::string>& databases, std::string& errorMessage) {
    static const TScriptRunner::TScriptTexts kTexts{"StrovikSqlBackup-",
                                                    "SQL veritabani listeleme sonucu uretmedi. Cikis kodu: ",
                                                    "SQL veritabani listeleme sonucu okunamadi."};
    databases.clear();
    errorMessage.clear();
    if (!IsSqlServerConfigured(FConfig)) {
        errorMessage = "MSSQL backup ayarlari eksik.";
        return false;
    }
    try {
        // Its own run: the result of the last backup script stays readable.
        const nlohmann::json result = FRunner.ExecuteScript(
            FRunner.ResolveSqlScriptPath(), BuildSqlConfigJson(), std::nullopt, "listDatabases", kTexts);
        errorMessage = ScriptResultText(result, "message");
        const bool success = IsScriptTrue(ScriptResultText(result, "success"));
        if (success) {
            const auto list = result.find("databases");
            if (list != result.end() && !list->is_array()) throw EStrovikError(kTexts.Unreadable);
            if (list != result.end())
                for (const nlohmann::json& name : *list) databases.push_back(JsonValueText(name));
        }
        return success;
    } catch (const std::exception& error) {
        databases.clear();
        errorMessage = error.what();
        LogException("SQL veritabani listeleme hatasi", error);
        return false;
    }
}

}  // namespace strovik
