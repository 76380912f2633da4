#pragma once

// The look the windows share: the font family with its Linux stand-in,
// coloured bands, placed captions, the read-only report lists, the one-
// decimal number texts of sizes and percentages, the one date style, masked
// edits, the Enter key of dialogs and the fit of a window to small screens.

#include "platform/DateTime.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSize;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace strovik {

// "Segoe UI" at a pixel size (96 dpi), DejaVu Sans where it is missing;
// semibold where the window's design asks for "Segoe UI Semibold".
QFont UiFont(int pixelSize, bool semibold = false);

// Paints the widget's background in the colour (panels, bands, windows).
void SetBackground(QWidget* widget, const QColor& colour);

// A transparent label at (left, top) sized to its text.
QLabel* AddCaption(QWidget* parent, const QString& text, int left, int top, const QFont& font,
                   const QColor& colour);

// A report list: column headers, read-only, whole-row selection, no grid
// lines, no tree decoration; columns are (caption, width), the last one
// stretching to the list's width.
QTreeWidget* NewReportView(QWidget* parent, const std::vector<std::pair<QString, int>>& columns);
// The row's stored index into the window's array; -1 for none.
void SetRowIndex(QTreeWidgetItem* item, int index);
int RowIndex(const QTreeWidgetItem* item);
// The stored index of the selected row, -1 without a selection.
int SelectedRowIndex(const QTreeWidget* view);

// value with one decimal and the locale's decimal separator ("1,5" in Turkish).
std::string FormatOneDecimal(double value);

// Every date a window shows, whatever the process locale: "17.12.2026 22:33",
// or "17.12.2026 22:33:20" with seconds.
std::string FormatWindowDate(TDateTime value, bool withSeconds = false);

// Hides an edit's text behind the one mask character of every window ("*").
void MaskText(QLineEdit* edit);

// Enter in any field presses the dialog's accept button and no other: every
// other push button of the dialog (created so far) loses its auto-default.
void MakeAcceptButton(QDialog* dialog, QPushButton* accept);

// The window's design size where the screen it is on has room for it,
// otherwise shrunk to the screen's free area.
QSize FitToScreen(const QWidget* window, const QSize& design);

inline QString FromStd(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ToStd(const QString& text) {
    return text.toStdString();
}

}  // namespace strovik
