/*
 * Drives the settings window through simulated clicks and typing, then checks its labels, its
 * prompts, the recorded operation calls and the files on disk. Before each test init() makes an
 * empty configuration directory, a TAppConfig on it and a set of operations that note their calls
 * in FCalls. A test first writes its configuration, plans or operation overrides and then builds
 * the window with NewForm(). Saved results are read back from that directory through TAppConfig or
 * TBackupPlanStore, not taken from the window's memory. initTestCase() points PATH and the systemd
 * variables at a directory that lasts for the whole run.
 */
#include "desktop/frmSQLTaskEdit.h"
#include "desktop/frmSettings.h"
#include "desktop/uPrompts.h"
#include "tests/gui/UserInput.h"
#include "drive/uGoogleAuth.h"
#include "platform/HttpClient.h"
#include "service/uServiceManager.h"
#include "tests/support/SignInBrowser.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <mutex>

using namespace strovik;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The values differ on purpose from those a new plan gets in savingANewPlan(): 30 minutes against
// 60, 3 retries against 0, 48 hours against 24, AutoRun on against off. A save that reset a field
// to its default would therefore show up. DatabaseName and SourceFolder exclude each other: the
// "folder" type fills the second, any other type the first.
TBackupPlan SamplePlan(const std::string& id, const std::string& name, const std::string& type) {
    TBackupPlan plan;
    plan.ID = id;
    plan.Name = name;
    plan.BackupType = type;
    plan.Enabled = true;
    plan.DatabaseName = type == "folder" ? "" : "Sales";
    plan.SourceFolder = type == "folder" ? "/srv/belgeler" : "";
    plan.DriveSubFolder = "Yedek";
    plan.IntervalMinutes = 30;
    plan.LocalBackupRetentionDays = 5;
    plan.UploadRetryCount = 3;
    plan.CleanupFailedFiles = true;
    plan.FailedFileRetentionHours = 48;
    plan.AutoRun = true;
    plan.ScheduleType = "daily";
    return plan;
}

// Falls back to an empty string when nothing was shown, so a missing prompt ends in a failed
// comparison instead of back() on an empty list.
QString LastShown(const TPromptScript& prompts) {
    return prompts.Shown().empty() ? QString() : prompts.Shown().back().Text;
}

// A file that cannot be opened reads as empty, the same as one with no content. Two equal results
// therefore prove an unchanged file only if the first is known to be non-empty, which is why
// cancelWritesNothing() checks that.
QByteArray FileBytes(const std::string& path) {
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the slot of the same name, which then runs once per row, with init() and cleanup()
// around each row. A failed QVERIFY or QCOMPARE returns from the function at once, so later lines
// may rely on earlier checks, such as indexing a list after its size was compared.
class TestSettingsForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsTheConfiguration();
    void okWritesTheConfiguration_data();
    void okWritesTheConfiguration();
    void cancelWritesNothing();
    void enableBoxesSwitchTheirControls();
    void everyMaskedEditShowsOneCharacter();
    void connectionTests_data();
    void connectionTests();
    void gbakPickerStartsInTheCurrentFolder_data();
    void gbakPickerStartsInTheCurrentFolder();
    void openLogHandsOverTheLogFile();

    void planListShowsTheSelectedPlan();
    void savingANewPlan();
    void planValidation_data();
    void planValidation();
    void savingKeepsResultsWrittenMeanwhile();
    void savingDoesNotBringBackADeletedPlan();
    void savingAFolderPlanKeepsItAFolderPlan();
    void deletingAPlan();
    void planButtonsActOnTheHighlightedPlan_data();
    void planButtonsActOnTheHighlightedPlan();
    void runningAPlan_data();
    void runningAPlan();

    void serviceTabReportsEachAction();
    void exceptionsAreShownNotRaised();

    void googleSignIn_data();
    void googleSignIn();

private:
    std::unique_ptr<TSettingsForm> NewForm();
    std::string ConfigDir() const { return FConfigDir->path().toStdString(); }

    QTemporaryDir FSystemDir;  // the stand-in systemd's units, state and service program
    // Replaced for each test or data row, so no settings or plans carry over. It is declared
    // before FConfig because members are destroyed in reverse order and the configuration should
    // go before its directory does.
    std::unique_ptr<QTemporaryDir> FConfigDir;
    std::unique_ptr<TAppConfig> FConfig;
    // Passed to the window by NewForm(). A test may replace single entries with lambdas that refer
    // to its own local variables; init() assigns all five again before the next test, so such an
    // override does not reach beyond its test.
    TSettingsOperations FOperations;
    std::vector<std::string> FCalls;  // what the window asked of its operations
};

