/*
 * Turns the store's comparison into the texts and the anomaly flag of a TTdeCheck. CheckTdeStatus
 * queries the state before the backup and evaluates it; the same TTdeCheck then goes to
 * CheckBackupHeaderTde after the backup, which relies on its StatusRead and CurrentThumbprint.
 * Both read their values from the script runner's last result, so no other script may run between
 * the one that produced the values and the call that reads them. Errors of the baseline store are
 * not caught here and reach the caller.
 */
#include "engine/uTdeGuard.h"

#include "foundation/uLogger.h"
#include "platform/TextUtils.h"

#include <fmt/printf.h>

#include <exception>
#include <optional>

namespace strovik {

TTdeGuard::TTdeGuard(TBackupProduction& production, TScriptRunner& runner, TTdeBaselineStore& store,
                     std::string server)
    : FProduction(production), FRunner(runner), FStore(store), FServer(std::move(server)) {}

void TTdeGuard::EvaluateTdeBaseline(const TBackupPlan& plan, const std::string& thumbprint,
                                    const std::string& certificateName, TTdeCheck& check) {
    // Clears what an earlier evaluation left. StatusRead and CurrentThumbprint belong to
    // CheckTdeStatus and are not touched.
    check.Anomaly = false;
    check.Notice.clear();
    check.AnomalyText.clear();
    std::string certificate = Trim(certificateName);
    // The header check has no certificate name to pass, so its texts carry this placeholder.
    if (certificate.empty()) certificate = "bilinmiyor";
    // Trimmed but not normalised: a database without TDE stays empty here instead of "NONE", which
    // the first-seen case tests.
    const std::string current = Trim(thumbprint);
    const std::string& database = plan.DatabaseName;

    // The comparison also writes the baseline, so evaluating twice is not neutral: a first-seen or
    // disabled state is reported once and is unchanged the next time.
    const TTdeBaselineComparison found = FStore.CompareTdeBaseline(FServer, database, thumbprint);
    const std::string baselinePath = FStore.GetTdeBaselinePath();
    switch (found.State) {
        case TTdeBaselineState::FirstSeen:
            // A database first seen without TDE is recorded silently.
            if (current.empty()) break;
            check.Notice = fmt::sprintf(
                "Bilgi: %s veritabani TDE ile sifreli bulundu ve bu durum referans olarak kaydedildi "
                "(sertifika: %s, thumbprint: %s). TDE bilincli kullanilmiyorsa derhal inceleyin; "
                "kullaniliyorsa sertifika ve ozel anahtar yedeginizin guvende oldugundan emin olun.",
                database, certificate, current);
            // Notices are logged in their own case. Anomaly texts wait for the end of the method,
            // since they can still be extended below.
            LogWarn(check.Notice);
            break;
        case TTdeBaselineState::Unchanged:
            break;
        case TTdeBaselineState::NewlyEnabled:
            check.Anomaly = true;
            check.AnomalyText = fmt::sprintf(
                "%s veritabaninda TDE sifrelemesi YENI AKTIF EDILDI (sertifika: %s, thumbprint: %s). Bu, "
                "TDE suistimali fidye saldirisinin belirtisi olabilir: bundan sonraki tum yedekler bu "
                "sertifika olmadan geri yuklenemez. Eski yedeklerin silinmesi (retention) donduruldu. "
                "Degisiklik bilincli yapildiysa %s dosyasini silerek yeni durumu onaylayin.",
                database, certificate, current, baselinePath);
            break;
        case TTdeBaselineState::CertificateChanged:
            check.Anomaly = true;
            check.AnomalyText = fmt::sprintf(
                "%s veritabaninin TDE sertifikasi DEGISTI (eski thumbprint: %s, yeni thumbprint: %s, "
                "sertifika: %s). Yeni sertifika saldirgana ait olabilir; mevcut sertifika yedeginiz yeni "
                "yedekleri ACMAZ. Eski yedeklerin silinmesi (retention) donduruldu. Degisiklik bilincli "
                "yapildiysa %s dosyasini silerek yeni durumu onaylayin.",
                database, found.StoredThumbprint, current, certificate, baselinePath);
            break;
        // Only a notice: new backups no longer depend on the certificate, so old ones need no
        // freeze. The store has already recorded the new state.
        case TTdeBaselineState::Disabled:
            check.Notice = fmt::sprintf(
                "Uyari: %s veritabaninda TDE sifrelemesi KAPATILDI (onceki thumbprint: %s). Bu "
                "beklenmiyorsa inceleyin.",
                database, found.StoredThumbprint);
            LogWarn(check.Notice);
            break;
    }
    // A header anomaly of an earlier run holds until the change is confirmed.
    if (!check.Anomaly && !found.PendingAnomaly.empty()) {
        // Applies to unchanged and disabled states; an anomaly of the state itself keeps its own
        // text. A notice set above stays beside the anomaly.
        check.Anomaly = true;
        check.AnomalyText = fmt::sprintf(
            "%s veritabaninin onceki bir yedek dosyasinin basliginda beklenmeyen TDE sifrelemesi tespit "
            "edilmisti (thumbprint: %s). Eski yedeklerin silinmesi (retention) durum onaylanana kadar "
            "donduruldu. Degisiklik bilincli yapildiysa %s dosyasini silerek yeni durumu onaylayin.",
            database, found.PendingAnomaly, baselinePath);
    }
    // Without the earlier baselines nothing vouches for this state: the run
    // keeps every old backup, and says why in front of what it found.
    if (!found.SetAsidePath.empty()) {
        // After a set-aside the comparison started from nothing, so the finding is the first-seen
        // notice, or empty for a database without TDE.
        const std::string finding = check.Anomaly ? check.AnomalyText : check.Notice;
        check.Anomaly = true;
        check.AnomalyText = fmt::sprintf(
            "TDE baseline dosyasi okunamadi ve kenara alindi: %s. Veritabanlarinin onceki TDE durumu "
            "dogrulanamadigi icin bu calismada eski yedeklerin silinmesi (retention) donduruldu.",
            found.SetAsidePath);
        if (!finding.empty()) check.AnomalyText += " " + finding;
        // The notice is now part of the anomaly text and would otherwise be told twice.
        check.Notice.clear();
    }
    if (check.Anomaly) LogWarn("TDE ANOMALISI: " + check.AnomalyText);
}

// The three early returns (an exception, a failed script, a state the script could not read) leave
// StatusRead false and a notice set. That is what later makes CheckBackupHeaderTde use the header
// in place of the status.
TTdeCheck TTdeGuard::CheckTdeStatus(const TBackupPlan& plan) {
    TTdeCheck check;
    const std::string& database = plan.DatabaseName;
    TScriptRunner::TJsonObject payload;
    payload["databaseName"] = database;
    std::string path, message;
    bool succeeded = false;
    try {
        succeeded = FProduction.RunSqlScript("tdeStatus", payload, path, message);
    } catch (const std::exception& e) {
        LogException("TDE durum kontrolu istisnasi: " + database, e);
        check.Notice = std::string("TDE durumu sorgulanamadi: ") + e.what();
        return check;
    }
    if (!succeeded) {
        LogWarnFmt("TDE durumu sorgulanamadi (%s): %s", database, message);
        check.Notice = "TDE durumu sorgulanamadi: " + message;
        return check;
    }
    // The script itself succeeded here, but it could not tell the encryption state. Going on would
    // take the missing thumbprint for TDE switched off.
    if (!FRunner.GetLastScriptFlag("tdeSupported")) {
        const std::string error = FRunner.GetLastScriptValue("tdeError");
        LogWarnFmt("TDE durumu okunamadi (%s): %s", database, error);
        check.Notice =
            "TDE durumu dogrulanamadi (baglanti hesabina VIEW SERVER STATE izni gerekebilir): " + error;
        return check;
    }
    check.StatusRead = true;
    // Without encryption the thumbprint stays empty, which the store records as "NONE".
    if (FRunner.GetLastScriptFlag("tdeIsEncrypted"))
        check.CurrentThumbprint = Trim(FRunner.GetLastScriptValue("tdeThumbprint"));
    // A baseline that cannot be written ends the run: it is not a status
    // that could not be read.
    EvaluateTdeBaseline(plan, check.CurrentThumbprint, FRunner.GetLastScriptValue("tdeCertName"), check);
    return check;
}

void TTdeGuard::CheckBackupHeaderTde(const TBackupPlan& plan, TTdeCheck& check) {
    const std::string& database = plan.DatabaseName;
    // An empty value stands for a header without TDE, but only when the script reports no check
    // error.
    const std::string header = Trim(FRunner.GetLastScriptValue("bakTdeThumbprint"));
    if (!check.StatusRead) {
        const std::string checkError = Trim(FRunner.GetLastScriptValue("bakTdeCheckError"));
        // Neither source is known now, so the baseline must stay untouched: comparing the empty
        // header would record TDE as disabled over a stored thumbprint.
        if (!checkError.empty()) {
            LogWarnFmt("Yedek dosyasi TDE baslik kontrolu yapilamadi (%s): %s", database, checkError);
            return;
        }
        // The header stands in for the status query and keeps the baseline.
        TTdeCheck fromHeader;
        // Evaluated into a separate check, because evaluation clears its target and would wipe the
        // notice about the failed status query.
        EvaluateTdeBaseline(plan, header, {}, fromHeader);
        if (fromHeader.Anomaly) {
            check.Anomaly = true;
            check.AnomalyText = fromHeader.AnomalyText;
        } else if (check.Notice.empty()) {
            // Fills an empty notice only. The header's own notice has been logged during its
            // evaluation in either case.
            check.Notice = fromHeader.Notice;
        }
        return;
    }
    // An anomaly found before the backup keeps its text. Otherwise only an encrypted header can
    // fail: status empty and header "AB12" is an anomaly, while status "AB12" with an empty header
    // passes.
    if (check.Anomaly || header.empty() || SameText(header, check.CurrentThumbprint)) return;
    check.Anomaly = true;
    check.AnomalyText = fmt::sprintf(
        "Olusan yedek dosyasinin basliginda beklenmeyen TDE sifrelemesi tespit edildi (thumbprint: %s). Bu "
        "dosya ilgili sertifika olmadan GERI YUKLENEMEZ. Eski yedeklerin temizligi sonraki calismalarda "
        "dondurulacak. Degisiklik bilincli yapildiysa %s dosyasini silerek yeni durumu onaylayin.",
        header, FStore.GetTdeBaselinePath());
    // This path does not go through EvaluateTdeBaseline, so it logs for itself, and before the
    // recording below, which can raise.
    LogWarn("TDE ANOMALISI: " + check.AnomalyText);
    // Kept in the baseline, so that the next runs freeze as the text says.
    FStore.RecordPendingAnomaly(FServer, database, check.CurrentThumbprint, header);
}

}  // namespace strovik
