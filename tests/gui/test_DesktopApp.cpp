#include "desktop/uDesktopApp.h"
#include "tests/gui/Keyboard.h"

#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace strovik;

// Qt's own texts in the windows: the standard buttons and the pickers.
class TestDesktopApp : public QObject {
    Q_OBJECT

private slots:
    // First: no translation may be installed before it.
    void missingTranslationLeavesQtsEnglish();
    void qtsOwnTextsAreTurkish();
};

void TestDesktopApp::missingTranslationLeavesQtsEnglish() {
    QTemporaryDir empty;
    QVERIFY(!LoadQtTranslation(*qApp, empty.path()));
    // The program goes on, in Qt's English: a question is put and answered.
    test::TBoxAnswerer boxes(QMessageBox::Yes);
    QCOMPARE(QMessageBox::question(nullptr, QStringLiteral("Onay"), QStringLiteral("Devam?")),
             QMessageBox::Yes);
    QCOMPARE(boxes.Seen().size(), size_t(1));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Onay"), QStringLiteral("Devam?"),
                    QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
}

void TestDesktopApp::qtsOwnTextsAreTurkish() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_tr.qm")))
        QSKIP("Qt's Turkish translation is not installed (scripts/setup.sh installs it)");
    QVERIFY(LoadQtTranslation(*qApp));

    QMessageBox box(QMessageBox::Question, QStringLiteral("Onay"), QStringLiteral("Devam?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Evet"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Hayır"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("İptal"));

    QFileDialog picker(nullptr, QStringLiteral("Klasor secin"));
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    auto* lookIn = picker.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn);
    QVERIFY2(!lookIn->text().contains(QStringLiteral("Look in")), qPrintable(lookIn->text()));
}

QTEST_MAIN(TestDesktopApp)
#include "test_DesktopApp.moc"
