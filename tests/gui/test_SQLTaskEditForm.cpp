/*
 * Drives the backup task edit window through its own widgets and checks what it shows, what it
 * writes back and which prompts it raises. The usual path is to take the plan from ValidSqlPlan,
 * change a field, give it to LoadPlan, touch some widgets, then either call SaveToPlan on a second
 * plan or click btnOK. The database listing is passed in as a function, so no SQL Server is
 * needed. A prompt recorder is created before the action that may raise a prompt, and its Shown()
 * is read afterwards. Rows come from the slots ending in _data, and Qt Test runs the slot of the
 * same name once per row.
 */
#include "desktop/frmSQLTaskEdit.h"
#include "desktop/uPrompts.h"
#include "tests/gui/UserInput.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <functional>
#include <stdexcept>

using namespace strovik;

using TFormChange = std::function<void(TSQLTaskEditForm&)>;
// Lets a std::function travel through QTest::addColumn and QFETCH, which store values by their
// registered meta type. The macro has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(TFormChange)

namespace {

// A SQL Server plan that passes every rule of "Kaydet".
TBackupPlan ValidSqlPlan() {
    // Tests rely on several of these values. "Sales;HR" gives two list entries, the periodic
    // schedule brings the interval rule into force, and 2880 minutes is exactly 2 days, so it
    // survives the number-and-unit display. The Last... values are there to show that a save
    // leaves them alone.
    TBackupPlan plan;
    plan.ID = "{5C3B7E0A-1111-2222-3333-444455556666}";
    plan.Name = "Gece yedegi";
    plan.Description = "Muhasebe";
    plan.Enabled = true;
    plan.BackupType = "sql";
    plan.DatabaseName = "Sales;HR";
    plan.TempDirectory = "/var/backups/sql";
    plan.DriveSubFolder = "Muhasebe";
    plan.AutoRun = true;
    plan.ScheduleType = "periodic";
    plan.ScheduleTime = "03:15";
    plan.IntervalMinutes = 120;
    plan.UseCompression = true;
    plan.ReportEmailAddresses = "a@firma.com; b@firma.com";
    plan.LocalBackupRetentionDays = 7;
    plan.UploadRetryCount = 3;
    plan.CleanupFailedFiles = true;
    plan.FailedFileRetentionHours = 48;
    plan.EnableDifferential = true;
    plan.FullBackupIntervalMinutes = 2880;
    plan.LastRunAt = 45000.5;
    plan.LastFullBackupAt = 44999.25;
    plan.LastStatus = "Basarili";
    plan.LastMessage = "tamam";
    plan.LastBackupFile = "/var/backups/sql/Sales_HR.bak";
    return plan;
}

// The lambda captures its own copy of the names, so the lister stays usable after the argument is
// gone. It returns true and leaves the error text untouched, which is the success case.
TDatabaseLister Listing(std::vector<std::string> names) {
    return [names](std::vector<std::string>& databases, std::string&) {
        databases = names;
        return true;
    };
}

// Throws, so a listing that a test did not plan for cannot pass as an empty answer. The explicit
// bool is required: the body has no return statement, so the result type would otherwise be void
// and the lambda would not convert to TDatabaseLister.
TDatabaseLister NoServer() {
    return [](std::vector<std::string>&, std::string&) -> bool {
        throw std::logic_error("the test did not expect a database listing");
    };
}

QStringList ItemTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Reads the check states straight from the items, in row order. That gives the tests a second view
// of the ticks that does not go through the form's GetSelectedDatabases.
QStringList TickedTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) texts << list->item(i)->text();
    return texts;
}

QString UnitText(const TSQLTaskEditForm& form) {
    return form.cmbFullIntervalUnit->currentText();
}

}  // namespace

// The class has no fields: each test sets up its own plan and window, so the tests can run alone
// or in any order. Qt Test finds them because they are private slots, so a new test has to be
// declared there to run at all.
class TestSQLTaskEditForm : public QObject {
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void typeControls_data();
    void typeControls();
    void typeSwitchClearsSqlOptions();
    void differentialAndRarEnableTheirFields();
    void scheduleControls_data();
    void scheduleControls();
    void autoRunTickAloneEnablesNothing();
    void fullPeriodLoad_data();
    void fullPeriodLoad();
    void fullPeriodSave_data();
    void fullPeriodSave();
    void fullPeriodOverflowKeepsWindowOpen();
    void weeklyDays_data();
    void weeklyDays();
    void scheduleTime_data();
    void scheduleTime();
    void negativeNumbersLoadDefaults();
    void sqlRoundTripKeepsEverything();
    void folderPlanSave();
    void firebirdPlanSave();
    void twoDatabasesLoadTickedAndUntickingKeepsThem();
    void listDatabasesKeepsTickedNames();
    void listDatabasesFailureKeepsList();
    void listDatabasesEmpty();
    void selectAllTicksEveryItem();
    void unreadablePasswordStaysUntilReplaced();
    void browseFolder();
    void executeCancelLeavesPlanUnchanged();
    void executeSaveWritesPlan();
    void enterPressesOnlyKaydet_data();
    void enterPressesOnlyKaydet();
    void smallScreenReachesEveryButton();
};

