/*
 * Puts messages, questions and pickers to the user through Qt's modal dialogs or, while a script
 * is registered, answers them from the script's queues and shows nothing. One file-wide pointer
 * decides between the two: the script's constructor sets it, its destructor clears it, and each
 * prompt looks at it first. Scripted questions and pickers take their answer before recording, so
 * the record holds what the caller got. The pointer has no lock, so scripts belong on the GUI
 * thread, where the dialogs must run too.
 */
#include "desktop/uPrompts.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

#include <exception>

namespace strovik {

namespace {

TPromptScript* gScript = nullptr;

// True when a script took the prompt.
bool Scripted(TPromptKind kind, const QString& caption, const QString& text) {
    if (!gScript) return false;
    gScript->Record({kind, caption, text, {}});
    return true;
}

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

// Call only while a script is registered, since the pointer is used unchecked here. The start
// folder or file becomes the record's text.
QString ScriptedPath(TPromptKind kind, const QString& title, const QString& start) {
    QString answer = gScript->TakePath();
    gScript->Record({kind, title, start, answer});
    return answer;
}

}  // namespace

TPromptScript::TPromptScript() {
    // Checked in debug builds only. Two scripts must not overlap, because the end of either one
    // clears the pointer.
    Q_ASSERT(!gScript);
    gScript = this;
}

TPromptScript::~TPromptScript() {
    gScript = nullptr;
}

TPromptScript* TPromptScript::Current() {
    return gScript;
}

// Answers leave in the order they were queued: after a single queued yes, the first question gets
// yes and the second finds the queue empty and gets no.
bool TPromptScript::TakeConfirmation() {
    if (FConfirmations.empty()) return false;
    bool yes = FConfirmations.front();
    FConfirmations.pop_front();
    return yes;
}

QString TPromptScript::TakePath() {
    if (FPaths.empty()) return {};
    QString path = FPaths.front();
    FPaths.pop_front();
    return path;
}

void TPrompts::Information(QWidget* parent, const QString& caption, const QString& text) {
    if (!Scripted(TPromptKind::Information, caption, text))
        ShowBox(parent, QMessageBox::Information, caption, text);
}

void TPrompts::Warning(QWidget* parent, const QString& caption, const QString& text) {
    if (!Scripted(TPromptKind::Warning, caption, text)) ShowBox(parent, QMessageBox::Warning, caption, text);
}

void TPrompts::Error(QWidget* parent, const QString& text) {
    const QString caption = QGuiApplication::applicationDisplayName();
    if (!Scripted(TPromptKind::Error, caption, text)) ShowBox(parent, QMessageBox::Critical, caption, text);
}

bool TPrompts::Confirm(QWidget* parent, const QString& caption, const QString& text) {
    if (gScript) {
        bool yes = gScript->TakeConfirmation();
        gScript->Record({TPromptKind::Confirmation, caption, text, yes ? "yes" : "no"});
        return yes;
    }
    // No is the preselected button, so a stray Enter does not confirm.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString TPrompts::PickFolder(QWidget* parent, const QString& title, const QString& startFolder) {
    if (gScript) return ScriptedPath(TPromptKind::Folder, title, startFolder);
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString TPrompts::PickOpenFile(QWidget* parent, const QString& title, const QString& startFolder,
                               const QString& filter) {
    if (gScript) return ScriptedPath(TPromptKind::OpenFile, title, startFolder);
    return QFileDialog::getOpenFileName(parent, title, startFolder, filter);
}

QString TPrompts::PickSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                               const QString& filter) {
    if (gScript) return ScriptedPath(TPromptKind::SaveFile, title, startPath);
    return QFileDialog::getSaveFileName(parent, title, startPath, filter);
}

bool TPrompts::Guard(QWidget* parent, const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        Error(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        // Reached by a thrown value that is not a std::exception and so carries no text to show.
        Error(parent, QStringLiteral("Beklenmeyen bir hata olustu."));
    }
    return false;
}

}  // namespace strovik