// Runs once, before the first init(). The environment belongs to the whole process and is
// inherited by the programs it starts, so it has to be in place before any window asks for the
// service state or opens a browser.
void TestSettingsForm::initTestCase() {
    QVERIFY(FSystemDir.isValid());
    const QString fakes = QStringLiteral(STROVIK_TEST_FAKES_DIR);
    // The test directory goes in front of the existing PATH. A lookup finds the test's programs
    // first and still reaches the ordinary system tools behind them.
    qputenv("PATH", (fakes + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    for (const char* sub : {"units", "state", "program"}) QVERIFY(QDir(FSystemDir.path()).mkpath(sub));
    qputenv("STROVIK_SYSTEMD_UNIT_DIR", (FSystemDir.path() + "/units").toLocal8Bit());
    qputenv("STROVIK_FAKE_SYSTEMCTL_DIR", (FSystemDir.path() + "/state").toLocal8Bit());
    qputenv("STROVIK_FAKE_XDG_OPEN_LOG", (FSystemDir.path() + "/xdg-open.log").toLocal8Bit());
    SetServiceProgramDir((FSystemDir.path() + "/program").toStdString());
}

// Builds the state each test starts from. The order matters: the directory must exist before the
// TAppConfig is created on it, and FCalls is emptied so that a test can compare the whole list and
// not just its end.
void TestSettingsForm::init() {
    FConfigDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FConfigDir->isValid());
    FConfig = TAppConfig::CreateForDirectory(ConfigDir());
    FCalls.clear();
    // No test reaches a server or a browser unless it says so.
    FOperations.TestSqlConnection = [this](const TMSSQLBackupConfig& settings, std::string& message) {
        FCalls.push_back("sql " + settings.Server);
        message = "sql";
        return true;
    };
    // This operation receives no settings, unlike the SQL one, so it reads the server from FConfig
    // at the moment of the call. What it records is what was stored by then, not what stands in
    // the window's edits.
    FOperations.TestFirebirdConnection = [this](std::string& message) {
        FCalls.push_back("firebird " + FConfig->GetFirebirdBackupConfig().Server);
        message = "fb";
        return true;
    };
    FOperations.RunPlanByID = [this](const std::string& id, std::string& message) {
        FCalls.push_back("run " + id);
        message = "bitti";
        return true;
    };
    FOperations.OpenFile = [this](const std::string& path) { FCalls.push_back("open " + path); };
    FOperations.OpenBrowser = [this](const std::string& url, std::string&) {
        FCalls.push_back("browser " + url);
        return true;
    };
}

// The configuration is released before its directory is deleted. The windows hold a reference to
// *FConfig, but each is a local of its test function and is gone by the time this runs.
void TestSettingsForm::cleanup() {
    FConfig.reset();
    FConfigDir.reset();
}

// Call it after the configuration, the plans and the operation overrides are set up. The window
// refers to FConfig, so it must not outlive the test that made it.
std::unique_ptr<TSettingsForm> TestSettingsForm::NewForm() {
    return std::make_unique<TSettingsForm>(*FConfig, FOperations);
}

// Checks the way from configuration to controls, with values unlike the defaults so that an edit
// left unfilled is noticed. The weekly count is not set here and must show 0.
void TestSettingsForm::loadsTheConfiguration() {
    FConfig->SetClientID("kimlik");
    FConfig->SetClientSecret("gizli");
    FConfig->SetRootFolderID("kok-klasor");
    FConfig->SetAuthPort(9191);
    FConfig->SetKeepMonthlyRevisions(12);
    // Filled by position: enabled, server, user, password, output folder. The blanks around the
    // password are part of the value and must reach the edit untouched.
    FConfig->SetMSSQLBackupConfig({true, "sql\\INST", "sa", " parola ", "D:\\Yedek"});
    FConfig->SetFirebirdBackupConfig({false, "fb.local", 3051, "ADMIN", "pw", "/opt/gbak", "/var/fb"});
    auto form = NewForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Ayarlar"));
    QCOMPARE(form->PageControl1->currentIndex(), 0);
    QStringList tabs;
    for (int i = 0; i < form->PageControl1->count(); ++i) tabs << form->PageControl1->tabText(i);
    QCOMPARE(tabs, (QStringList{"Bulut Yedekleme", "SQL Backup", "Firebird Backup", "Yedekleme Planlari",
                                "systemd Service"}));
    QCOMPARE(form->edClientID->text(), QStringLiteral("kimlik"));
    QCOMPARE(form->edClientSecret->text(), QStringLiteral("gizli"));
    // The window is not shown, so isVisible() would be false for any control. isVisibleTo() asks
    // whether the edit would appear if the window did, and the client ID must stay hidden even
    // then.
    QVERIFY(!form->edClientID->isVisibleTo(form.get()));
    QCOMPARE(form->edRootFolderID->text(), QStringLiteral("kok-klasor"));
    QCOMPARE(form->edAuthPort->text(), QStringLiteral("9191"));
    QCOMPARE(form->seKeepWeekly->value(), 0);
    QCOMPARE(form->seKeepMonthly->value(), 12);
    QVERIFY(form->lblRevisionInfo->text().contains(QStringLiteral("kotasindan")));
    QVERIFY(form->chkEnableBackup->isChecked());
    QCOMPARE(form->edServer->text(), QStringLiteral("sql\\INST"));
    QCOMPARE(form->edPassword->text(), QStringLiteral(" parola "));
    QCOMPARE(form->edBackupDir->text(), QStringLiteral("D:\\Yedek"));
    QVERIFY(!form->chkEnableFirebird->isChecked());
    QCOMPARE(form->edFBServer->text(), QStringLiteral("fb.local"));
    QCOMPARE(form->edFBPort->text(), QStringLiteral("3051"));
    QCOMPARE(form->edFBUserName->text(), QStringLiteral("ADMIN"));
    QCOMPARE(form->edFBGBackPath->text(), QStringLiteral("/opt/gbak"));
    QCOMPARE(form->edFBBackupDir->text(), QStringLiteral("/var/fb"));
    QCOMPARE(form->lblGoogleStatus->text(), QStringLiteral("Bagli degil"));
    QCOMPARE(form->lblServicePath->text(), "Servis dosyasi: " + Q(GetServiceExePath()));
}

// The first row passes plain values through. The second shows trimming: " 7070 " becomes 7070 and
// "  srv  " becomes "srv". The third shows the fallbacks: "abc" gives port 8080, a blank server
// gives "localhost" and an empty user gives "SYSDBA". "30x" must give 3050 and not 30, so a number
// followed by other text counts as unreadable as a whole.
void TestSettingsForm::okWritesTheConfiguration_data() {
    QTest::addColumn<QString>("authPort");
    QTest::addColumn<QString>("fbPort");
    QTest::addColumn<QString>("fbServer");
    QTest::addColumn<QString>("fbUser");
    QTest::addColumn<int>("expectedAuthPort");
    QTest::addColumn<int>("expectedFbPort");
    QTest::addColumn<QString>("expectedFbServer");
    QTest::addColumn<QString>("expectedFbUser");
    QTest::newRow("numbers") << "9090"
                             << "3051"
                             << "fb.local"
                             << "ADMIN" << 9090 << 3051 << "fb.local"
                             << "ADMIN";
    QTest::newRow("blanks around") << " 7070 "
                                   << " 3052 "
                                   << "  srv  "
                                   << " usr " << 7070 << 3052 << "srv"
                                   << "usr";
    QTest::newRow("unparsable and empty") << "abc"
                                          << "30x"
                                          << "  "
                                          << "" << 8080 << 3050 << "localhost"
                                          << "SYSDBA";
}

// Fills the edits, presses OK and compares the stored values. Servers, user names and paths lose
// their outer blanks, while the passwords and the root folder ID keep them. The client ID and
// secret are set beforehand and must survive a save in which the test does not touch their edits.
void TestSettingsForm::okWritesTheConfiguration() {
    QFETCH(QString, authPort);
    QFETCH(QString, fbPort);
    QFETCH(QString, fbServer);
    QFETCH(QString, fbUser);
    FConfig->SetClientID("kimlik");
    FConfig->SetClientSecret("gizli");
    auto form = NewForm();
    form->edRootFolderID->setText(" kok ");
    form->edAuthPort->setText(authPort);
    form->seKeepWeekly->setValue(4);
    form->seKeepMonthly->setValue(0);
    form->chkEnableBackup->setChecked(true);
    form->edServer->setText("  sql1  ");
    form->edUserName->setText(" sa ");
    form->edPassword->setText(" p w ");
    form->edBackupDir->setText(" /yedek ");
    // A cleared box still writes the Firebird fields.
    form->chkEnableFirebird->setChecked(false);
    form->edFBServer->setText(fbServer);
    form->edFBPort->setText(fbPort);
    form->edFBUserName->setText(fbUser);
    form->edFBPassword->setText(" fb ");
    form->edFBGBackPath->setText(" /opt/gbak ");
    form->edFBBackupDir->setText(" /fb ");
    QTest::mouseClick(form->btnOK, Qt::LeftButton);
    QCOMPARE(form->result(), int(QDialog::Accepted));

    // What the file holds, read afresh.
    const auto saved = TAppConfig::CreateForDirectory(ConfigDir());
    QCOMPARE(saved->GetClientID(), std::string("kimlik"));
    QCOMPARE(saved->GetClientSecret(), std::string("gizli"));
    QCOMPARE(saved->GetRootFolderID(), std::string(" kok "));
    // QTEST compares with the named column of the current row and needs the very type the column
    // was declared with, hence the conversion to int here and to QString for the texts below.
    QTEST(int(saved->GetAuthPort()), "expectedAuthPort");
    QCOMPARE(saved->GetKeepWeeklyRevisions(), 4);
    QCOMPARE(saved->GetKeepMonthlyRevisions(), 0);
    const TMSSQLBackupConfig sql = saved->GetMSSQLBackupConfig();
    QVERIFY(sql.Enabled);
    QCOMPARE(sql.Server, std::string("sql1"));
    QCOMPARE(sql.UserName, std::string("sa"));
    QCOMPARE(sql.Password, std::string(" p w "));
    QCOMPARE(sql.BackupOutputDir, std::string("/yedek"));
    const TFirebirdBackupConfig fb = saved->GetFirebirdBackupConfig();
    QVERIFY(!fb.Enabled);
    QTEST(Q(fb.Server), "expectedFbServer");
    QTEST(int(fb.Port), "expectedFbPort");
    QTEST(Q(fb.UserName), "expectedFbUser");
    QCOMPARE(fb.Password, std::string(" fb "));
    QCOMPARE(fb.GBackPath, std::string("/opt/gbak"));
    QCOMPARE(fb.BackupOutputDir, std::string("/fb"));
}

// Compares the configuration file byte for byte, so even a rewrite with the same settings in
// another layout would fail.
void TestSettingsForm::cancelWritesNothing() {
    FConfig->SetRootFolderID("kok");
    const QByteArray before = FileBytes(FConfig->GetConfigFilePath());
    // Without this check a file that could not be read would give two empty results, and the
    // comparison at the end would pass without proving anything.
    QVERIFY(!before.isEmpty());
    auto form = NewForm();
    form->edRootFolderID->setText("baska");
    form->edAuthPort->setText("1234");
    form->edServer->setText("sql9");
    form->edFBServer->setText("fb9");
    QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    QCOMPARE(form->result(), int(QDialog::Rejected));
    QCOMPARE(FileBytes(FConfig->GetConfigFilePath()), before);
}

// Uses real clicks instead of setChecked(), so that the window's own reaction to the box is tested
// and not a direct call of its update methods.
void TestSettingsForm::enableBoxesSwitchTheirControls() {
    auto form = NewForm();
    const QList<QWidget*> sql{form->edServer, form->edUserName, form->edPassword, form->edBackupDir,
                              form->btnTestBackup};
    const QList<QWidget*> fb{form->edFBServer,    form->edFBPort,       form->edFBUserName,
                             form->edFBPassword,  form->edFBGBackPath,  form->btnBrowseFBGBackPath,
                             form->edFBBackupDir, form->btnTestFirebird};
    for (const bool ticked : {true, false}) {
        // A click toggles the box, so it is sent only when the box is not yet in the wanted state.
        // The loop thus works whatever state the window opens in, and between the two passes each
        // box really changes from ticked to cleared.
        if (form->chkEnableBackup->isChecked() != ticked)
            QTest::mouseClick(form->chkEnableBackup, Qt::LeftButton);
        if (form->chkEnableFirebird->isChecked() != ticked)
            QTest::mouseClick(form->chkEnableFirebird, Qt::LeftButton);
        for (QWidget* control : sql) QCOMPARE(control->isEnabled(), ticked);
        for (QWidget* control : fb) QCOMPARE(control->isEnabled(), ticked);
        // The labels belong to neither list: they must stay enabled in both passes, also when the
        // edits beside them are switched off.
        QVERIFY(form->lblServer->isEnabled());
        QVERIFY(form->lblFBServer->isEnabled());
    }
}

// The settings window and the plan editor hide passwords alike.
void TestSettingsForm::everyMaskedEditShowsOneCharacter() {
    auto settings = NewForm();
    // The callback leaves both of its arguments alone and reports success, so the editor can be
    // built without a database server.
    TSQLTaskEditForm editor([](std::vector<std::string>&, std::string&) { return true; });
    std::vector<QLineEdit*> masked;
    for (QWidget* window : std::initializer_list<QWidget*>{settings.get(), &editor})
        for (QLineEdit* edit : window->findChildren<QLineEdit*>())
            if (edit->echoMode() == QLineEdit::Password) masked.push_back(edit);
    // The fixed count makes the loop below meaningful: if no edit were found, it would check
    // nothing and pass. A new masked edit in either window also stops here, until the number is
    // raised on purpose.
    QCOMPARE(masked.size(), size_t(4));  // client secret, two server passwords, RAR password
    for (QLineEdit* edit : masked)
        QCOMPARE(QChar(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit)),
                 QChar('*'));
}