// The number in a row name is the position of the rule in the checking order. Each row starts from
// a form that passes, so a single change isolates a single rule.
void TestSQLTaskEditForm::validation_data() {
    QTest::addColumn<TFormChange>("change");
    QTest::addColumn<QString>("message");  // empty: accepted

    // Taking the change as TFormChange turns each lambda into the type the column was declared
    // with. Streaming a bare lambda would offer the row a different type.
    auto row = [](const char* name, TFormChange change, const char* message) {
        QTest::newRow(name) << change << QString::fromUtf8(message);
    };
    row(
        "valid", [](TSQLTaskEditForm&) {}, "");
    row(
        "1 blank name", [](TSQLTaskEditForm& f) { f.edtName->setText("   "); }, "Gorev adi zorunlu.");
    // Breaks rule 1 and rule 7 together and expects just the name message, so checking has to stop
    // at the first rule that fails.
    row(
        "1 comes first",
        [](TSQLTaskEditForm& f) {
            f.edtName->clear();
            f.edtInterval->setText("x");
        },
        "Gorev adi zorunlu.");
    // Both the list and the edit are emptied. Unticking the items would not be enough, because
    // with nothing ticked the loaded names still count, as
    // twoDatabasesLoadTickedAndUntickingKeepsThem shows.
    row(
        "2 sql without databases",
        [](TSQLTaskEditForm& f) {
            f.clbDatabases->clear();
            f.edtDatabase->setText("  ");
        },
        "En az bir veritabani secin.");
    // A password of blanks counts as missing here, although a password that does contain text is
    // saved with its outer blanks kept.
    row(
        "3 rar without password",
        [](TSQLTaskEditForm& f) {
            f.chkRarEncryption->setChecked(true);
            f.edtRarPassword->setText("  ");
        },
        "RAR sifreleme icin parola girin.");
    row(
        "3 rar with password",
        [](TSQLTaskEditForm& f) {
            f.chkRarEncryption->setChecked(true);
            f.edtRarPassword->setText("gizli");
        },
        "");
    // Index 1 is the folder type. Its source folder is typed into edtTempDir, the same edit that
    // holds the working folder for the other types, so this is the edit to blank.
    row(
        "4 folder without source",
        [](TSQLTaskEditForm& f) {
            f.cmbBackupType->setCurrentIndex(1);
            f.edtTempDir->setText(" ");
        },
        "Kaynak klasor zorunlu.");
    row(
        "5 firebird without database",
        [](TSQLTaskEditForm& f) {
            f.cmbBackupType->setCurrentIndex(2);
            f.edtDatabase->setText(" ");
        },
        "Firebird veritabani yolu zorunlu.");
    row(
        "6 firebird without backup folder",
        [](TSQLTaskEditForm& f) {
            f.cmbBackupType->setCurrentIndex(2);
            f.edtDatabase->setText("/data/firma.fdb");
            f.edtTempDir->clear();
        },
        "Backup klasoru zorunlu.");
    // The counterpart of rule 6: an empty working folder stops a Firebird plan but not a SQL plan.
    row(
        "sql working folder is not checked", [](TSQLTaskEditForm& f) { f.edtTempDir->clear(); }, "");
    row(
        "7 interval not a number", [](TSQLTaskEditForm& f) { f.edtInterval->setText("abc"); },
        "Periyodik zamanlama icin dakika degeri 0'dan buyuk olmali.");
    // Rule 7 follows the schedule type alone. Turning automatic runs off disables the interval
    // edit for a loaded plan, but its number is still checked.
    row(
        "7 interval zero without automatic run",
        [](TSQLTaskEditForm& f) {
            f.chkAutoRun->setChecked(false);
            f.edtInterval->setText("0");
        },
        "Periyodik zamanlama icin dakika degeri 0'dan buyuk olmali.");
    // Index 1 is the daily schedule, which has no use for the interval, so even "abc" is accepted.
    row(
        "7 only for periodic",
        [](TSQLTaskEditForm& f) {
            f.cmbScheduleType->setCurrentIndex(1);
            f.edtInterval->setText("abc");
        },
        "");
    row(
        "8 retention not a number", [](TSQLTaskEditForm& f) { f.edtLocalRetention->setText("yedi"); },
        "Yerel saklama suresi 0 veya daha buyuk olmali.");
    row(
        "8 retention negative", [](TSQLTaskEditForm& f) { f.edtLocalRetention->setText("-1"); },
        "Yerel saklama suresi 0 veya daha buyuk olmali.");
    // Zero is allowed for retention, unlike the interval and the cleanup hours, and blanks around
    // the number are ignored.
    row(
        "8 retention zero", [](TSQLTaskEditForm& f) { f.edtLocalRetention->setText(" 0 "); }, "");
    // The text must be a whole number: "2.5" is refused, not rounded.
    row(
        "9 retries not a number", [](TSQLTaskEditForm& f) { f.edtUploadRetry->setText("2.5"); },
        "Ek upload deneme sayisi 0 veya daha buyuk olmali.");
    row(
        "10 cleanup hours zero", [](TSQLTaskEditForm& f) { f.edtFailedRetention->setText("0"); },
        "Temizlik suresi 0'dan buyuk olmali.");
    // The hours are checked while cleanup is ticked. With the box cleared, "x" no longer matters.
    row(
        "10 only with cleanup",
        [](TSQLTaskEditForm& f) {
            f.chkCleanupFailed->setChecked(false);
            f.edtFailedRetention->setText("x");
        },
        "");
    // The base plan has no weekly days, so switching to index 2, weekly, is enough to break the
    // rule.
    row(
        "11 weekly without days", [](TSQLTaskEditForm& f) { f.cmbScheduleType->setCurrentIndex(2); },
        "Haftalik zamanlama icin en az bir gun secin.");
    row(
        "11 weekly with a day",
        [](TSQLTaskEditForm& f) {
            f.cmbScheduleType->setCurrentIndex(2);
            f.DayCheck(4)->setChecked(true);
        },
        "");
    // An unreadable full backup period raises no warning, because saving replaces it with 30 of
    // the chosen unit; see fullPeriodSave_data.
    row(
        "full period is not checked", [](TSQLTaskEditForm& f) { f.edtFullInterval->setText("otuz"); }, "");
}

// Applies one change to a loaded valid form and presses btnOK. An accepted form must raise no
// prompt at all; a refused one must raise exactly one warning with the row's text.
void TestSQLTaskEditForm::validation() {
    QFETCH(TFormChange, change);
    QFETCH(QString, message);
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(ValidSqlPlan());
    change(form);

    TPromptScript prompts;
    QTest::mouseClick(form.btnOK, Qt::LeftButton);

    if (message.isEmpty()) {
        QVERIFY(prompts.Shown().empty());
        QCOMPARE(form.result(), int(QDialog::Accepted));
    } else {
        // The count is compared first because a failing QCOMPARE leaves the function, which keeps
        // the index 0 below from reaching into an empty list.
        QCOMPARE(prompts.Shown().size(), size_t{1});
        QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Warning);
        QCOMPARE(prompts.Shown()[0].Caption, QString("Uyari"));
        QCOMPARE(prompts.Shown()[0].Text, message);
        // A QDialog starts with the result Rejected and accepting it changes that, so this shows
        // that the click did not accept the window.
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }
}

