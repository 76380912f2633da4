/*
 * Runs the window that lists a plan's Drive backups, and the revisions window opened from it,
 * against a Drive emulator and a temporary download folder. A test puts files into the emulator
 * and builds a form, which starts listing by itself; once Listing() turns false the test works the
 * form through its widgets and methods. Downloads run on a worker, so Busy() has to turn false
 * before the files on disk are looked at. Folder choices and messages go through TPromptScript,
 * which gives the queued answers and records what was shown. init() builds a new configuration,
 * emulator and plan for each run, and cleanup() takes them down.
 */
#include "GuiSupport.h"
#include "desktop/frmPlanDriveFiles.h"
#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "drive/uGoogleAuth.h"
#include "plans/uPlanActivityStore.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"
#include "tests/support/FakeClock.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <memory>

using namespace strovik;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

const QString kNoBackups =
    QStringLiteral("Bu plan icin Drive tarafinda yedek dosyasi bulunamadi (.bak/.rar/.fbk).");

// A file that is missing or cannot be opened gives an empty array, just as an empty file does.
// downloadAllCountsFailures() counts on this when it reads the path of a refused file.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The texts come in view order, top to bottom, so one comparison with a list checks the number of
// rows and their order together.
QStringList RowTexts(const QTreeWidget* view, int column) {
    QStringList texts;
    for (int i = 0; i < view->topLevelItemCount(); ++i) texts << view->topLevelItem(i)->text(column);
    return texts;
}

// Selects the list row whose first-column text is the given one.
bool SelectRow(QTreeWidget* view, int column, const QString& text) {
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        if (view->topLevelItem(i)->text(column) == text) {
            view->setCurrentItem(view->topLevelItem(i));
            return true;
        }
    }
    return false;
}

// Takes the fields as local wall-clock time and converts them through Unix seconds. The list shows
// local time too, so 2024-03-01 08:15:30 reads "01.03.2024 08:15" in whatever time zone the test
// runs.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
    return std::chrono::system_clock::from_time_t(
        platform::LocalToUnix(platform::EncodeDateTime({year, month, day, hour, minute, second, 0})));
}

}  // namespace

class TestPlanDriveFilesForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each data
    // row, so rows share no files or faults.
    void init();
    void cleanup();

    void listSizes_data();
    void listSizes();

    void emptyPlan();
    void accountFolderFallBackIsSaidAndTakesOnlyThePlansOwnBackups();
    void listingOrderAndCells();
    void selectionRules_data();
    void selectionRules();
    void downloadSelectedKeepsSubfoldersAndNeverOverwrites();
    void downloadAllCountsFailures_data();
    void downloadAllCountsFailures();
    void closingDuringADownloadIsRefused();
    void listingDoesNotHoldTheWindow_data();
    void listingDoesNotHoldTheWindow();
    void closingWhileListing();
    void windowGoneBeforeTheOutcomeSkipsIt();
    void showRevisionsOpensTheFilesRevisions();

    void revisionsNewestFirstAndDownload();
    void revisionWithoutSelection();

private:
    // A look at Drive gives up after a second standing still.
    TDesktopContext Context() {
        TDesktopContext context{*FConfig, *FClock, {}, {}};
        // Together with the one second stall limit below, this decides the rows of
        // listingDoesNotHoldTheWindow(): an answer held back for 2500 ms ends as a timeout, one
        // held back for 700 ms still arrives.
        context.LookConnectTimeoutMs = 500;
        context.LookStallTimeoutSeconds = 1;
        return context;
    }
    // A file of the folder plan's Drive folder (below sub, "a/b" for nested folders).
    std::string DriveFile(const std::string& sub, const std::string& name, const std::string& content,
                          std::chrono::system_clock::time_point modified);
    // Only joins the path with "/" and creates nothing. A folder that must exist before the
    // download, such as "hedef", has to be made by the test.
    QString Dest(const QString& sub = {}) const {
        return FDestDir->path() + (sub.isEmpty() ? "" : "/" + sub);
    }

    std::unique_ptr<QTemporaryDir> FConfigDir;
    std::unique_ptr<QTemporaryDir> FDestDir;
    // Created for the directory in FConfigDir, so it is released before that directory is removed.
    std::unique_ptr<TAppConfig> FConfig;
    std::unique_ptr<test::TFakeClock> FClock;
    std::unique_ptr<emulator::TDriveEmulator> FEmulator;
    // The emulator's ID of the plan folder, not its name. DriveFile() starts from it.
    std::string FPlanFolder;
    TBackupPlan FPlan;
};