void TestSettingsForm::connectionTests_data() {
    QTest::addColumn<bool>("firebird");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::newRow("sql success") << false << true << "Baglanti basarili: motor";
    QTest::newRow("sql failure") << false << false << "Baglanti hatasi: motor";
    QTest::newRow("firebird success") << true << true << "Firebird baglanti basarili: motor";
    QTest::newRow("firebird failure") << true << false << "Firebird baglanti hatasi: motor";
}

// The two tests get their settings by different routes. The SQL operation is handed the window's
// values as an argument, so nothing needs to be stored. The Firebird operation takes no settings,
// so the window has to write its Firebird fields to the configuration before the call.
void TestSettingsForm::connectionTests() {
    QFETCH(bool, firebird);
    QFETCH(bool, success);
    std::string seen;
    FOperations.TestSqlConnection = [&](const TMSSQLBackupConfig& settings, std::string& message) {
        seen = settings.Server + "/" + settings.UserName;
        message = "motor";
        return success;
    };
    FOperations.TestFirebirdConnection = [&](std::string& message) {
        // The engine reads the Firebird settings from the configuration.
        const TFirebirdBackupConfig stored = FConfig->GetFirebirdBackupConfig();
        seen = stored.Server + "/" + stored.UserName;
        message = "motor";
        return success;
    };
    const QByteArray before = FileBytes(FConfig->GetConfigFilePath());
    auto form = NewForm();
    form->chkEnableBackup->setChecked(true);
    form->chkEnableFirebird->setChecked(true);
    // Ticking a box in code is not a click, so the dependent controls are updated explicitly. The
    // test buttons are among them, and a disabled button would ignore the simulated click.
    form->UpdateSqlControls();
    form->UpdateFirebirdControls();
    form->edServer->setText(" sql1 ");
    form->edUserName->setText("sa");
    form->edFBServer->setText(" fb1 ");
    form->edFBUserName->setText("");
    // The script has to exist before the click, because it collects the prompts raised while it is
    // alive and gives the answers.
    TPromptScript prompts;
    QTest::mouseClick(firebird ? form->btnTestFirebird : form->btnTestBackup, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QTEST(LastShown(prompts), "message");
    // For Firebird " fb1 " and an empty user must arrive as "fb1/SYSDBA": trimming and the default
    // user are applied before the values are stored. For SQL " sql1 " arrives trimmed as
    // "sql1/sa".
    QCOMPARE(Q(seen), firebird ? QStringLiteral("fb1/SYSDBA") : QStringLiteral("sql1/sa"));
    QTest::mouseClick(form->btnCancel, Qt::LeftButton);

    const auto saved = TAppConfig::CreateForDirectory(ConfigDir());
    if (firebird) {
        // Stored by the test itself, and kept although the window was cancelled.
        QCOMPARE(saved->GetFirebirdBackupConfig().Server, std::string("fb1"));
        QVERIFY(saved->GetFirebirdBackupConfig().Enabled);
        // The SQL server typed into the same window must not have been stored along with the
        // Firebird fields, so the Firebird test saves its own section and not the whole window.
        QCOMPARE(saved->GetMSSQLBackupConfig().Server, std::string());
    } else {
        QCOMPARE(FileBytes(FConfig->GetConfigFilePath()), before);
    }
}

// An empty path starts the picker in /usr/bin. Otherwise the path is trimmed and cut to its
// folder, so " /usr/lib/firebird/bin/gbak.exe " starts in /usr/lib/firebird/bin. An empty answer
// stands for a cancelled picker, and the old path must then remain in the edit.
void TestSettingsForm::gbakPickerStartsInTheCurrentFolder_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("startFolder");
    QTest::addColumn<QString>("result");
    QTest::newRow("empty path") << ""
                                << "/opt/fb/gbak.exe"
                                << "/usr/bin"
                                << "/opt/fb/gbak.exe";
    QTest::newRow("folder of the path") << " /usr/lib/firebird/bin/gbak.exe "
                                        << "/x/gbak.exe"
                                        << "/usr/lib/firebird/bin"
                                        << "/x/gbak.exe";
    QTest::newRow("cancelled") << "/a/gbak.exe"
                               << ""
                               << "/a"
                               << "/a/gbak.exe";
}

