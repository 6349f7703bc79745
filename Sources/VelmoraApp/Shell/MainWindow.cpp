#include "VelmoraApp/Shell/MainWindow.hpp"

#include <QCloseEvent>

namespace velmora {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (didResize)
        didResize();
}

void PaneHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QObject* child : children()) {
        if (auto* pane = qobject_cast<QWidget*>(child))
            pane->setGeometry(rect());
    }
}

}  // namespace velmora
