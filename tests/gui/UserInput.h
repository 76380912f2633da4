#pragma once

// Drives the windows as a person does: mouse clicks and key presses on the
// real widgets, menu items chosen from the opened menu, and answers to the
// message boxes and folder pickers the windows really show. Those are modal
// and run their own event loop, so they are answered from a timer that
// looks at the application's active modal window while the loop runs;
// whatever the window does meanwhile (queued steps, timers) happens as it
// would for a person.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <vector>

namespace strovik::test {

// A click in the middle of the button, as a person makes it.
inline void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Opens the menu of the menu bar and clicks its item.
inline void ChooseMenuItem(QMenuBar* bar, QAction* menuAction, QAction* item) {
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menuAction).center());
    QMenu* menu = menuAction->menu();
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
}

// A click, or a double click, on the row of the list.
inline void ClickRow(QTreeWidget* view, int row) {
    const QRect rect = view->visualItemRect(view->topLevelItem(row));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}
inline void DoubleClickRow(QTreeWidget* view, int row) {
    const QRect rect = view->visualItemRect(view->topLevelItem(row));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A message box as it was shown.
struct TShownBox {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Answers the modal windows that come up while it lives. A message box is
// recorded and answered with the next queued button (a click on it), or,
// with none queued, with the standing answer where one is set and the box
// has that button, else with its escape or default button (OK of a plain
// box, "No" of a question). A folder picker gets the next queued folder typed
// into its name field and Enter pressed, or is cancelled with Escape.
// LeaveOpen() stops answering: a box then stays up, as for someone away.
class TModalAnswers {
public:
    TModalAnswers() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
        FTimer.start();
    }

    void Answer(QMessageBox::StandardButton button) { FButtons.push_back(button); }
    void AnswerAlways(QMessageBox::StandardButton button) { FStanding = button; }
    void AnswerFolder(const QString& folder) { FFolders.push_back(folder); }
    void LeaveOpen() { FLeaveOpen = true; }
    // Called with each message box as it comes up, before it is answered.
    void OnShown(std::function<void(const TShownBox&)> shown) { FOnShown = std::move(shown); }

    const std::vector<TShownBox>& Shown() const { return FShown; }
    // The text of the last box; empty when none came up.
    QString LastText() const { return FShown.empty() ? QString() : FShown.back().Text; }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == FSeen) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            FSeen = modal;
            const TShownBox shown{box->windowTitle(), box->text(), box->icon()};
            FShown.push_back(shown);
            if (FOnShown) FOnShown(shown);
            if (FLeaveOpen) return;
            QAbstractButton* button = nullptr;
            if (!FButtons.empty()) {
                button = box->button(FButtons.front());
                FButtons.pop_front();
            }
            if (!button && FStanding != QMessageBox::NoButton) button = box->button(FStanding);
            if (!button) button = box->escapeButton();
            if (!button) button = box->defaultButton();
            if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
            // The click ends the box's own loop: later, on this timer's next turn.
            QPointer<QAbstractButton> target(button);
            QTimer::singleShot(0, [target] {
                if (target) Click(target);
            });
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            FSeen = modal;
            if (FLeaveOpen) return;
            const QString folder = FFolders.empty() ? QString() : FFolders.front();
            if (!FFolders.empty()) FFolders.pop_front();
            QPointer<QFileDialog> target(dialog);
            QTimer::singleShot(0, [target, folder] {
                if (!target) return;
                if (folder.isEmpty()) {
                    QTest::keyClick(target, Qt::Key_Escape);
                    return;
                }
                auto* name = target->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                name->setFocus();
                name->setText(QDir::toNativeSeparators(folder));
                QTest::keyClick(name, Qt::Key_Return);
            });
        }
    }

    QTimer FTimer;
    QPointer<QWidget> FSeen;
    std::deque<QMessageBox::StandardButton> FButtons;
    QMessageBox::StandardButton FStanding = QMessageBox::NoButton;
    std::deque<QString> FFolders;
    bool FLeaveOpen = false;
    std::function<void(const TShownBox&)> FOnShown;
    std::vector<TShownBox> FShown;
};

}  // namespace strovik::test