void TestSettingsForm::gbakPickerStartsInTheCurrentFolder() {
    QFETCH(QString, current);
    QFETCH(QString, answer);
    auto form = NewForm();
    form->chkEnableFirebird->setChecked(true);
    form->UpdateFirebirdControls();
    form->edFBGBackPath->setText(current);
    TPromptScript prompts;
    prompts.AnswerPath(answer);
    QTest::mouseClick(form->btnBrowseFBGBackPath, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::OpenFile);
    QCOMPARE(prompts.Shown()[0].Caption, QStringLiteral("gbak dosyasini secin"));
    // For an OpenFile prompt the recorded text is the folder the picker starts in, not a message.
    QTEST(prompts.Shown()[0].Text, "startFolder");
    QTEST(form->edFBGBackPath->text(), "result");
}

void TestSettingsForm::openLogHandsOverTheLogFile() {
    auto form = NewForm();
    QTest::mouseClick(form->btnOpenLog, Qt::LeftButton);
    // Comparing the whole list also proves that the button asked for nothing else.
    QCOMPARE(FCalls, std::vector<std::string>{"open " + ConfigDir() + "/log.txt"});
}

// Walks through the states of the plan page: nothing selected, an SQL plan, a folder plan, and
// back to a new plan. One edit and its label serve both plan types, so the label must follow the
// selection.
void TestSettingsForm::planListShowsTheSelectedPlan() {
    TBackupPlanStore store(ConfigDir());
    TBackupPlan sql = SamplePlan("{A}", "Gece", "sql");
    // The time is a day count with the time of day as its fraction. Day 45000 is 15.03.2023, .5 is
    // noon and 20/86400 of a day is 20 seconds, which gives the 12:00:20 expected below.
    sql.LastRunAt = 45000.5 + 20.0 / 86400;
    sql.LastStatus = "Basarili";
    sql.LastBackupFile = "/yedek/Sales.bak";
    sql.LastMessage = "tamam";
    sql.RunOnServiceStart = true;
    store.SavePlans({sql, SamplePlan("{B}", "Belgeler", "folder")});
    // Dates read the same whatever the session's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto form = NewForm();
    // The default locale holds for the whole process, so it is put back at once and does not reach
    // the tests that follow.
    QLocale::setDefault(QLocale::system());
    QCOMPARE(form->lbPlans->count(), 2);
    QCOMPARE(form->lbPlans->item(1)->text(), QStringLiteral("Belgeler"));
    // With no plan selected the page shows the new-plan values: 60 minutes and local deletion
    // ticked. The label wording also differs slightly from that of a selected SQL plan, and the
    // last check of this test uses that to recognise the new-plan state.
    QCOMPARE(form->lblPlanDb->text(), QStringLiteral("Veritaban Ad:"));
    QCOMPARE(form->edPlanInterval->text(), QStringLiteral("60"));
    QVERIFY(form->chkPlanDeleteLocal->isChecked());

    form->lbPlans->setCurrentRow(0);
    // Moving the row sets the highlight, and this call then fills the fields as a click on the
    // list would. Other tests select their plan with the same pair of calls.
    form->PlanListClick();
    QCOMPARE(form->edPlanName->text(), QStringLiteral("Gece"));
    QCOMPARE(form->lblPlanDb->text(), QStringLiteral("Veritaban Adi:"));
    QCOMPARE(form->edPlanDb->text(), QStringLiteral("Sales"));
    QCOMPARE(form->edPlanInterval->text(), QStringLiteral("30"));
    QCOMPARE(form->edPlanRetention->text(), QStringLiteral("5"));
    QVERIFY(form->chkPlanRunOnStart->isChecked());
    QVERIFY(!form->chkPlanDeleteLocal->isChecked());
    QCOMPARE(form->lblPlanLastRun->text(), QStringLiteral("Son calisma: 15.03.2023 12:00:20"));
    QCOMPARE(form->lblPlanLastStatus->text(), QStringLiteral("Durum: Basarili"));
    QCOMPARE(form->lblPlanLastFile->text(), QStringLiteral("Son dosya: /yedek/Sales.bak"));
    QCOMPARE(form->memPlanMessage->toPlainText(), QStringLiteral("tamam"));

    form->lbPlans->setCurrentRow(1);
    form->PlanListClick();
    QCOMPARE(form->lblPlanDb->text(), QStringLiteral("Kaynak Klasoru:"));
    QCOMPARE(form->edPlanDb->text(), QStringLiteral("/srv/belgeler"));
    // This plan has never run. The zero time and the empty status must show as a dash, not as a
    // date at the start of the day count.
    QCOMPARE(form->lblPlanLastRun->text(), QStringLiteral("Son calisma: -"));
    QCOMPARE(form->lblPlanLastStatus->text(), QStringLiteral("Durum: -"));

    QTest::mouseClick(form->btnNewPlan, Qt::LeftButton);
    QCOMPARE(form->SelectedPlanIndex(), -1);
    QCOMPARE(form->edPlanName->text(), QString());
    QCOMPARE(form->lblPlanDb->text(), QStringLiteral("Veritaban Ad:"));
}

