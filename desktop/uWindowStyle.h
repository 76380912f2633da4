#pragma once

// The look the windows share: the font family with its Linux stand-in,
// coloured bands, placed captions, the read-only report lists, and the one-
// decimal number texts of sizes and percentages.

#include <QColor>
#include <QFont>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QLabel;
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

inline QString FromStd(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ToStd(const QString& text) {
    return text.toStdString();
}

}  // namespace strovik
