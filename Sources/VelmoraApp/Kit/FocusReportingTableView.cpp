/*
 * Turns focus gains and plain delete keys of a table into callbacks, and decides again at each
 * resize whether one chosen column is hidden.
 */
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"

#include <QKeyEvent>
#include <QResizeEvent>

namespace velmora {

void FocusReportingTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    if (onFocus)
        onFocus();
}

void FocusReportingTableView::keyPressEvent(QKeyEvent* event) {
    constexpr Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Shift still counts as a delete key; with Ctrl, Alt or Meta, or with no callback set, the key
    // goes to QTableView.
    if (deleteKey && (event->modifiers() & chordModifiers) == 0 && onDeleteKey) {
        onDeleteKey();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FocusReportingTableView::hideColumnBelowWidth(int column, int width) {
    narrowColumn_ = column;
    narrowWidth_ = width;
    updateNarrowColumn();
}

void FocusReportingTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    updateNarrowColumn();
}

void FocusReportingTableView::updateNarrowColumn() {
    if (narrowColumn_ < 0)
        return;
    // A table exactly `narrowWidth_` wide still shows the column.
    const bool hide = width() < narrowWidth_;
    if (isColumnHidden(narrowColumn_) != hide)
        setColumnHidden(narrowColumn_, hide);
}

}  // namespace velmora