// Saving with no selection adds a plan at the end of the stored list and gives it a new ID. The
// page has no selection when the window opens, so the test does not press the new-plan button
// first.
void TestSettingsForm::savingANewPlan() {
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql")});
    auto form = NewForm();
    form->edPlanName->setText(" Yeni ");
    form->edPlanDb->setText(" Stok ");
    form->edPlanDrive->setText(" Bulut ");
    form->edPlanInterval->setText(" 45 ");
    form->edPlanRetention->setText("3");
    form->chkPlanCompression->setChecked(false);
    TPromptScript prompts;
    QTest::mouseClick(form->btnSavePlan, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), QStringLiteral("Plan kaydedildi."));
    // A plan is written by its own save button, so cancelling the window afterwards must not take
    // it back.
    QTest::mouseClick(form->btnCancel, Qt::LeftButton);

    const TBackupPlanList plans = store.LoadPlans();
    QCOMPARE(plans.size(), size_t(2));
    const TBackupPlan& plan = plans[1];
    QVERIFY(!plan.ID.empty());
    QVERIFY(plan.ID != plans[0].ID);
    QCOMPARE(plan.Name, std::string("Yeni"));
    QCOMPARE(plan.BackupType, std::string("sql"));
    QCOMPARE(plan.DatabaseName, std::string("Stok"));
    QCOMPARE(plan.DriveSubFolder, std::string("Bulut"));
    QCOMPARE(plan.IntervalMinutes, 45);
    QCOMPARE(plan.LocalBackupRetentionDays, 3);
    // The next four values are not typed by the test: they are what a new plan is given. The three
    // flags checked together after them come from boxes the test leaves as they were.
    QVERIFY(!plan.AutoRun);
    QCOMPARE(plan.UploadRetryCount, 0);
    QVERIFY(plan.CleanupFailedFiles);
    QCOMPARE(plan.FailedFileRetentionHours, 24);
    QVERIFY(plan.Enabled && plan.RunOnServiceStart && plan.DeleteLocalAfterUpload);
    QVERIFY(!plan.UseCompression);
    // The list is refilled and back in new-plan state.
    QCOMPARE(form->lbPlans->count(), 2);
    QCOMPARE(form->SelectedPlanIndex(), -1);
    QCOMPARE(form->edPlanName->text(), QString());
}

// Each row has just one bad value, so the expected message does not depend on the order of the
// checks. Row numbers pick a stored plan: 0 is the SQL plan, 1 the folder plan. "no source folder"
// needs row 1, as the wording follows the type of the selected plan. Retention may be 0 while the
// interval may not, so "abc" must be refused as text and not read as 0.
void TestSettingsForm::planValidation_data() {
    QTest::addColumn<int>("row");  // -1: a new plan
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("retention");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << -1 << "  "
                             << "Stok"
                             << "60"
                             << "0"
                             << "Plan adi zorunlu.";
    QTest::newRow("no database") << -1 << "Ad"
                                 << " "
                                 << "60"
                                 << "0"
                                 << "Veritaban adi zorunlu.";
    QTest::newRow("no source folder") << 1 << "Ad"
                                      << ""
                                      << "60"
                                      << "0"
                                      << "Kaynak klasor zorunlu.";
    QTest::newRow("interval zero") << -1 << "Ad"
                                   << "Stok"
                                   << "0"
                                   << "0"
                                   << "Aralik dakika degeri 0'dan buyuk olmali.";
    QTest::newRow("interval not a number") << 0 << "Ad"
                                           << "Stok"
                                           << "x"
                                           << "0"
                                           << "Aralik dakika degeri 0'dan buyuk olmali.";
    QTest::newRow("retention negative") << -1 << "Ad"
                                        << "Stok"
                                        << "5"
                                        << "-1"
                                        << "Yerel saklama gun degeri 0 veya daha buyuk olmali.";
    QTest::newRow("retention not a number") << 0 << "Ad"
                                            << "Stok"
                                            << "5"
                                            << "abc"
                                            << "Yerel saklama gun degeri 0 veya daha buyuk olmali.";
}

// A refused save must leave everything in place: the file, the number of plans and the selection,
// so that the person can correct the value and try again.
void TestSettingsForm::planValidation() {
    QFETCH(int, row);
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql"), SamplePlan("{B}", "Belgeler", "folder")});
    const QByteArray before = FileBytes(store.FilePath());
    auto form = NewForm();
    if (row >= 0) {
        form->lbPlans->setCurrentRow(row);
        // The plan has to be selected before the edits are filled, because selecting it loads its
        // own values over whatever was typed.
        form->PlanListClick();
    }
    QFETCH(QString, name);
    QFETCH(QString, database);
    QFETCH(QString, interval);
    QFETCH(QString, retention);
    form->edPlanName->setText(name);
    form->edPlanDb->setText(database);
    form->edPlanInterval->setText(interval);
    form->edPlanRetention->setText(retention);
    TPromptScript prompts;
    QTest::mouseClick(form->btnSavePlan, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QTEST(LastShown(prompts), "message");
    QCOMPARE(FileBytes(store.FilePath()), before);
    QCOMPARE(form->Plans().size(), size_t(2));
    // With row -1 this also checks that a refused new plan leaves the page in new-plan state.
    QCOMPARE(form->SelectedPlanIndex(), row);
}

// The window read the plans when it was built, so its copy is out of date once the store changes.
// A save must therefore start from the stored plan and replace just the edited fields. Writing
// back the window's copy would lose the run results and the added plan {C}.
void TestSettingsForm::savingKeepsResultsWrittenMeanwhile() {
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql"), SamplePlan("{B}", "Belgeler", "folder")});
    auto form = NewForm();
    form->lbPlans->setCurrentRow(0);
    form->PlanListClick();
    // A run ends and a plan is added elsewhere while the window is open.
    store.UpdatePlans([](TBackupPlanList& plans) {
        plans[0].LastRunAt = 46000.25;
        plans[0].LastStatus = "Basarili";
        plans[0].LastMessage = "yuklendi";
        plans[0].LastBackupFile = "/yedek/Sales.bak";
        plans[0].LastFullBackupAt = 46000.0;
        plans.push_back(SamplePlan("{C}", "Baska", "sql"));
    });
    form->edPlanName->setText("Gece 2");
    form->edPlanInterval->setText("90");
    TPromptScript prompts;
    QTest::mouseClick(form->btnSavePlan, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), QStringLiteral("Plan kaydedildi."));

    const TBackupPlanList plans = store.LoadPlans();
    QCOMPARE(plans.size(), size_t(3));
    QCOMPARE(plans[0].Name, std::string("Gece 2"));
    QCOMPARE(plans[0].IntervalMinutes, 90);
    QCOMPARE(plans[0].LastRunAt, 46000.25);
    QCOMPARE(plans[0].LastStatus, std::string("Basarili"));
    QCOMPARE(plans[0].LastMessage, std::string("yuklendi"));
    QCOMPARE(plans[0].LastBackupFile, std::string("/yedek/Sales.bak"));
    QCOMPARE(plans[0].LastFullBackupAt, 46000.0);
    // Fields the window does not show stay as they were.
    QVERIFY(plans[0].AutoRun);
    QCOMPARE(plans[0].ScheduleType, std::string("daily"));
    QCOMPARE(plans[0].UploadRetryCount, 3);
    QCOMPARE(plans[0].FailedFileRetentionHours, 48);
    QCOMPARE(plans[2].Name, std::string("Baska"));
    // The list is refilled from the store after the save, so the plan added from outside appears
    // too.
    QCOMPARE(form->lbPlans->count(), 3);
}

