#include "GuiSupport.h"
#include "UserInput.h"
#include "desktop/frmPlanDriveFiles.h"
#include "desktop/uDesktopApp.h"
#include "desktop/frmMain.h"
#include "desktop/uPrompts.h"
#include "drive/uGoogleAuth.h"
#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "service/uBackupPlanRunner.h"
#include "tests/support/FakeClock.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace strovik;

namespace {

// Reads the bytes as UTF-8, which the Turkish texts in the expectations rely on.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// "1,5" where the locale writes a decimal comma.
QString Dec(const char* number) {
    // Replaces every point in the text, so "42.5%" becomes "42,5%" under a comma locale. Don't
    // pass text that holds points for another reason, such as a date or a file name.
    return QString::fromLatin1(number).replace('.', QChar(platform::LocaleDecimalSeparator()));
}

// The year is fixed at 2026, and seconds and milliseconds are zero, so At(3, 4, 14, 7) shows as
// 04.03.2026 14:07.
TDateTime At(int month, int day, int hour, int minute) {
    return platform::EncodeDateTime({2026, month, day, hour, minute, 0, 0});
}

// An enabled plan that runs every 30 minutes. A folder plan gets a source folder, and any other
// type gets two databases, which the window lists as "Satis, Stok". Tests change the fields they
// care about afterwards.
TBackupPlan Plan(const std::string& id, const std::string& name, const std::string& type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.BackupType = type;
    plan.Enabled = true;
    plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.IntervalMinutes = 30;
    if (type == "folder")
        plan.SourceFolder = "/srv/belgeler";
    else
        plan.DatabaseName = "Satis;Stok";
    return plan;
}

// Joins the first two columns of each row as "name=value", so a whole details list is compared at
// once and a missing, extra or moved row fails too.
QStringList Rows(const QTreeWidget* view) {
    QStringList rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        rows << view->topLevelItem(i)->text(0) + "=" + view->topLevelItem(i)->text(1);
    return rows;
}

QStringList Column(const QTreeWidget* view, int column) {
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i) texts << view->topLevelItem(i)->text(column);
    return texts;
}

// Gives an empty text when no prompt was shown, so a comparison fails with a readable message
// instead of calling back() on an empty list.
QString LastShown(const TPromptScript& prompts) {
    return prompts.Shown().empty() ? QString() : prompts.Shown().back().Text;
}

// Reads the colour from the palette rather than from painted pixels, so the window need not be
// visible.
QColor Background(const QWidget* widget) {
    return widget->palette().color(QPalette::Window);
}

QColor Foreground(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

}  // namespace

// Qt Test runs the private slots as tests, each one between its own init() and cleanup(). The
// slots ending in _data supply the rows for the slot of the same name, and a test with rows is set
// up again for each row.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lastRunText_data();
    void lastRunText();
    void quotaText_data();
    void quotaText();
    void quotaCard_data();
    void quotaCard();
    void transferFigure_data();
    void transferFigure();
    void statusBarWidths_data();
    void statusBarWidths();

    void emptyPlanFile();
    void statusBarFollowsTheWindow_data();
    void statusBarFollowsTheWindow();
    void listsPlansAndCountsThem();
    void detailsOfAPlan_data();
    void detailsOfAPlan();
    void headerAndActivityOfTheSelectedPlan();
    void driveCard_data();
    void driveCard();
    void serviceBadge_data();
    void serviceBadge();
    void serviceMessage();

    void commandsWithoutASelection_data();
    void commandsWithoutASelection();
    void downloadOnAFolderPlan();
    void newPlanIsSavedAndSelected();
    void editKeepsResultsWrittenMeanwhile();
    void editOfAPlanDeletedMeanwhile();
    void deleteAsksAndClearsTheSelection();
    void otherWindowsAreReached();

    void manualRunShowsProgressAndResult();
    void busyRulesDuringARun();
    void downloadWithNothingOnDrive();
    void downloadFromTheAccountFolderTakesOnlyThePlansOwnBackups();
    void workerErrorEndsTheBusyState();
    void closingWhileBusyAsks();
    void endingTheProgram_data();
    void endingTheProgram();
    void listsUseTheWindowsWidth();

private:
    std::unique_ptr<TMainForm> NewForm();
    std::string ConfigDir() const { return FConfigDir->path().toStdString(); }
    // This and StoredPlans() go through a new store each time, so the tests see what is in the
    // file and not what the window holds in memory.
    void SavePlans(const TBackupPlanList& plans) { TBackupPlanStore(ConfigDir()).SavePlans(plans); }
    TBackupPlanList StoredPlans() const { return TBackupPlanStore(ConfigDir()).LoadPlans(); }
    // The emulator as the configured Drive, with a saved token cache.
    void ConnectEmulator(emulator::TDriveEmulator& drive);
    void Select(TMainForm& form, int index);

    // ConfigDir() reads the path from here, so this must be set before anything else in init() and
    // released last in cleanup().
    std::unique_ptr<QTemporaryDir> FConfigDir;
    std::unique_ptr<TAppConfig> FConfig;
    std::unique_ptr<test::TFakeClock> FClock;
    bool FServiceQueried = true;
    int FServiceCode = 4;
    std::string FServiceText = "Çalışıyor";
    TMainFormWindows FWindows;
    std::function<bool(TBackupPlan&)> FEdit;  // what the stand-in editor does
    std::vector<TBackupPlan> FEdited;         // the plans the editor was given
    std::vector<std::string> FCalls;          // the other windows opened
};

// Runs before every test and every data row. Because the object is shared by all tests, the
// members that a test may change are put back to their defaults here.
void TestMainForm::init() {
    FConfigDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FConfigDir->isValid());
    FConfig = TAppConfig::CreateForDirectory(ConfigDir());
    SetPlanActivityDirectory(ConfigDir());
    FClock = std::make_unique<test::TFakeClock>(At(3, 5, 12, 0));
    FServiceQueried = true;
    FServiceCode = 4;
    FServiceText = "Çalışıyor";
    FEdit = {};
    FEdited.clear();
    FCalls.clear();
    FWindows = {};
    // The plan is recorded before FEdit changes it, so FEdited shows what the window handed over.
    // An empty FEdit makes the result false, which the window takes as a cancelled editor.
    FWindows.EditPlan = [this](TBackupPlan& plan) {
        FEdited.push_back(plan);
        return FEdit && FEdit(plan);
    };
    FWindows.ShowSettings = [this] { FCalls.push_back("settings"); };
    FWindows.OpenMonitor = [this](const std::string& id) { FCalls.push_back("monitor " + id); };
    FWindows.OpenDriveFiles = [this](const TBackupPlan& plan) { FCalls.push_back("files " + plan.ID); };
}

// The activity folder is reset before the temporary folder is deleted, so that the next test
// doesn't start with a path that is gone.
void TestMainForm::cleanup() {
    SetPlanActivityDirectory({});
    FConfig.reset();
    FConfigDir.reset();
}

// The window reads the plan file, the Drive quota and the service state while it is built. A test
// therefore prepares plans, emulator and service answer first and calls this afterwards.
std::unique_ptr<TMainForm> TestMainForm::NewForm() {
    TDesktopContext context{*FConfig, *FClock, ConfigDir(), [this](int& code, std::string& text) {
                                code = FServiceCode;
                                text = FServiceText;
                                return FServiceQueried;
                            }};
    return std::make_unique<TMainForm>(context, FWindows);
}

void TestMainForm::ConnectEmulator(emulator::TDriveEmulator& drive) {
    test::ConnectToEmulator(*FConfig, drive);
}

// Sets the current row from code and checks that the window followed. A failed QCOMPARE leaves
// just this helper; the calling test goes on, but is still reported as failed.
void TestMainForm::Select(TMainForm& form, int index) {
    form.ListViewFiles->setCurrentItem(form.ListViewFiles->topLevelItem(index));
    QCOMPARE(form.SelectedPlanIndex(), index);
}

// ---- Texts -----------------------------------------------------------------

void TestMainForm::lastRunText_data() {
    QTest::addColumn<QList<double>>("runs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no plans") << QList<double>{} << "-";
    // A last run of 0 means that the plan has never run, so two such plans give the same dash as
    // no plans.
    QTest::newRow("never run") << QList<double>{0, 0} << "-";
    // The newest run stands in the middle, so taking simply the first or the last plan would fail.
    QTest::newRow("newest of three, not the last")
        << QList<double>{At(2, 1, 9, 0), At(3, 4, 14, 7), At(1, 9, 23, 59)} << "04.03.2026 14:07";
}

