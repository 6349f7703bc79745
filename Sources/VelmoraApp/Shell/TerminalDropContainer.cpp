/*
 * Lays out one tab's terminal card by hand and decides what its header line says at each moment.
 * Endpoint, progress and notice texts go into one subtitle model, and renderSubtitle copies the
 * model's text and tone to the label, so a change to the model is followed by a render.
 * Single-shot timers end the badge, the bell and the notice. The terminal view arrives through
 * mount; a find bar may come later and takes rows from the terminal while it shows.
 */
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {

namespace {

// Margins around the terminal inside the card: the card's background shows there.
constexpr int terminalSideMargin = 10;
constexpr int terminalTopGap = 2;
constexpr int terminalBottomMargin = 8;
// Counted both in the rows the terminal gives up and in the bar's own position, so the two must
// use the same value.
constexpr int findBarTopGap = 6;
constexpr int findBarTrailingMargin = 14;
constexpr int bellPixels = 14;
constexpr int bellWidth = 16;

// Starting a running QTimer restarts it, so a repeat prolongs the state: with a bell at 0 ms and
// another at 600 ms, the 1000 ms timer hides the indicator at 1600 ms.
void startSingleShot(QTimer& timer, int milliseconds) {
    timer.setSingleShot(true);
    timer.setInterval(milliseconds);
    timer.start();
}

}  // namespace

QString TerminalDropContainer::notConnectedText() {
    return QStringLiteral("未连接 · ") + toQString(AppKeyBindings::hint(AppKeyBindings::newTabCommand)) +
           QStringLiteral(" 新建标签页");
}

TerminalDropContainer::TerminalDropContainer(QWidget* parent, ThemeProviding* themeProvider)
    : DropTargetView(parent, themeProvider),
      header_(new PanelHeaderView("terminal", QStringLiteral("命令行"), this, themeProvider)),
      statusBadge_(new TransferBadge(this, themeProvider)),
      bellIndicator_(new QLabel(this)),
      subtitle_(toStdString(notConnectedText())) {
    header_->pathView()->hide();
    header_->subtitleLabel()->show();
    connect(&statusTimer_, &QTimer::timeout, this, [this] { statusBadge_->hide(); });
    connect(&bellTimer_, &QTimer::timeout, this, [this] { bellIndicator_->hide(); });
    connect(&systemNoticeTimer_, &QTimer::timeout, this, [this] {
        // A failure outlasts its time: it waits for the state after it or the user's click.
        subtitle_.noticeTimeElapsed();
        renderSubtitle();
    });
    // Mouse releases on the label arrive in eventFilter, which is how a click dismisses a failure.
    header_->subtitleLabel()->installEventFilter(this);
    // Notices are sentences: they end at a word, and the tooltip holds the whole of them.
    header_->subtitleLabel()->setShortening(MiddleElidedLabel::Shortening::atWordEnd);
    renderSubtitle();
}

// The terminal view becomes a child, so Qt deletes it with this container unless it is given
// another parent first. The badge and bell start hidden and move into the header's row of action
// buttons.
void TerminalDropContainer::mount(QWidget* terminalView) {
    terminalView_ = terminalView;
    terminalView->setParent(this);
    header_->raise();
    statusBadge_->hide();
    header_->addActionButton(statusBadge_);
    bellIndicator_->setAccessibleName(QStringLiteral("终端响铃"));
    bellIndicator_->setFixedWidth(bellWidth);
    bellIndicator_->setAlignment(Qt::AlignCenter);
    bellIndicator_->hide();
    header_->addActionButton(bellIndicator_);
    // The terminal keeps its frame until the container has a size of its own.
    if (testAttribute(Qt::WA_Resized))
        layoutChildren();
    // The bell gets its first pixmap here; the constructor only renders the subtitle.
    applyTheme();
}

void TerminalDropContainer::setEndpoint(const QString& text, bool isLocal) {
    subtitle_.setEndpoint(toStdString(text));
    endpointIsLocal_ = isLocal;
    // Tinting re-colours the whole header, so the subtitle takes its colour after it.
    tintIcon();
    renderSubtitle();
}

// Progress counts as remote, so the icon loses the local tint even if the tab showed a local
// endpoint before.
void TerminalDropContainer::setProgress(const QString& text) {
    subtitle_.setProgress(toStdString(text));
    endpointIsLocal_ = false;
    tintIcon();
    renderSubtitle();
}

void TerminalDropContainer::showTransferStatus(const TransferNotice& notice) {
    statusBadge_->show(notice);
    // The qualified name picks QWidget's show, which makes the badge visible, apart from the
    // badge's own show(notice), which takes the content.
    statusBadge_->QWidget::show();
    // Ends the countdown of an earlier notice; otherwise progress that starts within two seconds
    // of a finished transfer would be hidden by it.
    statusTimer_.stop();
    // Progress and failures stay until the next notice; a message or a finish fades.
    if (notice.kind == TransferNotice::Kind::message || notice.kind == TransferNotice::Kind::finished)
        startSingleShot(statusTimer_, badgeMilliseconds);
}

void TerminalDropContainer::showSystemNotice(const QString& text, bool isError) {
    systemNoticeTimer_.stop();
    subtitle_.showNotice(toStdString(text), isError);
    renderSubtitle();
    // The timer runs for failures too: its handler only tells the model that the time is up, and
    // the model decides what shows next.
    startSingleShot(systemNoticeTimer_, noticeMilliseconds);
}

void TerminalDropContainer::clearSystemNotice() {
    systemNoticeTimer_.stop();
    subtitle_.clearNotice();
    renderSubtitle();
}

// Leaves an ordinary notice and its running timer alone, unlike clearSystemNotice, which drops
// either kind.
void TerminalDropContainer::endFailureNotice() {
    if (!subtitle_.isFailureShowing())
        return;
    systemNoticeTimer_.stop();
    subtitle_.endFailure();
    renderSubtitle();
}

// Serves two watched widgets: the subtitle label and the find bar, whose showing or hiding changes
// the terminal's height. A release on the label is consumed only when it dismisses a failure;
// other events go on to the base class.
bool TerminalDropContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_->subtitleLabel() && event->type() == QEvent::MouseButtonRelease &&
        subtitle_.isFailureShowing()) {
        clearSystemNotice();
        return true;
    }
    if (watched == findBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        layoutChildren();
    return DropTargetView::eventFilter(watched, event);
}