void TestPlanDriveFilesForm::init() {
    FConfigDir = std::make_unique<QTemporaryDir>();
    FDestDir = std::make_unique<QTemporaryDir>();
    // A failed check here makes Qt Test skip the test function, so no test runs without its two
    // directories.
    QVERIFY(FConfigDir->isValid() && FDestDir->isValid());
    FConfig = TAppConfig::CreateForDirectory(FConfigDir->path().toStdString());
    FClock = std::make_unique<test::TFakeClock>(platform::Now());
    FEmulator = std::make_unique<emulator::TDriveEmulator>();
    FEmulator->Start();

    test::ConnectToEmulator(*FConfig, *FEmulator);
    // The activity directory is set through a free function and not through the form's context. It
    // therefore outlasts a single form, and cleanup() has to set it back.
    SetPlanActivityDirectory(FConfig->GetConfigDir());

    // The plan's folder as the engine finds it: account folder, then the plan's subfolder.
    const std::string account = FEmulator->CreateFolder("Test Hesabi", "root");
    FPlanFolder = FEmulator->CreateFolder("Belgeler", account);
    FPlan = {};
    FPlan.ID = "plan-belgeler";
    FPlan.Name = "Belgeler";
    FPlan.BackupType = "folder";
    FPlan.SourceFolder = "/srv/belgeler";
    // Has to equal the name of the folder created above. With a name that has no folder, the form
    // turns to the account folder instead, which is the case of
    // accountFolderFallBackIsSaidAndTakesOnlyThePlansOwnBackups().
    FPlan.DriveSubFolder = "Belgeler";
}

// Releases users before what they use: the activity directory is unset and the configuration
// dropped before their directory is deleted from disk.
void TestPlanDriveFilesForm::cleanup() {
    SetPlanActivityDirectory({});
    FEmulator.reset();
    FConfig.reset();
    FConfigDir.reset();
    FDestDir.reset();
}

// Walks down from the plan folder one part of sub at a time, then creates the file and stamps its
// time. The returned ID lets a test aim a fault at this one file or compare it with what a form
// holds.
std::string TestPlanDriveFilesForm::DriveFile(const std::string& sub, const std::string& name,
                                              const std::string& content,
                                              std::chrono::system_clock::time_point modified) {
    std::string folder = FPlanFolder;
    if (!sub.empty()) {
        size_t start = 0;
        // For "2024/Mart" the first slash is at 4, giving "2024". The second search finds none,
        // and min() cuts npos down to the length 9, giving "Mart". start then becomes 10, past the
        // length, and the loop ends.
        while (start <= sub.size()) {
            const size_t slash = std::min(sub.find('/', start), sub.size());
            const std::string part = sub.substr(start, slash - start);
            const std::vector<std::string> found = FEmulator->FindByName(part, folder);
            // Drive allows several folders of one name side by side, so an existing one is looked
            // up first. Otherwise two files of the same subfolder would end up in two folders.
            folder = found.empty() ? FEmulator->CreateFolder(part, folder) : found.front();
            start = slash + 1;
        }
    }
    const std::string id = FEmulator->CreateFile(name, folder, content);
    // The list is sorted by this time, so each test sets it explicitly and does not depend on how
    // fast the files were created.
    FEmulator->SetModifiedTime(id, modified);
    return id;
}

// ---------------------------------------------------------------------------

void TestPlanDriveFilesForm::listSizes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");  // "," stands for the locale's decimal separator
    QTest::newRow("zero") << qint64(0) << "0 B";
    // Below 1024 the count is shown whole, without a decimal place. From 1024 on there is one
    // decimal.
    QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
    QTest::newRow("one kilobyte") << qint64(1024) << "1,0 KB";
    QTest::newRow("one and a half megabytes") << qint64(1572864) << "1,5 MB";
    // 1073741823 / 1048576 is just under 1024 and rounds to 1024,0. The unit follows from the byte
    // count before rounding, so the text does not jump to "1,0 GB".
    QTest::newRow("just below a gigabyte") << qint64(1073741823) << "1024,0 MB";
    QTest::newRow("one gigabyte") << qint64(1073741824) << "1,0 GB";
    // GB is the largest unit used here: 2199023255552 / 1073741824 = 2048.
    QTest::newRow("two tebibytes stay gigabytes") << qint64(2199023255552) << "2048,0 GB";
}

void TestPlanDriveFilesForm::listSizes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // Lets the table hold one spelling for all locales. Rows in plain bytes have no comma and pass
    // through unchanged.
    text.replace(',', QChar(platform::LocaleDecimalSeparator()));
    QCOMPARE(Q(FormatListSize(bytes)), text);
}

