#include "desktop/uDesktopApp.h"

#include "desktop/frmMain.h"
#include "desktop/frmPlanDriveFiles.h"
#include "desktop/frmPlanMonitor.h"
#include "desktop/uDesktopContext.h"
#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Signals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

namespace strovik {

namespace {

// Message boxes are captioned with the application's name. It is not set as
// the display name, which the window system would append to every caption.
void NameApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Kovira Bulut Yedekleme"));
    // The program speaks Turkish whatever the session's language.
    LoadQtTranslation(application);
}

}  // namespace

bool LoadQtTranslation(QCoreApplication& application, const QString& folder) {
    auto* translator = new QTranslator(&application);
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    if (!translator->load(QLocale(QLocale::Turkish, QLocale::Turkey), QStringLiteral("qtbase"),
                          QStringLiteral("_"), from)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool WindowsCanOpen() {
    return platform::DesktopDisplayAvailable() || !platform::GetEnv("QT_QPA_PLATFORM").empty();
}

void ShowServiceMessageBox(int& argc, char** argv, const std::string& text, bool success) {
    QApplication application(argc, argv);
    NameApplication(application);
    if (success)
        TPrompts::Information(nullptr, QApplication::applicationDisplayName(), FromStd(text));
    else
        TPrompts::Error(nullptr, FromStd(text));
}

int RunDesktopWindows(int& argc, char** argv, TProgramContext& program) {
    QApplication application(argc, argv);
    NameApplication(application);

    const TDesktopContext context{program.Config, program.Clock, program.ProgramDir, {}};
    TMainFormWindows windows;
    windows.OpenMonitor = [context](const std::string& planID) {
        TPlanMonitorForm::OpenMonitor(context, planID);
    };
    windows.OpenDriveFiles = [context](const TBackupPlan& plan) {
        TPlanDriveFilesForm::OpenForPlan(context, plan);
    };
    TMainForm mainForm(context, windows);
    mainForm.showMaximized();
    return RunMainWindowLoop(application, mainForm);
}

int RunMainWindowLoop(QApplication& application, TMainForm& mainForm) {
    // The main window alone ends the program; monitors and file windows
    // left open do not keep it running.
    application.setQuitOnLastWindowClosed(false);
    // exit(), never quit(): quit() first asks every window to close, which
    // would put the main window's question, or a busy window's refusal, in
    // the way of an ending already decided. exit() also ends the loops of
    // message boxes still open.
    QObject::connect(&mainForm, &TMainForm::Closed, &application, [] { QCoreApplication::exit(0); });
    platform::InstallStopRequestHandlers();
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &application, [] {
        // Asked by the session or the service manager: no question is put.
        if (platform::StopRequestPending()) QCoreApplication::exit(0);
    });
    stopWatch.start(250);

    const int exitCode = application.exec();
    if (mainForm.WorkRunning()) {
        // A run or a transfer cannot be stopped halfway through; every store
        // is written by replacing whole files, so ending now leaves them whole.
        FinishProgram();
        platform::ExitProcessNow(exitCode);
    }
    return exitCode;
}

}  // namespace strovik