void TestMainForm::lastRunText() {
    QFETCH(QList<double>, runs);
    TBackupPlanList plans;
    for (double run : runs) {
        plans.emplace_back();
        plans.back().LastRunAt = run;
    }
    QTEST(Q(GetLastRunText(plans)), "expected");
}

void TestMainForm::quotaText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    // A negative count is not scaled to a larger unit; it is shown in bytes with its sign.
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << Dec("1.0 KB");
    // The unit follows from the byte count before rounding. 1048575 is one byte short of a MB, so
    // it stays in KB, and 1023.999 then rounds to 1024.0.
    QTest::newRow("just under a MB") << qint64(1048575) << Dec("1024.0 KB");
    QTest::newRow("1.5 MB") << qint64(1572864) << Dec("1.5 MB");
    QTest::newRow("exactly 2^30") << (qint64(1) << 30) << Dec("1.0 GB");
    // 5 * 2^39 is 2.5 * 2^40, that is 2.5 TB.
    QTest::newRow("2.5 TB") << (qint64(5) << 39) << Dec("2.5 TB");
}

void TestMainForm::quotaText() {
    QFETCH(qint64, bytes);
    QTEST(Q(FormatQuotaBytes(bytes)), "expected");
}

void TestMainForm::quotaCard_data() {
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    const qint64 gb = qint64(1) << 30;
    // A limit of 0 means that the account has no limit: the text names just the used space, and
    // the bar stays at 0 because there is nothing to divide by.
    QTest::newRow("no limit") << qint64(0) << 3 * gb << Dec("3.0 GB kullaniliyor") << 0;
    // The bar counts in thousandths of the limit: 3 of 15 GB is 200.
    QTest::newRow("a fifth") << 15 * gb << 3 * gb << Dec("3.0 GB / 15.0 GB") << 200;
    // The text tells the real figures, while the bar stops at its end: 2 of 1 GB would be 2000 and
    // is held at 1000.
    QTest::newRow("above the limit") << 1 * gb << 2 * gb << Dec("2.0 GB / 1.0 GB") << 1000;
    // 1 of 3000 bytes is 0.33 thousandths, which rounds to 0. The limit is 3000 / 1024 = 2.93 and
    // shows as 2.9 KB.
    QTest::newRow("rounds to the nearest") << qint64(3000) << qint64(1) << "1 B / " + Dec("2.9 KB") << 0;
}

void TestMainForm::quotaCard() {
    QFETCH(qint64, limit);
    QFETCH(qint64, used);
    const TQuotaCard card = GetQuotaCard(limit, used);
    QTEST(Q(card.Text), "text");
    QTEST(card.Position, "position");
}

void TestMainForm::transferFigure_data() {
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    // While the total is still 0, no percentage can be worked out, so the text says that the
    // transfer is being prepared.
    QTest::newRow("total 0") << qint64(0) << qint64(0) << "Yukleme: hazirlaniyor" << 0;
    QTest::newRow("42.5 per cent") << qint64(425) << qint64(1000) << "Yukleme: " + Dec("42.5%") << 425;
    // 1 / 3 gives 33.3% in the text and 333 of 1000 in the bar.
    QTest::newRow("a third") << qint64(1) << qint64(3) << "Yukleme: " + Dec("33.3%") << 333;
    // As with the quota, the text may pass 100% but the bar may not: 2000 of 1000 bytes shows
    // 200.0% at position 1000.
    QTest::newRow("more than the total")
        << qint64(2000) << qint64(1000) << "Yukleme: " + Dec("200.0%") << 1000;
    QTest::newRow("done") << qint64(7) << qint64(7) << "Yukleme: " + Dec("100.0%") << 1000;
}

void TestMainForm::transferFigure() {
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    const TTransferFigure figure = GetTransferFigure("Yukleme", sent, total);
    QTEST(Q(figure.Text), "text");
    QTEST(figure.Position, "position");
}

void TestMainForm::statusBarWidths_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("second");
    // The middle panel gets the width less 640, but at least 220. At 500 the subtraction would be
    // negative, and at 860 it gives exactly 220. From 861 on it grows with the window, up to 1446
    // - 640 = 806 in the last row.
    QTest::newRow("narrow") << 500 << 220;
    QTest::newRow("860") << 860 << 220;
    QTest::newRow("861") << 861 << 221;
    QTest::newRow("design width") << 1446 << 806;
}

void TestMainForm::statusBarWidths() {
    QFETCH(int, width);
    const TStatusBarWidths widths = GetStatusBarWidths(width);
    QCOMPARE(widths.First, 280);
    QTEST(widths.Second, "second");
    QCOMPARE(widths.Third, 340);
}

// ---- What the window shows -------------------------------------------------

void TestMainForm::emptyPlanFile() {
    // init() made a new folder and no plan was saved, so the window starts without a plan file.
    // Each area has to show its own text for that state.
    auto form = NewForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Kovira Bulut Yedekleme"));
    QCOMPARE(form->ListViewFiles->topLevelItemCount(), 0);
    QCOMPARE(form->lblTotalValue->text(), QStringLiteral("0"));
    QCOMPARE(form->lblActiveValue->text(), QStringLiteral("0"));
    QCOMPARE(form->lblRunningValue->text(), QStringLiteral("0"));
    QCOMPARE(form->lblLastRunValue->text(), QStringLiteral("-"));
    QCOMPARE(Rows(form->ListViewVersions),
             QStringList{"Durum=Bir gorev secin veya + Yeni ile gorev olusturun."});
    QCOMPARE(form->lblSelectedPlan->text(), QStringLiteral("Plan secilmedi"));
    QCOMPARE(form->lblSelectedMeta->text(),
             QStringLiteral("Soldaki listeden bir plan secerek ayrintilari gorebilirsiniz."));
    QCOMPARE(form->MemoActivity->toPlainText(), QStringLiteral("Bu plan icin henuz izleme verisi yok."));
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 0 gorev, aktif 0 gorev"));
    // The window is never shown in this test, so isVisible() would be false for any widget.
    // isVisibleTo() tells whether the panel would appear together with the window.
    QVERIFY(!form->PanelTransfer->isVisibleTo(form.get()));
    QCOMPARE(form->lblTransferProgress->text(), QStringLiteral("Aktarim: bekliyor"));
    // No token cache yet.
    QCOMPARE(form->lblDriveQuotaValue->text(), QStringLiteral("Bagli degil"));
    QCOMPARE(form->ProgressDriveQuota->value(), 0);
    QVERIFY(!form->OperationRunning());
}

void TestMainForm::statusBarFollowsTheWindow_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("second");
    QTest::newRow("860") << 860 << 220;
    QTest::newRow("1200") << 1200 << 560;
}

void TestMainForm::statusBarFollowsTheWindow() {
    QFETCH(int, width);
    auto form = NewForm();
    // The window is shown before it is resized, so that the resize reaches the layout at once and
    // the widths can be read straight after it.
    form->show();
    form->resize(width, 900);
    QCOMPARE(form->StatusBar1->width(), width);
    QCOMPARE(form->StatusPanel1->width(), 280);
    QTEST(form->StatusPanel2->width(), "second");
    QCOMPARE(form->StatusPanel3->width(), 340);
}

