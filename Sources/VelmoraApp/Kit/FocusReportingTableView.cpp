#include "VelmoraApp/Kit/FocusReportingTableView.hpp"

#include <QKeyEvent>

namespace velmora {

void FocusReportingTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    if (onFocus)
        onFocus();
}

void FocusReportingTableView::keyPressEvent(QKeyEvent* event) {
    constexpr Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (deleteKey && (event->modifiers() & chordModifiers) == 0 && onDeleteKey) {
        onDeleteKey();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace velmora
