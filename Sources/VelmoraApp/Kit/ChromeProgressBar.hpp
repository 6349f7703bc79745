#pragma once

// The thin progress bar of the remote file panel: a track with a fill that shows a fraction,
// or a fill that slides across the track while no fraction is known. GUI thread only.

#include <QVariantAnimation>

#include "VelmoraApp/Kit/ThemedView.hpp"

namespace velmora {

class ChromeProgressBar final : public ThemedView {
    Q_OBJECT

public:
    explicit ChromeProgressBar(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    static constexpr int barHeight = 3;
    static constexpr double cornerRadius = 6;
    static constexpr int slideMilliseconds = 1150;
    static constexpr double slideFillFraction = 0.3;

    /// Shows the fraction (limited to 0...1; NaN counts as 0) and stops any slide at once.
    void setProgress(double progress);
    void setIndeterminate(bool indeterminate);

    [[nodiscard]] double progress() const { return progress_; }
    [[nodiscard]] bool isIndeterminate() const { return isIndeterminate_; }
    [[nodiscard]] bool isSliding() const { return slide_.state() == QAbstractAnimation::Running; }
    /// Where the fill is drawn now.
    [[nodiscard]] QRectF fillRect() const;

    void applyTheme() override { update(); }
    [[nodiscard]] QSize sizeHint() const override { return {-1, barHeight}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeFill();

    double progress_ = 0;
    bool isIndeterminate_ = false;
    QVariantAnimation slide_;
};

}  // namespace velmora