void TestMainForm::listsPlansAndCountsThem() {
    TBackupPlan off = Plan("{2}", "Kapali plan", "sql");
    off.Enabled = false;
    TBackupPlan daily = Plan("{3}", "Klasor", "folder");
    daily.ScheduleType = "daily";
    daily.ScheduleTime = "01:15";
    daily.LastRunAt = At(3, 1, 8, 5);
    SavePlans({Plan("{1}", "Muhasebe", "sql"), off, daily});
    // One plan runs in another process, one has finished.
    MarkPlanStarted(off);
    // This plan is started and then finished, so it leaves a snapshot but must not count as
    // running. Just the disabled plan does, which makes the running count 1.
    MarkPlanStarted(daily);
    MarkPlanFinished(daily, true, "bitti", true, "");

    auto form = NewForm();
    QCOMPARE(Column(form->ListViewFiles, 0), (QStringList{"Muhasebe", "Kapali plan (Pasif)", "Klasor"}));
    // The databases change from semicolons to commas, and the folder plan shows the last part of
    // its path instead of the whole of it.
    QCOMPARE(Column(form->ListViewFiles, 1), (QStringList{"Satis, Stok", "Satis, Stok", "belgeler"}));
    QCOMPARE(Column(form->ListViewFiles, 2), (QStringList{"30 dk", "30 dk", "Gunluk 01:15"}));
    QCOMPARE(form->lblTotalValue->text(), QStringLiteral("3"));
    QCOMPARE(form->lblActiveValue->text(), QStringLiteral("2"));
    QCOMPARE(form->lblRunningValue->text(), QStringLiteral("1"));
    // Only the third plan has a last run, so its time is the newest.
    QCOMPARE(form->lblLastRunValue->text(), QStringLiteral("01.03.2026 08:05"));
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 3 gorev, aktif 2 gorev"));

    // The selection is kept by position across a refresh that sees a new file.
    Select(*form, 2);
    // Row 2 now holds another plan. The refresh keeps the row number, not the plan, so the header
    // has to change to the new plan's name.
    SavePlans({Plan("{1}", "Muhasebe", "sql"), off, Plan("{9}", "Yeni gelen", "sql")});
    QTest::mouseClick(form->ToolButton4, Qt::LeftButton);
    QCOMPARE(form->SelectedPlanIndex(), 2);
    QCOMPARE(form->lblSelectedPlan->text(), QStringLiteral("Yeni gelen"));
    // With one plan left, position 2 no longer exists. The selection must be dropped, and the
    // header must go back to its text for no plan.
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    QTest::mouseClick(form->ToolButton4, Qt::LeftButton);
    QCOMPARE(form->SelectedPlanIndex(), -1);
    QCOMPARE(form->lblSelectedPlan->text(), QStringLiteral("Plan secilmedi"));
}

void TestMainForm::detailsOfAPlan_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("rows");
    // Formatted by the same platform function that the tests use elsewhere, so this row checks the
    // position and the pattern with seconds, not the formatting itself.
    const QString lastRun = Q(platform::FormatDateTime("dd.MM.yyyy hh:nn:ss", At(3, 4, 22, 30)));
    // The bare plan shows the text for each unset field. The fifth row depends on the type: a
    // folder plan shows its source folder there, an SQL plan its temporary folder.
    QTest::newRow("folder plan") << "folder"
                                 << QStringList{"Gorev Adi=Plan",
                                                "Backup Turu=Klasor",
                                                "Aciklama=-",
                                                "Kaynak=/srv/belgeler",
                                                "Kaynak Klasor=/srv/belgeler",
                                                "Bulut Alt Klasoru=-",
                                                "Zamanlama=Manuel",
                                                "Servis Acilisinda=Hayir",
                                                "Compression=Kapali",
                                                "RAR Sifreleme=-",
                                                "Rapor Mail Alicilari=(Tanimli degil)",
                                                "Yereli Sil=Hayir",
                                                "Yerel Saklama=Kapali",
                                                "Upload Retry=0",
                                                "Basarisiz Dosya Temizligi=Kapali",
                                                "Son Calisma=-",
                                                "Son Durum=-",
                                                "Son Dosya=-",
                                                "Mesaj=-"};
    QTest::newRow("sql plan") << "sql"
                              << QStringList{"Gorev Adi=Plan",
                                             "Backup Turu=SQL",
                                             "Aciklama=Gece yedegi",
                                             "Kaynak=Satis, Stok",
                                             "Gecici Klasor=(Genel ayar / SQL varsayilani)",
                                             "Bulut Alt Klasoru=Sunucu",
                                             "Zamanlama=Gunluk 02:00",
                                             "Servis Acilisinda=Evet",
                                             "Compression=Acik",
                                             "RAR Sifreleme=Acik",
                                             "Rapor Mail Alicilari=a@ornek.com",
                                             "Yereli Sil=Evet",
                                             "Yerel Saklama=7 gun",
                                             "Upload Retry=3",
                                             "Basarisiz Dosya Temizligi=Acik (24 saat)",
                                             "Son Calisma=" + lastRun,
                                             "Son Durum=Başarılı",
                                             "Son Dosya=/yedek/Satis.bak",
                                             "Mesaj=Tamam"};
}

void TestMainForm::detailsOfAPlan() {
    QFETCH(QString, type);
    TBackupPlan plan = Plan("{1}", "Plan", type.toStdString());
    if (type == "folder") {
        // The plan still has a periodic schedule of 30 minutes. Without AutoRun the details must
        // say "Manuel" all the same.
        plan.AutoRun = false;
    } else {
        plan.Description = "Gece yedegi";
        plan.DriveSubFolder = "Sunucu";
        plan.ScheduleType = "daily";
        plan.ScheduleTime = "02:00";
        // Encryption is switched on together with a password; the details show the former as
        // "Acik" and have no row that gives the password away.
        plan.RunOnServiceStart = plan.UseCompression = plan.UseRarEncryption = true;
        plan.RarPassword = "gizli";
        plan.ReportEmailAddresses = "a@ornek.com";
        plan.DeleteLocalAfterUpload = true;
        plan.LocalBackupRetentionDays = 7;
        plan.UploadRetryCount = 3;
        plan.CleanupFailedFiles = true;
        plan.FailedFileRetentionHours = 24;
        plan.LastRunAt = At(3, 4, 22, 30);
        plan.LastStatus = "Başarılı";
        plan.LastBackupFile = "/yedek/Satis.bak";
        plan.LastMessage = "Tamam";
    }
    SavePlans({plan});
    auto form = NewForm();
    Select(*form, 0);
    QTEST(Rows(form->ListViewVersions), "rows");
}

void TestMainForm::headerAndActivityOfTheSelectedPlan() {
    const TBackupPlan plan = Plan("{1}", "Muhasebe", "sql");
    const TBackupPlan quiet = Plan("{2}", "Sessiz", "sql");
    SavePlans({plan, quiet});
    // Starting the plan and reporting a stage leaves at least two events in the snapshot, which
    // the memo's order needs in order to be checked at all.
    MarkPlanStarted(plan);
    UpdatePlanStage(plan, "Upload", "Drive'a yukleniyor", false, "/yedek/a.bak");
    TPlanActivitySnapshot snapshot;
    QVERIFY(TryGetPlanActivity(plan.ID, snapshot));
    QVERIFY(snapshot.RecentEvents.size() >= 2);

    auto form = NewForm();
    Select(*form, 0);
    QCOMPARE(form->lblSelectedPlan->text(), QStringLiteral("Muhasebe"));
    // The parts are type, source, schedule and, when the plan has a snapshot, its current stage.
    // The second plan below has none, so its line ends after the schedule.
    QCOMPARE(form->lblSelectedMeta->text(),
             QString::fromUtf8("SQL  •  Satis, Stok  •  30 dk  •  ") + Q(snapshot.CurrentStage));
    QStringList expected;
    // The memo lists the events in the reverse of the order they have in the snapshot, one per
    // line. The expectation is built from the snapshot, because the events carry the times at
    // which they were recorded.
    for (auto event = snapshot.RecentEvents.rbegin(); event != snapshot.RecentEvents.rend(); ++event)
        expected << Q(platform::FormatDateTime("dd.MM.yyyy hh:nn", event->Timestamp) + "  " + event->Title +
                      "  " + event->Details);
    QCOMPARE(form->MemoActivity->toPlainText().split('\n'), expected);

    // A plan without a snapshot.
    Select(*form, 1);
    QCOMPARE(form->lblSelectedMeta->text(), QString::fromUtf8("SQL  •  Satis, Stok  •  30 dk"));
    QCOMPARE(form->MemoActivity->toPlainText(), QStringLiteral("Bu plan icin henuz izleme verisi yok."));
}

void TestMainForm::driveCard_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::newRow("no limit") << "unlimited" << Dec("3.0 KB kullaniliyor") << 0;
    QTest::newRow("limit") << "limit" << Dec("3.0 KB / 12.0 KB") << 250;
    QTest::newRow("used above the limit") << "over" << Dec("3.0 KB / 2.0 KB") << 1000;
    QTest::newRow("unreachable endpoint") << "unreachable"
                                          << "Okunamadi" << 0;
    QTest::newRow("expired token, token endpoint unreachable") << "no renewal"
                                                               << "Okunamadi" << 0;
    QTest::newRow("empty access token") << "no access token"
                                        << "Bagli degil" << 0;
}

