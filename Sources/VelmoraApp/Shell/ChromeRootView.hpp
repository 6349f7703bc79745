#pragma once

// The root view of the main window (and of detached windows): the tab strip along the top, at
// most 38 pixels high, and the content below it. GUI thread only.

#include "VelmoraApp/Kit/ThemedView.hpp"

namespace velmora {

class WorkspaceTabBar;

class ChromeRootView final : public DeferredLayoutView {
    Q_OBJECT

public:
    static constexpr int barHeight = 38;

    /// Takes both views as children; the strip lies above the content.
    ChromeRootView(WorkspaceTabBar* tabBar, QWidget* content, QWidget* parent = nullptr,
                   ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] WorkspaceTabBar* tabBar() const { return tabBar_; }
    [[nodiscard]] QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WorkspaceTabBar* tabBar_;
    QWidget* content_;
};

}  // namespace velmora