// The type is the index in cmbBackupType. The folder type keeps the list visible but disabled,
// under the label "Kaynak Ozeti", while Firebird hides it and shows the database edit in its
// place. Local deletion is offered for SQL and Firebird but not for folders.
void TestSQLTaskEditForm::typeControls_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tempDirInfo");
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<bool>("databaseEditShown");
    QTest::addColumn<bool>("listShown");
    QTest::addColumn<bool>("listEnabled");
    QTest::addColumn<bool>("sqlOptionsEnabled");
    QTest::addColumn<bool>("deleteLocalEnabled");

    QTest::newRow("sql") << 0 << "SQL Yedekleme Gorevi"
                         << ".bak dosyalarinin olusacagi klasor"
                         << "Veritabanlari" << false << true << true << true << true;
    QTest::newRow("folder") << 1 << "Klasor Yedekleme Gorevi"
                            << "Buluta oldugu gibi yuklenecek kaynak klasor"
                            << "Kaynak Ozeti" << false << true << false << false << false;
    QTest::newRow("firebird") << 2 << "Firebird Yedekleme Gorevi"
                              << ".fbk dosyalarinin olusacagi klasor"
                              << "Firebird Veritabani Yolu veya Klasoru (klasor girilirse icindeki tum "
                                 ".fdb/.gdb/.ib dosyalari yedeklenir)"
                              << true << false << false << false << true;
}

void TestSQLTaskEditForm::typeControls() {
    QFETCH(int, type);
    TSQLTaskEditForm form(NoServer());
    form.cmbBackupType->setCurrentIndex(type);

    QTEST(form.lblTitle->text(), "title");
    QTEST(form.lblTempDirInfo->text(), "tempDirInfo");
    QTEST(form.lblDataSource->text(), "dataSource");
    // The form is never shown here, so isVisible() would be false for every child. isVisibleTo()
    // tells whether the widget would appear if the form were shown.
    QTEST(form.edtDatabase->isVisibleTo(&form), "databaseEditShown");
    QTEST(form.clbDatabases->isVisibleTo(&form), "listShown");
    QTEST(form.clbDatabases->isEnabled(), "listEnabled");
    QTEST(form.btnLoadDatabases->isEnabled(), "listEnabled");
    QTEST(form.btnSelectAllDatabases->isEnabled(), "listEnabled");
    QTEST(form.chkCompression->isEnabled(), "sqlOptionsEnabled");
    QTEST(form.chkDifferential->isEnabled(), "sqlOptionsEnabled");
    QTEST(form.chkRarEncryption->isEnabled(), "sqlOptionsEnabled");
    QTEST(form.chkDeleteLocal->isEnabled(), "deleteLocalEnabled");
    // The report address is open to all three types, so it is checked without a column.
    QVERIFY(form.edtReportEmails->isEnabled());
    QVERIFY(form.lblReportEmails->isEnabled());
}

// ValidSqlPlan already turns on compression and differential backup. Adding RAR, its password and
// local deletion means that every option checked below starts out set, so a cleared one must have
// been cleared by the switch.
void TestSQLTaskEditForm::typeSwitchClearsSqlOptions() {
    TSQLTaskEditForm form(NoServer());
    TBackupPlan plan = ValidSqlPlan();
    plan.UseRarEncryption = true;
    plan.RarPassword = "gizli";
    plan.DeleteLocalAfterUpload = true;
    form.LoadPlan(plan);
    QVERIFY(form.chkRarEncryption->isChecked());
    QCOMPARE(form.edtRarPassword->text(), QString("gizli"));

    form.cmbBackupType->setCurrentIndex(2);  // Firebird keeps local deletion
    QVERIFY(form.chkDeleteLocal->isChecked());
    form.cmbBackupType->setCurrentIndex(0);
    // Back on the SQL type the boxes stay empty: leaving SQL really discards the choices and
    // returning does not restore them.
    QVERIFY(!form.chkCompression->isChecked());
    QVERIFY(!form.chkDifferential->isChecked());
    QVERIFY(!form.chkRarEncryption->isChecked());
    QVERIFY(form.edtRarPassword->text().isEmpty());

    // Local deletion survived the change to Firebird and back, but the folder type clears it.
    form.cmbBackupType->setCurrentIndex(1);
    QVERIFY(!form.chkDeleteLocal->isChecked());
}

void TestSQLTaskEditForm::differentialAndRarEnableTheirFields() {
    TSQLTaskEditForm form(NoServer());
    QVERIFY(!form.edtFullInterval->isEnabled());
    QVERIFY(!form.edtRarPassword->isEnabled());

    // Clicks 5 pixels from the left edge at half height, on the box itself. The default click
    // position is the centre of the widget, and in a check box stretched wider than its text that
    // point can lie outside the area that toggles it.
    QTest::mouseClick(form.chkDifferential, Qt::LeftButton, {},
                      QPoint(5, form.chkDifferential->height() / 2));
    QVERIFY(form.chkDifferential->isChecked());
    QVERIFY(form.lblFullInterval->isEnabled());
    QVERIFY(form.edtFullInterval->isEnabled());
    QVERIFY(form.cmbFullIntervalUnit->isEnabled());

    QTest::mouseClick(form.chkRarEncryption, Qt::LeftButton, {},
                      QPoint(5, form.chkRarEncryption->height() / 2));
    QVERIFY(form.chkRarEncryption->isChecked());
    QVERIFY(form.lblRarPassword->isEnabled());
    QVERIFY(form.edtRarPassword->isEnabled());

    // The password edit has to follow the box when it is cleared too, not just when it is ticked.
    form.chkRarEncryption->setChecked(false);
    QVERIFY(!form.edtRarPassword->isEnabled());
}