void TestMainForm::driveCard() {
    QFETCH(QString, setup);
    emulator::TDriveEmulator drive;
    drive.Start();
    ConnectEmulator(drive);
    // The 3072 bytes are the used space of the account: 3.0 KB.
    drive.CreateFile("a.bak", "root", std::string(3072, 'x'));
    // 3 of 12 KB puts the bar at 250. With the 2 KB limit of the next line, it would be 1500 and
    // is held at 1000.
    if (setup == "limit") drive.SetStorageLimit(12 * 1024);
    if (setup == "over") drive.SetStorageLimit(2 * 1024);
    if (setup == "unreachable") {
        // Stopping the emulator is followed by an address where nothing listens, so the quota
        // request fails quickly. The card must then say "Okunamadi", not that the account is not
        // connected.
        drive.Stop();
        FConfig->SetDriveApiUrl("http://127.0.0.1:1");
    }
    if (setup == "no renewal") {
        // The token saved here has expired (expiry 0), so it must be renewed before the quota can
        // be read, and the renewal fails at this address.
        FConfig->SetOAuthTokenUrl("http://127.0.0.1:1/token");
        TGoogleAuth auth("test-client", "test-secret", 0, false);
        auth.SetTokenData({"abgelaufen", "yenileme", 0});
        auth.SaveTokens(FConfig->GetGoogleTokenCachePath());
    }
    if (setup == "no access token") {
        TGoogleAuth auth("test-client", "test-secret", 0, false);
        // A refresh token alone does not count as connected: with an empty access token, the card
        // reports "Bagli degil", even though the emulator is running.
        auth.SetTokenData({"", "yenileme", 0});
        auth.SaveTokens(FConfig->GetGoogleTokenCachePath());
    }
    // The card is filled while the window is built, so the emulator, the addresses and the token
    // cache must be in place by now.
    auto form = NewForm();
    QTEST(form->lblDriveQuotaValue->text(), "text");
    QTEST(form->ProgressDriveQuota->value(), "position");
}

void TestMainForm::serviceBadge_data() {
    QTest::addColumn<bool>("queried");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<QColor>("title");
    const QColor red(0x8A, 0x44, 0x42), redTitle(0xF2, 0xD9, 0xD7);
    const QColor amber(0xC8, 0x81, 0x00), amberTitle(0xFA, 0xEC, 0xD8);
    const QColor neutral(0x37, 0x46, 0x57), neutralTitle(0xC3, 0xCC, 0xD8);
    // Codes 0 and 1 are red, 2 and 3 amber, 4 green, and 5 neutral. The text comes from the query
    // and not from the code.
    QTest::newRow("not installed") << true << 0 << "Kurulu değil"
                                   << "Kurulu değil" << red << redTitle;
    QTest::newRow("stopped") << true << 1 << "Durduruldu"
                             << "Durduruldu" << red << redTitle;
    QTest::newRow("start pending") << true << 2 << "Başlatılıyor"
                                   << "Başlatılıyor" << amber << amberTitle;
    QTest::newRow("stop pending") << true << 3 << "Durduruluyor"
                                  << "Durduruluyor" << amber << amberTitle;
    QTest::newRow("running") << true << 4 << "Çalışıyor"
                             << "Çalışıyor" << QColor(0x2C, 0x6B, 0x3A) << QColor(0xCF, 0xE8, 0xD7);
    QTest::newRow("unknown") << true << 5 << "Bilinmiyor"
                             << "Bilinmiyor" << neutral << neutralTitle;
    // The code is 4 on purpose: when the query itself fails, neither the green of a running
    // service nor the returned text may be used.
    QTest::newRow("query failed") << false << 4 << "systemctl yok"
                                  << "Okunamadi" << neutral << neutralTitle;
}

void TestMainForm::serviceBadge() {
    QFETCH(bool, queried);
    QFETCH(int, code);
    QFETCH(QString, text);
    // Each state after another, so a colour left from before shows.
    FServiceCode = code == 4 ? 0 : 4;
    FServiceText = "once";
    auto form = NewForm();
    // The window was built with a different state above. Now the answer changes, and the refresh
    // is called directly instead of waiting for the window to ask again.
    FServiceQueried = queried;
    FServiceCode = code;
    FServiceText = text.toStdString();
    form->RefreshServiceStatus();
    QTEST(form->lblServiceStatusValue->text(), "shown");
    QTEST(Background(form->PanelServiceStatus), "panel");
    QTEST(Foreground(form->lblServiceStatusTitle), "title");
}

void TestMainForm::serviceMessage() {
    auto form = NewForm();
    TPromptScript prompts;
    QTest::mouseClick(form->btnServiceStatus, Qt::LeftButton);
    // The click queries the service and shows its text. After the answer changes below, a second
    // click must report the failure and also update the badge.
    QCOMPARE(LastShown(prompts),
             QString::fromUtf8("systemd Service durumu: Çalışıyor\r\nKurulum ve baslatma islemlerini Ayarlar "
                               "ekranindaki systemd Service sekmesinden yonetebilirsiniz."));
    FServiceQueried = false;
    FServiceText = "Erisim engellendi";
    QTest::mouseClick(form->btnServiceStatus, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), QStringLiteral("Servis durumu okunamadi: Erisim engellendi"));
    QCOMPARE(form->lblServiceStatusValue->text(), QStringLiteral("Okunamadi"));
}

// ---- Commands --------------------------------------------------------------

void TestMainForm::commandsWithoutASelection_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("Duzenle") << "Duzenle"
                             << "Duzenlemek icin bir gorev secin.";
    QTest::newRow("Baslat") << "Baslat"
                            << "Calistirmak icin bir gorev secin.";
    QTest::newRow("Sil") << "Sil"
                         << "Silmek icin bir gorev secin.";
    QTest::newRow("Indir") << "Indir"
                           << "Indirmek icin bir gorev secin.";
}

void TestMainForm::commandsWithoutASelection() {
    QFETCH(QString, button);
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    auto form = NewForm();
    QToolButton* target = nullptr;
    // The rows name the buttons by caption, so the button is looked up by its text. QVERIFY then
    // catches a caption that has changed.
    for (QToolButton* candidate : form->ToolBar1->findChildren<QToolButton*>())
        if (candidate->text() == button) target = candidate;
    QVERIFY(target);
    TPromptScript prompts;
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Information);
    QTEST(prompts.Shown()[0].Text, "message");
    // Besides the message nothing may have happened: no operation, no editor and no deleted plan.
    QVERIFY(!form->OperationRunning());
    QVERIFY(FEdited.empty());
    QCOMPARE(StoredPlans().size(), size_t(1));
}

void TestMainForm::downloadOnAFolderPlan() {
    SavePlans({Plan("{1}", "Belgeler", "folder")});
    auto form = NewForm();
    Select(*form, 0);
    TPromptScript prompts;
    // A path is ready in case the folder picker opens. One prompt in total then proves that the
    // type is checked before the picker.
    prompts.AnswerPath(FConfigDir->path());
    QTest::mouseClick(form->btnDownloadBackups, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));  // no folder picker
    QCOMPARE(LastShown(prompts),
             QStringLiteral("Indirme ozelligi simdilik SQL yedek dosyalari icin kullanilir."));
    QVERIFY(!form->OperationRunning());
}