// After the erase, position 0 in the store holds {B}, while the window still edits {A}. The plan
// must be found by its ID: saving by position would overwrite {B}, and adding it when missing
// would bring {A} back.
void TestSettingsForm::savingDoesNotBringBackADeletedPlan() {
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql"), SamplePlan("{B}", "Belgeler", "folder")});
    auto form = NewForm();
    form->lbPlans->setCurrentRow(0);
    form->PlanListClick();
    store.UpdatePlans([](TBackupPlanList& plans) { plans.erase(plans.begin()); });
    form->edPlanName->setText("Gece 2");
    TPromptScript prompts;
    QTest::mouseClick(form->btnSavePlan, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), QStringLiteral("Plan baska bir yerden silinmis; kaydedilmedi."));
    const TBackupPlanList plans = store.LoadPlans();
    QCOMPARE(plans.size(), size_t(1));
    QCOMPARE(plans[0].ID, std::string("{B}"));
    // The refusal also refreshes the list, which drops the deleted plan from the window.
    QCOMPARE(form->lbPlans->count(), 1);
}

// The edit named for the database holds the source folder when the plan is of type "folder". The
// save must choose the target field by the stored type, trim the text and leave DatabaseName
// empty.
void TestSettingsForm::savingAFolderPlanKeepsItAFolderPlan() {
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{B}", "Belgeler", "folder")});
    auto form = NewForm();
    form->lbPlans->setCurrentRow(0);
    form->PlanListClick();
    form->edPlanDb->setText(" /srv/yeni ");
    TPromptScript prompts;
    QTest::mouseClick(form->btnSavePlan, Qt::LeftButton);
    const TBackupPlanList plans = store.LoadPlans();
    QCOMPARE(plans.size(), size_t(1));
    QCOMPARE(plans[0].BackupType, std::string("folder"));
    QCOMPARE(plans[0].SourceFolder, std::string("/srv/yeni"));
    QCOMPARE(plans[0].DatabaseName, std::string());
}

// Three presses of the same button: without a selection, with the confirmation declined, and with
// it accepted.
void TestSettingsForm::deletingAPlan() {
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql"), SamplePlan("{B}", "Belgeler", "folder")});
    auto form = NewForm();
    TPromptScript prompts;
    // Without a selection nothing is asked.
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    QVERIFY(prompts.Shown().empty());

    form->lbPlans->setCurrentRow(0);
    form->PlanListClick();
    prompts.AnswerConfirmation(false);
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Confirmation);
    QCOMPARE(prompts.Shown()[0].Text,
             QStringLiteral("Secili plani (Gece) silmek istediginize emin misiniz?"));
    QCOMPARE(store.LoadPlans().size(), size_t(2));

    // A plan added elsewhere meanwhile stays.
    store.UpdatePlans([](TBackupPlanList& plans) { plans.push_back(SamplePlan("{C}", "Baska", "sql")); });
    prompts.AnswerConfirmation(true);
    // The plan is not selected again: declining the first time must have kept the selection.
    // Deletion applies to the stored list, so {A} goes while {B} and the newly added {C} remain.
    QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
    const TBackupPlanList plans = store.LoadPlans();
    QCOMPARE(plans.size(), size_t(2));
    QCOMPARE(plans[0].ID, std::string("{B}"));
    QCOMPARE(plans[1].ID, std::string("{C}"));
    QCOMPARE(form->lbPlans->count(), 2);
    QCOMPARE(form->SelectedPlanIndex(), -1);
}

void TestSettingsForm::planButtonsActOnTheHighlightedPlan_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("delete") << "delete";
    QTest::newRow("run") << "run";
}

// A person clicks one plan, moves on with the arrow key and presses a button.
void TestSettingsForm::planButtonsActOnTheHighlightedPlan() {
    QFETCH(QString, button);
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Deneme A", "sql"), SamplePlan("{B}", "Deneme B", "sql"),
                     SamplePlan("{C}", "Muhasebe klasörü", "folder")});
    auto form = NewForm();
    form->show();
    // Item positions and keyboard input need a window that is really on screen with the plans page
    // in front, so the test waits for it before clicking.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->PageControl1->setCurrentWidget(form->FPlansTab);
    // A list widget receives its mouse input through its viewport. The click goes there, to the
    // middle of the second item's rectangle.
    QTest::mouseClick(form->lbPlans->viewport(), Qt::LeftButton, {},
                      form->lbPlans->visualItemRect(form->lbPlans->item(1)).center());
    QCOMPARE(form->edPlanName->text(), QStringLiteral("Deneme B"));
    QTest::keyClick(form->lbPlans, Qt::Key_Down);
    QCOMPARE(form->lbPlans->currentItem()->text(), QStringLiteral("Muhasebe klasörü"));
    QCOMPARE(form->edPlanName->text(), QStringLiteral("Muhasebe klasörü"));

    // Unlike the scripted prompts of the other tests, this one answers message boxes and returns
    // Yes for each. It must be in place before the button is pressed, since a modal box would
    // otherwise hold up the click.
    test::TModalAnswers boxes;
    boxes.AnswerAlways(QMessageBox::Yes);
    if (button == "delete") {
        QTest::mouseClick(form->btnDeletePlan, Qt::LeftButton);
        QCOMPARE(boxes.Shown().size(), size_t(1));
        QCOMPARE(boxes.Shown()[0].Text,
                 QStringLiteral("Secili plani (Muhasebe klasörü) silmek istediginize emin misiniz?"));
        const TBackupPlanList plans = store.LoadPlans();
        QCOMPARE(plans.size(), size_t(2));
        QCOMPARE(plans[0].Name, std::string("Deneme A"));
        QCOMPARE(plans[1].Name, std::string("Deneme B"));
    } else {
        QTest::mouseClick(form->btnRunPlan, Qt::LeftButton);
        QCOMPARE(FCalls, std::vector<std::string>{"run {C}"});
        QCOMPARE(boxes.Shown().size(), size_t(1));
        QCOMPARE(boxes.Shown()[0].Text, QStringLiteral("Yedekleme baslatildi: bitti"));
    }
}