// ---------------------------------------------------------------------------

void TestPlanDriveFilesForm::emptyPlan() {
    // Declared before the form, so it is destroyed after it and is there for as long as the form
    // can raise a prompt.
    TPromptScript prompts;
    TPlanDriveFilesForm form(Context(), FPlan);
    // QTRY_VERIFY runs the event loop while it waits, five seconds by default. Tests with slow
    // answers or downloads use the variant with a 60000 ms limit.
    QTRY_VERIFY(!form.Listing());
    QCOMPARE(form.windowTitle(), QStringLiteral("Bulut Yedek Dosyalari - Belgeler"));
    QCOMPARE(form.FStatusLabel->text(), kNoBackups);
    QVERIFY(form.Files().empty());
    QCOMPARE(form.FListView->topLevelItemCount(), 0);
    QVERIFY(!form.FDownloadAllButton->isEnabled());
    QVERIFY(!form.FDownloadButton->isEnabled());
    QVERIFY(!form.FRevisionsButton->isEnabled());
    QVERIFY(form.FRefreshButton->isEnabled());

    // The button is disabled, so the method is called directly. It answers with a message and asks
    // for no folder, which is why just one prompt is recorded.
    form.DownloadAll();
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown().back().Text, QStringLiteral("Indirilecek dosya bulunamadi."));
}

void TestPlanDriveFilesForm::accountFolderFallBackIsSaidAndTakesOnlyThePlansOwnBackups() {
    // init() has created this folder, so the result is not empty and front() may be called on it.
    const std::string account = FEmulator->FindByName("Test Hesabi", "root").front();
    FEmulator->CreateFile("Satis__FULL.bak", account, "kendi");
    // Begins with "Satis" as well but belongs to the database Satis_Arsiv. A match on the bare
    // prefix would list both files and break the row count of 1 below.
    FEmulator->CreateFile("Satis_Arsiv__FULL.bak", account, "baska veritabani");
    TBackupPlan plan = FPlan;
    // For an SQL plan the files are told apart by database name, so DatabaseName is set along with
    // the type.
    plan.BackupType = "sql";
    plan.DatabaseName = "Satis";
    plan.DriveSubFolder = "Satis";  // nothing there yet
    TPromptScript prompts;
    TPlanDriveFilesForm form(Context(), plan);
    QTRY_VERIFY(!form.Listing());
    QCOMPARE(
        form.FStatusLabel->text(),
        QStringLiteral("Alt klasorde dosya bulunamadi; root klasordeki bu plana ait yedekler listelendi."));
    QCOMPARE(form.FListView->topLevelItemCount(), 1);
    QCOMPARE(form.FListView->topLevelItem(0)->text(0), QStringLiteral("Satis__FULL.bak"));
}

void TestPlanDriveFilesForm::listingOrderAndCells() {
    const auto older = LocalTime(2024, 2, 10, 9, 5, 0);
    const auto newer = LocalTime(2024, 3, 1, 8, 15, 30);
    // 1572864 bytes are 1.5 times 1048576, so the size cell reads "1,5 MB" with the locale's
    // separator.
    DriveFile("", "Ozet.txt", std::string(1572864, 'x'), older);
    DriveFile("2024/Mart", "rapor.xlsx", "rapor", newer);
    // Shares its time with rapor.xlsx, so the name decides. The bare file name counts, not the
    // path shown: "BENIOKU" comes before "rapor.xlsx", whereas by path "2024\Mart\rapor.xlsx"
    // would be first because "2" sorts before "B".
    DriveFile("", "BENIOKU", "", newer);
    TPlanDriveFilesForm form(Context(), FPlan);
    QTRY_VERIFY(!form.Listing());

    QCOMPARE(form.FStatusLabel->text(), QStringLiteral("3 dosya bulundu. Cift tiklayarak indirebilirsiniz."));
    // Newest first; equal times by name.
    QCOMPARE(RowTexts(form.FListView, 0), (QStringList{"BENIOKU", "2024\\Mart\\rapor.xlsx", "Ozet.txt"}));
    QCOMPARE(RowTexts(form.FListView, 1),
             (QStringList{"0 B", "5 B", Q(std::string("1") + platform::LocaleDecimalSeparator() + "5 MB")}));
    // The seconds are dropped: 08:15:30 is shown as 08:15.
    QCOMPARE(RowTexts(form.FListView, 2),
             (QStringList{"01.03.2024 08:15", "01.03.2024 08:15", "10.02.2024 09:05"}));
    // The type is the extension in capitals without its dot, and stays empty for a name that has
    // none.
    QCOMPARE(RowTexts(form.FListView, 3), (QStringList{"", "XLSX", "TXT"}));
    for (int i = 0; i < form.FListView->topLevelItemCount(); ++i)
        QCOMPARE(RowIndex(form.FListView->topLevelItem(i)), i);
    QVERIFY(form.FDownloadAllButton->isEnabled());
    // A fresh list has no selected row, so only the download of all files is open.
    QVERIFY(!form.FDownloadButton->isEnabled());

    // "Yenile" reads Drive again.
    DriveFile("", "yeni.bak", "y", LocalTime(2024, 4, 1, 0, 0, 0));
    QTest::mouseClick(form.FRefreshButton, Qt::LeftButton);
    // True as soon as the click returns. Without this check the wait below could pass on the
    // finished state of the first listing.
    QVERIFY(form.Listing());
    QTRY_VERIFY(!form.Listing());
    QCOMPARE(form.Files().size(), size_t(4));
    QCOMPARE(form.FListView->topLevelItem(0)->text(0), QStringLiteral("yeni.bak"));
}

