/*
 * Checks the start-up translation of Qt's own texts and the layout of the main window at small
 * sizes. The first test needs an application without any translation, and the second installs the
 * Turkish one for the rest of the process. Qt Test runs the slots in the order of their
 * declaration, so that order is part of the tests. The layout test builds a main window on a
 * temporary configuration folder, with a fixed clock and a fixed service answer, and compares
 * widget rectangles in window coordinates.
 */
#include "desktop/frmMain.h"
#include "desktop/uDesktopApp.h"
#include "foundation/uAppConfig.h"
#include "plans/uPlanActivityStore.h"
#include "tests/gui/UserInput.h"
#include "tests/support/FakeClock.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace strovik;

// Qt's own texts in the windows (the standard buttons and the pickers), and
// the main window on a small screen.
class TestDesktopApp : public QObject {
    Q_OBJECT

private slots:
    // First: no translation may be installed before it.
    void missingTranslationLeavesQtsEnglish();
    void qtsOwnTextsAreTurkish();
    void mainWindowKeepsEveryCardInView_data();
    void mainWindowKeepsEveryCardInView();
};

void TestDesktopApp::missingTranslationLeavesQtsEnglish() {
    QTemporaryDir empty;
    QVERIFY(!LoadQtTranslation(*qApp, empty.path()));
    // The program goes on, in Qt's English: a question is put and answered.
    test::TModalAnswers boxes;
    // The answer must be set up before the question is put, because QMessageBox::question blocks
    // until somebody closes the box.
    boxes.AnswerAlways(QMessageBox::Yes);
    QCOMPARE(QMessageBox::question(nullptr, QStringLiteral("Onay"), QStringLiteral("Devam?")),
             QMessageBox::Yes);
    QCOMPARE(boxes.Shown().size(), size_t(1));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Onay"), QStringLiteral("Devam?"),
                    QMessageBox::Yes | QMessageBox::No);
    // The English caption, with its mnemonic, shows that the failed load left nothing installed.
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
}

void TestDesktopApp::qtsOwnTextsAreTurkish() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_tr.qm")))
        QSKIP("Qt's Turkish translation is not installed (scripts/setup.sh installs it)");
    QVERIFY(LoadQtTranslation(*qApp));

    // This box is only built, never shown. Its standard buttons take their captions when they are
    // created, so the translation has to be loaded first.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Onay"), QStringLiteral("Devam?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Evet"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Hayır"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("İptal"));

    QFileDialog picker(nullptr, QStringLiteral("Klasor secin"));
    // The native picker has no Qt child widgets to look into. With Qt's own dialog, the label can
    // be found by its object name.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    QVERIFY2(!lookIn->text().contains(QStringLiteral("Look in")), qPrintable(lookIn->text()));
}

void TestDesktopApp::mainWindowKeepsEveryCardInView_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1024x768") << 1024 << 768;
    QTest::newRow("1366x768") << 1366 << 768;
}

// The window as large as a small screen leaves it: every summary card and
// the activity memo's scroll bar lie inside it.
void TestDesktopApp::mainWindowKeepsEveryCardInView() {
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir folder;
    auto config = TAppConfig::CreateForDirectory(folder.path().toStdString());
    SetPlanActivityDirectory(folder.path().toStdString());
    // A fixed time keeps what the window shows independent of the moment the test runs.
    test::TFakeClock clock(45000);
    const TDesktopContext context{*config, clock, folder.path().toStdString(),
                                  [](int& code, std::string& text) {
                                      code = 4;
                                      text = "Çalışıyor";
                                      return true;
                                  }};
    {
        // The inner block destroys the window before the activity folder is reset and the
        // temporary folder goes away.
        TMainForm form(context);
        // Leaves room for the frame and title bar: a 1024x768 screen gives a window of 1016x736.
        form.resize(width - 8, height - 32);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A window can't become narrower than its minimum size. If the cards demanded more room
        // than the screen has, the width would differ here.
        QCOMPARE(form.width(), width - 8);
        for (QFrame* card :
             {form.CardTotal, form.CardActive, form.CardRunning, form.CardLastRun, form.CardDriveQuota}) {
            // The card may sit inside nested panels, so its corner is translated to window
            // coordinates before the two rectangles are compared.
            const QRect shown(card->mapTo(&form, QPoint(0, 0)), card->size());
            QVERIFY2(form.rect().contains(shown), qPrintable(QStringLiteral("card at %1..%2 of %3")
                                                                 .arg(shown.left())
                                                                 .arg(shown.right())
                                                                 .arg(form.width())));
        }
        const QRect memo(form.MemoActivity->mapTo(&form, QPoint(0, 0)), form.MemoActivity->size());
        QVERIFY(form.rect().contains(memo));
    }
    SetPlanActivityDirectory({});
}

QTEST_MAIN(TestDesktopApp)
#include "test_DesktopApp.moc"
