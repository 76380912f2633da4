#pragma once

// What a person does with the boxes that come up while they use a window:
// a message box is answered by a click on one of its buttons, a file or
// folder picker is closed with Escape. Nothing is answered in advance: the
// box is found on the screen as it comes up.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <vector>

namespace strovik::test {

struct TSeenBox {
    QString Kind;  // "QMessageBox" or "QFileDialog"
    QString Title;
    QString Text;  // the message box's text
};

// While it lives, answers every message box with a click on the button
// (the box's Escape button when it has no such button) and closes every
// picker, and notes what each one said.
class TBoxAnswerer : public QObject {
public:
    explicit TBoxAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok) : FButton(button) {
        connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
        FTimer.start(20);
    }
    void SetButton(QMessageBox::StandardButton button) { FButton = button; }
    const std::vector<TSeenBox>& Seen() const { return FSeen; }
    void Clear() { FSeen.clear(); }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == FLast) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            FLast = box;
            FSeen.push_back({QStringLiteral("QMessageBox"), box->windowTitle(), box->text()});
            QAbstractButton* button = box->button(FButton);
            if (!button) button = box->escapeButton();
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Escape);
        } else if (auto* picker = qobject_cast<QFileDialog*>(modal)) {
            FLast = picker;
            FSeen.push_back({QStringLiteral("QFileDialog"), picker->windowTitle(), {}});
            picker->reject();
        }
    }

    QMessageBox::StandardButton FButton;
    QTimer FTimer;
    QPointer<QWidget> FLast;  // answered already, may still be closing
    std::vector<TSeenBox> FSeen;
};

}  // namespace strovik::test
