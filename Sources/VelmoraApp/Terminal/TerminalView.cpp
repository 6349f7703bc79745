/*
 * Keeps the widget, its scroll bar and the emulator's grid in step and decides when to repaint.
 * Output that is fed here or reported by the drain ends in outputChanged(), which refreshes mouse
 * tracking and the scroll bar and then asks for a throttled frame, while a new palette or
 * selection calls update() directly. A resize, a font change or a delayed show reaches
 * updateGrid(), which divides the text area by the cell size, resizes the emulator and emits
 * sizeChanged.
 */
#include "VelmoraApp/Terminal/TerminalView.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

// Blinking text shows and hides for this long in turn.
constexpr std::chrono::milliseconds blinkInterval(500);

// Copies the bytes, so a signal's receiver may keep the array after the view's memory is gone.
QByteArray toByteArray(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TerminalEmulator::ReportedColor reported(const QColor& color) {
    // Widens each channel to 16 bits: an 8-bit 255 becomes 65535.
    const QRgba64 wide = color.rgba64();
    return {wide.red(), wide.green(), wide.blue()};
}

}  // namespace

TerminalView::TerminalView(const QRect& frame, const QFont& font, QWidget* parent)
    : QWidget(parent),
      emulator_(std::make_unique<TerminalEmulator>(80, 24)),
      output_(*emulator_, [this] { outputChanged(); }) {
    emulator_->setDefaultColors(reported(palette_.foreground), reported(palette_.background));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt no longer clears the background before a paint, so paintEvent must cover all it is asked
    // to draw.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);

    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setCursor(Qt::ArrowCursor);
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        // updateScrollBar() moves the bar to match the emulator; only a move by the user may
        // scroll the emulator in turn.
        if (updatingScrollBar_)
            return;
        // The bar's value is the first line shown.
        const auto top = static_cast<long>(emulator_->viewportTop());
        emulator_->scrollBy(top - value);
        update();
    });

    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    connect(frameTimer_, &QTimer::timeout, this, [this] { update(); });
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(blinkInterval);
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        blinkHidden_ = !blinkHidden_;
        update();
    });
    // elapsed() means nothing on a timer never started, and scheduleFrame() may ask before the
    // first paint.
    lastPaint_.start();

    connectEmulator();
    // Comes after the children are made: a font change runs changeEvent() and updateGrid(), which
    // use the scroll bar and the frame timer.
    setFont(font);
    // A font equal to the widget's current one sends no change event, so the cache is also set
    // here.
    glyphs_.setFont(this->font());
    setGeometry(frame);
    // Qt holds back the resize event of a widget not yet shown, so the first grid is worked out
    // here.
    updateGrid();
}

void TerminalView::scheduleFrame() {
    // Further output while the timer runs joins the frame already pending.
    if (frameTimer_->isActive())
        return;
    const qreal rate = screen() != nullptr ? screen()->refreshRate() : 60.0;
    // 60 Hz gives 16 ms, so output 5 ms after the last paint waits 11 ms more. The clamp keeps the
    // interval between 4 and 41 ms and a reported rate of zero out of the division.
    const auto interval = static_cast<qint64>(1000.0 / std::clamp(rate, 24.0, 240.0));
    const qint64 since = lastPaint_.elapsed();
    if (since >= interval)
        update();
    else
        frameTimer_->start(static_cast<int>(interval - since));
}

void TerminalView::connectEmulator() {
    // The emulator calls back after the operation that caused the event has finished, so a slot
    // may feed or resize the view again.
    emulator_->setCallbacks({
        .bytesTyped = [this](std::string_view bytes) { emit bytesTyped(toByteArray(bytes)); },
        .hostReply = [this](std::string_view bytes) { emit hostReply(toByteArray(bytes)); },
        .bell = [this] { emit bell(); },
        .currentDirectoryReported =
            [this](std::string_view text) { emit currentDirectoryReported(toQString(text)); },
        .clipboardCopy = [this](std::string_view bytes) { emit clipboardCopy(toByteArray(bytes)); },
        .titleChanged = [this](std::string_view title) { emit titleChanged(toQString(title)); },
    });
}

void TerminalView::feed(std::span<const std::uint8_t> bytes) {
    emulator_->feed(bytes);
    outputChanged();
}

void TerminalView::feed(const QByteArray& bytes) {
    feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                   static_cast<std::size_t>(bytes.size())));
}

void TerminalView::feedText(const QString& text) {
    feed(text.toUtf8());
}

void TerminalView::outputChanged() {
    // Moves without a button held reach the view only while a program asks for every motion.
    const bool tracking = emulator_->mouseMode() == TerminalMouseMode::move;
    if (hasMouseTracking() != tracking)
        setMouseTracking(tracking);
    updateScrollBar();
    scheduleFrame();
}

void TerminalView::setTerminalPalette(const TerminalPalette& palette) {
    palette_ = palette;
    emulator_->setDefaultColors(reported(palette_.foreground), reported(palette_.background));
    update();
}

bool TerminalView::findNext(const QString& term, TerminalSearchOptions options) {
    const bool found = emulator_->search().findNext(toStdString(term), options);
    // A match may have scrolled the view, so the bar has to follow; update() alone would leave it
    // behind.
    outputChanged();
    return found;
}

