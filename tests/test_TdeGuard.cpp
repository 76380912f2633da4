// The TDE guard against the stand-in SQL Server script: the status query and
// the new backup's header compared with the baseline, with every state's
// notice, anomaly text and log line.

#include "engine/uTdeGuard.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"
#include "support/CloudBackupFixture.h"
#include "support/DriveTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace strovik {
namespace {

using nlohmann::json;

// The guard below gets the server as " SQL01\INST " and the plan's database as "Sales", so finding
// a member under this key shows that the server name is trimmed, both names are lower-cased and a
// bar joins them. The doubled backslash is one character in the string.
constexpr const char* kKey = "sql01\\inst|sales";
// The scripted answers and the expected notice and log line share this text, so the tests show
// that the script's own error reaches the user unchanged.
constexpr const char* kPermissionError = "VIEW SERVER STATE permission was denied on object 'server'";
const std::string kPermissionNotice =
    std::string("TDE durumu dogrulanamadi (baglanti hesabina VIEW SERVER STATE izni gerekebilir): ") +
    kPermissionError;

// These builders spell out the guard's wording in full, so a changed text there needs the same
// change here. Certificate and thumbprint go in trimmed but in the letter case of the query: a
// first-seen "ab12" is shown as "ab12" although the baseline then holds "AB12".
std::string FirstSeenNotice(const std::string& certificate, const std::string& thumbprint) {
    return "Bilgi: Sales veritabani TDE ile sifreli bulundu ve bu durum referans olarak kaydedildi "
           "(sertifika: " +
           certificate + ", thumbprint: " + thumbprint +
           "). TDE bilincli kullanilmiyorsa derhal inceleyin; kullaniliyorsa sertifika ve ozel anahtar "
           "yedeginizin guvende oldugundan emin olun.";
}

// The baseline path is part of the text because deleting that file is how the user accepts the new
// state. The tests therefore pass the real path of the fixture's store.
std::string NewlyEnabledText(const std::string& certificate, const std::string& thumbprint,
                             const std::string& baselinePath) {
    return "Sales veritabaninda TDE sifrelemesi YENI AKTIF EDILDI (sertifika: " + certificate +
           ", thumbprint: " + thumbprint +
           "). Bu, TDE suistimali fidye saldirisinin belirtisi olabilir: bundan sonraki tum yedekler bu "
           "sertifika olmadan geri yuklenemez. Eski yedeklerin silinmesi (retention) donduruldu. Degisiklik "
           "bilincli yapildiysa " +
           baselinePath + " dosyasini silerek yeni durumu onaylayin.";
}

// The stored thumbprint comes from the baseline and is in upper case, while the current one keeps
// the case of its source, as in "AB12" against "cd34". An empty certificate name has to be passed
// as "bilinmiyor".
std::string CertificateChangedText(const std::string& stored, const std::string& current,
                                   const std::string& certificate, const std::string& baselinePath) {
    return "Sales veritabaninin TDE sertifikasi DEGISTI (eski thumbprint: " + stored +
           ", yeni thumbprint: " + current + ", sertifika: " + certificate +
           "). Yeni sertifika saldirgana ait olabilir; mevcut sertifika yedeginiz yeni yedekleri ACMAZ. Eski "
           "yedeklerin silinmesi (retention) donduruldu. Degisiklik bilincli yapildiysa " +
           baselinePath + " dosyasini silerek yeni durumu onaylayin.";
}

// Switching encryption off gives a notice and no anomaly. The text can name only the stored
// thumbprint, because the current one is empty by then.
std::string DisabledNotice(const std::string& stored) {
    return "Uyari: Sales veritabaninda TDE sifrelemesi KAPATILDI (onceki thumbprint: " + stored +
           "). Bu beklenmiyorsa inceleyin.";
}

// Expected when the status was read without an anomaly but the finished backup's header shows
// another thumbprint. The run that finds it gets this text, and later runs get PendingAnomalyText.
std::string HeaderAnomalyText(const std::string& thumbprint, const std::string& baselinePath) {
    return "Olusan yedek dosyasinin basliginda beklenmeyen TDE sifrelemesi tespit edildi (thumbprint: " +
           thumbprint +
           "). Bu dosya ilgili sertifika olmadan GERI YUKLENEMEZ. Eski yedeklerin temizligi sonraki "
           "calismalarda dondurulacak. Degisiklik bilincli yapildiysa " +
           baselinePath + " dosyasini silerek yeni durumu onaylayin.";
}

// Expected in the runs after a header anomaly, with the thumbprint that was kept in the baseline's
// pendingAnomalyThumbprint.
std::string PendingAnomalyText(const std::string& thumbprint, const std::string& baselinePath) {
    return "Sales veritabaninin onceki bir yedek dosyasinin basliginda beklenmeyen TDE sifrelemesi tespit "
           "edilmisti (thumbprint: " +
           thumbprint +
           "). Eski yedeklerin silinmesi (retention) durum onaylanana kadar donduruldu. Degisiklik bilincli "
           "yapildiysa " +
           baselinePath + " dosyasini silerek yeni durumu onaylayin.";
}

// A test scripts an answer, lets the guard run its query or a backup, and then compares the
// returned check, the baseline file and the log. Script must come before the call that is to use
// its answer.
class TdeGuard : public test::TCloudBackupFixture {
protected:
    static TBackupPlan Plan() {
        TBackupPlan plan;
        plan.BackupType = "sql";
        plan.DatabaseName = "Sales";
        return plan;
    }
    std::string BaselinePath() const { return FStore.GetTdeBaselinePath(); }
    // The database's member of the baseline file, null when there is none.
    json Member() const {
        // The null result lets callers write Member()["thumbprint"] without a guard: indexing a
        // null JSON value that is not const makes it an object with a null entry, so the
        // comparison fails instead of the access.
        if (!platform::FileExists(BaselinePath())) return nullptr;
        const json baseline = json::parse(StripUtf8Bom(test::ReadText(BaselinePath())));
        // The contains test has to come first, because indexing a const JSON object with a key it
        // lacks is undefined in nlohmann::json.
        return baseline.contains(kKey) ? baseline[kKey] : json();
    }
    // Writes the file anew with this one member and no pending thumbprint, so a table row that
    // starts here takes nothing over from the row before.
    void StoreThumbprint(const std::string& thumbprint) {
        // The file is written here before the guard has had a chance to make the directory, so the
        // helper makes it.
        platform::ForceDirectories(FAppConfig->GetConfigDir());
        test::WriteText(BaselinePath(), json({{kKey, {{"thumbprint", thumbprint}}}}).dump());
    }
    // The script's answer to the next status query.
    void Status(bool encrypted, const std::string& thumbprint,
                const std::string& certificate = "TdeSertifika") {
        Script({{"result",
                 {{"success", true},
                  {"tdeSupported", true},
                  {"tdeError", ""},
                  {"tdeIsEncrypted", encrypted},
                  {"tdeThumbprint", thumbprint},
                  {"tdeCertName", certificate}}}});
    }
    // The script succeeds here but reports that the state could not be read. The returned check
    // already carries kPermissionNotice, which the header check must then leave in place.
    TTdeCheck StatusNotRead() {
        Script({{"result", {{"success", true}, {"tdeSupported", false}, {"tdeError", kPermissionError}}}});
        return FGuard.CheckTdeStatus(Plan());
    }
    // A backup whose result reports this header, as the runner's last result.
    void Backup(const std::string& headerThumbprint, const std::string& checkError = {}) {
        Script({{"result",
                 {{"success", true},
                  {"bakTdeThumbprint", headerThumbprint},
                  {"bakTdeCheckError", checkError}}}});
        // The script runs through FProduction because the guard was built on that object and its
        // header check takes no result as a parameter. A failed ASSERT leaves only this helper,
        // not the calling test.
        std::string path, message;
        ASSERT_TRUE(FProduction.RunSqlScript("backup", std::nullopt, path, message)) << message;
    }
    // Searches the whole log so far, including the lines of earlier table rows.
    bool Logged(const std::string& text) const { return FLog.Text().find(text) != std::string::npos; }

