/*
 * Draws a themed push button with an optional icon and title. Mouse, focus and enabled events
 * update state flags and then call applyTheme, which adjusts the glow and schedules a repaint;
 * paintEvent works out the look again from the same flags through styleState, so the two agree.
 * The title, font and icon determine the width, so font and icon must be in place before
 * updateWidth measures. The accessible name follows the title or tooltip until an owner sets its
 * own.
 */
#include "VelmoraApp/Kit/ChromeButton.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"

namespace velmora {

namespace {

constexpr int imagePixels = 12;
constexpr int iconTitleGap = 5;

}  // namespace

void ChromeButton::setSymbol(const std::optional<std::string>& symbol) {
    symbol_ = symbol;
    // Cleared first, so that no symbol, or one the cache can't supply, leaves no icon rather than
    // the previous one.
    image_ = QIcon();
    if (symbol) {
        const QString title = text();
        const std::optional<QString> description = title.isEmpty() ? std::nullopt : std::optional(title);
        if (const auto found =
                SymbolIconCache::image(*symbol, ChromeButtonStyle::iconPointSize, QFont::Medium, description))
            image_ = *found;
    }
    update();
}

ChromeButton::ChromeButton(Variant variant, const QString& title, const std::optional<std::string>& symbol,
                           QWidget* parent, ThemeProviding* themeProvider)
    : QAbstractButton(parent),
      variant_(variant),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Must come before setTitle, because updateWidth measures the text with the widget's current
    // font.
    setFont(titleFont());
    symbol_ = symbol;
    // The image is loaded before setTitle so that the first width already makes room for it.
    if (symbol) {
        const std::optional<QString> description = title.isEmpty() ? std::nullopt : std::optional(title);
        if (const auto found =
                SymbolIconCache::image(*symbol, ChromeButtonStyle::iconPointSize, QFont::Medium, description))
            image_ = *found;
    }
    const int height = static_cast<int>(ChromeButtonStyle::fixedHeight(variant));
    setFixedHeight(height);
    if (const std::optional<double> width = ChromeButtonStyle::fixedWidth(variant))
        setFixedWidth(static_cast<int>(*width));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!title.isEmpty())
        setTitle(title);
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &ChromeButton::applyTheme);
    // Needed for a button without a title, where setTitle was not called. A tooltip set later
    // arrives through event.
    updateAccessibleName();
    applyTheme();
}

QFont ChromeButton::titleFont() const {
    QFont font = QApplication::font();
    font.setPixelSize(static_cast<int>(ChromeButtonStyle::titlePointSize));
    font.setWeight(variant_ == Variant::primary ? QFont::DemiBold : QFont::Medium);
    return font;
}

void ChromeButton::setActiveState(bool active) {
    isActiveState_ = active;
    applyTheme();
}

void ChromeButton::setTitle(const QString& title) {
    // The text goes first: both the width and the accessible name are derived from it.
    setText(title);
    updateWidth();
    updateAccessibleName();
    applyTheme();
}

void ChromeButton::updateWidth() {
    // Icon variants keep their fixed 24-pixel square even with a title.
    if (ChromeButtonStyle::fixedWidth(variant_))
        return;
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    const std::optional<double> width =
        ChromeButtonStyle::titledWidth(variant_, textWidth, hasImage(), text().isEmpty());
    // Without a computed width the button keeps the one it has.
    if (!width)
        return;
    width_ = static_cast<int>(*width);
    setFixedWidth(*width_);
}

QString ChromeButton::accessibilityLabel() const {
    // A name that differs from the last automatic one was set by the owner and wins over title and
    // tooltip.
    if (!accessibleName().isEmpty() && accessibleName() != automaticAccessibleName_)
        return accessibleName();
    if (!text().isEmpty())
        return text();
    return toolTip();
}

void ChromeButton::updateAccessibleName() {
    // An owner's own accessible name stays; otherwise ours follows the title and tooltip.
    if (!accessibleName().isEmpty() && accessibleName() != automaticAccessibleName_)
        return;
    // Remembering the generated name is what tells it from an owner's. With the title "Start" both
    // are "Start", so a new title "Stop" replaces it; had the owner set "Start rule", the two
    // would differ and the name would stay.
    automaticAccessibleName_ = !text().isEmpty() ? text() : toolTip();
    setAccessibleName(automaticAccessibleName_);
}

ChromeButtonState ChromeButton::styleState() const {
    return {.enabled = isEnabled(),
            .hovering = isHovering_,
            .pressing = isPressing_,
            .focused = isFocused_,
            .active = isActiveState_};
}