void TestPlanDriveFilesForm::selectionRules_data() {
    QTest::addColumn<QString>("action");  // "download", "revisions"
    QTest::addColumn<QString>("message");
    QTest::newRow("download") << "download"
                              << "Indirmek icin bir dosya secin.";
    QTest::newRow("revisions") << "revisions"
                               << "Surumlerini gormek icin bir dosya secin.";
}

void TestPlanDriveFilesForm::selectionRules() {
    QFETCH(QString, action);
    QFETCH(QString, message);
    DriveFile("", "a.bak", "a", LocalTime(2024, 3, 1, 8, 0, 0));
    TPromptScript prompts;
    TPlanDriveFilesForm form(Context(), FPlan);
    QTRY_VERIFY(!form.Listing());
    // Both buttons are disabled while no row is selected, so the methods are called directly to
    // reach their own check.
    if (action == "download")
        form.DownloadSelected();
    else
        form.ShowRevisions();
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown().back().Text, message);
    QVERIFY(!form.Busy());

    // Selecting a row enables the buttons that need one; clearing disables them.
    form.FListView->setCurrentItem(form.FListView->topLevelItem(0));
    QVERIFY(form.FDownloadButton->isEnabled());
    QVERIFY(form.FRevisionsButton->isEnabled());
    // Clears the selection but leaves Qt's current item where it is. The buttons must follow the
    // selection, or they would stay enabled here.
    form.FListView->clearSelection();
    QVERIFY(!form.FDownloadButton->isEnabled());
    QVERIFY(!form.FRevisionsButton->isEnabled());
}

void TestPlanDriveFilesForm::downloadSelectedKeepsSubfoldersAndNeverOverwrites() {
    DriveFile("2024/Mart", "rapor.xlsx", "mart raporu", LocalTime(2024, 3, 1, 8, 0, 0));
    TPromptScript prompts;
    TPlanDriveFilesForm form(Context(), FPlan);
    QTRY_VERIFY(!form.Listing());
    QVERIFY(SelectRow(form.FListView, 0, "2024\\Mart\\rapor.xlsx"));

    // A cancelled folder choice does nothing.
    prompts.AnswerPath(QString());
    form.DownloadSelected();
    QVERIFY(!form.Busy());
    // The one prompt is the folder question itself. Cancelling it brings up no message.
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown().back().Kind, TPromptKind::Folder);
    QCOMPARE(prompts.Shown().back().Caption, QStringLiteral("Dosyalarin indirilecegi klasoru secin"));

    // The same file is fetched twice into the same folder. The first pass takes the free name, the
    // second finds it in use and saves as rapor_1.xlsx.
    for (const QString& name : {QStringLiteral("rapor.xlsx"), QStringLiteral("rapor_1.xlsx")}) {
        // Drops what the previous pass recorded, so the prompt counts of 1 and 2 below hold in
        // both passes.
        prompts.Clear();
        prompts.AnswerPath(Dest());
        form.DownloadSelected();
        QVERIFY(form.Busy());
        // While the download runs the label shows the name on Drive, the same in both passes. At
        // the end it shows the name used on disk.
        QCOMPARE(form.FStatusLabel->text(), QStringLiteral("Indiriliyor: rapor.xlsx"));
        QVERIFY(!form.FDownloadButton->isEnabled());
        QVERIFY(!form.FDownloadAllButton->isEnabled());
        QVERIFY(!form.FRefreshButton->isEnabled());
        // A second start while one runs is ignored: no folder is asked for.
        form.DownloadAll();
        QCOMPARE(prompts.Shown().size(), size_t(1));

        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
        // The list shows the subfolders with backslashes, but on disk they are rebuilt as real
        // folders below the chosen one.
        const QString path = Dest("2024/Mart/" + name);
        QCOMPARE(FileBytes(path), QByteArray("mart raporu"));
        QCOMPARE(form.FStatusLabel->text(), QStringLiteral("Indirildi: ") + name);
        QCOMPARE(prompts.Shown().size(), size_t(2));
        QCOMPARE(prompts.Shown().back().Text, QStringLiteral("Dosya indirildi: ") + path);
        QVERIFY(form.FDownloadButton->isEnabled());
        QVERIFY(form.FRefreshButton->isEnabled());
    }
    // Nothing but the top subfolder may appear here: a file saved without its subfolders would
    // show up beside it.
    QCOMPARE(QDir(Dest()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"2024"});
}

