/*
 * Connects widgets to the theme provider and builds the separator, the rounded surface and the
 * card on that base. A theme change runs the virtual applyTheme and then a repaint, and showing a
 * view runs applyTheme again. The card nests its content in a surface, and the surface keeps a
 * border overlay above its other children; sizes are passed down by hand in the resize handlers,
 * from card to surface to content and overlay.
 */
#include "VelmoraApp/Kit/ThemedView.hpp"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

ThemedView::ThemedView(QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    // The connection ends with either side, so nothing needs removing by hand.
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &ThemedView::handleThemeChange);
}

const AppTheme& ThemedView::theme() const {
    // The QPointer is null once the provider has been destroyed, so a view that outlives it still
    // gets a valid palette.
    return themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
}

bool ThemedView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A view built while another theme was current is right when it appears.
    if (event->type() == QEvent::Show)
        applyTheme();
    return handled;
}

void ThemedView::handleThemeChange() {
    applyTheme();
    update();
}

void DeferredLayoutView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    // A side of 1 pixel or less counts as not laid out yet: neither callback runs and hasRun_
    // stays as it is. After 1 x 400, a resize to 300 x 400 is still the first layout.
    if (width() <= 1 || height() <= 1)
        return;
    if (!hasRun_) {
        // Set before the callback, so a resize caused inside onFirstLayout goes to onResize
        // instead of running the first layout twice.
        hasRun_ = true;
        if (onFirstLayout)
            onFirstLayout();
    } else if (onResize) {
        onResize();
    }
}

HairlineView::HairlineView(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider) {
    // The flag already starts as false; the call is needed for the size policy and the fixed
    // height that go with it.
    setVertical(false);
}

void HairlineView::setVertical(bool vertical) {
    isVertical_ = vertical;
    if (vertical) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        setFixedWidth(1);
        // An earlier horizontal setting fixed minimum and maximum height at 1. Both limits are
        // released here, or the line would stay a single dot; the other branch does the same for
        // the width.
        setMaximumHeight(QWIDGETSIZE_MAX);
        setMinimumHeight(0);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(1);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setMinimumWidth(0);
    }
    updateGeometry();
}

QSize HairlineView::sizeHint() const {
    // In a size hint -1 means no preference, so only the thickness is asked for.
    return isVertical_ ? QSize(1, -1) : QSize(-1, 1);
}

void HairlineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(theme().border));
}

// Draws the surface's border above its children, the way a layer border sits above sublayers.
class ThemeSurfaceView::BorderOverlay final : public QWidget {
public:
    explicit BorderOverlay(ThemeSurfaceView* surface) : QWidget(surface), surface_(surface) {
        // The overlay covers the whole surface above the content, so without this it would take
        // the content's mouse events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(toQColor(surface_->theme().border), 1));
        painter.setBrush(Qt::NoBrush);
        // A 1-pixel pen is centred on its path, so the path is moved in by half a pixel. On a
        // width of 100 it runs from 0.5 to 99.5 and the stroke fills 0 to 1 and 99 to 100. The
        // radius shrinks by the same half, which keeps the outer edge on the surface's own curve.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5,
                                cornerRadius - 0.5);
    }

private:
    ThemeSurfaceView* surface_;
};

ThemeSurfaceView::ThemeSurfaceView(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider) {
    overlay_ = new BorderOverlay(this);
    applyTheme();
}

void ThemeSurfaceView::applyTheme() {
    update();
    overlay_->update();
}

void ThemeSurfaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, toQColor(theme().panel));
}

void ThemeSurfaceView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    overlay_->setGeometry(rect());
    overlay_->raise();
    // Children are clipped to the rounded shape; the overlay's smooth border hides the mask's steps.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void ThemeSurfaceView::childEvent(QChildEvent* event) {
    ThemedView::childEvent(event);
    // Adding the overlay itself also lands here, while the constructor has not yet assigned
    // overlay_, hence the null check. Later children are placed on top by Qt, so the overlay is
    // raised above them again.
    if (event->type() == QEvent::ChildAdded && overlay_ != nullptr)
        overlay_->raise();
}

PanelCardView::PanelCardView(QWidget* content, QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      surface_(new ThemeSurfaceView(this, themeProvider)),
      content_(content) {
    // Reparenting makes the surface the content's owner in Qt's object tree and raises the border
    // overlay above it through childEvent.
    content_->setParent(surface_);
    surface_->applyTheme();
}

void PanelCardView::applyTheme() {
    surface_->applyTheme();
}

void PanelCardView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    // A card of 200 x 100 gives a surface at (5, 5) of 190 x 90. The content is sized from the
    // surface, so the surface must get its geometry first.
    surface_->setGeometry(rect().adjusted(margin, margin, -margin, -margin));
    content_->setGeometry(surface_->rect());
}

}  // namespace velmora