// The type is matched without regard to case ("WEEKLY"), and an unknown name such as "monthly"
// behaves as periodic. Daily opens the time, weekly opens the time and the days, and a plan
// without automatic runs opens none of the three.
void TestSQLTaskEditForm::scheduleControls_data() {
    QTest::addColumn<QString>("scheduleType");
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<bool>("interval");
    QTest::addColumn<bool>("time");
    QTest::addColumn<bool>("days");

    QTest::newRow("periodic") << "periodic" << true << true << false << false;
    QTest::newRow("daily") << "daily" << true << false << true << false;
    QTest::newRow("weekly") << "WEEKLY" << true << false << true << true;
    QTest::newRow("unknown is periodic") << "monthly" << true << true << false << false;
    QTest::newRow("periodic, manual") << "periodic" << false << false << false << false;
    QTest::newRow("weekly, manual") << "weekly" << false << false << false << false;
}

void TestSQLTaskEditForm::scheduleControls() {
    QFETCH(QString, scheduleType);
    QFETCH(bool, autoRun);
    TBackupPlan plan = ValidSqlPlan();
    plan.ScheduleType = scheduleType.toStdString();
    plan.AutoRun = autoRun;
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    QTEST(form.edtInterval->isEnabled(), "interval");
    QTEST(form.timePicker->isEnabled(), "time");
    // The seven day boxes share one state, so a single column covers them all.
    for (int day = 1; day <= 7; ++day) QTEST(form.DayCheck(day)->isEnabled(), "days");
}

// Pins down when the schedule fields are refreshed: on loading and on a change of schedule type,
// but not on the automatic run tick. After the tick alone the weekly fields stay disabled;
// choosing index 1, daily, then opens the time and leaves the days closed.
void TestSQLTaskEditForm::autoRunTickAloneEnablesNothing() {
    TBackupPlan plan = ValidSqlPlan();
    plan.ScheduleType = "weekly";
    plan.AutoRun = false;
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);
    QVERIFY(!form.timePicker->isEnabled());

    form.chkAutoRun->setChecked(true);
    QVERIFY(!form.timePicker->isEnabled());
    QVERIFY(!form.DayCheck(1)->isEnabled());

    form.cmbScheduleType->setCurrentIndex(1);
    QVERIFY(form.timePicker->isEnabled());
    QVERIFY(!form.DayCheck(1)->isEnabled());
}

// The largest unit that divides the minutes without remainder is shown. 1500 is not a multiple of
// 1440 but is 25 times 60, so it loads as 25 hours; 90 fits neither and stays in minutes; 43200 is
// 30 times 1440, so 30 days. Zero is shown as 0 days.
void TestSQLTaskEditForm::fullPeriodLoad_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");

    QTest::newRow("new plan") << 0 << "0" << QString::fromUtf8("Gün");
    QTest::newRow("90 minutes") << 90 << "90"
                                << "Dakika";
    QTest::newRow("120 minutes") << 120 << "2"
                                 << "Saat";
    QTest::newRow("2880 minutes") << 2880 << "2" << QString::fromUtf8("Gün");
    QTest::newRow("30 days") << 43200 << "30" << QString::fromUtf8("Gün");
    QTest::newRow("25 hours") << 1500 << "25"
                              << "Saat";
}

void TestSQLTaskEditForm::fullPeriodLoad() {
    QFETCH(int, minutes);
    TBackupPlan plan = ValidSqlPlan();
    plan.FullBackupIntervalMinutes = minutes;
    TSQLTaskEditForm form(NoServer());
    // Before any plan is loaded the edit holds 30. The "new plan" row therefore proves that
    // loading replaces this start value, even with 0.
    QCOMPARE(form.edtFullInterval->text(), QString("30"));
    form.LoadPlan(plan);

    QTEST(form.edtFullInterval->text(), "number");
    QTEST(UnitText(form), "unit");
    // Saving into a fresh plan shows that splitting into number and unit loses nothing. 1500 goes
    // out as 25 times 60, and 0 stays 0 instead of turning into the default of 30.
    TBackupPlan saved;
    form.SaveToPlan(saved);
    QCOMPARE(saved.FullBackupIntervalMinutes, minutes);
}

// The unit is the combo index: 0 minutes, 1 hours, 2 days. Unreadable text counts as 30 of the
// chosen unit, so "abc" in hours gives 30 * 60 = 1800 and an empty text in days gives 30 * 1440 =
// 43200. With no unit chosen, days apply. The last row, 1491308 * 1440 = 2147483520, stays 127
// below the largest 32-bit signed value, 2147483647.
void TestSQLTaskEditForm::fullPeriodSave_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("minutes");

    QTest::newRow("minutes") << "45" << 0 << 45;
    QTest::newRow("hours") << " 3 " << 1 << 180;
    QTest::newRow("days") << "2" << 2 << 2880;
    QTest::newRow("not a number, hours") << "abc" << 1 << 1800;
    QTest::newRow("not a number, days") << "" << 2 << 43200;
    QTest::newRow("no unit chosen") << "1" << -1 << 1440;
    QTest::newRow("largest in range") << "1491308" << 2 << 2147483520;
}

void TestSQLTaskEditForm::fullPeriodSave() {
    QFETCH(QString, number);
    QFETCH(int, unit);
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(ValidSqlPlan());
    form.edtFullInterval->setText(number);
    // An index of -1 leaves the combo box with no current item, which is how the "no unit chosen"
    // row gets its state.
    form.cmbFullIntervalUnit->setCurrentIndex(unit);

    TBackupPlan saved;
    form.SaveToPlan(saved);
    // QTEST needs a value of exactly the column's type, hence the conversion to int.
    QTEST(int(saved.FullBackupIntervalMinutes), "minutes");
}