void TestPlanDriveFilesForm::downloadAllCountsFailures_data() {
    QTest::addColumn<QStringList>("failing");  // names whose download Drive refuses
    QTest::addColumn<bool>("unsafeName");      // a Drive name that would leave the folder
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("all downloaded") << QStringList{} << false << "5 dosya indirildi."
                                    << "5 dosya basariyla indirildi.";
    // Files are fetched in list order, so b.bak fails before d.bak. The message gives the count of
    // failures and the text of the last one only.
    QTest::newRow("two of five fail")
        << QStringList{"b.bak", "d.bak"} << false << "3 dosya indirildi, 2 dosya basarisiz."
        << "3 dosya indirildi, 2 dosya basarisiz.\nDrive dosyasi indirilemedi: d.bak | Not Found";
    // The sixth file is skipped and counted as failed while the other five still arrive, so the
    // sum is 5 + 1.
    QTest::newRow("a name leaving the folder fails alone")
        << QStringList{} << true << "5 dosya indirildi, 1 dosya basarisiz."
        << "5 dosya indirildi, 1 dosya basarisiz.\nGuvensiz Drive dosya adi atlandi: ..\\kacis.bak";
}

void TestPlanDriveFilesForm::downloadAllCountsFailures() {
    QFETCH(QStringList, failing);
    QFETCH(bool, unsafeName);
    QFETCH(QString, status);
    QFETCH(QString, message);
    // Newest first: a.bak ... e.bak.
    const char* names[] = {"a.bak", "b.bak", "c.bak", "d.bak", "e.bak"};
    // The day is 10 - i, so the times run from 10 March for a.bak down to 6 March for e.bak.
    // c.bak, at index 2, goes into a subfolder to show that paths are kept here too.
    for (int i = 0; i < 5; ++i) {
        const std::string id =
            DriveFile(i == 2 ? "alt" : "", names[i], names[i], LocalTime(2024, 3, 10 - i, 8, 0, 0));
        // The fault is tied to the path of this file's ID, so the listing and the other downloads
        // do not meet it. Its 404 comes back as "Not Found" in the expected message.
        if (failing.contains(names[i]))
            FEmulator->AddFault({"GET", "/drive/v3/files/" + id, 100, 404, {}, {}, 0, -1, -1, false});
    }
    // Dated before the other five, so it is the last row and the last one tried.
    if (unsafeName) DriveFile("", "..\\kacis.bak", "kacis", LocalTime(2024, 1, 1, 8, 0, 0));

    TPromptScript prompts;
    // The chosen folder lies one level below the temporary one. A file that climbed out through
    // ".." would land in Dest() itself, where the folder listing at the end would reveal it.
    QDir().mkpath(Dest("hedef"));
    TPlanDriveFilesForm form(Context(), FPlan);
    QTRY_VERIFY(!form.Listing());
    prompts.AnswerPath(Dest("hedef"));
    form.DownloadAll();
    QVERIFY(form.Busy());
    QVERIFY(!form.FDownloadAllButton->isEnabled());
    QVERIFY(!form.FRefreshButton->isEnabled());
    QVERIFY(form.cursor().shape() == Qt::BusyCursor);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);

    QCOMPARE(form.FStatusLabel->text(), status);
    // One folder question and one closing message, however many files fail.
    QCOMPARE(prompts.Shown().size(), size_t(2));
    QCOMPARE(prompts.Shown().back().Text, message);
    // A failure comes with the error icon.
    QCOMPARE(prompts.Shown().back().Kind,
             failing.isEmpty() && !unsafeName ? TPromptKind::Information : TPromptKind::Error);
    for (const char* name : names) {
        const QString path = Dest(QStringLiteral("hedef/") + (QString(name) == "c.bak" ? "alt/" : "") + name);
        // For a refused file the path must give no content, so an error body saved in its place
        // would fail the comparison.
        QCOMPARE(FileBytes(path), failing.contains(name) ? QByteArray() : QByteArray(name));
    }
    // Nothing lands beside the chosen folder.
    QCOMPARE(QDir(Dest()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"hedef"});
    QVERIFY(form.FDownloadAllButton->isEnabled());
    QVERIFY(form.FRefreshButton->isEnabled());
    QVERIFY(form.cursor().shape() != Qt::BusyCursor);
}

