#include "desktop/uDesktopApp.h"

#include "desktop/uDesktopContext.h"
#include "desktop/uPrompts.h"
#include "desktop/uWindowStyle.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Signals.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

namespace strovik {

namespace {

const char* const kApplicationName = "Strovik";
const char* const kDisplayName = "Kovira Bulut Yedekleme";

void NameApplication() {
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kDisplayName));
}

}  // namespace

bool WindowsCanOpen() {
    return platform::DesktopDisplayAvailable() || !platform::GetEnv("QT_QPA_PLATFORM").empty();
}

void ShowServiceMessageBox(int& argc, char** argv, const std::string& text, bool success) {
    QApplication application(argc, argv);
    NameApplication();
    if (success)
        TPrompts::Information(nullptr, QApplication::applicationDisplayName(), FromStd(text));
    else
        TPrompts::Error(nullptr, FromStd(text));
}

int RunDesktopWindows(int& argc, char** argv, TProgramContext& program) {
    QApplication application(argc, argv);
    NameApplication();
    application.setQuitOnLastWindowClosed(false);

    const TDesktopContext context{program.Config, program.Clock, program.ProgramDir, {}};
    auto* mainWindow = new QMainWindow();
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow->setWindowTitle(QString::fromUtf8(kDisplayName));
    mainWindow->setCentralWidget(new QLabel(QStringLiteral("Ana pencere bir sonraki surumde."), mainWindow));
    mainWindow->resize(800, 600);
    QObject::connect(mainWindow, &QObject::destroyed, &application, &QApplication::quit);
    (void)context;

    // A logout or a service manager ends the program as the close box does.
    platform::InstallStopRequestHandlers();
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, mainWindow, [mainWindow] {
        if (platform::StopRequestPending()) mainWindow->close();
    });
    stopWatch.start(250);

    mainWindow->showMaximized();
    return application.exec();
}

}  // namespace strovik
