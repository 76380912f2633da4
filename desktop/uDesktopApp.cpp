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
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <utility>

namespace strovik {

namespace {

// Message boxes are captioned with the application's name. It is not set as
// the display name, which the window system would append to every caption.
void NameApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Kovira Bulut Yedekleme"));
    // The program speaks Turkish whatever the session's language.
    LoadQtTranslation(application);
}

// Calls done once the watched window has been closed (its close accepted).
class TCloseWatch : public QObject {
public:
    TCloseWatch(QWidget& window, std::function<void()> done) : FWindow(window), FDone(std::move(done)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The window's own handler may still refuse the close: look once it ran.
        if (watched == &FWindow && event->type() == QEvent::Close)
            QTimer::singleShot(0, this, [this] {
                if (FWindow.isHidden()) FDone();
            });
        return false;
    }

private:
    QWidget& FWindow;
    std::function<void()> FDone;
};

// Whether the main window's operation or a download of a files window still runs.
bool WorkStillRunning(const TMainForm& mainForm) {
    if (mainForm.OperationRunning()) return true;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (const auto* list = qobject_cast<const TDriveListWindow*>(window); list && list->Busy())
            return true;
    return false;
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
    // The main window alone ends the program; monitors and file windows
    // left open do not keep it running.
    application.setQuitOnLastWindowClosed(false);

    const TDesktopContext context{program.Config, program.Clock, program.ProgramDir, {}};
    TMainFormWindows windows;
    windows.OpenMonitor = [context](const std::string& planID) {
        TPlanMonitorForm::OpenMonitor(context, planID);
    };
    windows.OpenDriveFiles = [context](const TBackupPlan& plan) {
        TPlanDriveFilesForm::OpenForPlan(context, plan);
    };
    TMainForm mainForm(context, windows);

    // A closed main window (close box, "Cikis", or a stop request) ends the loop.
    TCloseWatch closeWatch(mainForm, [&application] { application.quit(); });
    platform::InstallStopRequestHandlers();
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &mainForm, [&mainForm, &application] {
        if (!platform::StopRequestPending()) return;
        // Asked by the session or the service manager: no question is put.
        if (WorkStillRunning(mainForm))
            application.quit();
        else
            mainForm.close();
    });
    stopWatch.start(250);

    mainForm.showMaximized();
    const int exitCode = application.exec();
    if (WorkStillRunning(mainForm)) {
        // A run or a download cannot be stopped halfway through; every store
        // is written by replacing whole files, so ending now leaves them whole.
        FinishProgram();
        platform::ExitProcessNow(exitCode);
    }
    return exitCode;
}

}  // namespace strovik