void TestPlanDriveFilesForm::closingDuringADownloadIsRefused() {
    DriveFile("", "a.bak", "icerik", LocalTime(2024, 3, 1, 8, 0, 0));
    TPromptScript prompts;
    // A QPointer turns null when the window is deleted, so the test can watch a window that
    // deletes itself.
    QPointer<TPlanDriveFilesForm> form = TPlanDriveFilesForm::OpenForPlan(Context(), FPlan);
    QTRY_VERIFY(!form->Listing());
    QVERIFY(form->isVisible());
    QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));
    form->FListView->setCurrentItem(form->FListView->topLevelItem(0));
    prompts.AnswerPath(Dest());
    form->DownloadSelected();

    // close() returns false when the window turns the request down. With WA_DeleteOnClose an
    // accepted close would also schedule its deletion.
    QVERIFY(!form->close());
    // Carries out scheduled deletions at once; otherwise they would wait for the event loop. A
    // window that had been given up for deletion would be gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(prompts.Shown().back().Text,
             QStringLiteral("Indirme suruyor. Pencereyi indirme bittikten sonra kapatabilirsiniz."));

    QTRY_VERIFY_WITH_TIMEOUT(!form->Busy(), 60000);
    QCOMPARE(FileBytes(Dest("a.bak")), QByteArray("icerik"));
    QTest::mouseClick(form->FCloseButton, Qt::LeftButton);
    QTRY_VERIFY(form.isNull());
}

void TestPlanDriveFilesForm::listingDoesNotHoldTheWindow_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    // Every attempt stands still longer than a look waits.
    QTest::newRow("stalled Drive") << 2500 << 0 << QString() << "Drive'a ulasilamadi: Timeout was reached";
    QTest::newRow("Drive refuses") << 0 << 403
                                   << R"({"error":{"code":403,"message":"Bu klasore erisim izniniz yok.",)"
                                      R"("errors":[{"reason":"insufficientFilePermissions"}]}})"
                                   << "Bu klasore erisim izniniz yok.";
    // 700 ms is within the one second stall limit, so the listing is slow but succeeds.
    QTest::newRow("slow but answering") << 700 << 0 << QString() << "1 dosya bulundu.";
}

void TestPlanDriveFilesForm::listingDoesNotHoldTheWindow() {
    QFETCH(int, delayMs);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, shown);
    DriveFile("", "a.bak", "a", LocalTime(2024, 3, 1, 8, 0, 0));
    // Sorts the rows by outcome: 2500 ms is over the stall limit and 403 is a refusal, while 700
    // ms with status 0 counts as success.
    const bool failing = delayMs > 1000 || status != 0;
    // Has to be in place before the form is built, because the constructor already starts the
    // listing.
    FEmulator->AddFault(
        {"GET", "/drive/v3/files", failing ? 100 : 1, status, body.toStdString(), {}, delayMs});
    TPromptScript prompts;
    TPlanDriveFilesForm form(Context(), FPlan);
    form.show();
    // Back before Drive answered, saying that it is loading.
    QVERIFY(form.Listing());
    QCOMPARE(form.FStatusLabel->text(), QStringLiteral("Bulut dosyalari okunuyor..."));
    QVERIFY(form.cursor().shape() == Qt::BusyCursor);
    for (QPushButton* button : {form.FDownloadButton, form.FDownloadAllButton, form.FRefreshButton})
        QVERIFY(!button->isEnabled());
    QVERIFY(form.FCloseButton->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!form.Listing(), 60000);
    // Only part of the label is compared. The success text goes on after "1 dosya bulundu.", and
    // an error may have words around it.
    QVERIFY2(form.FStatusLabel->text().contains(shown), qPrintable(form.FStatusLabel->text()));
    QCOMPARE(form.Files().size(), size_t(failing ? 0 : 1));
    QCOMPARE(form.FDownloadAllButton->isEnabled(), !failing);
    // Enabled after a failure as well, so the user can try again.
    QVERIFY(form.FRefreshButton->isEnabled());
    QVERIFY(form.cursor().shape() != Qt::BusyCursor);
    // A failed listing is reported in the status label alone, never in a message box.
    QVERIFY(prompts.Shown().empty());
    FEmulator->ClearFaults();
}

