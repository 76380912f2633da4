/*
 * Runs a backup plan from its configuration checks to its closing message. BackupPlan wraps
 * RunPlan, which sends the plan down the folder, Firebird or SQL Server path. A database passes
 * through cleanup, production, RAR packing (SQL Server only, when the plan asks for it) and
 * upload; backupFilePath is overwritten on the way, so it names the file as the last finished
 * stage left it. Several databases run one after another on copies of the plan, and a tally joins
 * their results. Failures come back as false with the reason in resultMessage.
 */
#include "engine/uPlanPipeline.h"

#include "foundation/uLogger.h"
#include "plans/uPlanActivityStore.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <exception>

namespace strovik {
namespace {

constexpr const char* kDiskSpaceStop =
    "Kalan veritabani gorevleri disk alani yetersiz oldugu icin durduruldu.";

// An exception from the activity store passes through, so a progress record that cannot be written
// ends the run; failure paths use RecordFailure instead.
void Record(const TBackupPlan& plan, const std::string& title, const std::string& details,
            const std::string& file = {}, bool uploadCompleted = false) {
    UpdatePlanStage(plan, title, details, uploadCompleted, file);
}

// A failure's record, which never raises: what could not be recorded is
// added to the failure's message instead.
void RecordFailure(const TBackupPlan& plan, const std::string& title, std::string& message,
                   const std::string& file = {}) {
    // The message changes only after Record has failed: the record gets the plain text, the
    // caller's result also gets the reason it was not stored.
    try {
        Record(plan, title, message, file);
    } catch (const std::exception& e) {
        LogException("Plan etkinligi kaydedilemedi: " + plan.Name, e);
        message += std::string(" | Etkinlik kaydi yazilamadi: ") + e.what();
    }
}

// Keeps a TDE anomaly visible when a later stage fails: anomaly text "X" and message "Y" give
// "[TDE UYARISI] X | Y"; without an anomaly the message stays as it is.
std::string WithAnomaly(const TTdeCheck& tde, const std::string& message) {
    return tde.Anomaly ? "[TDE UYARISI] " + tde.AnomalyText + " | " + message : message;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    // The separator depends on joined being non-empty, not on the position: "", "a", "b" with "; "
    // gives "a; b", while an empty part in the middle leaves two separators in a row.
    for (const std::string& part : parts) joined += (joined.empty() ? "" : separator) + part;
    return joined;
}

// Only DatabaseName differs, so the stages see a single database while the ID and all options stay
// those of the plan.
TBackupPlan ForDatabase(const TBackupPlan& plan, const std::string& database) {
    TBackupPlan copy = plan;
    copy.DatabaseName = database;
    return copy;
}

// The tally of a plan of several databases, and its one closing record.
struct TDatabaseTally {
    // Holds successful databases only, and of those only the ones that gave a path, so it can be
    // shorter than Succeeded.
    std::vector<std::string> Paths;
    std::vector<std::string> Summary;
    int Succeeded = 0;
    int Failed = 0;

    // False when the remaining databases must not be tried.
    bool Add(const std::string& name, bool ok, const std::string& path, const std::string& message) {
        if (ok) {
            ++Succeeded;
            if (!path.empty()) Paths.push_back(path);
            Summary.push_back(name + ": basarili");
            return true;
        }
        ++Failed;
        Summary.push_back(name + ": hatali - " + message);
        // Recognised from the text, so the stages must keep the error's wording in the message
        // they return. Any other failure returns true and the next database gets its turn.
        if (!IsDiskSpaceError(message)) return true;
        Summary.push_back(kDiskSpaceStop);
        return false;
    }