void TerminalDropContainer::flashBell() {
    bellIndicator_->show();
    startSingleShot(bellTimer_, bellMilliseconds);
}

void TerminalDropContainer::installFindBar(QWidget* findBar) {
    findBar_ = findBar;
    findBar->setParent(this);
    // The terminal makes room for the bar while it shows.
    findBar->installEventFilter(this);
    // The filter is already in place when show() runs, so the Show event triggers the layout that
    // gives the bar its rows. The layout before it puts the bar in position first.
    findBar->raise();
    layoutChildren();
    findBar->show();
}

// Sets text, tooltip and colour together from the model, so it can be repeated after anything that
// re-colours the header.
void TerminalDropContainer::renderSubtitle() {
    QLabel* label = header_->subtitleLabel();
    header_->pathView()->hide();
    label->show();
    const QString text = toQString(subtitle_.text());
    label->setText(text);
    // The click hint is added only for a failure, the one state in which eventFilter reacts to a
    // click.
    label->setToolTip(subtitle_.isFailureShowing() ? plainToolTip(text + QStringLiteral("（点击关闭）"))
                                                   : plainToolTip(text));
    const AppTheme& theme =
        themeProvider() != nullptr ? themeProvider()->theme() : ThemeCatalog::deepSignal();
    setTextColor(
        label, subtitle_.tone() == TerminalHeaderSubtitle::Tone::danger ? theme.danger : theme.textTertiary);
}

void TerminalDropContainer::tintIcon() {
    if (endpointIsLocal_) {
        const AppTheme& theme =
            themeProvider() != nullptr ? themeProvider()->theme() : ThemeCatalog::deepSignal();
        header_->setIconTint(toQColor(theme.textSecondary));
    } else {
        header_->setIconTint(std::nullopt);
    }
}

void TerminalDropContainer::applyTheme() {
    DropTargetView::applyTheme();
    const AppTheme& theme =
        themeProvider() != nullptr ? themeProvider()->theme() : ThemeCatalog::deepSignal();
    statusBadge_->applyTheme();
    // The warning colour is drawn into the pixmap, so a theme change needs a new one. It is
    // rendered for the screen's pixel ratio; if the symbol is not found, the label keeps what it
    // had.
    if (const auto icon = SymbolIcons::icon("bell.badge.fill"))
        bellIndicator_->setPixmap(
            SymbolIcons::tinted(*icon, bellPixels, toQColor(theme.warning), devicePixelRatioF()));
    header_->applyTheme();
    tintIcon();
    // The header re-colours its subtitle from the theme; a notice keeps its own colour.
    renderSubtitle();
    update();
}

// Fills only the rounded shape, so this method paints nothing in the corners outside it.
void TerminalDropContainer::paintEvent(QPaintEvent*) {
    const AppTheme& theme =
        themeProvider() != nullptr ? themeProvider()->theme() : ThemeCatalog::deepSignal();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, toQColor(theme.terminalBackground));
}

void TerminalDropContainer::resizeEvent(QResizeEvent* event) {
    DropTargetView::resizeEvent(event);
    layoutChildren();
}

void TerminalDropContainer::showEvent(QShowEvent* event) {
    DropTargetView::showEvent(event);
    // Children are shown first and the header has just re-coloured its subtitle.
    renderSubtitle();
}

// At width 800 the terminal spans x 10 to 790 and the find bar starts at 800 - 14 - 430 = 356. A
// bar 30 high moves the terminal down by 6 + 30 = 36 and shortens it by as much. isVisibleTo(this)
// ignores whether the card itself is on screen, so a hidden tab is laid out correctly too.
void TerminalDropContainer::layoutChildren() {
    header_->setGeometry(0, 0, width(), PanelHeaderView::headerHeight);
    const int top = PanelHeaderView::headerHeight;
    // The find bar takes its own rows: a match in the first row would be hidden under it.
    const int barSpace =
        findBar_ && findBar_->isVisibleTo(this) ? findBarTopGap + findBar_->sizeHint().height() : 0;
    // The sizes stop at 0, since a card smaller than its header and margins would give negative
    // ones.
    if (terminalView_)
        terminalView_->setGeometry(
            terminalSideMargin, top + barSpace + terminalTopGap,
            std::max(width() - 2 * terminalSideMargin, 0),
            std::max(height() - top - barSpace - terminalTopGap - terminalBottomMargin, 0));
    if (findBar_)
        findBar_->setGeometry(width() - findBarTrailingMargin - findBarWidth, top + findBarTopGap,
                              findBarWidth, findBar_->sizeHint().height());
}

}  // namespace velmora
