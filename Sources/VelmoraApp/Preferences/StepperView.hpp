#pragma once

// A small up/down stepper beside a number field: the top half steps up, the bottom half down,
// within a closed range and without wrapping. Only a click announces a change. GUI thread only.

#include <QPointer>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class StepperView final : public QWidget {
    Q_OBJECT

public:
    StepperView(double minimum, double maximum, double increment, QWidget* parent = nullptr,
                ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] double value() const { return value_; }
    /// Clamped to the range; announces nothing.
    void setValue(double value);
    /// One step up (positive) or down (negative), as a click does; announces the change.
    void step(int direction);

signals:
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const double minimum_;
    const double maximum_;
    const double increment_;
    double value_;
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