// One day more than the largest accepted period. SaveToPlan reports this to its caller as
// std::overflow_error, while a click on btnOK turns it into an error prompt and does not accept
// the window. No validation rule covers the period, so the failure shows up at the save itself.
void TestSQLTaskEditForm::fullPeriodOverflowKeepsWindowOpen() {
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(ValidSqlPlan());
    form.edtFullInterval->setText("1491309");  // 2,147,484,960 minutes
    form.cmbFullIntervalUnit->setCurrentIndex(2);

    TBackupPlan saved = ValidSqlPlan();
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, form.SaveToPlan(saved));

    TPromptScript prompts;
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(prompts.Shown().size(), size_t{1});
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Error);
    QVERIFY(prompts.Shown()[0].Text.startsWith("Tam yedek periyodu"));
}

// Entries are separated by commas, and blanks around them are ignored. Whatever is not a number
// from 1 to 7 is dropped, and the rest comes back ascending without repeats: "6,2,4,2" becomes
// "2,4,6", and " 1 , x, 7 ,9" keeps just 1 and 7.
void TestSQLTaskEditForm::weeklyDays_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks only") << "   "
                                 << "";
    QTest::newRow("sunday and saturday among junk") << " 1 , x, 7 ,9"
                                                    << "1,7";
    QTest::newRow("unordered and repeated") << "6,2,4,2"
                                            << "2,4,6";
    QTest::newRow("zero and negative") << "0,-1,3"
                                       << "3";
}

void TestSQLTaskEditForm::weeklyDays() {
    QFETCH(QString, stored);
    TBackupPlan plan = ValidSqlPlan();
    // The schedule type stays periodic, so the rows also show that the days are loaded and saved
    // while the weekly schedule is not in use.
    plan.WeeklyDays = stored.toStdString();
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    QTEST(form.GetWeeklyDaysText(), "saved");
    TBackupPlan saved;
    form.SaveToPlan(saved);
    QTEST(QString::fromStdString(saved.WeeklyDays), "saved");
}

// The saved form is two-digit hours and minutes: "7:05" gains its zero and "14:30:00" loses its
// seconds. Text that gives no valid time of day, including "25:99", becomes 02:00.
void TestSQLTaskEditForm::scheduleTime_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");

    QTest::newRow("hours and minutes") << "03:15"
                                       << "03:15";
    QTest::newRow("one-digit hour") << "7:05"
                                    << "07:05";
    QTest::newRow("with seconds") << "14:30:00"
                                  << "14:30";
    QTest::newRow("empty") << ""
                           << "02:00";
    QTest::newRow("not a time") << "abc"
                                << "02:00";
    QTest::newRow("out of range") << "25:99"
                                  << "02:00";
}

void TestSQLTaskEditForm::scheduleTime() {
    QFETCH(QString, stored);
    TBackupPlan plan = ValidSqlPlan();
    plan.ScheduleTime = stored.toStdString();
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    TBackupPlan saved;
    form.SaveToPlan(saved);
    QTEST(QString::fromStdString(saved.ScheduleTime), "saved");
}

// Values outside their range are replaced on loading: retention -5 becomes 0, retries -1 become 2,
// and cleanup hours become 24. The hours are tested with 0 because they must be greater than zero,
// whereas 0 is a proper value for the other two.
void TestSQLTaskEditForm::negativeNumbersLoadDefaults() {
    TBackupPlan plan = ValidSqlPlan();
    plan.LocalBackupRetentionDays = -5;
    plan.UploadRetryCount = -1;
    plan.FailedFileRetentionHours = 0;
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    QCOMPARE(form.edtLocalRetention->text(), QString("0"));
    QCOMPARE(form.edtUploadRetry->text(), QString("2"));
    QCOMPARE(form.edtFailedRetention->text(), QString("24"));
}

void TestSQLTaskEditForm::sqlRoundTripKeepsEverything() {
    TBackupPlan plan = ValidSqlPlan();
    plan.Name = "Gece yedeği";  // Turkish letters pass unchanged
    plan.UseRarEncryption = true;
    plan.RarPassword = " boşluklu parola ";  // saved untrimmed
    plan.ScheduleType = "weekly";
    plan.WeeklyDays = "2,4,6";
    plan.RunOnServiceStart = true;
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    // The target starts as a copy of the loaded plan, so the comparisons also catch a save that
    // clears something it should leave alone. That edits do arrive is shown by the second save
    // further down.
    TBackupPlan saved = plan;
    form.SaveToPlan(saved);
    QCOMPARE(saved.ID, plan.ID);
    QCOMPARE(saved.Name, plan.Name);
    QCOMPARE(saved.Description, plan.Description);
    QCOMPARE(saved.BackupType, std::string("sql"));
    QCOMPARE(saved.DatabaseName, plan.DatabaseName);
    QCOMPARE(saved.TempDirectory, plan.TempDirectory);
    // A SQL plan has no source folder; its single folder edit is saved as TempDirectory.
    QCOMPARE(saved.SourceFolder, std::string());
    QCOMPARE(saved.DriveSubFolder, plan.DriveSubFolder);
    QCOMPARE(saved.ReportEmailAddresses, plan.ReportEmailAddresses);
    QCOMPARE(saved.Enabled, plan.Enabled);
    QCOMPARE(saved.AutoRun, plan.AutoRun);
    QCOMPARE(saved.RunOnServiceStart, plan.RunOnServiceStart);
    QCOMPARE(saved.UseCompression, plan.UseCompression);
    QCOMPARE(saved.EnableDifferential, plan.EnableDifferential);
    QCOMPARE(saved.FullBackupIntervalMinutes, plan.FullBackupIntervalMinutes);
    QCOMPARE(saved.UseRarEncryption, true);
    QCOMPARE(saved.RarPassword, plan.RarPassword);
    QCOMPARE(saved.DeleteLocalAfterUpload, plan.DeleteLocalAfterUpload);
    QCOMPARE(saved.LocalBackupRetentionDays, plan.LocalBackupRetentionDays);
    QCOMPARE(saved.UploadRetryCount, plan.UploadRetryCount);
    QCOMPARE(saved.CleanupFailedFiles, plan.CleanupFailedFiles);
    QCOMPARE(saved.FailedFileRetentionHours, plan.FailedFileRetentionHours);
    QCOMPARE(saved.ScheduleType, std::string("weekly"));
    QCOMPARE(saved.ScheduleTime, plan.ScheduleTime);
    QCOMPARE(saved.WeeklyDays, plan.WeeklyDays);
    QCOMPARE(saved.IntervalMinutes, plan.IntervalMinutes);
    // The run's results are not the window's.
    QCOMPARE(saved.LastRunAt, plan.LastRunAt);
    QCOMPARE(saved.LastFullBackupAt, plan.LastFullBackupAt);
    QCOMPARE(saved.LastStatus, plan.LastStatus);
    QCOMPARE(saved.LastMessage, plan.LastMessage);
    QCOMPARE(saved.LastBackupFile, plan.LastBackupFile);

    // Trimmed texts and number defaults on the way out.
    form.edtName->setText("  Yeni ad ");
    form.memDescription->setPlainText("\n satir \n");
    // SaveToPlan checks no rules, so it needs a fallback for each unreadable number: 0 days, 2
    // retries, 24 hours and a 60 minute interval. Pressing btnOK would have refused these texts
    // with a warning first.
    form.edtLocalRetention->setText("x");
    form.edtUploadRetry->setText("");
    form.edtFailedRetention->setText("y");
    form.edtInterval->setText("z");
    // Turning encryption off must also drop the password from the plan, not merely the flag.
    form.chkRarEncryption->setChecked(false);
    form.SaveToPlan(saved);
    QCOMPARE(saved.Name, std::string("Yeni ad"));
    QCOMPARE(saved.Description, std::string("satir"));
    QCOMPARE(saved.LocalBackupRetentionDays, 0);
    QCOMPARE(saved.UploadRetryCount, 2);
    QCOMPARE(saved.FailedFileRetentionHours, 24);
    QCOMPARE(saved.IntervalMinutes, 60);
    QCOMPARE(saved.UseRarEncryption, false);
    QCOMPARE(saved.RarPassword, std::string());
}

