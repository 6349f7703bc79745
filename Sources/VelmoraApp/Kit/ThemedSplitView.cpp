/*
 * Gives QSplitter handles that either paint nothing or fill themselves with the theme's border
 * colour. QSplitter calls createHandle as panes are added, and each handle asks its view for the
 * hairline flag and the provider at paint time, so neither is copied into the handle and a changed
 * flag needs only a repaint.
 */
#include "VelmoraApp/Kit/ThemedSplitView.hpp"

#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

class ThemedSplitHandle final : public QSplitterHandle {
public:
    ThemedSplitHandle(Qt::Orientation orientation, ThemedSplitView* parent)
        : QSplitterHandle(orientation, parent), view_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Without a hairline the divider is an empty gap showing what lies behind.
        if (!view_->drawsHairline())
            return;
        const ThemeProviding* provider = view_->themeProvider();
        // The view holds its provider through a QPointer, which turns null once the provider is
        // destroyed; a fixed palette stands in then.
        const AppTheme& theme = provider != nullptr ? provider->theme() : ThemeCatalog::deepSignal();
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(theme.border));
    }

private:
    ThemedSplitView* view_;
};

}  // namespace

ThemedSplitView::ThemedSplitView(Qt::Orientation orientation, QWidget* parent, ThemeProviding* themeProvider)
    : QSplitter(orientation, parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setHandleWidth(defaultGap);
    setChildrenCollapsible(false);
}

void ThemedSplitView::setDrawsHairline(bool draws) {
    drawsHairline_ = draws;
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
}

QSplitterHandle* ThemedSplitView::createHandle() {
    return new ThemedSplitHandle(orientation(), this);
}

}  // namespace velmora