void TestMainForm::newPlanIsSavedAndSelected() {
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    auto form = NewForm();
    Select(*form, 0);
    FEdit = [](TBackupPlan& plan) {
        plan.Name = "Yeni plan";
        return true;
    };
    // Although a plan is selected, the editor must start from the defaults for a new plan and not
    // from a copy of that one.
    QTest::mouseClick(form->ToolButton1, Qt::LeftButton);
    QCOMPARE(FEdited.size(), size_t(1));
    const TBackupPlan& start = FEdited[0];
    // The editor gets a plan without an ID. The ID is given when the plan is saved, which is
    // checked on the stored plan below.
    QVERIFY(start.ID.empty());
    QVERIFY(start.Enabled && start.AutoRun && start.RunOnServiceStart && start.UseCompression);
    QVERIFY(start.DeleteLocalAfterUpload && start.CleanupFailedFiles && !start.UseRarEncryption);
    QCOMPARE(start.BackupType, std::string("sql"));
    QCOMPARE(start.ScheduleType, std::string("periodic"));
    QCOMPARE(start.ScheduleTime, std::string("02:00"));
    QCOMPARE(start.IntervalMinutes, 60);
    QCOMPARE(start.UploadRetryCount, 2);
    QCOMPARE(start.FailedFileRetentionHours, 24);
    QCOMPARE(start.LocalBackupRetentionDays, 0);

    const TBackupPlanList stored = StoredPlans();
    QCOMPARE(stored.size(), size_t(2));
    QCOMPARE(stored[1].Name, std::string("Yeni plan"));
    QVERIFY(!stored[1].ID.empty());
    // The selection moves from the old plan to the new one, which was added at the end of the
    // list.
    QCOMPARE(form->SelectedPlanIndex(), 1);
    QCOMPARE(form->ListViewFiles->currentItem(), form->ListViewFiles->topLevelItem(1));
    QCOMPARE(form->lblSelectedPlan->text(), QStringLiteral("Yeni plan"));
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 2 gorev, aktif 2 gorev"));

    // A cancelled editor saves nothing.
    FEdit = {};
    // The empty FEdit makes the editor return false, so the file must keep its two plans.
    QTest::mouseClick(form->ToolButton1, Qt::LeftButton);
    QCOMPARE(StoredPlans().size(), size_t(2));
}

void TestMainForm::editKeepsResultsWrittenMeanwhile() {
    SavePlans({Plan("{1}", "Muhasebe", "sql"), Plan("{2}", "Stok", "sql")});
    auto form = NewForm();
    Select(*form, 1);
    // Changes the settings on the copy in the editor and, in the same call, the results in the
    // file. The file is thus newer than the plan the window handed over.
    FEdit = [this](TBackupPlan& plan) {
        plan.Name = "Stok (gece)";
        plan.IntervalMinutes = 90;
        // A run ends while the editor is open.
        TBackupPlanStore(ConfigDir()).UpdatePlans([](TBackupPlanList& plans) {
            plans[1].LastStatus = "Başarılı";
            plans[1].LastRunAt = At(3, 5, 11, 0);
            plans[1].LastMessage = "Yuklendi";
        });
        return true;
    };
    QTest::mouseClick(form->ToolButton2, Qt::LeftButton);
    QCOMPARE(FEdited.size(), size_t(1));
    QCOMPARE(FEdited[0].ID, std::string("{2}"));
    const TBackupPlanList stored = StoredPlans();
    QCOMPARE(stored.size(), size_t(2));
    // Both sides have to survive: name and interval from the editor, status and message from the
    // file. Writing the edited plan back as a whole would lose the results.
    QCOMPARE(stored[1].Name, std::string("Stok (gece)"));
    QCOMPARE(stored[1].IntervalMinutes, 90);
    QCOMPARE(stored[1].LastStatus, std::string("Başarılı"));
    QCOMPARE(stored[1].LastMessage, std::string("Yuklendi"));
    // Saving plan {2} must leave its neighbour as it was.
    QCOMPARE(stored[0].Name, std::string("Muhasebe"));
    QCOMPARE(form->ListViewFiles->topLevelItem(1)->text(0), QStringLiteral("Stok (gece)"));
    QVERIFY(Rows(form->ListViewVersions).contains("Son Durum=Başarılı"));
}

void TestMainForm::editOfAPlanDeletedMeanwhile() {
    SavePlans({Plan("{1}", "Muhasebe", "sql"), Plan("{2}", "Stok", "sql")});
    auto form = NewForm();
    Select(*form, 1);
    FEdit = [this](TBackupPlan& plan) {
        plan.Name = "Stok (gece)";
        // Saves the list without plan {2} while the editor has it open. Accepting the editor must
        // then neither bring the plan back nor write over another one; the window tells the user
        // and reloads the list.
        SavePlans({Plan("{1}", "Muhasebe", "sql")});
        return true;
    };
    TPromptScript prompts;
    QTest::mouseClick(form->ToolButton2, Qt::LeftButton);
    QCOMPARE(StoredPlans().size(), size_t(1));
    QCOMPARE(LastShown(prompts),
             QStringLiteral("Plan baska bir yerden silinmis; degisiklikler kaydedilmedi."));
    QCOMPARE(form->ListViewFiles->topLevelItemCount(), 1);
}

void TestMainForm::deleteAsksAndClearsTheSelection() {
    SavePlans({Plan("{1}", "Muhasebe", "sql"), Plan("{2}", "Stok", "sql"), Plan("{3}", "Klasor", "folder")});
    // Gives plan {2} an activity snapshot, so that the last lines can check that deleting the plan
    // leaves it.
    MarkPlanStarted(Plan("{2}", "Stok", "sql"));
    auto form = NewForm();
    Select(*form, 1);
    TPromptScript prompts;
    prompts.AnswerConfirmation(false);
    // The refused confirmation comes first: file and selection have to stay as they were.
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    QCOMPARE(prompts.Shown().back().Kind, TPromptKind::Confirmation);
    QCOMPARE(LastShown(prompts), QStringLiteral("Secili SQL yedekleme gorevi silinsin mi?"));
    QCOMPARE(StoredPlans().size(), size_t(3));
    QCOMPARE(form->SelectedPlanIndex(), 1);

    prompts.AnswerConfirmation(true);
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    const TBackupPlanList stored = StoredPlans();
    QCOMPARE(stored.size(), size_t(2));
    // Joining the two IDs checks in one comparison which plans are left and in which order.
    QCOMPARE(stored[0].ID + stored[1].ID, std::string("{1}{3}"));
    // The row below moves up into the deleted position. It must not become selected by itself, or
    // a second click on "Sil" would be aimed at a different plan.
    QCOMPARE(form->SelectedPlanIndex(), -1);
    QVERIFY(form->ListViewFiles->selectedItems().isEmpty());
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 2 gorev, aktif 2 gorev"));
    // The activity snapshot stays.
    TPlanActivitySnapshot snapshot;
    QVERIFY(TryGetPlanActivity("{2}", snapshot));
}

void TestMainForm::otherWindowsAreReached() {
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    auto form = NewForm();
    // Without a selection, the monitor still opens, with an empty plan ID. That is the "monitor "
    // with nothing after it in the expected list.
    QTest::mouseClick(form->ToolButton7, Qt::LeftButton);
    Select(*form, 0);
    QTest::mouseClick(form->ToolButton7, Qt::LeftButton);
    // The window is not shown here, so the signal is sent directly instead of double-clicking at a
    // screen position.
    emit form->ListViewFiles->itemDoubleClicked(form->ListViewFiles->topLevelItem(0), 0);
    // The settings window writes a plan; closing it refreshes the list.
    FWindows.ShowSettings = [this] {
        FCalls.push_back("settings");
        SavePlans({Plan("{1}", "Muhasebe", "sql"), Plan("{2}", "Ayarlardan", "sql")});
    };
    // The windows are handed over when the form is built, so it is built again to take the
    // replaced ShowSettings.
    form = NewForm();
    form->miSettings->trigger();
    QCOMPARE(form->ListViewFiles->topLevelItemCount(), 2);
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 2 gorev, aktif 2 gorev"));
    // The toolbar button leads to the same settings window as the menu item, hence "settings"
    // twice in the list.
    QTest::mouseClick(form->ToolButton6, Qt::LeftButton);
    QCOMPARE(FCalls,
             (std::vector<std::string>{"monitor ", "monitor {1}", "files {1}", "settings", "settings"}));
}

// ---- Background operations -------------------------------------------------