// The type is recognised in any case and saved as "folder". The edit shows SourceFolder and not
// the plan's TempDirectory, and on saving the text goes back to SourceFolder while the SQL folder
// and database name are emptied.
void TestSQLTaskEditForm::folderPlanSave() {
    TBackupPlan plan = ValidSqlPlan();
    plan.BackupType = "Folder";
    plan.SourceFolder = "/srv/belgeler";
    plan.DeleteLocalAfterUpload = true;
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);
    QCOMPARE(form.cmbBackupType->currentIndex(), 1);
    QCOMPARE(form.edtTempDir->text(), QString("/srv/belgeler"));
    QCOMPARE(form.clbDatabases->count(), 0);
    QVERIFY(!form.chkDeleteLocal->isChecked());

    form.chkDeleteLocal->setChecked(true);  // whatever the box shows
    form.edtReportEmails->setText(" rapor@firma.com ");
    TBackupPlan saved = plan;
    // The target says true before the save and the box is ticked as well, so the false expected
    // below can come from nothing but the folder type.
    saved.DeleteLocalAfterUpload = true;
    form.SaveToPlan(saved);
    QCOMPARE(saved.BackupType, std::string("folder"));
    QCOMPARE(saved.SourceFolder, std::string("/srv/belgeler"));
    QCOMPARE(saved.TempDirectory, std::string());
    QCOMPARE(saved.DatabaseName, std::string());
    QCOMPARE(saved.DeleteLocalAfterUpload, false);
    QCOMPARE(saved.UseCompression, false);
    QCOMPARE(saved.UseRarEncryption, false);
    QCOMPARE(saved.ReportEmailAddresses, std::string("rapor@firma.com"));
    // Not the window's to write for folder plans.
    QCOMPARE(saved.EnableDifferential, plan.EnableDifferential);
    // The base plan has differential on with 2880 minutes, and both values remain. A Firebird save
    // differs: it turns the differential flag off.
    QCOMPARE(saved.FullBackupIntervalMinutes, plan.FullBackupIntervalMinutes);
}

// Blanks around the stored type are ignored. The database path goes to the edit and not to the
// list, and the SQL options are already cleared by the load, even though the plan asks for RAR
// encryption with a password.
void TestSQLTaskEditForm::firebirdPlanSave() {
    TBackupPlan plan = ValidSqlPlan();
    plan.BackupType = " firebird ";
    plan.DatabaseName = "/data/firma.fdb";
    plan.TempDirectory = "/var/backups/fb";
    plan.DeleteLocalAfterUpload = true;
    plan.UseRarEncryption = true;
    plan.RarPassword = "gizli";
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);
    QCOMPARE(form.cmbBackupType->currentIndex(), 2);
    QCOMPARE(form.edtDatabase->text(), QString("/data/firma.fdb"));
    QCOMPARE(form.clbDatabases->count(), 0);
    QVERIFY(!form.chkCompression->isChecked());
    QVERIFY(!form.chkRarEncryption->isChecked());
    QVERIFY(form.edtRarPassword->text().isEmpty());

    TBackupPlan saved = plan;
    form.SaveToPlan(saved);
    QCOMPARE(saved.BackupType, std::string("firebird"));
    QCOMPARE(saved.DatabaseName, std::string("/data/firma.fdb"));
    QCOMPARE(saved.TempDirectory, std::string("/var/backups/fb"));
    QCOMPARE(saved.SourceFolder, std::string());
    // Of the options set in the plan, local deletion is the one that Firebird shares with SQL, so
    // it passes through.
    QCOMPARE(saved.DeleteLocalAfterUpload, true);
    QCOMPARE(saved.EnableDifferential, false);
    QCOMPARE(saved.UseRarEncryption, false);
    QCOMPARE(saved.RarPassword, std::string());
    // The flag above is switched off but the period is kept as it was stored.
    QCOMPARE(saved.FullBackupIntervalMinutes, plan.FullBackupIntervalMinutes);
}

