#pragma once

// The start of the desktop manager's windows: the Qt application, the main
// window and the message loop, and the message box of a service operation
// started from a desktop.

#include "service/uProgramSetup.h"

#include <QString>

#include <string>

class QApplication;
class QCoreApplication;

namespace strovik {

class TMainForm;

// Gives Qt's own texts (standard buttons, file dialogs) in Turkish from the
// folder of Qt's translations (Qt's own folder when empty). False, with Qt's
// English texts left in place, when the translation is not there.
bool LoadQtTranslation(QCoreApplication& application, const QString& folder = {});

// Whether windows can open: a display is there, or a Qt platform was chosen
// explicitly (QT_QPA_PLATFORM, e.g. offscreen for tests).
bool WindowsCanOpen();

// Shows a service operation's outcome in a message box; argc and argv are
// the program's, for the Qt application that shows it.
void ShowServiceMessageBox(int& argc, char** argv, const std::string& text, bool success);

// Runs the windows until the main window closes (or a termination request
// arrives); returns the program's exit code.
int RunDesktopWindows(int& argc, char** argv, TProgramContext& program);

// The message loop of the shown main window: it ends when the main window's
// close is accepted, or without any question when a termination request
// (SIGTERM, SIGINT) arrives; returns the exit code. Does not return when a
// run, a download or a listing of any window is still going then: the
// process ends at once, since every store is written by replacing whole files.
int RunMainWindowLoop(QApplication& application, TMainForm& mainForm);

}  // namespace strovik
