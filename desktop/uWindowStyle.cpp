/*
 * Gives the windows a common look and shared helpers, from fonts, colours and captions to report
 * lists, number and date texts, and a size that fits the screen. Report rows carry an index as
 * item data, written by SetRowIndex and read back by RowIndex and SelectedRowIndex, so a selection
 * is resolved by that number and not by the row's position. Labels and lists are created under the
 * given parent, which deletes them with itself.
 */
#include "desktop/uWindowStyle.h"

#include "platform/Locale.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSize>
#include <QTreeWidget>
#include <QWidget>

#include <cstdio>

namespace strovik {

QFont UiFont(int pixelSize, bool semibold) {
    QFont font;
    // The families are tried in order, so the second serves where the first is not installed.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // A child widget does not paint its palette's window colour by itself; without this the new
    // colour would not show.
    widget->setAutoFillBackground(true);
}

QLabel* AddCaption(QWidget* parent, const QString& text, int left, int top, const QFont& font,
                   const QColor& colour) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->move(left, top);
    // The label is placed by hand, so no layout sizes it; the font must already be set for the
    // size to fit the text.
    label->adjustSize();
    return label;
}

QTreeWidget* NewReportView(QWidget* parent, const std::vector<std::pair<QString, int>>& columns) {
    auto* view = new QTreeWidget(parent);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (const auto& column : columns) headers << column.first;
    view->setHeaderLabels(headers);
    // The last column takes what the window leaves: long values stay readable.
    view->header()->setStretchLastSection(true);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) view->setColumnWidth(i, columns[i].second);
    return view;
}

void SetRowIndex(QTreeWidgetItem* item, int index) {
    item->setData(0, Qt::UserRole, index);
}

int RowIndex(const QTreeWidgetItem* item) {
    bool ok = false;
    // Both a missing item and an item without a stored index end as -1, because ok stays false or
    // the empty value fails to convert.
    const int index = item ? item->data(0, Qt::UserRole).toInt(&ok) : -1;
    return ok ? index : -1;
}

int SelectedRowIndex(const QTreeWidget* view) {
    const QList<QTreeWidgetItem*> selected = view->selectedItems();
    return selected.isEmpty() ? -1 : RowIndex(selected.first());
}

std::string FormatOneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    // The C locale setting may already have put a comma here; then no dot is found and the text
    // stays as it is. With a comma as separator, 12.34 becomes "12.3" and then "12,3".
    if (const auto dot = result.find('.'); dot != std::string::npos)
        result[dot] = platform::LocaleDecimalSeparator();
    return result;
}

std::string FormatWindowDate(TDateTime value, bool withSeconds) {
    return platform::FormatDateTime(withSeconds ? "dd.MM.yyyy hh:nn:ss" : "dd.MM.yyyy hh:nn", value);
}

void MaskText(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    // The style's own mask differs between styles and platforms.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
}

void MakeAcceptButton(QDialog* dialog, QPushButton* accept) {
    // Push buttons in a dialog are auto-default, so a focused one would take Enter from the accept
    // button. Only buttons that already exist are found, so call this after creating them all.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) button->setAutoDefault(false);
    accept->setDefault(true);
}

QSize FitToScreen(const QWidget* window, const QSize& design) {
    const QScreen* screen = window->screen();
    if (!screen) return design;
    // Room for the frame and title bar the window manager adds around it.
    const QSize frame(8, 32);
    // Width and height are capped separately: with 1366x768 available the limit is 1358x736, and a
    // 1400x700 design becomes 1358x700.
    return design.boundedTo(screen->availableGeometry().size() - frame);
}

}  // namespace strovik