void TestPlanDriveFilesForm::closingWhileListing() {
    DriveFile("", "a.bak", "a", LocalTime(2024, 3, 1, 8, 0, 0));
    // Holds the answer back long enough for the click on the close button to arrive while the
    // listing is still under way.
    FEmulator->AddFault({"GET", "/drive/v3/files", 1, 0, {}, {}, 700});
    TPromptScript prompts;
    QPointer<TPlanDriveFilesForm> form = TPlanDriveFilesForm::OpenForPlan(Context(), FPlan);
    QVERIFY(form->Listing());
    QTest::mouseClick(form->FCloseButton, Qt::LeftButton);
    // Unlike a download, a listing does not stop the window from closing. It is hidden at once and
    // deleted later.
    QVERIFY(!form->isVisible());
    QVERIFY(prompts.Shown().empty());
    // Gone once its listing came back, without showing it.
    QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), 60000);
    QVERIFY(prompts.Shown().empty());
}

void TestPlanDriveFilesForm::windowGoneBeforeTheOutcomeSkipsIt() {
    DriveFile("", "a.bak", "icerik", LocalTime(2024, 3, 1, 8, 0, 0));
    TPromptScript prompts;
    QPointer<TPlanDriveFilesForm> form = TPlanDriveFilesForm::OpenForPlan(Context(), FPlan);
    QTRY_VERIFY(!form->Listing());
    form->FListView->setCurrentItem(form->FListView->topLevelItem(0));
    prompts.AnswerPath(Dest());
    form->DownloadAll();
    // Waits for the worker without running the event loop, so the outcome is posted but not yet
    // handled, and Busy() is still true on the next check.
    form->WaitForWorker();
    // The worker is done; its outcome waits in the window's queue.
    QVERIFY(form->Busy());
    // Deleted directly because close() would be refused while Busy() is true. Qt drops events
    // still posted to an object when that object is destroyed.
    delete form.data();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(FileBytes(Dest("a.bak")), QByteArray("icerik"));
    // Only the folder was asked for: no message for a window that is gone.
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown().back().Kind, TPromptKind::Folder);
}

void TestPlanDriveFilesForm::showRevisionsOpensTheFilesRevisions() {
    const std::string id = DriveFile("2024", "rapor.xlsx", "v1", LocalTime(2024, 3, 1, 8, 0, 0));
    TPlanDriveFilesForm form(Context(), FPlan);
    QTRY_VERIFY(!form.Listing());
    form.FListView->setCurrentItem(form.FListView->topLevelItem(0));
    QTest::mouseClick(form.FRevisionsButton, Qt::LeftButton);

    QPointer<TDriveFileRevisionsForm> revisions;
    // The click returns no pointer, so the new window is looked up among the top-level widgets. If
    // there is none the QPointer stays null and the next check fails.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<TDriveFileRevisionsForm*>(widget)) revisions = found;
    QVERIFY(revisions);
    QVERIFY(revisions->isVisible());
    QTRY_VERIFY(!revisions->Listing());
    QCOMPARE(revisions->FileInfo().FileID, id);
    // The title carries the bare file name, without the subfolder "2024".
    QCOMPARE(revisions->windowTitle(), QStringLiteral("Bulut Surumleri - rapor.xlsx"));
    QCOMPARE(revisions->FInfoLabel->text(), QStringLiteral("Dosya Surumleri"));
    revisions->close();
    QTRY_VERIFY(revisions.isNull());
}

// ---------------------------------------------------------------------------