bool TerminalView::findPrevious(const QString& term, TerminalSearchOptions options) {
    const bool found = emulator_->search().findPrevious(toStdString(term), options);
    outputChanged();
    return found;
}

void TerminalView::clearSearch() {
    emulator_->search().clear();
    update();
}

QString TerminalView::regularExpressionError(const QString& pattern) {
    const auto error = TerminalSearch::regularExpressionError(toStdString(pattern));
    return error ? toQString(*error) : QString();
}

TerminalSearchSummary TerminalView::searchSummary(const QString& term, TerminalSearchOptions options,
                                                  std::size_t limit) const {
    return emulator_->search().summary(toStdString(term), options, limit);
}

void TerminalView::copy() {
    const std::string text = emulator_->selection().text();
    // Without selected text the clipboard keeps what it had.
    if (!text.empty())
        QGuiApplication::clipboard()->setText(toQString(text));
}

void TerminalView::paste() {
    pasteText(QGuiApplication::clipboard()->text());
}

void TerminalView::pasteText(const QString& text) {
    if (text.isEmpty())
        return;
    // Returns from the history to the live screen before the text is handed out; outputChanged()
    // then moves the bar along.
    emulator_->scrollToBottom();
    outputChanged();
    emit textPasted(toByteArray(TerminalEmulator::pasteText(toStdString(text))));
}

void TerminalView::selectAll() {
    emulator_->selection().selectAll();
    update();
}

void TerminalView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Must come before updateGrid(), which reads the new cell size from the cache.
        glyphs_.setFont(font());
        updateGrid();
        // updateGrid() returns early if the grid stays the same, yet the glyphs have changed.
        update();
    }
    QWidget::changeEvent(event);
}

QRect TerminalView::textArea() const {
    QRect area = rect();
    // isHidden() is false for a bar whose view is merely not shown yet, so a grid computed before
    // the first show already leaves room for it.
    if (scrollBar_ != nullptr && !scrollBar_->isHidden())
        area.setRight(area.right() - scrollBar_->sizeHint().width());
    return area;
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateGrid();
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Cleared first, or updateGrid() would only put the resize off again.
    tuckedAway_ = false;
    // However many resizes came while hidden, the emulator is resized at most once here, to the
    // final size.
    if (std::exchange(gridPending_, false))
        updateGrid();
}

void TerminalView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Nothing blinks unseen; the next paint starts it again.
    blinkTimer_->stop();
    blinkHidden_ = false;
    // Hidden with its tab, not minimised with its window. Not isVisible() or isHidden() when a
    // resize comes: taking a picture of a hidden tab pretends both away while it lays the tab out.
    if (!event->spontaneous()) {
        tuckedAway_ = true;
        glyphs_.dropFilledOutlines();
    }
}

void TerminalView::updateGrid() {
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    // A tab that is not shown keeps its terminal's size: a layout passing through a hidden tab
    // would otherwise squeeze the program's lines for nothing.
    if (tuckedAway_) {
        gridPending_ = true;
        return;
    }
    const QRect area = textArea();
    // Partial cells are dropped: 805 pixels at 8.4 per cell give 95 columns. The lower bounds keep
    // a usable grid when the view is squeezed to almost nothing.
    const int columns = std::max(TerminalEmulator::minimumColumns,
                                 static_cast<int>(area.width() / glyphs_.cellSize().width()));
    const int rows = std::max(1, static_cast<int>(area.height() / glyphs_.cellSize().height()));
    // A resize by less than a cell usually ends here, without a sizeChanged.
    if (columns == emulator_->columns() && rows == emulator_->rows())
        return;
    emulator_->resize(columns, rows);
    outputChanged();
    // Emitted after the emulator has its new size, so a slot that asks for terminalColumns() gets
    // the same numbers.
    emit sizeChanged(columns, rows);
}

void TerminalView::updateScrollBar() {
    // The flag covers the whole update because setRange() can clamp the value and emit
    // valueChanged by itself, which would scroll the emulator to a half-updated bar.
    updatingScrollBar_ = true;
    const auto history = static_cast<int>(emulator_->scrollbackCount());
    // With 500 lines of history the values run from 0, the oldest line on top, to 500, the live
    // screen.
    scrollBar_->setRange(0, history);
    scrollBar_->setPageStep(emulator_->rows());
    scrollBar_->setSingleStep(1);
    scrollBar_->setValue(static_cast<int>(emulator_->viewportTop()));
    updatingScrollBar_ = false;
}

TerminalPoint TerminalView::pointAt(QPointF position) const {
    const int row = std::clamp(static_cast<int>(std::floor(position.y() / glyphs_.cellSize().height())), 0,
                               emulator_->rows() - 1);
    const int column = std::clamp(static_cast<int>(std::floor(position.x() / glyphs_.cellSize().width())), 0,
                                  emulator_->columns() - 1);
    return {emulator_->viewportTop() + static_cast<std::size_t>(row), column};
}

TerminalPosition TerminalView::screenPositionAt(QPointF position) const {
    const TerminalPoint point = pointAt(position);
    return {static_cast<int>(point.line - emulator_->viewportTop()), point.column};
}

}  // namespace velmora
