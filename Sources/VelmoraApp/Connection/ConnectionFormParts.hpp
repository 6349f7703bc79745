#pragma once

// Two small painted parts of the connection form: the busy spinner and the header's symbol tile.
// GUI thread only.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

/// A small spinning arc while the form connects; hidden otherwise.
class FormBusySpinner final : public QWidget {
    Q_OBJECT

public:
    FormBusySpinner(QWidget* parent, ThemeProviding* themeProvider);
    void setAnimating(bool animating);
    [[nodiscard]] bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ThemeProviding> themeProvider_;
    QTimer timer_;
    int angle_ = 0;
};

/// The header's "network" symbol in the accent colour on a raised, bordered tile.
class FormHeaderIcon final : public QWidget {
    Q_OBJECT

public:
    FormHeaderIcon(QWidget* parent, ThemeProviding* themeProvider);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