    // The order of these members is the order of construction. FProduction needs FRunner, and
    // FGuard needs the three objects above it, so moving one up would hand over an object that
    // does not exist yet.
    test::TLogToDir FLog{FTemp.Path()};
    TScriptRunner FRunner = Runner();
    TBackupProduction FProduction = Production(FRunner);
    TTdeBaselineStore FStore{FAppConfig->GetConfigDir(), FClock};
    // The blanks and capitals are deliberate: they must be gone in kKey.
    TTdeGuard FGuard{FProduction, FRunner, FStore, " SQL01\\INST "};
};

// The rows are successive runs over one baseline file, so their order matters. An anomaly leaves
// the stored value alone: with "NONE" stored, "ab12" is reported in the second row and again in
// the third, and is accepted as "AB12" only after the file is deleted. A disabled state is
// different, since it replaces "AB12" by "NONE" at once and the last row is quiet.
TEST_F(TdeGuard, TheStatusIsComparedWithTheBaselineRunAfterRun) {
    const std::string path = BaselinePath();
    const struct {
        const char* Name;
        bool DeleteBaseline;
        bool Encrypted;
        const char* Thumbprint;
        const char* Certificate;
        // The thumbprint the check must return: trimmed, in its original case, and empty when the
        // database is not encrypted. The first row sends "ZZ99" without encryption and expects
        // nothing here.
        const char* Current;
        std::string Notice;
        std::string AnomalyText;
        // The stored thumbprint after the run, in upper case, or "NONE" for a database known to be
        // without TDE. "NONE" differs from a missing member, which makes the next run a first
        // sighting.
        const char* MemberAfter;
    } runs[] = {
        {"first seen without TDE (a thumbprint without encryption does not count)", false, false, "ZZ99", "",
         "", "", "", "NONE"},
        {"newly enabled", false, true, " ab12 ", " TdeSertifika ", "ab12", "",
         NewlyEnabledText("TdeSertifika", "ab12", path), "NONE"},
        {"newly enabled, reported again", false, true, "ab12", "TdeSertifika", "ab12", "",
         NewlyEnabledText("TdeSertifika", "ab12", path), "NONE"},
        {"first seen with TDE once the file is deleted", true, true, "ab12", "TdeSertifika", "ab12",
         FirstSeenNotice("TdeSertifika", "ab12"), "", "AB12"},
        {"unchanged", false, true, "AB12", "TdeSertifika", "AB12", "", "", "AB12"},
        {"certificate changed", false, true, "cd34", "", "cd34", "",
         CertificateChangedText("AB12", "cd34", "bilinmiyor", path), "AB12"},
        {"disabled", false, false, "", "", "", DisabledNotice("AB12"), "", "NONE"},
        {"unchanged without TDE", false, false, "", "", "", "", "", "NONE"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Name);
        if (run.DeleteBaseline) {
            // Stands for the user confirming the state. The assertion also shows that the earlier
            // rows did write a file.
            ASSERT_TRUE(platform::DeleteFile(path));
        }
        Status(run.Encrypted, run.Thumbprint, run.Certificate);
        const TTdeCheck check = FGuard.CheckTdeStatus(Plan());

        EXPECT_TRUE(check.StatusRead);
        EXPECT_EQ(check.CurrentThumbprint, run.Current);
        EXPECT_EQ(check.Notice, run.Notice);
        EXPECT_EQ(check.AnomalyText, run.AnomalyText);
        // The flag and the text must agree, so the caller may rely on either one.
        EXPECT_EQ(check.Anomaly, !run.AnomalyText.empty());
        EXPECT_EQ(Member()["thumbprint"], run.MemberAfter);
        if (!run.Notice.empty()) {
            EXPECT_TRUE(Logged(run.Notice));
        }
        if (!run.AnomalyText.empty()) {
            EXPECT_TRUE(Logged("TDE ANOMALISI: " + run.AnomalyText));
        }
    }
    const json record = Record();
    // The action is the third argument of the recorded script call. The payload is compared as a
    // whole, so an additional field beside the database name would fail the next line.
    EXPECT_EQ(record["argv"][2], "tdeStatus");
    EXPECT_EQ(record["payload"]["value"], json({{"databaseName", "Sales"}}));
}

// Four ways of not learning the state, from a failed login to a script that ends with exit code 3.
// In each the check returns normally, reports no anomaly and leaves the reason in the notice. The
// last case does send "AB12" as encrypted, but without tdeSupported the answer counts as not read.
TEST_F(TdeGuard, AStatusThatCannotBeReadLeavesANoticeOnly) {
    const struct {
        const char* Name;
        json Scenario;
        std::string Notice;
        // The log line names the database, which the notice leaves out. For the missing result it
        // also shows the exception's class, so the error was caught inside the guard.
        std::string LogLine;
    } cases[] = {
        {"script failure",
         {{"result", {{"success", false}, {"message", "Login failed for user 'backup'."}}}},
         "TDE durumu sorgulanamadi: Login failed for user 'backup'.",
         "TDE durumu sorgulanamadi (Sales): Login failed for user 'backup'."},
        {"no result from the script",
         {{"exitCode", 3}},
         "TDE durumu sorgulanamadi: Backup script sonucu uretmedi. Cikis kodu: 3",
         "TDE durum kontrolu istisnasi: Sales | EStrovikError: Backup script sonucu uretmedi. Cikis kodu: 3"},
        {"no permission",
         {{"result", {{"success", true}, {"tdeSupported", false}, {"tdeError", kPermissionError}}}},
         kPermissionNotice,
         std::string("TDE durumu okunamadi (Sales): ") + kPermissionError},
        {"an older script without the flag",
         {{"result", {{"success", true}, {"tdeIsEncrypted", true}, {"tdeThumbprint", "AB12"}}}},
         "TDE durumu dogrulanamadi (baglanti hesabina VIEW SERVER STATE izni gerekebilir): ",
         "TDE durumu okunamadi (Sales): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Script(c.Scenario);
        const TTdeCheck check = FGuard.CheckTdeStatus(Plan());
        EXPECT_FALSE(check.StatusRead);
        EXPECT_FALSE(check.Anomaly);
        EXPECT_EQ(check.CurrentThumbprint, "");
        EXPECT_EQ(check.AnomalyText, "");
        EXPECT_EQ(check.Notice, c.Notice);
        EXPECT_TRUE(Logged(c.LogLine)) << FLog.Text();
        // Recording a state here would turn an unverified answer into the reference for later
        // runs.
        EXPECT_FALSE(platform::FileExists(BaselinePath()));
    }
}

// With no status read, the thumbprint in the backup's header takes its place in the comparison and
// may update the baseline. The certificate's name is not in the header, so the texts say
// "bilinmiyor". The rows again build on one file: "NONE" is stored first, and "ab12" is accepted
// after the deletion.
TEST_F(TdeGuard, WithoutAStatusTheBackupHeaderKeepsTheBaseline) {
    const std::string path = BaselinePath();
    const std::string checkError = "RESTORE FILELISTONLY sonucunda TDEThumbprint kolonu yok.";
    const struct {
        const char* Name;
        bool DeleteBaseline;
        bool AfterStatusQuery;  // else a check with no notice yet
        const char* Header;
        std::string CheckError;
        // A notice that is already there wins over the first-seen text. The two rows with "ab12"
        // after a deletion differ only in this: the empty notice is filled, the permission notice
        // stays.
        std::string Notice;
        std::string AnomalyText;
        const char* MemberAfter;
    } runs[] = {
        {"first seen without TDE", false, true, "", "", kPermissionNotice, "", "NONE"},
        {"newly enabled", false, true, " ab12 ", "", kPermissionNotice,
         NewlyEnabledText("bilinmiyor", "ab12", path), "NONE"},
        {"header not checked", false, true, "ab12", checkError, kPermissionNotice, "", "NONE"},
        {"first seen with TDE fills an empty notice", true, false, "ab12", "",
         FirstSeenNotice("bilinmiyor", "ab12"), "", "AB12"},
        {"first seen with TDE keeps the status notice", true, true, "ab12", "", kPermissionNotice, "",
         "AB12"},
        {"certificate changed", false, false, "CD34", "", "",
         CertificateChangedText("AB12", "CD34", "bilinmiyor", path), "AB12"},
        {"disabled", false, false, "", "", DisabledNotice("AB12"), "", "NONE"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Name);
        if (run.DeleteBaseline) {
            ASSERT_TRUE(platform::DeleteFile(path));
        }
        // A default check also has StatusRead false, so both branches lead the header check down
        // the same path and differ in the notice they start with.
        TTdeCheck check = run.AfterStatusQuery ? StatusNotRead() : TTdeCheck{};
        Backup(run.Header, run.CheckError);
        // Taken after the status query and the backup, so a later difference can come only from
        // the header check. The row with a check error finds a file, since the first row wrote
        // one.
        const std::string baselineBefore = platform::FileExists(path) ? test::ReadText(path) : "";
        FGuard.CheckBackupHeaderTde(Plan(), check);

        EXPECT_FALSE(check.StatusRead);
        EXPECT_EQ(check.Notice, run.Notice);
        EXPECT_EQ(check.AnomalyText, run.AnomalyText);
        EXPECT_EQ(check.Anomaly, !run.AnomalyText.empty());
        EXPECT_EQ(Member()["thumbprint"], run.MemberAfter);
        if (!run.CheckError.empty()) {
            EXPECT_TRUE(Logged("Yedek dosyasi TDE baslik kontrolu yapilamadi (Sales): " + run.CheckError));
            // A header that could not be examined must not change the file at all, although "ab12"
            // was reported beside the error.
            EXPECT_EQ(test::ReadText(path), baselineBefore);
        }
    }
}

// Once the status is read, the header only has to confirm it. An empty header is accepted, while a
// different thumbprint is an anomaly kept for later runs. With "NONE" stored, no encryption in the
// status and " EF56 " in the header, the baseline stays "NONE" and "EF56" is kept as pending.
TEST_F(TdeGuard, AfterAReadStatusTheHeaderMustShowTheSameThumbprint) {
    const std::string path = BaselinePath();
    const struct {
        const char* Name;
        const char* Stored;
        bool Encrypted;
        const char* Thumbprint;
        const char* Header;
        std::string AnomalyText;
        const char* Pending;  // kept for the next runs; empty for none
    } cases[] = {
        {"same thumbprint in other letter case", "AB12", true, "AB12", " ab12 ", "", ""},
        {"no thumbprint in the header", "AB12", true, "AB12", "", "", ""},
        {"encryption only in the header", "NONE", false, "", " EF56 ", HeaderAnomalyText("EF56", path),
         "EF56"},
        {"another certificate in the header", "AB12", true, "AB12", "CD34", HeaderAnomalyText("CD34", path),
         "CD34"},
        {"the status anomaly stays", "NONE", true, "AB12", "CD34",
         NewlyEnabledText("TdeSertifika", "AB12", path), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreThumbprint(c.Stored);
        Status(c.Encrypted, c.Thumbprint);
        TTdeCheck check = FGuard.CheckTdeStatus(Plan());
        ASSERT_TRUE(check.StatusRead);
        // Read after the status query, so the comparison below covers the header check alone.
        const std::string baselineAfterStatus = test::ReadText(path);
        Backup(c.Header);
        FGuard.CheckBackupHeaderTde(Plan(), check);

        EXPECT_EQ(check.AnomalyText, c.AnomalyText);
        EXPECT_EQ(check.Anomaly, !c.AnomalyText.empty());
        EXPECT_EQ(check.Notice, "");
        // An empty Pending means that the header check left the file untouched. That includes the
        // last case: the status already raised an anomaly, so neither its text nor the file
        // changes for "CD34".
        if (*c.Pending == '\0') {
            EXPECT_EQ(test::ReadText(path), baselineAfterStatus);
        } else {
            EXPECT_EQ(Member()["pendingAnomalyThumbprint"], c.Pending);
            EXPECT_EQ(Member()["thumbprint"], c.Stored) << "the baseline itself stays";
        }
        if (!c.AnomalyText.empty()) {
            EXPECT_TRUE(Logged("TDE ANOMALISI: " + c.AnomalyText));
        }
    }
}

// The run that finds the anomaly is not the one that needs the freeze most, because its backup
// already exists. The pending thumbprint has to carry the anomaly into later runs whose own status
// looks normal.
TEST_F(TdeGuard, AHeaderAnomalyFreezesTheNextRunsUntilTheBaselineIsConfirmed) {
    const std::string path = BaselinePath();
    StoreThumbprint("NONE");
    Status(false, "");
    TTdeCheck check = FGuard.CheckTdeStatus(Plan());
    Backup("EF56");
    FGuard.CheckBackupHeaderTde(Plan(), check);
    ASSERT_TRUE(check.Anomaly);

    // Two rounds show that reporting the pending thumbprint does not use it up. The status matches
    // the stored "NONE" both times, so nothing else can raise the anomaly.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Status(false, "");
        check = FGuard.CheckTdeStatus(Plan());
        EXPECT_TRUE(check.Anomaly);
        EXPECT_EQ(check.AnomalyText, PendingAnomalyText("EF56", path));
        EXPECT_TRUE(Logged("TDE ANOMALISI: " + check.AnomalyText));
    }
    // The same with the header standing in for a status that cannot be read.
    check = StatusNotRead();
    // The empty header agrees with "NONE" as well, yet the pending thumbprint must still win.
    Backup("");
    FGuard.CheckBackupHeaderTde(Plan(), check);
    EXPECT_EQ(check.AnomalyText, PendingAnomalyText("EF56", path));

    // Deleting the file confirms the state, as for every anomaly.
    ASSERT_TRUE(platform::DeleteFile(path));
    Status(false, "");
    check = FGuard.CheckTdeStatus(Plan());
    EXPECT_FALSE(check.Anomaly);
    // The query before this one recorded the state afresh. This one compares with that record and
    // shows that no pending thumbprint came back.
    Status(false, "");
    EXPECT_FALSE(FGuard.CheckTdeStatus(Plan()).Anomaly);
}

// Losing the baseline must not pass for a first sighting, or a damaged file would lift the freeze.
// The run is an anomaly although a new baseline is written in the same step.
TEST_F(TdeGuard, AnUnreadableBaselineFreezesTheRunWithAWarning) {
    const std::string path = BaselinePath();
    const std::string warning = "TDE baseline dosyasi okunamadi ve kenara alindi: " + path +
                                ".corrupt. Veritabanlarinin onceki TDE durumu dogrulanamadigi icin bu "
                                "calismada eski yedeklerin silinmesi (retention) donduruldu.";
    platform::ForceDirectories(FAppConfig->GetConfigDir());
    // The JSON breaks off inside the value, as after an interrupted write, so it cannot be parsed.
    test::WriteText(path, "{\"sql01\\\\inst|sales\": {\"thumbprint\": \"NO");
    Status(true, "AB12");

    const TTdeCheck check = FGuard.CheckTdeStatus(Plan());

    EXPECT_TRUE(check.Anomaly);
    // The first-seen text follows the warning after one blank, and the notice stays empty so that
    // the same text is not given twice.
    EXPECT_EQ(check.AnomalyText, warning + " " + FirstSeenNotice("TdeSertifika", "AB12"));
    EXPECT_EQ(check.Notice, "");
    EXPECT_TRUE(Logged("TDE ANOMALISI: " + check.AnomalyText));
    EXPECT_EQ(Member()["thumbprint"], "AB12");
    Status(true, "AB12");
    EXPECT_FALSE(FGuard.CheckTdeStatus(Plan()).Anomaly) << "the next run compares with the new file";
}

// Unlike a failed query, a failed save is not turned into a notice. "AB12" is a first sighting
// that has to be stored, so the write error reaches the caller.
TEST_F(TdeGuard, ABaselineThatCannotBeWrittenEndsTheCheck) {
    // The configuration "directory" is a file: no lock, no save.
    const std::string notADirectory = FTemp.File("not-a-directory");
    test::WriteText(notADirectory, "x");
    TTdeBaselineStore store(notADirectory, FClock);
    TTdeGuard guard(FProduction, FRunner, store, "SQL01\\INST");
    Status(true, "AB12");
    EXPECT_THROW(guard.CheckTdeStatus(Plan()), EWriteError);
}

}  // namespace
}  // namespace strovik
