#pragma once

// The base of the application's themed widgets and the small views every window is built from.
// A ThemedView follows the theme manager's change signal and re-colours through applyTheme();
// painted views look the palette up each time they paint. GUI thread only.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

class ThemedView : public QWidget {
    Q_OBJECT

public:
    /// themeProvider nullptr means ThemeManager::shared().
    explicit ThemedView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] ThemeProviding* themeProvider() const { return themeProvider_; }
    /// The current palette; never keep it across a theme change.
    [[nodiscard]] const AppTheme& theme() const;

    /// Re-colours the view; subclasses override it. Runs on every theme change and whenever
    /// the view is shown, followed by a repaint.
    virtual void applyTheme() {}

protected:
    bool event(QEvent* event) override;

private:
    void handleThemeChange();

    QPointer<ThemeProviding> themeProvider_;
};

/// Runs onFirstLayout once, at the first size that is more than 1 x 1, and onResize at every
/// later resize.
class DeferredLayoutView : public ThemedView {
    Q_OBJECT

public:
    using ThemedView::ThemedView;

    std::function<void()> onFirstLayout;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasRun_ = false;
};

/// A 1-pixel separator in the theme's border colour.
class HairlineView final : public ThemedView {
    Q_OBJECT

public:
    explicit HairlineView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] bool isVertical() const { return isVertical_; }
    void setVertical(bool vertical);

    [[nodiscard]] QSize sizeHint() const override;
    void applyTheme() override { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isVertical_ = false;
};

/// The rounded, bordered surface of a card: panel background, border on top of its children,
/// children clipped to the rounded shape.
class ThemeSurfaceView final : public ThemedView {
    Q_OBJECT

public:
    explicit ThemeSurfaceView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    static constexpr double cornerRadius = 10;

    void applyTheme() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    class BorderOverlay;
    BorderOverlay* overlay_ = nullptr;
};

/// A content widget framed by a surface with a 5-pixel margin; the margin shows what lies
/// behind the card.
class PanelCardView final : public ThemedView {
    Q_OBJECT

public:
    /// Takes the content into the card's surface.
    explicit PanelCardView(QWidget* content, QWidget* parent = nullptr,
                           ThemeProviding* themeProvider = nullptr);

    static constexpr int margin = 5;

    [[nodiscard]] QWidget* content() const { return content_; }
    void applyTheme() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ThemeSurfaceView* surface_;
    QWidget* content_;
};

}  // namespace velmora