// The stored names are split at the semicolon into two ticked items, and the ticked ones are
// joined the same way. A partial choice counts as made: "HR" alone.
void TestSQLTaskEditForm::twoDatabasesLoadTickedAndUntickingKeepsThem() {
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(ValidSqlPlan());
    QCOMPARE(ItemTexts(form.clbDatabases), QStringList({"Sales", "HR"}));
    QCOMPARE(TickedTexts(form.clbDatabases), QStringList({"Sales", "HR"}));

    form.clbDatabases->item(0)->setCheckState(Qt::Unchecked);
    QCOMPARE(form.GetSelectedDatabases(), QString("HR"));
    form.clbDatabases->item(1)->setCheckState(Qt::Unchecked);
    // With nothing ticked the save falls back to the loaded names. Since this plan starts empty,
    // "Sales;HR" must come from the form and not from the target.
    TBackupPlan saved;
    form.SaveToPlan(saved);
    QCOMPARE(saved.DatabaseName, std::string("Sales;HR"));
}

// The listing replaces the items, and earlier ticks are carried over by name without regard to
// case. "Sales;HR" meets "hr" and "SALES", so both stay ticked, now in the listing's order and
// spelling.
void TestSQLTaskEditForm::listDatabasesKeepsTickedNames() {
    TSQLTaskEditForm form(Listing({"hr", "Stock", "SALES", "Archive"}));
    form.LoadPlan(ValidSqlPlan());
    TPromptScript prompts;
    QTest::mouseClick(form.btnLoadDatabases, Qt::LeftButton);

    QVERIFY(prompts.Shown().empty());
    QCOMPARE(ItemTexts(form.clbDatabases), QStringList({"hr", "Stock", "SALES", "Archive"}));
    QCOMPARE(TickedTexts(form.clbDatabases), QStringList({"hr", "SALES"}));
    QCOMPARE(form.GetSelectedDatabases(), QString("hr;SALES"));
}

// A lister can fail in two ways, by returning false with an error text or by throwing. Both must
// end in one error prompt with that text and leave the items and their ticks as they were.
void TestSQLTaskEditForm::listDatabasesFailureKeepsList() {
    struct TCase {
        const char* name;
        TDatabaseLister lister;
        QString shown;
    };
    const TCase cases[] = {
        {"refused",
         [](std::vector<std::string>& databases, std::string& error) {
             // Names are filled in before the failure is reported, to show that a partial result
             // is not taken over.
             databases = {"Other"};
             error = "SQL Server baglantisi kurulamadi";
             return false;
         },
         "SQL Server baglantisi kurulamadi"},
        {"raises",
         [](std::vector<std::string>&, std::string&) -> bool { throw std::runtime_error("Python yok"); },
         "Python yok"},
    };
    for (const TCase& c : cases) {
        TSQLTaskEditForm form(c.lister);
        form.LoadPlan(ValidSqlPlan());
        TPromptScript prompts;
        form.LoadDatabasesClick();

        // The cases run in a loop without data rows, so the case name is passed along to tell
        // which one failed.
        QVERIFY2(prompts.Shown().size() == 1, c.name);
        QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Error);
        QCOMPARE(prompts.Shown()[0].Text, c.shown);
        QCOMPARE(ItemTexts(form.clbDatabases), QStringList({"Sales", "HR"}));
        QCOMPARE(TickedTexts(form.clbDatabases), QStringList({"Sales", "HR"}));
    }
}

// A successful but empty listing is no failure: the old items are removed, and the user gets an
// information prompt instead of an error.
void TestSQLTaskEditForm::listDatabasesEmpty() {
    TSQLTaskEditForm form(Listing({}));
    form.LoadPlan(ValidSqlPlan());
    TPromptScript prompts;
    form.LoadDatabasesClick();

    QCOMPARE(form.clbDatabases->count(), 0);
    QCOMPARE(prompts.Shown().size(), size_t{1});
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Information);
    QCOMPARE(prompts.Shown()[0].Text, QString("SQL Server uzerinde kullanici veritabani bulunamadi."));
}

void TestSQLTaskEditForm::selectAllTicksEveryItem() {
    TSQLTaskEditForm form(Listing({"A", "B", "C"}));
    // No plan has been loaded, so there are no earlier choices to carry over and the listed names
    // arrive unticked.
    form.LoadDatabasesClick();
    QVERIFY(TickedTexts(form.clbDatabases).isEmpty());
    QTest::mouseClick(form.btnSelectAllDatabases, Qt::LeftButton);
    QCOMPARE(form.GetSelectedDatabases(), QString("A;B;C"));
}

// The plan holds a stored password text but no readable password, so the edit is empty although
// encryption is on. Saving keeps the stored text until the user types a new password or turns
// encryption off; either one clears it.
void TestSQLTaskEditForm::unreadablePasswordStaysUntilReplaced() {
    TBackupPlan plan = ValidSqlPlan();
    plan.UseRarEncryption = true;
    plan.RarPassword.clear();
    plan.RarPasswordStored = "dpapi:QUJD";
    TSQLTaskEditForm form(NoServer());
    form.LoadPlan(plan);

    TBackupPlan saved = plan;
    form.SaveToPlan(saved);
    QCOMPARE(saved.RarPasswordStored, plan.RarPasswordStored);

    form.edtRarPassword->setText("yeni");
    // The target is reset from the plan before each save. Without that, a stored text already
    // cleared by one step would make the next step pass by itself.
    saved = plan;
    form.SaveToPlan(saved);
    QCOMPARE(saved.RarPassword, std::string("yeni"));
    QCOMPARE(saved.RarPasswordStored, std::string());

    form.chkRarEncryption->setChecked(false);
    saved = plan;
    form.SaveToPlan(saved);
    QCOMPARE(saved.UseRarEncryption, false);
    QCOMPARE(saved.RarPasswordStored, std::string());
}

