/*
 * Shows a transfer notice as a one-line strip or as a compact badge, with both laying out their
 * labels by hand. Showing a notice stores it with the full, unshortened texts, then colours the
 * labels and distributes the width. The labels themselves may hold shortened text, so each layout
 * starts again from the stored strings, and a view that grows gets its full text back. Theme
 * changes reuse the stored notice and the untinted icon.
 */
#include "VelmoraApp/Kit/TransferStatusViews.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"

namespace velmora {

namespace {

constexpr int symbolPixels = 10;
constexpr int stripIconBox = 12;
constexpr int badgeIconBox = 11;
constexpr auto initialHeadline = "等待 SSH 会话就绪";

QFont uiFont(int pixels, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* makeLabel(QWidget* parent, const QFont& font, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and a file name that looks like markup would be
    // rendered instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

int naturalWidth(const QLabel* label, const QString& text) {
    // Rounded up, since a label that is a fraction of a pixel too narrow would have its text
    // shortened: 41.2 becomes 42.
    return static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)));
}

void setColor(QLabel* label, const ThemeColor& color) {
    QPalette palette = label->palette();
    // Plain label text is drawn in the WindowText role; the rest of the label's palette is kept.
    palette.setColor(QPalette::WindowText, toQColor(color));
    label->setPalette(palette);
}

void setTintedIcon(QLabel* view, const QIcon& icon, const ThemeColor& tint) {
    if (icon.isNull()) {
        // A null icon has to remove the old pixmap, or the previous notice's symbol would stay on
        // screen.
        view->clear();
        return;
    }
    view->setPixmap(SymbolIcons::tinted(icon, symbolPixels, toQColor(tint), view->devicePixelRatioF()));
}

QIcon iconFor(std::string_view symbol) {
    // An unknown symbol becomes a null icon, which setTintedIcon turns into an empty label.
    return SymbolIcons::icon(symbol).value_or(QIcon());
}

}  // namespace

FilePanelStatusView::FilePanelStatusView(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      iconView_(new QLabel(this)),
      headlineLabel_(makeLabel(this, uiFont(11, QFont::Medium))),
      percentLabel_(makeLabel(this, uiFont(11, QFont::DemiBold))),
      fileSeparator_(makeLabel(this, uiFont(11, QFont::Normal), QStringLiteral("·"))),
      fileLabel_(makeLabel(this,
                           [] {
                               QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                               mono.setPixelSize(11);
                               return mono;
                           }())),
      metricsLabel_(makeLabel(this, uiFont(11, QFont::Normal))) {
    iconView_->setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This is the notice overload: it fills the labels and leaves the strip's own visibility
    // alone. Running it here means notice_ holds a value from the start.
    show(TransferNotice{
        TransferNotice::Kind::message, std::nullopt, initialHeadline, std::nullopt, {}, std::nullopt});
}

void FilePanelStatusView::show(const TransferNotice& notice) {
    // Stored before anything else because applyTheme picks its colours by the stored notice's
    // kind.
    notice_ = notice;
    if (notice.kind == TransferNotice::Kind::message) {
        iconView_->hide();  // the image is left as it was
        iconSymbol_.clear();
    } else {
        iconSymbol_ = TransferStatusStyle::symbol(notice);
        // Kept untinted, so that a theme change can tint it again without looking the symbol up.
        icon_ = iconFor(iconSymbol_);
        iconView_->show();
    }
    headlineText_ = displayText(notice.headline);
    if (notice.percent) {
        percentLabel_->setText(toQString(TransferStatusStyle::percentText(*notice.percent)));
        percentLabel_->show();
    } else {
        percentLabel_->clear();
        percentLabel_->hide();
    }
    if (notice.fileName && !notice.fileName->empty()) {
        fileText_ = displayName(*notice.fileName);
        fileLabel_->show();
        fileSeparator_->show();
    } else {
        fileText_.clear();
        fileLabel_->clear();
        fileLabel_->hide();
        fileSeparator_->hide();
    }
    metricsText_ = toQString(TransferStatusStyle::metricsText(notice.detail));
    metricsLabel_->setText(metricsText_);
    // An empty metrics text hides its label, which also takes the item out of layoutStrip's list.
    metricsLabel_->setVisible(!metricsText_.isEmpty());
    setToolTip(plainToolTip(displayText(notice.plainText())));
    // Besides the colours, this is the step that puts the new icon's pixmap on its label.
    applyTheme();
    // A new notice need not change the strip's size, so no resize event can be relied on to lay
    // the new texts out.
    layoutStrip();
}

void FilePanelStatusView::applyTheme() {
    const AppTheme& t = theme();
    const TransferNotice::Kind kind = notice_ ? notice_->kind : TransferNotice::Kind::message;
    // isHidden tells whether the label itself was hidden. isVisible would also be false while the
    // strip's window is not on screen, and the icon would then miss its tint.
    if (!iconView_->isHidden())
        setTintedIcon(iconView_, icon_, TransferStatusStyle::iconTint(t, kind));
    setColor(headlineLabel_, TransferStatusStyle::headlineColor(t, kind));
    setColor(percentLabel_, TransferStatusStyle::percentColor(t, kind));
    setColor(fileSeparator_, t.textTertiary);
    setColor(fileLabel_, t.textSecondary);
    setColor(metricsLabel_, t.textTertiary);
}

QSize FilePanelStatusView::sizeHint() const {
    const int height =
        std::max(stripIconBox, static_cast<int>(std::ceil(QFontMetricsF(fileLabel_->font()).height())));
    // Only the headline and the file name are measured; a flat 120 is added for the rest. A
    // headline of 80 and a name of 150 ask for 350.
    return {naturalWidth(headlineLabel_, headlineText_) + naturalWidth(fileLabel_, fileText_) + 120, height};
}

QSize FilePanelStatusView::minimumSizeHint() const {
    // A minimum width of 0 lets a parent layout squeeze the strip as far as it likes, since
    // layoutStrip shortens the texts to fit.
    return {0, sizeHint().height()};
}

void FilePanelStatusView::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    layoutStrip();
}

