/*
 * Turns Return and keypad Enter into a callback; both keys are accepted even when returnHandler is
 * empty.
 */
#include "VelmoraApp/Sessions/SessionTableView.hpp"

#include <QKeyEvent>

namespace velmora {

void SessionTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (returnHandler)
            returnHandler();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace velmora
