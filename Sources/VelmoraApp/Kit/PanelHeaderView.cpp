/*
 * Lays out one row in which a subtitle and a breadcrumb bar take turns in the same place.
 * setPathBytes() switches between them, changing their visibility and the filler's size policy
 * together. fitToWidth() then decides whether the title and the icon still have room; it runs
 * again on each resize and layout request, so it follows both the header's width and the action
 * buttons. Colours go through applyTheme(), which setIconTint() also uses.
 */
#include "VelmoraApp/Kit/PanelHeaderView.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraCore/Interface/TextShortening.hpp"

namespace velmora {

namespace {

constexpr int iconBox = 16;
// Centred in the 16-pixel box, the 12-pixel symbol has 2 pixels on each side.
constexpr int iconPixels = 12;
// The row's fixed room: its margins, the gaps after the icon and the title, and before the actions.
constexpr int leadingMargin = 12;
constexpr int trailingMargin = 8;
// The layout and fitToWidth() share these five values, 12 + 7 + 9 + 8 + 8 = 44. A gap added to the
// row but not to that sum would make the title and icon give way too late.
constexpr int iconGap = 7;
constexpr int titleGap = 9;
constexpr int actionsGap = 8;

}  // namespace

PanelHeaderView::PanelHeaderView(const std::string& symbol, const QString& title, QWidget* parent,
                                 ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      titleLabel_(new QLabel(title, this)),
      subtitleLabel_(new MiddleElidedLabel(this)),
      pathView_(new PathBreadcrumbView(this, themeProvider)),
      actions_(new QWidget(this)),
      iconView_(new QLabel(this)),
      separator_(new HairlineView(this, themeProvider)) {
    setFixedHeight(headerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Without a symbol `icon_` stays null and applyTheme() sets no pixmap, but the empty box still
    // takes its 16 pixels.
    if (const auto found = SymbolIcons::icon(symbol))
        icon_ = *found;
    iconView_->setFixedSize(iconBox, iconBox);
    iconView_->setAlignment(Qt::AlignCenter);

    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel_->setFont(titleFont);
    // The layout may not squeeze the title; it gives up its room only when fitToWidth() hides it.
    titleLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    titleLabel_->setTextFormat(Qt::PlainText);

    QFont subtitleFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    subtitleFont.setPixelSize(11);
    subtitleLabel_->setFont(subtitleFont);
    subtitleLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    subtitleLabel_->setTextFormat(Qt::PlainText);
    // A sentence ("无法打开远端目录") cut in its middle read as "无法…目录".
    subtitleLabel_->setShortening(MiddleElidedLabel::Rule(&TextShortening::atWordEnd));

    auto* actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(3);
    actionRow->setAlignment(Qt::AlignVCenter);
    actions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // The header starts in subtitle mode, which is why the filler below starts out expanding.
    pathView_->hide();

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(leadingMargin, 0, trailingMargin, 0);
    row_->setSpacing(0);
    row_->addWidget(iconView_, 0, Qt::AlignVCenter);
    row_->addSpacing(iconGap);
    row_->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    row_->addSpacing(titleGap);
    row_->addWidget(subtitleLabel_, 0, Qt::AlignVCenter);
    row_->addWidget(pathView_, 1, Qt::AlignVCenter);
    // Takes the room the subtitle leaves; collapses while the path bar is shown.
    subtitleFiller_ = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    row_->addItem(subtitleFiller_);
    row_->addSpacing(actionsGap);
    row_->addWidget(actions_, 0, Qt::AlignVCenter);

    separator_->raise();
    // Comes last because it uses the child widgets and `icon_`.
    applyTheme();
}

void PanelHeaderView::addActionButton(QWidget* button) {
    // The layout makes `actions_` the button's parent and appends it at the right end.
    actions_->layout()->addWidget(button);
}

// Does not bring the label back while a path is shown. Switching to an empty path clears the text,
// so a message meant to replace the path must be set after that call.
void PanelHeaderView::setSubtitle(const QString& text) {
    subtitleLabel_->setText(text);
    subtitleLabel_->setToolTip(text);
}

void PanelHeaderView::setPath(const QString& path, std::function<void(const BreadcrumbSegment&)> onSelect) {
    setPathBytes(toStdString(path), std::move(onSelect));
}

void PanelHeaderView::setPathBytes(const std::string& path,
                                   std::function<void(const BreadcrumbSegment&)> onSelect) {
    // The hidden bar keeps its old cells and handler, and `onSelect` is not used. For any other
    // path the handler is replaced even by an empty one, which leaves the cells without effect
    // when clicked.
    if (path.empty()) {
        pathView_->hide();
        subtitleLabel_->setText(QString());
        subtitleLabel_->setToolTip(QString());
        subtitleLabel_->show();
        subtitleFiller_->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    } else {
        subtitleLabel_->hide();
        pathView_->show();
        pathView_->onSelect = std::move(onSelect);
        pathView_->setPathBytes(path);
        subtitleFiller_->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    }
    fitToWidth();
    // A layout does not notice changeSize() on its spacer; without invalidate() it would go on
    // using the old size policy.
    row_->invalidate();
}

void PanelHeaderView::fitToWidth() {
    // isHidden() tells what was asked of the bar itself. isVisible() would be false until the
    // whole window is on screen.
    const bool pathShown = !pathView_->isHidden();
    const int fixed = leadingMargin + iconGap + titleGap + actionsGap + trailingMargin +
                      actions_->sizeHint().width() + pathView_->minimumSizeHint().width();
    // With actions 60 wide and a path minimum of 50, `fixed` is 44 + 110 = 154 and `withIcon` 170;
    // a 40-pixel title makes `withTitle` 210. A header of 200 then hides the title, and one of 160
    // the icon too.
    const int withIcon = fixed + iconBox;
    const int withTitle = withIcon + titleLabel_->sizeHint().width();
    // A narrow remote panel used to show no path at all: the title and the buttons kept their room.
    const bool showTitle = !pathShown || width() >= withTitle;
    const bool showIcon = !pathShown || width() >= withIcon;
    // Equal values mean the label is in the wrong state. Only then is it changed, because showing
    // or hiding a child requests a new layout, which leads back here through event().
    if (titleLabel_->isHidden() == showTitle)
        titleLabel_->setVisible(showTitle);
    if (iconView_->isHidden() == showIcon)
        iconView_->setVisible(showIcon);
}

void PanelHeaderView::setIconTint(const std::optional<QColor>& tint) {
    iconTintOverride_ = tint;
    applyTheme();
}

void PanelHeaderView::applyTheme() {
    const AppTheme& t = theme();
    setTextColor(titleLabel_, t.textPrimary);
    setTextColor(subtitleLabel_, t.textTertiary);
    if (!icon_.isNull()) {
        const QColor tint = iconTintOverride_.value_or(toQColor(t.accent));
        // Tints from the untouched `icon_` each time, so colours do not pile up over theme
        // changes, and at the screen's pixel ratio so the symbol stays sharp.
        iconView_->setPixmap(SymbolIcons::tinted(icon_, iconPixels, tint, devicePixelRatioF()));
    }
    separator_->applyTheme();
    pathView_->update();
    update();
}

void PanelHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(theme().raised));
}

bool PanelHeaderView::event(QEvent* event) {
    // An action button shown or hidden changes the room the path bar has.
    if (event->type() == QEvent::LayoutRequest)
        fitToWidth();
    return ThemedView::event(event);
}

void PanelHeaderView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    fitToWidth();
    // The hairline is not part of `row_`, so it is placed by hand: at height 40 it covers the
    // pixel row y = 39. Raising it keeps it above the other children.
    separator_->setGeometry(0, height() - 1, width(), 1);
    separator_->raise();
}

}  // namespace velmora