// Icon, headline, percent, "·", file name, a spacer, metrics: spacing 6, except 4 after the
// headline and 5 after the percent and the separator. When room is short the file name shrinks
// first (from the middle); once it cannot keep a few characters it goes with its separator; the
// metrics shrink next (from the end, still at the right end), and the headline last.
void FilePanelStatusView::layoutStrip() {
    // A null widget marks the spacer. Flexible items get their width from the remaining room,
    // while the others keep the width given here.
    struct Item {
        QWidget* widget;
        int width;
        int spacingAfter;
        bool flexible;
    };
    const int headlineNatural = naturalWidth(headlineLabel_, headlineText_);
    const int metricsNatural = metricsLabel_->isHidden() ? 0 : naturalWidth(metricsLabel_, metricsText_);
    const int fileNatural = naturalWidth(fileLabel_, fileText_);
    // The least width worth showing for a file name; a name shorter than the sample needs only its
    // own width.
    const int fileMinimum = std::min(fileNatural, naturalWidth(fileLabel_, QStringLiteral("ab…yz")));
    const auto itemsWith = [&](bool withFile) {
        std::vector<Item> items;
        if (!iconView_->isHidden())
            items.push_back({iconView_, stripIconBox, 6, false});
        items.push_back({headlineLabel_, headlineNatural, 4, true});
        if (!percentLabel_->isHidden())
            items.push_back({percentLabel_, naturalWidth(percentLabel_, percentLabel_->text()), 5, false});
        if (withFile) {
            items.push_back({fileSeparator_, naturalWidth(fileSeparator_, fileSeparator_->text()), 5, false});
            items.push_back({fileLabel_, fileNatural, 6, true});
        }
        // The spacer brings its own spacing of 6 in addition to the one after the item before it.
        // Without metrics it is the last item, and the loops below leave its spacing out.
        items.push_back({nullptr, 0, 6, false});  // the spacer
        if (!metricsLabel_->isHidden())
            items.push_back({metricsLabel_, metricsNatural, 0, true});
        return items;
    };
    // Room is what the flexible texts share once fixed widths and inner spacings are taken off.
    // With headline, spacer and metrics alone, 4 + 6 are fixed, so a width of 300 leaves 290.
    const auto roomFor = [this](const std::vector<Item>& items) {
        int fixed = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].flexible)
                fixed += items[i].width;
            if (i + 1 < items.size())
                fixed += items[i].spacingAfter;
        }
        return std::max(0, width() - fixed);
    };

    bool withFile = !fileText_.isEmpty();
    std::vector<Item> items = itemsWith(withFile);
    int room = roomFor(items);
    // Suppose a strip of 300 without icon or percent, a separator 4 wide and a file minimum of 45.
    // The fixed part is 4 + 4 + 5 + 6 + 6 = 25, so room is 275. Headline 100 and metrics 120 leave
    // 55 and the name stays; metrics of 140 leave 35, so it goes. Room is then counted again,
    // because the separator and its spacings are free: 290.
    if (withFile && room - headlineNatural - metricsNatural < fileMinimum) {
        withFile = false;
        items = itemsWith(false);
        room = roomFor(items);
    }
    // Decided anew at each layout from fileText_, so a name dropped in a narrow strip returns when
    // the strip widens.
    fileLabel_->setVisible(withFile);
    fileSeparator_->setVisible(withFile);
    // The order of these lines is the priority: the headline takes what it needs, then the
    // metrics, then the file name, and the spacer gets what is left. In the example above, 290
    // less 100 and 140 gives a spacer of 50, which pushes the metrics to the right end.
    const int headlineWidth = std::min(headlineNatural, room);
    const int metricsWidth = std::min(metricsNatural, room - headlineWidth);
    const int fileWidth = withFile ? std::min(fileNatural, room - headlineWidth - metricsWidth) : 0;
    const int spacer = std::max(0, room - headlineWidth - metricsWidth - fileWidth);
    headlineLabel_->setText(
        headlineLabel_->fontMetrics().elidedText(headlineText_, Qt::ElideRight, headlineWidth));
    if (!metricsLabel_->isHidden())
        metricsLabel_->setText(
            metricsLabel_->fontMetrics().elidedText(metricsText_, Qt::ElideRight, metricsWidth));
    fileLabel_->setText(withFile ? fileLabel_->fontMetrics().elidedText(fileText_, Qt::ElideMiddle, fileWidth)
                                 : QString());

    int x = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        // The list still carries natural widths for the flexible items and 0 for the spacer; the
        // final widths replace them just before each item is placed.
        if (item.widget == headlineLabel_)
            item.width = headlineWidth;
        else if (item.widget == metricsLabel_)
            item.width = metricsWidth;
        else if (item.widget == fileLabel_)
            item.width = fileWidth;
        else if (item.widget == nullptr)
            item.width = spacer;
        if (item.widget != nullptr)
            item.widget->setGeometry(x, 0, item.width, height());
        x += item.width + (i + 1 < items.size() ? item.spacingAfter : 0);
    }
}