void TestPlanDriveFilesForm::revisionsNewestFirstAndDownload() {
    // Creation and the two updates make three revisions. Their contents are 2, 3 and 4 bytes long,
    // so a size or a content identifies its revision.
    const std::string id = FEmulator->CreateFile("Muhasebe_FULL.bak", FPlanFolder, "v1");
    FEmulator->UpdateContent(id, "v2-");
    FEmulator->UpdateContent(id, "v3--");
    // The head revision becomes the newest.
    FEmulator->SetModifiedTime(id, std::chrono::system_clock::now() + std::chrono::hours(24 * 400));
    const std::vector<std::string> driveOrder = FEmulator->RevisionIds(id);  // oldest first
    QCOMPARE(driveOrder.size(), size_t(3));
    // The form needs only the ID and the name; the other fields keep their defaults.
    TDriveFileInfo file;
    file.FileID = id;
    file.Name = "Muhasebe_FULL.bak";

    TPromptScript prompts;
    TDriveFileRevisionsForm form(Context(), file);
    QTRY_VERIFY(!form.Listing());
    QCOMPARE(form.FStatusLabel->text(), QStringLiteral("3 surum bulundu. En yenisi en uste yerlestirildi."));
    QCOMPARE(RowTexts(form.FListView, 0), (QStringList{"3", "2", "1"}));
    QCOMPARE(form.FListView->topLevelItem(0)->text(3), Q(driveOrder.back()));
    QCOMPARE(RowTexts(form.FListView, 2).front(), QStringLiteral("4 B"));
    QCOMPARE(RowTexts(form.FListView, 4), (QStringList{"Hayir", "Hayir", "Hayir"}));
    for (size_t i = 1; i < form.Revisions().size(); ++i)
        QVERIFY(form.Revisions()[i - 1].ModifiedTime >= form.Revisions()[i].ModifiedTime);
    QVERIFY(!form.FDownloadButton->isEnabled());

    // The oldest revision, saved under its dated name.
    QVERIFY(SelectRow(form.FListView, 3, Q(driveOrder.front())));
    QVERIFY(form.FDownloadButton->isEnabled());
    // The number column counts down from 3 while the vector starts with the newest, so number n is
    // at index 3 - n: "3" at 0 and "1" at 2.
    const int row = form.FListView->currentItem()->text(0).toInt();
    const TDriveRevisionInfo& oldest = form.Revisions()[static_cast<size_t>(3 - row)];
    // The suggested file name is built from this time, so it has to be set.
    QVERIFY(oldest.ModifiedTime > 0);
    const QString target = Dest("eski.bak");
    prompts.AnswerPath(target);
    form.DownloadSelectedRevision();
    QVERIFY(form.Busy());
    QVERIFY(!form.FDownloadButton->isEnabled());
    QCOMPARE(form.FStatusLabel->text(), QStringLiteral("Surum indiriliyor..."));
    QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);

    // The save question is the first prompt and the closing message the last. For a save question,
    // Text holds the suggested file name.
    QCOMPARE(prompts.Shown().front().Kind, TPromptKind::SaveFile);
    QCOMPARE(prompts.Shown().front().Caption, QStringLiteral("Surumun kaydedilecegi konumu secin"));
    // The suffix goes between base name and extension. A revision of 2024-03-01 08:15:30 would be
    // offered as Muhasebe_FULL_rev_20240301_081530.bak.
    QCOMPARE(
        prompts.Shown().front().Text,
        "Muhasebe_FULL_rev_" + Q(platform::FormatDateTime("yyyymmdd_hhnnss", oldest.ModifiedTime)) + ".bak");
    // "v1" is the first content, which shows that the chosen revision was fetched and not the
    // current file.
    QCOMPARE(FileBytes(target), QByteArray("v1"));
    QCOMPARE(form.FStatusLabel->text(), QStringLiteral("Surum indirildi: eski.bak"));
    QCOMPARE(prompts.Shown().back().Text, "Surum indirildi: " + target);
    QVERIFY(form.FDownloadButton->isEnabled());
}

void TestPlanDriveFilesForm::revisionWithoutSelection() {
    TDriveFileInfo file;
    file.FileID = FEmulator->CreateFile("a.bak", FPlanFolder, "a");
    file.Name = "a.bak";
    TPromptScript prompts;
    TDriveFileRevisionsForm form(Context(), file);
    QTRY_VERIFY(!form.Listing());
    QCOMPARE(form.FListView->topLevelItemCount(), 1);
    // With no row selected the method shows its message and does not reach the save question, so
    // one prompt is recorded.
    form.DownloadSelectedRevision();
    QCOMPARE(prompts.Shown().size(), size_t(1));
    QCOMPARE(prompts.Shown().back().Text, QStringLiteral("Indirmek icin bir surum secin."));

    // A cancelled save choice starts nothing.
    form.FListView->setCurrentItem(form.FListView->topLevelItem(0));
    // No path was queued for this call, which the form has to take as a cancelled choice.
    form.DownloadSelectedRevision();
    QVERIFY(!form.Busy());
    QCOMPARE(prompts.Shown().back().Kind, TPromptKind::SaveFile);
}

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPlanDriveFilesForm)
#include "test_PlanDriveFilesForm.moc"