void TestSettingsForm::runningAPlan_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << true << "Yedekleme baslatildi: bitti";
    QTest::newRow("failure") << false << "Hata: bitti";
}

void TestSettingsForm::runningAPlan() {
    QFETCH(bool, success);
    // Replaces the operation from init() so that the result can follow the data row, and keeps
    // noting the plan ID in the same form.
    FOperations.RunPlanByID = [&](const std::string& id, std::string& message) {
        FCalls.push_back("run " + id);
        message = "bitti";
        return success;
    };
    TBackupPlanStore store(ConfigDir());
    store.SavePlans({SamplePlan("{A}", "Gece", "sql"), SamplePlan("{B}", "Belgeler", "folder")});
    auto form = NewForm();
    TPromptScript prompts;
    QTest::mouseClick(form->btnRunPlan, Qt::LeftButton);  // no selection: nothing runs
    QVERIFY(FCalls.empty());
    form->lbPlans->setCurrentRow(1);
    form->PlanListClick();
    QTest::mouseClick(form->btnRunPlan, Qt::LeftButton);
    QCOMPARE(FCalls, std::vector<std::string>{"run {B}"});
    QTEST(LastShown(prompts), "message");
}

// Takes the service through its life in order: a failed start, a failed install, then install,
// start, stop and uninstall. Each step needs the state the one before it left behind.
void TestSettingsForm::serviceTabReportsEachAction() {
    const QString program = FSystemDir.path() + "/program/StrovikService";
    // The system directory outlives the single tests, so the program file is removed first to make
    // sure that the install below has nothing to find.
    QFile::remove(program);
    auto form = NewForm();
    QCOMPARE(form->lblServiceStatusValue->text(), QStringLiteral("Kurulu değil"));
    TPromptScript prompts;

    // Not installed: starting fails with the system's text.
    QTest::mouseClick(form->btnServiceStart, Qt::LeftButton);
    // "Hata: " is six characters long, so a longer text means that a reason follows the prefix.
    // The reason itself comes from the system and is not compared.
    QVERIFY2(LastShown(prompts).startsWith("Hata: ") && LastShown(prompts).size() > 6,
             qPrintable(LastShown(prompts)));
    // Without the service program, install fails and says why.
    QTest::mouseClick(form->btnServiceInstall, Qt::LeftButton);
    QCOMPARE(LastShown(prompts), "Hata: Servis exe bulunamadı: " + program);

    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // The manager does not wait for systemd: a start or stop is still pending.
    const struct {
        QPushButton* Button;
        QString Message;
        QString State;
    } steps[] = {
        {form->btnServiceInstall, "Servis kuruldu: ", "Durduruldu"},
        {form->btnServiceStart, "Servis baslatildi: ", "Başlatılıyor"},
        {form->btnServiceStop, "Servis durduruldu: ", "Durduruluyor"},
        {form->btnServiceUninstall, "Servis kaldirildi: ", "Kurulu değil"},
    };
    for (const auto& step : steps) {
        prompts.Clear();
        QTest::mouseClick(step.Button, Qt::LeftButton);
        QCOMPARE(prompts.Shown().size(), size_t(1));
        QCOMPARE(LastShown(prompts), step.Message);
        QCOMPARE(form->lblServiceStatusValue->text(), step.State);
    }
    // Refreshing shows the state and no message.
    prompts.Clear();
    // The label already holds the expected text after the uninstall. Overwriting it makes sure
    // that the final check sees a value written by the refresh.
    form->lblServiceStatusValue->setText("-");
    QTest::mouseClick(form->btnServiceRefresh, Qt::LeftButton);
    QVERIFY(prompts.Shown().empty());
    QCOMPARE(form->lblServiceStatusValue->text(), QStringLiteral("Kurulu değil"));
}

// An operation may throw instead of returning false. Qt does not support exceptions leaving a
// slot, so the window has to catch them itself and show an Error prompt. The second click shows
// that the window still works after the first failure.
void TestSettingsForm::exceptionsAreShownNotRaised() {
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit an operation that returns bool.
    FOperations.TestSqlConnection = [](const TMSSQLBackupConfig&, std::string&) -> bool {
        throw std::runtime_error("sunucu yok");
    };
    FOperations.RunPlanByID = [](const std::string&, std::string&) -> bool {
        throw std::runtime_error("plan kilitli");
    };
    TBackupPlanStore(ConfigDir()).SavePlans({SamplePlan("{A}", "Gece", "sql")});
    auto form = NewForm();
    form->chkEnableBackup->setChecked(true);
    form->UpdateSqlControls();
    form->lbPlans->setCurrentRow(0);
    form->PlanListClick();
    TPromptScript prompts;
    QTest::mouseClick(form->btnTestBackup, Qt::LeftButton);
    QTest::mouseClick(form->btnRunPlan, Qt::LeftButton);
    QCOMPARE(prompts.Shown().size(), size_t(2));
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Error);
    QVERIFY2(prompts.Shown()[0].Text.contains("sunucu yok"), qPrintable(prompts.Shown()[0].Text));
    QCOMPARE(prompts.Shown()[1].Kind, TPromptKind::Error);
    QVERIFY2(prompts.Shown()[1].Text.contains("plan kilitli"), qPrintable(prompts.Shown()[1].Text));
}

// The rows differ in how the callback reaches the program: through the browser itself, as a pasted
// address, as a pasted wrong code, or by hand after no browser could be started. Only the wrong
// code must fail.
void TestSettingsForm::googleSignIn_data() {
    QTest::addColumn<QString>("browser");  // what comes back: "loopback", "pasted", "wrong code"
    QTest::addColumn<bool>("success");
    QTest::newRow("loopback through xdg-open") << "loopback" << true;
    QTest::newRow("pasted address") << "pasted" << true;
    QTest::newRow("pasted wrong code") << "wrong code" << false;
    QTest::newRow("no browser on the machine") << "none" << true;
}