void TestMainForm::manualRunShowsProgressAndResult() {
    emulator::TDriveEmulator drive;
    drive.Start();
    ConnectEmulator(drive);
    QTemporaryDir source;
    QVERIFY(source.isValid());
    // A QVERIFY that fails inside this lambda ends the lambda, not the test, though the test is
    // still marked as failed.
    auto write = [&source](const QByteArray& content) {
        QFile file(source.path() + "/rapor.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(QByteArray(600 * 1024, 'a'));
    TBackupPlan plan = Plan("{1}", "Belgeler", "folder");
    plan.SourceFolder = source.path().toStdString();
    plan.DriveSubFolder = "Belgeler";
    SavePlans({Plan("{0}", "Muhasebe", "sql"), plan});
    // The first run puts the file on Drive; the next one updates it, which
    // reports upload progress.
    {
        // This run uses the runner directly and is over before the window exists, so its progress
        // doesn't reach the labels collected below.
        TBackupPlanRunner runner(*FConfig, *FClock, ConfigDir());
        std::string message;
        QVERIFY2(runner.RunPlanByID("{1}", message), message.c_str());
    }
    write(QByteArray(700 * 1024, 'b'));
    // Overwrites the results of the first run with old ones, so the success shown at the end can
    // only come from the run that the window started.
    TBackupPlanStore(ConfigDir()).UpdatePlans([](TBackupPlanList& plans) {
        plans[1].LastStatus = "Hatalı";
        plans[1].LastMessage = "eski";
    });

    auto form = NewForm();
    QStringList shown;
    // The transfer band is reset when the run ends, so its labels are collected as they appear
    // instead of being read afterwards.
    connect(form.get(), &TMainForm::TransferProgressShown, this,
            [&shown](const QString& label, int) { shown << label; });
    Select(*form, 1);
    TPromptScript prompts;
    QTest::mouseClick(form->ToolButton3, Qt::LeftButton);
    QVERIFY(form->OperationRunning());
    QVERIFY(form->PanelTransfer->isVisibleTo(form.get()));
    QCOMPARE(form->lblTransferProgress->text(), QStringLiteral("Manuel yedekleme baslatildi: Belgeler"));
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Manuel yedekleme baslatildi: Belgeler"));
    // These six are locked during a run. Delete, download and service status stay enabled; the
    // download handler answers with a message instead, as busyRulesDuringARun() shows.
    for (QToolButton* button : {form->ToolButton1, form->ToolButton2, form->ToolButton3, form->ToolButton4,
                                form->ToolButton6, form->ToolButton7})
        QVERIFY(!button->isEnabled());
    for (QToolButton* button : {form->btnDeletePlan, form->btnDownloadBackups, form->btnServiceStatus})
        QVERIFY(button->isEnabled());

    // QTRY processes events while it waits, which lets progress and completion reach the window.
    // The minute is an upper bound, not a delay.
    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);
    QVERIFY2(!shown.isEmpty(), "no progress reached the transfer band");
    for (const QString& label : shown) QVERIFY2(label.startsWith("Yukleme: "), qPrintable(label));
    QCOMPARE(shown.last(), "Yukleme: " + Dec("100.0%"));
    // The end of the run has to undo each of the changes made at the start: band hidden, idle
    // text, bar at 0, buttons enabled and the plan counts back in the status bar.
    QVERIFY(!form->PanelTransfer->isVisibleTo(form.get()));
    QCOMPARE(form->lblTransferProgress->text(), QStringLiteral("Aktarim: bekliyor"));
    QCOMPARE(form->ProgressTransfer->value(), 0);
    QVERIFY(form->ToolButton3->isEnabled());
    QCOMPARE(form->StatusPanel2->text(), QStringLiteral("Toplam 2 gorev, aktif 2 gorev"));

    // The completion refreshed the list from the file and shows the runner's message.
    const TBackupPlan stored = StoredPlans()[1];
    QCOMPARE(stored.LastStatus, std::string("Başarılı"));
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Information);
    // The message box and the stored result must carry the same text, so it is read from the file
    // and not written out here.
    QCOMPARE(prompts.Shown()[0].Text, Q(stored.LastMessage));
    QCOMPARE(form->SelectedPlanIndex(), 1);
    QVERIFY(Rows(form->ListViewVersions).contains("Son Durum=Başarılı"));
    QVERIFY(Rows(form->ListViewVersions).contains("Mesaj=" + Q(stored.LastMessage)));
}

void TestMainForm::busyRulesDuringARun() {
    // No Drive: the run fails, after the clicks made while it is busy.
    FConfig->SetDriveApiUrl("http://127.0.0.1:1");
    // Both addresses lead nowhere, so the run can't succeed whether it starts with a token or a
    // request. It ends in an error, which the last checks expect.
    FConfig->SetOAuthTokenUrl("http://127.0.0.1:1/token");
    QTemporaryDir source;
    TBackupPlan plan = Plan("{1}", "Belgeler", "folder");
    plan.SourceFolder = source.path().toStdString();
    SavePlans({plan, Plan("{2}", "Stok", "sql")});
    auto form = NewForm();
    Select(*form, 0);
    TPromptScript prompts;
    QTest::mouseClick(form->ToolButton3, Qt::LeftButton);
    QVERIFY(form->OperationRunning());
    QTest::mouseClick(form->ToolButton3, Qt::LeftButton);  // disabled: nothing happens
    // Calls the handler directly, past the disabled button, to show that the handler refuses a
    // second operation by itself.
    form->ToolButton3Click();
    QCOMPARE(LastShown(prompts), QStringLiteral("Devam eden bir islem var."));
    // Plan {2} is an SQL plan. With the folder plan still selected, the download could stop at the
    // message about its type before the busy check was reached.
    Select(*form, 1);
    QTest::mouseClick(form->btnDownloadBackups, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), QStringLiteral("Devam eden bir islem var."));
    // Two messages for three attempts: the click on the disabled button added none.
    QCOMPARE(prompts.Shown().size(), size_t(2));
    // "Sil" does not wait for the run.
    prompts.AnswerConfirmation(true);
    // Deletes the selected plan {2} while plan {1} runs. The run must still find its own plan
    // afterwards and store its result there.
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    QCOMPARE(StoredPlans().size(), size_t(1));
    QCOMPARE(StoredPlans()[0].ID, std::string("{1}"));

    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);
    QVERIFY2(LastShown(prompts).startsWith("Gorev calistirilamadi: "), qPrintable(LastShown(prompts)));
    QCOMPARE(StoredPlans()[0].LastStatus, std::string("Hatalı"));
    // The refresh at the end of the run keeps the deletion: one row is left.
    QCOMPARE(form->ListViewFiles->topLevelItemCount(), 1);
}

