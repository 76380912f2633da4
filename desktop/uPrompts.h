#pragma once

// Every message box, confirmation and file or folder picker of the windows
// goes through TPrompts, so that tests can answer them in advance: while a
// TPromptScript exists nothing is shown, each prompt is recorded, and
// confirmations and pickers take the answers queued in the script.

#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace strovik {

enum class TPromptKind { Information, Warning, Error, Confirmation, Folder, OpenFile, SaveFile };

struct TPromptRecord {
    TPromptKind Kind = TPromptKind::Information;
    QString Caption;
    QString Text;    // the message, or the picker's start folder or file
    QString Answer;  // what the picker returned, "yes"/"no" for confirmations
};

class TPrompts {
public:
    static void Information(QWidget* parent, const QString& caption, const QString& text);
    static void Warning(QWidget* parent, const QString& caption, const QString& text);
    // The program's error box, captioned with the program's display name.
    static void Error(QWidget* parent, const QString& text);
    // A yes/no question; true for yes.
    static bool Confirm(QWidget* parent, const QString& caption, const QString& text);
    // Existing folders only; empty when cancelled.
    static QString PickFolder(QWidget* parent, const QString& title, const QString& startFolder);
    static QString PickOpenFile(QWidget* parent, const QString& title, const QString& startFolder,
                                const QString& filter);
    static QString PickSaveFile(QWidget* parent, const QString& title, const QString& startPath,
                                const QString& filter);

    // Runs a window's handler; an exception it raises is shown in the error
    // box instead of leaving the event loop. Returns false when one was shown.
    static bool Guard(QWidget* parent, const std::function<void()>& handler);
};

// Answers the prompts while it lives (one at a time). A confirmation without
// a queued answer is answered "no", a picker without one is cancelled.
class TPromptScript {
public:
    TPromptScript();
    ~TPromptScript();
    TPromptScript(const TPromptScript&) = delete;
    TPromptScript& operator=(const TPromptScript&) = delete;

    void AnswerConfirmation(bool yes) { FConfirmations.push_back(yes); }
    // For the next folder or file picker; an empty path cancels it.
    void AnswerPath(const QString& path) { FPaths.push_back(path); }

    const std::vector<TPromptRecord>& Shown() const { return FShown; }
    void Clear() { FShown.clear(); }

    // Used by TPrompts.
    static TPromptScript* Current();
    bool TakeConfirmation();
    QString TakePath();
    void Record(TPromptRecord record) { FShown.push_back(std::move(record)); }

private:
    std::deque<bool> FConfirmations;
    std::deque<QString> FPaths;
    std::vector<TPromptRecord> FShown;
};

}  // namespace strovik