    // Two successes and one failure give "2 veritabani yedeklendi, 1 hata." followed by the
    // entries joined with " | ". Databases left untried after a disk space stop appear in neither
    // number; the stop sentence closes the list instead.
    bool Finish(const TBackupPlan& plan, bool ok, std::string& backupFilePath,
                std::string& resultMessage) const {
        backupFilePath = Join(Paths, "; ");
        resultMessage = fmt::format("{} veritabani yedeklendi, {} hata.", Succeeded, Failed);
        if (!Summary.empty()) resultMessage += " " + Join(Summary, " | ");
        // The success record may raise; RunPlan then catches it and reports the plan as failed.
        if (ok)
            Record(plan, "Upload Tamamlandi", resultMessage, backupFilePath, true);
        else
            RecordFailure(plan, "Hata", resultMessage, backupFilePath);
        return ok;
    }
};

}  // namespace

TPlanPipeline::TPlanPipeline(TStages stages) : FStages(std::move(stages)) {}

bool TPlanPipeline::BackupPlan(const TBackupPlan& plan, std::string& backupFilePath,
                               std::string& resultMessage) {
    bool ok = false;
    try {
        FStages.Keeping.TakeTally();  // a run's summary counts that run only
        ok = RunPlan(plan, backupFilePath, resultMessage);
        // Called after a failed run too, since revisions may have been kept before the failure. If
        // its record raises, the result is false even when ok was true.
        ReportRevisionKeeping(plan, backupFilePath, resultMessage);
    } catch (const std::exception& e) {
        // Only the records around the run get here; the run's own message stays.
        LogException("DB backup istisnasi", e);
        resultMessage += std::string(resultMessage.empty() ? "" : " | ") + e.what();
        return false;
    } catch (...) {
        // RunPlan catches std::exception only, so anything else thrown by a stage ends here.
        LogException("DB backup istisnasi");
        resultMessage += std::string(resultMessage.empty() ? "" : " | ") + "Beklenmeyen hata.";
        return false;
    }
    return ok;
}

// Called once per BackupPlan and not per RunPlan, so a plan of several databases gets one summary
// for all of them.
void TPlanPipeline::ReportRevisionKeeping(const TBackupPlan& plan, const std::string& backupFilePath,
                                          std::string& resultMessage) {
    const TRevisionKeepTally tally = FStages.Keeping.TakeTally();
    if (tally.Files == 0) return;
    const std::string summary = tally.Summary();
    Record(plan, tally.HasWarning() ? "Surum Koruma Uyari" : "Surum Koruma", summary, backupFilePath);
    resultMessage += (resultMessage.empty() ? "" : " | ") + summary;
}

// BackupSqlDatabases calls this again for each database with a copy of the plan. The copy's name
// must not split into several names, or the call would branch once more.
bool TPlanPipeline::RunPlan(const TBackupPlan& plan, std::string& backupFilePath,
                            std::string& resultMessage) {
    backupFilePath.clear();
    resultMessage.clear();
    TTdeCheck tde;
    try {
        const bool folder = IsFolderPlan(plan);
        const bool firebird = IsFirebirdPlan(plan);
        // These checks come before any directory is made or any stage runs. A folder plan needs
        // neither SQL Server settings nor a database name.
        if (!folder && !firebird && !IsSqlServerConfigured(FStages.SqlConfig))
            throw EStrovikError("MSSQL backup ayarlari eksik.");
        if (firebird && !FStages.FirebirdConfig.Enabled)
            throw EStrovikError("Firebird backup ayarlari etkin degil.");
        if (!folder && Trim(plan.DatabaseName).empty())
            throw EStrovikError("Plan icin veritabani adi/yolu girilmemis.");

        if (firebird) {
            ForceLocalBackupDirectory(plan);
            return BackupFirebirdPlan(plan, backupFilePath, resultMessage);
        }
        // No local backup directory is made here, because a folder plan goes through no production
        // stage.
        if (folder) return BackupFolder(plan, backupFilePath, resultMessage);
        ForceLocalBackupDirectory(plan);
        const std::vector<std::string> names = SplitDatabaseNames(plan);
        if (names.size() > 1) return BackupSqlDatabases(plan, names, backupFilePath, resultMessage);
        return BackupSqlDatabase(plan, backupFilePath, resultMessage, tde);
    } catch (const std::exception& e) {
        // Replaces whatever a stage had put there. backupFilePath is kept, so the record names the
        // file reached before the exception.
        resultMessage = e.what();
        LogException("DB backup istisnasi", e);
        RecordFailure(plan, "Hata", resultMessage, backupFilePath);
        return false;
    }
}

bool TPlanPipeline::BackupSqlDatabase(const TBackupPlan& plan, std::string& backupFilePath,
                                      std::string& resultMessage, TTdeCheck& tde) {
    Record(plan, "TDE Kontrol", "Veritabani sifreleme (TDE) durumu dogrulaniyor.");
    // Must come before the cleanup: an anomaly keeps the old backups in place, while the new
    // backup is still taken.
    tde = FStages.Tde.CheckTdeStatus(plan);
    if (tde.Anomaly) {
        Record(plan, "TDE Uyari",
               "TDE anomalisi tespit edildi; eski yedeklerin temizligi (retention) donduruldu.");
    } else {
        Record(plan, "Temizlik", "Eski yerel ve Drive yedekleri kontrol ediliyor.");
        RunCleanups(plan);
    }

    Record(plan, "SQL Backup", "Veritabani yedegi aliniyor.");
    std::string scriptMessage;
    if (!FStages.Production.ProduceSqlBackup(plan, backupFilePath, scriptMessage)) {
        resultMessage = WithAnomaly(tde, scriptMessage);
        RecordFailure(plan, "Hata", resultMessage);
        return false;
    }
    // Needs the finished backup, so it follows production; tde goes along so that the header's
    // result counts in the upload stage and the verdict below.
    FStages.Tde.CheckBackupHeaderTde(plan, tde);
    // Packing replaces backupFilePath, and the upload stage needs both paths. Without packing the
    // two are equal.
    const std::string preArchivePath = backupFilePath;

    if (plan.UseRarEncryption) {
        Record(plan, "RAR Sifreleme", "Backup dosyasi sifreli RAR arsivine cevriliyor.", backupFilePath);
        std::string archivePath, rarError;
        if (!FStages.Packer.CreateEncryptedRar(plan, backupFilePath, archivePath, rarError)) {
            resultMessage = WithAnomaly(tde, rarError);
            RecordFailure(plan, "Hata", resultMessage, backupFilePath);
            return false;
        }
        // Taken over only after success, so a failed packing is recorded with the unpacked
        // backup's path.
        backupFilePath = archivePath;
        LogInfoFmt("Sifreli RAR arsivi olusturuldu: %s", archivePath);
    }

    const TUploadStageResult upload =
        FStages.Upload.RunUploadStage(plan, backupFilePath, preArchivePath, tde.Anomaly);
    // Taken over before the result is tested, so a failed upload is also recorded with the path
    // the stage reports.
    backupFilePath = upload.FinalPath;
    if (!upload.Uploaded) {
        // scriptMessage stays in front to show that the backup itself was produced and only the
        // upload failed.
        resultMessage = WithAnomaly(tde, scriptMessage + " | " + upload.Message);
        RecordFailure(plan, "Hata", resultMessage, backupFilePath);
        return false;
    }
    resultMessage = upload.Message;
    // The upload succeeded, yet the result is false: in a run of several databases this one counts
    // as failed, and so does the whole plan.
    if (tde.Anomaly) {
        resultMessage = "[TDE UYARISI] " + tde.AnomalyText +
                        " | Yedek alindi ve Drive'a yuklendi ancak TDE anomalisi nedeniyle plan hatali "
                        "isaretlendi. | " +
                        resultMessage;
        RecordFailure(plan, "TDE Uyari", resultMessage, backupFilePath);
        return false;
    }
    if (!tde.Notice.empty()) resultMessage = tde.Notice + " | " + resultMessage;
    return true;
}

bool TPlanPipeline::BackupSqlDatabases(const TBackupPlan& plan, const std::vector<std::string>& names,
                                       std::string& backupFilePath, std::string& resultMessage) {
    TDatabaseTally tally;
    for (const std::string& name : names) {
        Record(plan, "SQL Backup", "Coklu DB yedekleniyor: " + name);
        std::string path, message;
        // RunPlan turns a database's exception into false and a message, so one failure does not
        // break the loop; Add decides whether to go on.
        const bool ok = RunPlan(ForDatabase(plan, name), path, message);
        if (!tally.Add(name, ok, path, message)) break;
    }
    return tally.Finish(plan, tally.Failed == 0, backupFilePath, resultMessage);
}

bool TPlanPipeline::BackupFolder(const TBackupPlan& plan, std::string& backupFilePath,
                                 std::string& resultMessage) {
    Record(plan, "Klasor Hazirlik", "Klasor dosyalari Drive hedefiyle esleniyor.");
    // Set before the call, so that an exception from the folder stage is also recorded with the
    // source folder.
    backupFilePath = plan.SourceFolder;
    if (!FStages.FolderBackup(plan, resultMessage)) {
        RecordFailure(plan, "Hata", resultMessage, backupFilePath);
        return false;
    }
    Record(plan, "Upload Tamamlandi", resultMessage, backupFilePath, true);
    return true;
}

bool TPlanPipeline::BackupFirebirdPlan(const TBackupPlan& plan, std::string& backupFilePath,
                                       std::string& resultMessage) {
    const std::vector<std::string> files = GetFirebirdDatabaseFiles(plan);
    if (files.empty()) {
        resultMessage =
            IsFirebirdFolderSource(plan)
                ? "Belirtilen klasorde Firebird veritabani (.fdb/.gdb/.ib) bulunamadi: " + plan.DatabaseName
                : std::string("Firebird veritabani yolu bos veya bulunamadi.");
        RecordFailure(plan, "Hata", resultMessage);
        return false;
    }
    // The plan's DatabaseName may be a folder; the copy carries the path of the one file found in
    // it.
    if (files.size() == 1)
        return BackupFirebirdDatabase(ForDatabase(plan, files[0]), backupFilePath, resultMessage);

    Record(plan, "Firebird Backup",
           fmt::format("{} veritabani yedeklenecek (kaynak: {}).", files.size(), Trim(plan.DatabaseName)));
    TDatabaseTally tally;
    for (const std::string& file : files) {
        Record(plan, "Firebird Backup", "Coklu DB yedekleniyor: " + file);
        std::string path, message;
        // Called without a RunPlan around it: an exception here leaves the loop, and the outer
        // RunPlan records it for the whole plan.
        const bool ok = BackupFirebirdDatabase(ForDatabase(plan, file), path, message);
        if (!tally.Add(platform::ExtractFileName(file), ok, path, message)) break;
    }
    return tally.Finish(plan, tally.Failed == 0 && tally.Succeeded > 0, backupFilePath, resultMessage);
}

bool TPlanPipeline::BackupFirebirdDatabase(const TBackupPlan& plan, std::string& backupFilePath,
                                           std::string& resultMessage) {
    Record(plan, "Temizlik", "Eski yerel ve Drive yedekleri kontrol ediliyor: " + plan.DatabaseName);
    // Runs without a condition, since the TDE check that can hold back the cleanup belongs to the
    // SQL Server path.
    RunCleanups(plan);

    Record(plan, "Firebird Backup", "Veritabani yedegi aliniyor: " + plan.DatabaseName);
    std::string scriptMessage;
    if (!FStages.Production.ProduceFirebirdBackup(plan, backupFilePath, scriptMessage)) {
        resultMessage = scriptMessage;
        RecordFailure(plan, "Hata", resultMessage);
        return false;
    }
    // Firebird backups are never packed into RAR archives.
    const TUploadStageResult upload = FStages.Upload.RunUploadStage(plan, backupFilePath, {});
    backupFilePath = upload.FinalPath;
    if (!upload.Uploaded) {
        resultMessage = scriptMessage + " | " + upload.Message;
        RecordFailure(plan, "Hata", resultMessage, backupFilePath);
        return false;
    }
    resultMessage = upload.Message;
    return true;
}

// An exception in one cleanup skips those after it and, as both callers clean up first, also the
// new backup.
void TPlanPipeline::RunCleanups(const TBackupPlan& plan) {
    FStages.Retention.CleanupLocalBackups(plan);
    FStages.Retention.CleanupDriveBackups(plan);
    FStages.Retention.CleanupFailedBackupFiles(plan, {});
}

void TPlanPipeline::ForceLocalBackupDirectory(const TBackupPlan& plan) {
    const std::string directory = FStages.Production.GetLocalBackupDirectory(plan);
    // An empty path means there is nothing to create. A failure raises here, before any cleanup or
    // backup of that run has started.
    if (!directory.empty() && !platform::ForceDirectories(directory))
        throw EWriteError("Yerel yedek klasoru olusturulamadi: " + directory);
}

}  // namespace strovik
