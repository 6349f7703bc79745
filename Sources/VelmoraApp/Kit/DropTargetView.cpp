/*
 * Asks the receiver about a drag as it moves, shows the answer as an overlay, and hands over the
 * drop. Enter and move events go through offer, which checks the data and the receiver and shows
 * the overlay or, for moves, hides it on refusal. dropEvent hides the overlay and asks the
 * receiver once more before passing on the data. The receiver is fetched through dropDelegate for
 * each event, since it may have been destroyed in between.
 */
#include "VelmoraApp/Kit/DropTargetView.hpp"

#include <algorithm>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

// Room around the hint inside its backing, and the least margin to the view's edges.
constexpr double hintPadding = 12;
constexpr double hintMargin = 10;

}  // namespace

// A hint 100 wide gets a backing of 124 in a view 300 wide. In a view 100 wide it is cut to 80,
// and the painter then shortens the text to the 56 left inside the padding. Views narrower than
// both margins give width 0, not a negative one.
QRectF DropTargetView::hintBacking(const QFontMetricsF& metrics, const QString& hint, const QRectF& bounds) {
    const double height = metrics.height() + 12;
    const double width = std::min(metrics.horizontalAdvance(hint) + 2 * hintPadding,
                                  std::max(0.0, bounds.width() - 2 * hintMargin));
    return {bounds.center().x() - width / 2, bounds.center().y() - height / 2, width, height};
}

// The translucent accent wash, dashed frame and hint shown over the view during a drag.
class DropTargetView::DropOverlayView final : public QWidget {
public:
    explicit DropOverlayView(DropTargetView* owner) : QWidget(owner), owner_(owner) {
        // The overlay covers the whole view, so it must stay out of hit testing for the pointer to
        // keep reaching what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

    QString hint = QString::fromUtf8(defaultHint);

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeProviding* provider = owner_->themeProvider();
        // The view holds its provider weakly; once that is destroyed, painting falls back to a
        // built-in theme.
        const AppTheme& theme = provider != nullptr ? provider->theme() : ThemeCatalog::deepSignal();
        const QColor accent = toQColor(theme.accent);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), toQColor(theme.accent.withAlpha(0.1)));
        QPen dashed(accent, 2);
        // Dividing by the pen width of 2 gives a pattern of 7 and 5 pixels; the divisors must
        // change along with the width.
        dashed.setDashPattern({7.0 / 2, 5.0 / 2});  // Qt measures dashes in pen widths
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path by 1 pixel on each side, so the inset keeps the frame from
        // being cut off at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);

        QFont font = QApplication::font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QRectF pill = hintBacking(QFontMetricsF(font), hint, QRectF(rect()));
        // The hint lies over rows and terminal text: an opaque backing keeps it readable.
        painter.setPen(QPen(toQColor(theme.accent.withAlpha(0.6)), 1));
        painter.setBrush(toQColor(theme.raised));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(accent);
        painter.drawText(
            pill, Qt::AlignCenter,
            QFontMetricsF(font).elidedText(hint, Qt::ElideMiddle, pill.width() - 2 * hintPadding));
    }

private:
    DropTargetView* owner_;
};

DropTargetView::DropTargetView(QWidget* parent, ThemeProviding* themeProvider)
    : QWidget(parent), themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {
    overlay_ = new DropOverlayView(this);
    setAcceptDrops(true);
}

void DropTargetView::setDropDelegate(FileDropTarget* receiver) {
    receiver_ = receiver;
    auto* object = dynamic_cast<QObject*>(receiver);
    // A null QPointer alone cannot tell a destroyed receiver from one that was never a QObject;
    // this flag keeps the two apart.
    receiverIsObject_ = object != nullptr;
    receiverLifetime_ = object;
}

FileDropTarget* DropTargetView::dropDelegate() const {
    // A QObject receiver that has been destroyed counts as gone.
    if (receiverIsObject_ && !receiverLifetime_)
        return nullptr;
    return receiver_;
}

QString DropTargetView::overlayHint() const {
    return overlay_->hint;
}

QWidget* DropTargetView::overlay() const {
    return overlay_;
}

void DropTargetView::applyTheme() {
    update();
    overlay_->update();
}

bool DropTargetView::carriesFiles(const QMimeData* data) {
    return data != nullptr && (data->hasUrls() || data->hasFormat(remoteItemsMimeType));
}

bool DropTargetView::offer(QDropEvent* event, bool hideWhenRefused) {
    FileDropTarget* receiver = dropDelegate();
    if (!carriesFiles(event->mimeData()) || receiver == nullptr || !receiver->canAcceptDrop()) {
        if (hideWhenRefused)
            hideOverlay();
        event->ignore();
        return false;
    }
    // The receiver expects window coordinates: with the view at (40, 100) in its window, a pointer
    // at (10, 20) becomes (50, 120).
    const QPoint windowPoint = mapTo(window(), event->position().toPoint());
    // The hint for this point wins, then the general one, then the default. The receiver is looked
    // up again in between because its own code has just run and a QObject receiver may be gone.
    if (const std::optional<QString> specific = receiver->dropHint(windowPoint)) {
        showOverlay(*specific);
    } else if (FileDropTarget* still = dropDelegate()) {
        showOverlay(still->dropHint());
    } else {
        showOverlay(QString::fromUtf8(defaultHint));
    }
    // Answers with a copy whatever the source proposed, so a source that offered a move is not
    // told that its files were moved.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void DropTargetView::dragEnterEvent(QDragEnterEvent* event) {
    // A file drag is taken in even when refused now, so that every move is asked again (the
    // receiver may become able); each move's answer decides whether a drop can happen.
    if (!offer(event, false) && carriesFiles(event->mimeData()))
        event->accept();
}

void DropTargetView::dragMoveEvent(QDragMoveEvent* event) {
    // Answered for this point only: hints and refusals may change with every move.
    const QRect spot(event->position().toPoint(), QSize(1, 1));
    if (offer(event, true))
        event->accept(spot);
    else
        event->ignore(spot);
}

void DropTargetView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    hideOverlay();
}

void DropTargetView::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the overlay has to go here, before performDrop runs the
    // receiver's code.
    hideOverlay();
    FileDropTarget* receiver = dropDelegate();
    // The receiver's state may have changed since the last move, so it is asked again; performDrop
    // runs only after a yes.
    if (receiver == nullptr || !receiver->canAcceptDrop() || !receiver->performDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropTargetView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden overlay may keep an old size, as showOverlay sets the geometry before showing it.
    if (isTargeted_)
        overlay_->setGeometry(rect());
}

void DropTargetView::showOverlay(const QString& hint) {
    overlay_->hint = displayText(hint);
    overlay_->setGeometry(rect());
    // Child widgets added after the overlay would otherwise cover it.
    overlay_->raise();
    overlay_->show();
    isTargeted_ = true;
    // During a drag the overlay is often visible already, when show() does nothing; the new hint
    // needs its own repaint.
    overlay_->update();
}

void DropTargetView::hideOverlay() {
    if (!isTargeted_)
        return;
    isTargeted_ = false;
    overlay_->hide();
}

}  // namespace velmora