void TestSQLTaskEditForm::browseFolder() {
    TSQLTaskEditForm form(NoServer());
    form.edtTempDir->setText("  ");
    TPromptScript prompts;
    // The answers are used in order, one per click: the first picks a folder, the second is empty
    // and stands for a cancelled dialog.
    prompts.AnswerPath("/srv/yedek");
    prompts.AnswerPath("");  // cancelled
    QTest::mouseClick(form.btnBrowse, Qt::LeftButton);
    QTest::mouseClick(form.btnBrowse, Qt::LeftButton);

    QCOMPARE(prompts.Shown().size(), size_t{2});
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Folder);
    QCOMPARE(prompts.Shown()[0].Caption, QString("Backup klasorunu secin"));
    QCOMPARE(prompts.Shown()[0].Text, QString());  // a blank edit opens nowhere in particular
    // The second dialog starts from the folder just chosen, and cancelling it leaves that folder
    // in the edit.
    QCOMPARE(prompts.Shown()[1].Text, QString("/srv/yedek"));
    QCOMPARE(form.edtTempDir->text(), QString("/srv/yedek"));
}

void TestSQLTaskEditForm::executeCancelLeavesPlanUnchanged() {
    const TBackupPlan original = ValidSqlPlan();
    TBackupPlan plan = original;
    bool seen = false;
    // Execute blocks until the window closes, so the user's actions are queued beforehand. The
    // zero timer fires once the modal window runs its event loop, and the lambda finds the form as
    // the active modal widget.
    QTimer::singleShot(0, [&seen] {
        auto* form = qobject_cast<TSQLTaskEditForm*>(QApplication::activeModalWidget());
        if (!form) return;
        seen = true;
        form->edtName->setText("Degisti");
        // Also changes the type, which empties SQL options in the window, so the comparisons below
        // show that none of it reaches the caller's plan.
        form->cmbBackupType->setCurrentIndex(1);
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QVERIFY(!TSQLTaskEditForm::Execute(plan, NoServer()));
    // Confirms that the lambda found the form and that the false result came from the cancel
    // click.
    QVERIFY(seen);
    QCOMPARE(plan.Name, original.Name);
    QCOMPARE(plan.BackupType, original.BackupType);
    QCOMPARE(plan.DatabaseName, original.DatabaseName);
}

void TestSQLTaskEditForm::executeSaveWritesPlan() {
    TBackupPlan plan = ValidSqlPlan();
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        auto* form = qobject_cast<TSQLTaskEditForm*>(QApplication::activeModalWidget());
        if (!form) return;
        // The state is noted here and verified after Execute returns. A failing QVERIFY at this
        // point would leave the lambda before the click that closes the window.
        seen = form->isMaximized() && form->windowTitle() == "Yedekleme Gorevi";
        form->edtName->setText("Degisti");
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    });
    QVERIFY(TSQLTaskEditForm::Execute(plan, NoServer()));
    QVERIFY(seen);
    QCOMPARE(plan.Name, std::string("Degisti"));
    // The window changes the plan in place, so a value it does not offer for editing keeps its
    // identity across the save.
    QCOMPARE(plan.ID, ValidSqlPlan().ID);
}

void TestSQLTaskEditForm::enterPressesOnlyKaydet_data() {
    QTest::addColumn<int>("field");  // of the edits in the test below
    QTest::newRow("name") << 0;
    QTest::newRow("working folder") << 1;
    QTest::newRow("drive folder") << 2;
    QTest::newRow("interval") << 3;
}

// Enter in a field asks for "Kaydet" (here refused: no database) and
// opens no folder picker or database list.
void TestSQLTaskEditForm::enterPressesOnlyKaydet() {
    QFETCH(int, field);
    int listed = 0;
    // Counts the listings instead of throwing, so the test can state that Enter started none.
    TSQLTaskEditForm form([&listed](std::vector<std::string>&, std::string&) {
        ++listed;
        return true;
    });
    TBackupPlan plan = ValidSqlPlan();
    // With no database name the list is empty and rule 2 refuses the save. That gives Enter a
    // visible effect while the window stays open.
    plan.DatabaseName.clear();
    form.LoadPlan(plan);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLineEdit* const edits[] = {form.edtName, form.edtTempDir, form.edtDriveFolder, form.edtInterval};
    QLineEdit* edit = edits[field];
    edit->setFocus();
    // Moving to the end first makes the digit an addition to the text and not a replacement. The
    // interval turns from 120 into 1201, still a valid number, so the missing database stays the
    // first rule to fail.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("1"));
    // Has to exist before Return is pressed, because its Shown() is what records the box that the
    // key brings up.
    test::TModalAnswers boxes;
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(boxes.Shown().size(), size_t(1));
    QCOMPARE(boxes.Shown()[0].Text, QStringLiteral("En az bir veritabani secin."));
    QCOMPARE(listed, 0);
    QVERIFY(form.isVisible());
}

// A screen smaller than the design (the offscreen screen of the test run is
// 800 x 600): the window fits, and scrolling brings "Kaydet" and "Iptal" in.
void TestSQLTaskEditForm::smallScreenReachesEveryButton() {
    TSQLTaskEditForm form(NoServer());
    const QRect screen = form.screen()->availableGeometry();
    // The test has meaning when at least one side is too small; with 1150 x 950 or more available
    // nothing would need scrolling, so it is skipped.
    if (screen.width() >= 1150 && screen.height() >= 950) QSKIP("the screen has room for the design size");
    form.LoadPlan(ValidSqlPlan());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY2(screen.contains(form.geometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                              .arg(form.width())
                                                              .arg(form.height())
                                                              .arg(screen.width())
                                                              .arg(screen.height())));
    auto* scroll = form.findChild<QScrollArea*>();
    QVERIFY(scroll);
    for (QPushButton* button : {form.btnOK, form.btnCancel}) {
        // Scrolls first and measures afterwards, since the button's position within the window
        // depends on the scroll offset.
        scroll->ensureWidgetVisible(button);
        // Translates the button's corner into the form's coordinates, so that its whole rectangle
        // can be compared with the form's own.
        const QRect shown(button->mapTo(&form, QPoint(0, 0)), button->size());
        QVERIFY2(form.rect().contains(shown), qPrintable(button->text()));
    }
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    QVERIFY(!form.isVisible());
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(TestSQLTaskEditForm)
#include "test_SQLTaskEditForm.moc"
