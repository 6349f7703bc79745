#pragma once

// The frame of a window that holds tabs (the main window and a detached one): it asks its owner
// before it closes and tells it when it resized. GUI thread only.

#include <functional>

#include <QMainWindow>

namespace velmora {

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    /// Answers whether the window may close now; unset means yes.
    std::function<bool()> shouldClose;
    std::function<void()> didResize;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

/// Holds the panes of a window's tabs; each takes the whole host.
class PaneHost final : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace velmora