// Runs the whole sign-in against a local emulator: the click starts it, the browser or the paste
// dialog delivers the code, and the window then reports the result and stores the tokens. The
// emulator is a local of this function, so it is still there for the token check at the end.
void TestSettingsForm::googleSignIn() {
    QFETCH(QString, browser);
    QFETCH(bool, success);
    emulator::TDriveEmulator drive;
    // The emulator is started before its addresses are read into the configuration, and the window
    // is built after both, so that the sign-in does not use the real endpoints.
    drive.Start();
    FConfig->SetClientID("test-client");
    FConfig->SetClientSecret("test-secret");
    FConfig->SetAuthPort(0);
    FConfig->SetOAuthTokenUrl(drive.TokenUrl());
    FConfig->SetOAuthAuthUrl(drive.AuthUrl());
    FConfig->SetDriveApiUrl(drive.BaseUrl());
    const QString xdgOpenLog = qEnvironmentVariable("STROVIK_FAKE_XDG_OPEN_LOG");
    // The log lies in the directory shared by the whole run, so it is removed to keep earlier
    // entries out of the check on the opened address.
    QFile::remove(xdgOpenLog);

    // The browser stops at the callback address, which the user copies.
    auto location = std::make_shared<std::pair<std::mutex, std::string>>();
    // Takes the value before PATH is changed and restores it in the destructor. A failed check
    // returns early from the function, and without this the later code would run with a PATH that
    // leads to no programs.
    struct TRestorePath {
        QByteArray Value = qgetenv("PATH");
        ~TRestorePath() { qputenv("PATH", Value); }
    } path;
    QTemporaryDir noPrograms;
    if (browser == "loopback" || browser == "none") {
        FOperations.OpenBrowser = {};  // the program's own way: xdg-open
        // An empty directory as the whole PATH makes the lookup of xdg-open fail, which leads to
        // the branch without a browser.
        if (browser == "none") qputenv("PATH", noPrograms.path().toLocal8Bit());
    } else {
        FOperations.OpenBrowser = [location](const std::string& url, std::string&) {
            const std::string address = test::CallbackAddressOf(url);
            std::lock_guard lock(location->first);
            location->second = address;
            return true;
        };
    }
    auto form = NewForm();
    form->show();
    QCOMPARE(form->lblGoogleStatus->text(), QStringLiteral("Bagli degil"));
    TPromptScript prompts;
    QTest::mouseClick(form->btnConnectGoogle, Qt::LeftButton);
    // The click returns while the sign-in is still running. The button must be off during that
    // time, so that a second sign-in cannot be started beside the first.
    QVERIFY(form->SigningIn());
    QVERIFY(!form->btnConnectGoogle->isEnabled());

    if (browser == "none") {
        // The dialog says so and shows the listener's page, which the person
        // opens in a browser by hand and follows to the callback address.
        QTRY_VERIFY_WITH_TIMEOUT(form->dlgAuthPaste->isVisible(), 60000);
        // The attempt to open a browser is over once the dialog is up, so PATH can go back here
        // and need not wait for the end of the function.
        qputenv("PATH", path.Value);
        QVERIFY2(form->lblAuthBrowser->text().startsWith("Tarayici acilamadi"),
                 qPrintable(form->lblAuthBrowser->text()));
        const QString address = form->edAuthAddress->text();
        // The port was configured as 0, so the comparison stops at the colon before it.
        QVERIFY2(address.startsWith("http://127.0.0.1:"), qPrintable(address));
        const QString callback = Q(test::CallbackAddressOf(address.toStdString()));
        QVERIFY2(callback.contains("code="), qPrintable(callback));
        // Typed and confirmed with Return, while the branch below sets the text and clicks the
        // button. Between them both ways of submitting the dialog are covered.
        QTest::keyClicks(form->edAuthPaste, callback);
        QTest::keyClick(form->edAuthPaste, Qt::Key_Return);
    } else if (browser != "loopback") {
        // The window stays responsive while the sign-in waits: its paste
        // dialog comes up and takes the address.
        QTRY_VERIFY_WITH_TIMEOUT(form->dlgAuthPaste->isVisible(), 60000);
        QString pasted;
        {
            // The address is copied out in a block of its own, so the lock is released before the
            // dialog goes on with the sign-in.
            std::lock_guard lock(location->first);
            pasted = Q(location->second);
        }
        QVERIFY2(pasted.contains("code="), qPrintable(pasted));
        // The pasted address gets blanks around it, which the dialog must tolerate. The other row
        // enters a code the emulator did not issue, and the exchange then ends in the
        // invalid_grant checked below.
        form->edAuthPaste->setText(browser == "pasted" ? "  " + pasted + "  " : "4/0Auydurma-kod");
        QTest::mouseClick(form->btnAuthPaste, Qt::LeftButton);
    }
    // Waits while events keep being processed, which the window needs to finish. The checks after
    // it hold for all four rows: the button is back, the dialog is closed and exactly one prompt
    // was shown.
    QTRY_VERIFY_WITH_TIMEOUT(!form->SigningIn(), 60000);
    QVERIFY(form->btnConnectGoogle->isEnabled());
    QVERIFY(!form->dlgAuthPaste->isVisible());
    QCOMPARE(prompts.Shown().size(), size_t(1));
    const QString message = prompts.Shown()[0].Text;
    const std::string tokenPath = FConfig->GetGoogleTokenCachePath();
    if (!success) {
        QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Warning);
        QVERIFY2(message.contains("Google Hata: invalid_grant"), qPrintable(message));
        // A failed exchange must not leave a token file behind, or a later start could take the
        // account for connected.
        QVERIFY(!QFile::exists(Q(tokenPath)));
        QCOMPARE(form->lblGoogleStatus->text(), QStringLiteral("Bagli degil"));
        return;
    }
    QCOMPARE(prompts.Shown()[0].Kind, TPromptKind::Information);
    QVERIFY2(message.endsWith("Tokenlar kaydedildi: " + Q(tokenPath)), qPrintable(message));
    // The window names the account the backups now go to.
    QVERIFY2(message.contains(QStringLiteral("Bağlanan Google hesabı: Yedek Hesabi <yedek@example.com>")),
             qPrintable(message));
    QCOMPARE(form->lblGoogleStatus->text(), QStringLiteral("Bagli: yedek@example.com"));
    if (browser == "loopback") {
        // xdg-open's command line, open to every account, holds only the
        // listener's one-time page.
        const QString opened = QString::fromUtf8(FileBytes(xdgOpenLog.toStdString()));
        QVERIFY2(opened.startsWith("[\"http://127.0.0.1:"), qPrintable(opened));
        QVERIFY2(!opened.contains("state") && !opened.contains("challenge"), qPrintable(opened));
    }
    // What was saved is what the service loads.
    TGoogleAuth saved("test-client", "test-secret", 0, false,
                      TOAuthEndpoints{drive.TokenUrl(), drive.AuthUrl()});
    saved.LoadTokens(tokenPath);
    QVERIFY(!saved.TokenData().RefreshToken.empty());
    QVERIFY(!saved.GetValidToken().empty());
}

// Provides main() with an application object, which the widgets need. The class with Q_OBJECT is
// defined in this source file and not in a header, so its generated moc code has to be included
// after it.
QTEST_MAIN(TestSettingsForm)
#include "test_SettingsForm.moc"