TransferBadge::TransferBadge(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      iconView_(new QLabel(this)),
      label_(makeLabel(this, uiFont(11, QFont::Medium))) {
    iconView_->setAlignment(Qt::AlignCenter);
    setMaximumWidth(maximumBadgeWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // No notice exists yet, so this takes the branch without one: the icon is empty and the label
    // gets the tertiary colour.
    applyTheme();
}

void TransferBadge::show(const TransferNotice& notice) {
    notice_ = notice;
    iconSymbol_ = TransferStatusStyle::symbol(notice);
    icon_ = iconFor(iconSymbol_);
    labelText_ = displayText(TransferStatusStyle::badgeText(notice));
    setToolTip(plainToolTip(displayText(notice.plainText())));
    applyTheme();
    // The size hint depends on the label text, so the parent layout has to ask again. layoutBadge
    // still runs directly, because an unchanged size brings no resize event.
    updateGeometry();
    layoutBadge();
}

void TransferBadge::applyTheme() {
    const AppTheme& t = theme();
    if (notice_) {
        setTintedIcon(iconView_, icon_, TransferStatusStyle::iconTint(t, notice_->kind));
        setColor(label_, notice_->kind == TransferNotice::Kind::failed ? t.danger : t.textSecondary);
    } else {
        setTintedIcon(iconView_, icon_, t.textTertiary);
        setColor(label_, t.textTertiary);
    }
}

QSize TransferBadge::sizeHint() const {
    const int height =
        std::max(badgeIconBox, static_cast<int>(std::ceil(QFontMetricsF(label_->font()).height())));
    // A text 100 wide gives 11 + 5 + 100 = 116; one 400 wide would give 416 and is capped at 320.
    return {std::min(maximumBadgeWidth, badgeIconBox + 5 + naturalWidth(label_, labelText_)), height};
}

void TransferBadge::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    layoutBadge();
}

void TransferBadge::layoutBadge() {
    iconView_->setGeometry(0, 0, badgeIconBox, height());
    // At the full 320 the text gets 304. Below 16 the difference would turn negative, so it stops
    // at 0.
    const int labelWidth = std::max(0, width() - badgeIconBox - 5);
    label_->setGeometry(badgeIconBox + 5, 0, labelWidth, height());
    label_->setText(label_->fontMetrics().elidedText(labelText_, Qt::ElideRight, labelWidth));
}

}  // namespace velmora