void TestMainForm::downloadWithNothingOnDrive() {
    emulator::TDriveEmulator drive;
    drive.Start();
    ConnectEmulator(drive);
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    QTemporaryDir target;
    auto form = NewForm();
    QStringList shown;
    connect(form.get(), &TMainForm::TransferProgressShown, this,
            [&shown](const QString& label, int) { shown << label; });
    Select(*form, 0);
    TPromptScript prompts;
    // An empty path is what a cancelled folder picker returns.
    prompts.AnswerPath(QString());  // cancelled: nothing starts
    QTest::mouseClick(form->btnDownloadBackups, Qt::LeftButton);
    QVERIFY(!form->OperationRunning());
    QCOMPARE(prompts.Shown().back().Kind, TPromptKind::Folder);
    QCOMPARE(prompts.Shown().back().Caption, QStringLiteral("Yedeklerin indirilecegi klasoru secin"));

    // Names a folder that does not exist yet, so the last check can tell whether the download made
    // it too early.
    prompts.AnswerPath(target.path() + "/yeni");
    QTest::mouseClick(form->btnDownloadBackups, Qt::LeftButton);
    QVERIFY(form->OperationRunning());
    QCOMPARE(form->lblTransferProgress->text(), QStringLiteral("Yedek indirme baslatildi: Muhasebe"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);
    // One label and no percentage: without any file, there is never a total to measure against.
    QCOMPARE(shown, QStringList{"Indirme: hazirlaniyor"});
    QCOMPARE(LastShown(prompts), QStringLiteral("Yedek indirme tamamlanamadi: Bu plan icin Drive tarafinda "
                                                "indirilecek .bak/.rar yedek bulunamadi."));
    QVERIFY2(!QDir(target.path() + "/yeni").exists(), "nothing to download, no folder made");
}

void TestMainForm::downloadFromTheAccountFolderTakesOnlyThePlansOwnBackups() {
    emulator::TDriveEmulator drive;
    drive.Start();
    ConnectEmulator(drive);
    // The backups lie in a folder named after the account and not in the plan's own subfolder, so
    // the download has to fall back to it.
    const std::string account = drive.CreateFolder("Test Hesabi", drive.RootFolderId());
    // The plan covers the databases Satis and Stok. Both of their files must be taken, although
    // one carries "__FULL" after the database name and the other just an underscore.
    drive.CreateFile("Satis__FULL.bak", account, "satis");
    drive.CreateFile("Stok_.bak", account, "stok");
    // Other plans' backups, one of a database whose name starts like the plan's.
    drive.CreateFile("Satis_Arsiv__FULL.bak", account, "arsiv");
    // The download must skip this file, whose database is not in the plan, and also Satis_Arsiv,
    // which a plain comparison with the start "Satis_" would wrongly accept.
    drive.CreateFile("Cari__FULL.bak", account, "cari");
    TBackupPlan plan = Plan("{1}", "Muhasebe", "sql");
    plan.DriveSubFolder = "Muhasebe";  // nothing there yet
    SavePlans({plan});
    QTemporaryDir target;
    auto form = NewForm();
    Select(*form, 0);
    TPromptScript prompts;
    prompts.AnswerPath(target.path());
    QTest::mouseClick(form->btnDownloadBackups, Qt::LeftButton);
    QVERIFY(form->OperationRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);

    // Two files, no errors, and a second line that tells the user the files came from the folder
    // above and not from the plan's own.
    QCOMPARE(LastShown(prompts), QStringLiteral("2 yedek indirildi, 0 hata. Klasor: ") + target.path() +
                                     QStringLiteral("\nAlt klasorde dosya bulunamadi; root klasordeki bu "
                                                    "plana ait yedekler indirildi."));
    // The folder is read back from disk, sorted by name, so an extra file fails the comparison as
    // well as a missing one.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"Satis__FULL.bak", "Stok_.bak"}));
    // The download is over: the plan does not show as running.
    TPlanActivitySnapshot snapshot;
    // A download writes to the same activity snapshot as a backup. It must therefore close its
    // entry, or the plan would go on counting as running.
    QVERIFY(TryGetPlanActivity("{1}", snapshot));
    QVERIFY(!snapshot.IsRunning);
    QCOMPARE(snapshot.CurrentStage, std::string("Download Tamamlandi"));
    QCOMPARE(form->lblRunningValue->text(), QStringLiteral("0"));
}

void TestMainForm::workerErrorEndsTheBusyState() {
    SavePlans({Plan("{1}", "Muhasebe", "sql")});
    // The run lock cannot be opened: the runner raises instead of answering.
    QVERIFY(QDir().mkpath(Q(TBackupPlanStore(ConfigDir()).PlanRunLockPath("{1}"))));
    auto form = NewForm();
    Select(*form, 0);
    TPromptScript prompts;
    QTest::mouseClick(form->ToolButton3, Qt::LeftButton);
    // The lock path is a folder now, so the failure comes from the worker after the operation has
    // begun, not from the click.
    QVERIFY(form->OperationRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Error);
    // The text must be longer than the fixed start, so the reason of the error has to follow it.
    QVERIFY2(prompts.Shown()[0].Text.startsWith("Gorev calistirilamadi: ") &&
                 prompts.Shown()[0].Text.size() > QStringLiteral("Gorev calistirilamadi: ").size(),
             qPrintable(prompts.Shown()[0].Text));
    // An error must release the window just as a normal end does, or no further operation could be
    // started.
    QVERIFY(!form->PanelTransfer->isVisibleTo(form.get()));
    QVERIFY(form->ToolButton3->isEnabled());
}

void TestMainForm::closingWhileBusyAsks() {
    emulator::TDriveEmulator drive;
    drive.Start();
    ConnectEmulator(drive);
    // The upload is held back long enough for the question to come first.
    drive.AddFault({"POST", "/upload/", 1, 0, {}, {}, 2000});
    QTemporaryDir source;
    QFile file(source.path() + "/rapor.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("rapor");
    file.close();
    TBackupPlan plan = Plan("{1}", "Belgeler", "folder");
    plan.SourceFolder = source.path().toStdString();
    SavePlans({plan});
    auto form = NewForm();
    // Counts the Closed signal. It must come once for the idle close and not a second time when
    // the user answers "No".
    int closed = 0;
    connect(form.get(), &TMainForm::Closed, this, [&closed] { ++closed; });
    form->show();
    // Real message boxes are answered here, where other tests use TPromptScript, because the close
    // question is checked with its icon and its text.
    test::TModalAnswers answers;
    // Idle: "Cikis" closes without asking.
    test::ChooseMenuItem(form->menuBar(), form->miFile, form->miExit);
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(answers.Shown().empty());
    QCOMPARE(closed, 1);

    // Closing has only hidden the window, so the same object can be shown again for the second
    // half.
    form->show();
    test::ClickRow(form->ListViewFiles, 0);
    test::Click(form->ToolButton3);
    QVERIFY(form->OperationRunning());
    // The answer is set before the menu item is chosen, since the question blocks until it is
    // answered.
    answers.Answer(QMessageBox::No);
    test::ChooseMenuItem(form->menuBar(), form->miFile, form->miExit);
    QTRY_VERIFY(!answers.Shown().empty());
    QCOMPARE(answers.Shown()[0].Icon, QMessageBox::Question);
    QCOMPARE(answers.Shown()[0].Text, QStringLiteral("Devam eden bir islem var. Yine de cikilsin mi?\n\n"
                                                     "- Manuel yedekleme baslatildi: Belgeler"));
    // After "No", the window stays open and the run is not cut short; its completion message is
    // the second box.
    QVERIFY(form->isVisible());
    QCOMPARE(closed, 1);
    // The run goes on to its end and its message.
    QTRY_VERIFY_WITH_TIMEOUT(!form->OperationRunning(), 60000);
    QTRY_COMPARE(answers.Shown().size(), size_t(2));
    QCOMPARE(answers.Shown()[1].Icon, QMessageBox::Information);
    QCOMPARE(answers.Shown()[1].Text, Q(StoredPlans()[0].LastMessage));
}

// ---- Ending the program ----------------------------------------------------
//
// The program's own message loop ends the process, so these run a child
// process of this test program: it opens the main window against an emulator
// whose Drive holds every transfer back, starts the scenario's work with
// clicks, and prints each message box that comes up ("box ICON TEXT"),
// "ready" once the work runs, and "returned" if the loop came back instead of
// ending the program.

namespace {

// One minute, well above the 20 seconds that endingTheProgram() waits. A child that ends in time
// can't have done so by finishing its transfer.
constexpr int kHeldBackMs = 60'000;

// What one child process works with. Members are destroyed in reverse order, so the emulator and
// the configuration go before the folders they use.
struct TChild {
    QTemporaryDir ConfigDir;
    QTemporaryDir Source;
    QTemporaryDir Target;
    std::unique_ptr<TAppConfig> Config;
    emulator::TDriveEmulator Drive;
};

// Standard output is a pipe here and would be buffered. Flushing each line lets the parent see
// "ready" at once, and keeps lines from being lost when the program ends without returning from
// its loop.
void Print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The child's side of endingTheProgram(). It prepares the same kind of data as the tests in the
// parent, queues the scenario, and then enters the program's real loop. Its printed lines are the
// only thing the parent compares besides the exit status, so an extra line makes the test fail.
int RunChild(int& argc, char** argv, const QString& scenario) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovira Bulut Yedekleme"));
    auto child = std::make_unique<TChild>();
    child->Config = TAppConfig::CreateForDirectory(child->ConfigDir.path().toStdString());
    SetPlanActivityDirectory(child->Config->GetConfigDir());
    child->Drive.Start();
    test::ConnectToEmulator(*child->Config, child->Drive);
    // Uploads and file downloads wait; listings are answered.
    child->Drive.AddFault({"POST", "/upload/", 100, 0, {}, {}, kHeldBackMs});
    // The slash at the end limits this to requests for a single file. Listing requests go to the
    // path without it, and they must be answered or the files window would stay empty.
    child->Drive.AddFault({"GET", "/drive/v3/files/", 100, 0, {}, {}, kHeldBackMs});
    {
        QFile file(child->Source.path() + "/rapor.txt");
        file.open(QIODevice::WriteOnly);
        file.write("rapor");
    }
    TBackupPlan folder = Plan("{1}", "Belgeler", "folder");
    folder.SourceFolder = child->Source.path().toStdString();
    folder.DriveSubFolder = "Belgeler";
    // The rows matter: the download scenario double-clicks row 1, the SQL plan, and the other
    // scenarios start the folder plan in row 0.
    TBackupPlanStore(child->Config->GetConfigDir()).SavePlans({folder, Plan("{2}", "Muhasebe", "sql")});
    const std::string account = child->Drive.CreateFolder("Test Hesabi", child->Drive.RootFolderId());
    child->Drive.CreateFile("Satis__FULL.bak", account, "satis");

    platform::IClock& clock = platform::SystemClock();
    TDesktopContext context{*child->Config, clock, child->ConfigDir.path().toStdString(),
                            [](int& code, std::string& text) {
                                code = 4;
                                text = "Çalışıyor";
                                return true;
                            }};
    TMainFormWindows windows;
    windows.OpenDriveFiles = [context](const TBackupPlan& plan) {
        TPlanDriveFilesForm::OpenForPlan(context, plan);
    };
    TMainForm form(context, windows);
    form.show();
    test::TModalAnswers answers;
    answers.OnShown([](const test::TShownBox& box) {
        // A box has to stay on one line for the parent. Each line break becomes a space, so the
        // blank line in the question turns into the two spaces before the dash in the expected
        // text. The icon is printed as a number; QMessageBox::Question is 4.
        Print(QStringLiteral("box %1 %2").arg(box.Icon).arg(QString(box.Text).replace('\n', ' ')));
    });

    // Runs as soon as the loop below processes events. The locals captured by reference are still
    // alive then, since RunMainWindowLoop() has not returned.
    QTimer::singleShot(0, &form, [&] {
        if (scenario == "download") {
            test::DoubleClickRow(form.ListViewFiles, 1);
            TPlanDriveFilesForm* files = nullptr;
            // Looks through the top-level windows until the files window exists and has finished
            // listing. While it is still listing, the pointer is set back to null, so the wait
            // goes on.
            const bool listed = QTest::qWaitFor([&files] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* found = qobject_cast<TPlanDriveFilesForm*>(window))
                        files = found->Listing() ? nullptr : found;
                return files != nullptr;
            });
            // Leaves without printing "ready". The parent then fails and quotes this line as the
            // reason.
            if (!listed) return Print("no files listed");
            answers.AnswerFolder(child->Target.path());
            test::Click(files->FDownloadAllButton);
            // Waits until the download has really begun; before that, leaving the program would
            // raise no question.
            if (!QTest::qWaitFor([files] { return files->Busy(); })) return Print("no download");
        } else {
            test::ClickRow(form.ListViewFiles, 0);
            test::Click(form.ToolButton3);
        }
        // WorkRunning() also covers the download in the files window, where the main window has no
        // operation of its own.
        Print(form.WorkRunning() ? "ready" : "not running");
        if (scenario == "signal") {
            // Whoever sends the request is not there to answer.
            answers.LeaveOpen();
            return;
        }
        // Set before the menu item is chosen, because the question blocks this function.
        answers.Answer(QMessageBox::Yes);
        test::ChooseMenuItem(form.menuBar(), form.miFile, form.miExit);
    });
    const int code = RunMainWindowLoop(application, form);
    // Reached only if the loop comes back. The parent expects no such line, so a normal return
    // fails its comparison.
    Print(QStringLiteral("returned %1").arg(code));
    return code;
}

}  // namespace

