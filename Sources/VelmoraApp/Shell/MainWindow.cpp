#include "VelmoraApp/Shell/MainWindow.hpp"

#include <QCloseEvent>

namespace velmora {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // Qt shows tooltips only in the active window. The places rail names its places only in
    // tooltips, and the time cells give the full time there: both must show where the pointer
    // rests, also while another of our windows (the session list, a detached tab) or none has
    // the keyboard.
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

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
