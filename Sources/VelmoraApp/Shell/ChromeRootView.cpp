/*
 * Places two adopted child views by hand, recomputing both rectangles on each resize, and fills
 * its own background with the theme's canvas colour.
 */
#include "VelmoraApp/Shell/ChromeRootView.hpp"

#include <algorithm>

#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"

namespace velmora {

ChromeRootView::ChromeRootView(WorkspaceTabBar* tabBar, QWidget* content, QWidget* parent,
                               ThemeProviding* themeProvider)
    : DeferredLayoutView(parent, themeProvider), tabBar_(tabBar), content_(content) {
    content_->setParent(this);
    tabBar_->setParent(this);
    tabBar_->raise();
}

void ChromeRootView::resizeEvent(QResizeEvent* event) {
    // Qt's y grows downwards: the strip takes the top rows, the content the rest below it.
    const int bar = std::min(height(), barHeight);
    tabBar_->setGeometry(0, 0, width(), bar);
    // At height 600 the strip gets 38 rows and the content 562; at height 30 they get 30 and 0.
    content_->setGeometry(0, bar, width(), std::max(height() - bar, 0));
    DeferredLayoutView::resizeEvent(event);
}

void ChromeRootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(theme().canvas));
}

}  // namespace velmora