void TestMainForm::endingTheProgram_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("question");
    // The question names the running work in its last line, and the text here has the line breaks
    // already turned into spaces by the child.
    QTest::newRow("Cikis during a run, Evet")
        << "run"
        << "box 4 Devam eden bir islem var. Yine de cikilsin mi?  - Manuel yedekleme baslatildi: Belgeler";
    QTest::newRow("Cikis during a download of a files window, Evet")
        << "download"
        << "box 4 Devam eden bir islem var. Yine de cikilsin mi?  - Bulut Yedek Dosyalari - Muhasebe: "
           "indirme";
    // An empty question means that no box may appear: a termination request ends the program
    // without asking.
    QTest::newRow("termination request during a run") << "signal" << QString();
}

void TestMainForm::endingTheProgram() {
    QFETCH(QString, scenario);
    QFETCH(QString, question);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // main() of the same program sees this variable and runs the child's part instead of the
    // tests.
    environment.insert("STROVIK_GUI_CHILD", scenario);
    child.setProcessEnvironment(environment);
    // Error output goes straight to the output of the test, while standard output stays readable
    // here for the lines of the child.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QStringList lines;
    auto readLines = [&] {
        while (child.canReadLine()) lines << QString::fromUtf8(child.readLine()).trimmed();
    };
    // Waits in steps of 100 ms until the child is ready or has ended, so an early failure is
    // reported at once and not after 30 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            child.waitForReadyRead(100);
            readLines();
            return lines.contains("ready") || child.state() == QProcess::NotRunning;
        },
        30000));
    QVERIFY2(lines.contains("ready"), qPrintable(lines.join('|')));
    // The signal is sent after "ready", so it arrives while the held-back upload is running.
    if (scenario == "signal") ::kill(static_cast<pid_t>(child.processId()), SIGTERM);

    // The work is held back a minute: the program ends long before it.
    const bool ended = child.waitForFinished(20000);
    // Collects what the child printed between the last read and its end; a box that appeared late
    // would be among it.
    readLines();
    if (!ended) {
        // A child that hangs is stopped before the check fails, so that it doesn't outlive the
        // test.
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(ended, qPrintable("still running; it printed: " + lines.join('|')));
    // On this platform, a process killed by an unhandled SIGTERM counts as a crash. A normal exit
    // with code 0 shows that the program handled the request itself.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    lines.removeAll("ready");
    // The question alone (no question for a termination request), and no
    // completion box afterwards: the program ended without returning.
    QCOMPARE(lines, question.isEmpty() ? QStringList{} : QStringList{question});
}

void TestMainForm::listsUseTheWindowsWidth() {
    // The long name also gets the suffix for a disabled plan, and the weekly schedule gives the
    // third column some text, so the columns are tested with wide content.
    TBackupPlan plan = Plan("{1}", "Muhasebe veritabani gunluk tam yedek", "sql");
    plan.Enabled = false;
    plan.ScheduleType = "weekly";
    plan.ScheduleTime = "23:30";
    // 300 characters are a strong pull on the width of the value column, which must still end at
    // the edge of the list and not beyond it.
    plan.LastMessage = std::string(300, 'm');
    SavePlans({plan});
    auto form = NewForm();
    form->show();
    form->resize(1900, 1000);
    Select(*form, 0);
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The last column of the details reaches the list's right edge.
    QHeaderView* details = form->ListViewVersions->header();
    // Start plus width of the second column is its right edge. It has to equal the visible width
    // exactly, with neither a gap nor a horizontal scroll.
    QCOMPARE(details->sectionPosition(1) + details->sectionSize(1),
             form->ListViewVersions->viewport()->width());
    // The extra room of the 1900 pixel window must go to the values and not to the names.
    QVERIFY(details->sectionSize(1) > 1000);
    // The memo fills its band, its scroll bar at the band's right edge.
    QCOMPARE(form->MemoActivity->geometry().right(), form->PanelActivity->width() - 20 - 1);
    // Every column of the plan list is wider than its text.
    QHeaderView* plans = form->ListViewFiles->header();
    const QFontMetrics metrics(form->ListViewFiles->font());
    const QTreeWidgetItem* row = form->ListViewFiles->topLevelItem(0);
    // Measured with the list's own font. A column that is not wider than its text would cut it
    // off.
    for (int column = 0; column < 3; ++column)
        QVERIFY2(plans->sectionSize(column) > metrics.horizontalAdvance(row->text(column)),
                 qPrintable(row->text(column)));
}

// The variable is checked before any QApplication is made: a process can have just one, and
// RunChild() creates its own. Without the variable, the tests run as usual. QTEST_MAIN could not
// branch like this, so main() is written out.
int main(int argc, char** argv) {
    if (const char* scenario = std::getenv("STROVIK_GUI_CHILD"))
        return RunChild(argc, argv, QString::fromLatin1(scenario));
    QApplication application(argc, argv);
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_MainForm.moc"
