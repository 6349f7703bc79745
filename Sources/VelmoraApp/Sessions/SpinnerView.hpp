/*
 * A fixed-size widget driven by its own timer: whether the timer runs is the animation state, and
 * step_ picks the phase that is painted.
 */
#pragma once

// A small spinning progress indicator, hidden while stopped. GUI thread only.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class SpinnerView final : public QWidget {
    Q_OBJECT

public:
    explicit SpinnerView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    void startAnimation();
    void stopAnimation();
    [[nodiscard]] bool isAnimating() const { return timer_.isActive(); }

    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
    // Becomes null when the provider is destroyed; painting then falls back to the deepSignal
    // theme.
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