void ChromeButton::applyTheme() {
    // Without a provider the button falls back to a built-in theme, so it still has colours to
    // draw with.
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const ChromeButtonAppearance look = ChromeButtonStyle::appearance(theme, variant_, styleState());
    // The focus glow reaches past the button's edge, as a shadow does.
    if (look.glow) {
        auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
        // An effect already installed is reused, so hovering or pressing while focused only
        // updates it. The widget owns the effect: setting a new one, or null below, deletes the
        // old.
        if (glow == nullptr) {
            glow = new QGraphicsDropShadowEffect(this);
            setGraphicsEffect(glow);
        }
        glow->setColor(toQColor(*look.glow));
        glow->setOffset(0, 0);
        glow->setBlurRadius(ChromeButtonStyle::glowRadius * 2);
    } else if (graphicsEffect() != nullptr) {
        setGraphicsEffect(nullptr);
    }
    update();
}

QSize ChromeButton::sizeHint() const {
    const int height = static_cast<int>(ChromeButtonStyle::fixedHeight(variant_));
    if (const std::optional<double> width = ChromeButtonStyle::fixedWidth(variant_))
        return {static_cast<int>(*width), height};
    // Until a title has given a width, the hint is a square of the button's height.
    return {width_.value_or(height), height};
}

void ChromeButton::paintEvent(QPaintEvent*) {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const ChromeButtonAppearance look = ChromeButtonStyle::appearance(theme, variant_, styleState());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the shape moves in by half the border to keep the stroke
    // inside the widget. A border of 1 on an 80 by 24 button gives a 79 by 23 shape starting at
    // 0.5; the radius shrinks by the same half.
    const double inset = look.borderWidth / 2;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const double radius = ChromeButtonStyle::cornerRadius - inset;
    painter.setPen(look.border ? QPen(toQColor(*look.border), look.borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(look.background ? QBrush(toQColor(*look.background)) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(shape, radius, radius);

    const QColor tint = toQColor(look.tint);
    const QString title = text();
    const double textWidth = title.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(title);
    const double imageWidth = hasImage() ? imagePixels + (title.isEmpty() ? 0 : iconTitleGap) : 0;
    // Icon, gap and title are centred as one block. At width 80 with a 40-pixel title, the icon
    // part is 12 + 5 = 17, so x is 11.5: the icon lands on whole pixel 12 for sharpness and the
    // text starts at 28.5.
    double x = (width() - imageWidth - textWidth) / 2;
    if (hasImage()) {
        const QPixmap pixmap = SymbolIcons::tinted(image_, imagePixels, tint, devicePixelRatioF());
        painter.drawPixmap(QPointF(std::round(x), std::round((height() - imagePixels) / 2.0)), pixmap);
        x += imageWidth;
    }
    if (!title.isEmpty()) {
        painter.setPen(tint);
        painter.setFont(font());
        // The extra pixel leaves room for rounding in the measured width, so the last glyph isn't
        // cut.
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }
}

void ChromeButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovering_ = true;
    applyTheme();
}

void ChromeButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovering_ = false;
    applyTheme();
}

void ChromeButton::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled())
        return;
    if (event->button() == Qt::LeftButton) {
        isPressing_ = true;
        applyTheme();
    }
    QAbstractButton::mousePressEvent(event);
}

void ChromeButton::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the base class runs, since its click handlers may delete the button and members
    // can't be touched afterwards. The guarded pointer turns null in that case.
    const bool wasPressing = isPressing_ && event->button() == Qt::LeftButton;
    QPointer<ChromeButton> self(this);
    QAbstractButton::mouseReleaseEvent(event);  // may run the action, which may delete us
    if (self && wasPressing) {
        isPressing_ = false;
        applyTheme();
    }
}

void ChromeButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    isFocused_ = true;
    applyTheme();
}

void ChromeButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    isFocused_ = false;
    applyTheme();
}

void ChromeButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A button disabled in mid-press gets no release event, so the flag is cleared here;
        // otherwise it would look pressed when enabled again.
        if (!isEnabled())
            isPressing_ = false;
        applyTheme();
    }
}

bool ChromeButton::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    // Checked after the base class has handled the event. The tooltip serves as the accessible
    // name only while the title is empty.
    if (event->type() == QEvent::ToolTipChange)
        updateAccessibleName();
    return handled;
}

}  // namespace velmora
