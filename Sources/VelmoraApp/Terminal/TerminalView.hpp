#pragma once

// The terminal widget of a tab. It owns a TerminalEmulator (libvterm, scrollback, selection,
// search, key encoding), paints its cells and forwards keyboard, mouse and input-method events to
// it. What the emulator reports comes out as signals, on the GUI thread: typed bytes, pastes and
// answers to the program's queries all belong on the channel, but arrive through separate signals
// (a paste as its text, so that its owner types it bracketed or not as the program asks when it
// sends it).
// GUI thread only.

#include <cstdint>
#include <memory>
#include <span>

#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "VelmoraApp/Terminal/TerminalGlyphCache.hpp"
#include "VelmoraApp/Terminal/TerminalOutputDrain.hpp"
#include "VelmoraApp/Terminal/TerminalPalette.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

class QScrollBar;

namespace velmora {

class TerminalView final : public QWidget {
    Q_OBJECT

public:
    /// The terminal takes as many columns and rows as the frame holds in the font's cells.
    TerminalView(const QRect& frame, const QFont& font, QWidget* parent = nullptr);

    // Output of the program: one chunk per call, split anywhere; empty chunks are fine.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(const QByteArray& bytes);
    /// Text of our own (dividers, the clear sequence), as UTF-8.
    void feedText(const QString& text);
    /// Shows what a channel sends, painted at most once per screen refresh.
    [[nodiscard]] TerminalOutputDrain& output() { return output_; }

    [[nodiscard]] int terminalColumns() const { return emulator_->columns(); }
    [[nodiscard]] int terminalRows() const { return emulator_->rows(); }
    [[nodiscard]] TerminalPosition cursorPosition() const { return emulator_->cursorPosition(); }

    /// Takes effect at the next paint, also for text already shown.
    void setTerminalPalette(const TerminalPalette& palette);
    [[nodiscard]] const TerminalPalette& terminalPalette() const { return palette_; }

    // Search over the scrollback and the screen; a found match is scrolled into view.
    bool findNext(const QString& term, TerminalSearchOptions options);
    bool findPrevious(const QString& term, TerminalSearchOptions options);
    void clearSearch();
    /// Why a pattern is no regular expression for this search; empty when it is one.
    [[nodiscard]] static QString regularExpressionError(const QString& pattern);
    [[nodiscard]] TerminalSearchSummary searchSummary(const QString& term, TerminalSearchOptions options,
                                                      std::size_t limit) const;

    /// Shown on a right click (unless a full-screen program takes the mouse). Not owned.
    void setContextMenu(QMenu* menu) { contextMenu_ = menu; }
    [[nodiscard]] QMenu* contextMenu() const { return contextMenu_; }
    [[nodiscard]] bool isFirstResponder() const { return hasFocus(); }

    [[nodiscard]] QSizeF cellSize() const { return glyphs_.cellSize(); }
    [[nodiscard]] QScrollBar* scrollBar() const { return scrollBar_; }
    /// The model behind the view, for callers that need more than the view offers.
    [[nodiscard]] TerminalEmulator& emulator() { return *emulator_; }
    [[nodiscard]] const TerminalEmulator& emulator() const { return *emulator_; }

public slots:
    void copy();
    void paste();
    void selectAll();

signals:
    void sizeChanged(int columns, int rows);
    void bytesTyped(const QByteArray& bytes);
    /// A paste's text (`TerminalEmulator::pasteText`), typed with `TerminalEmulator::pasteBytes`.
    void textPasted(const QByteArray& text);
    void hostReply(const QByteArray& bytes);
    void currentDirectoryReported(const QString& text);
    void linkRequested(const QString& link, const QString& parameters);
    void bell();
    void clipboardCopy(const QByteArray& bytes);
    void titleChanged(const QString& title);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct CellStyle;

    void connectEmulator();
    void pasteText(const QString& text);
    void updateGrid();
    void updateScrollBar();
    void outputChanged();
    /// Asks for a paint no sooner than one screen refresh after the last one.
    void scheduleFrame();
    [[nodiscard]] QRect textArea() const;
    [[nodiscard]] TerminalPoint pointAt(QPointF position) const;
    [[nodiscard]] TerminalPosition screenPositionAt(QPointF position) const;
    [[nodiscard]] bool programTakesMouse(const QMouseEvent* event) const;
    /// Paints `columns` cells of a line at most; a double-size line is drawn scaled.
    void paintLine(QPainter& painter, std::size_t line, int row, int columns);
    void paintScaledLine(QPainter& painter, std::size_t line, int row, TerminalLineSize size);
    void paintCursor(QPainter& painter);

    std::unique_ptr<TerminalEmulator> emulator_;
    TerminalOutputDrain output_;       // before the emulator goes, lets go of the channel's reader
    QScrollBar* scrollBar_ = nullptr;  // child
    QPointer<QMenu> contextMenu_;
    bool updatingScrollBar_ = false;
    bool tuckedAway_ = false;   // hidden, by itself or with a widget holding it, since last shown
    bool gridPending_ = false;  // resized while tucked away: the terminal keeps its size until shown

    TerminalPalette palette_;

    // Selection by mouse: the time of the last double click tells a triple click.
    qint64 lastDoubleClickAt_ = -1;
    bool selecting_ = false;
    int wheelRemainder_ = 0;
    QTimer* frameTimer_ = nullptr;  // child
    // Blinking text is shown and hidden in turn while some is on the screen.
    QTimer* blinkTimer_ = nullptr;  // child
    bool blinkHidden_ = false;
    bool blinkSeen_ = false;  // the last whole paint drew blinking text
    QElapsedTimer lastPaint_;

    QString preedit_;
    TerminalLine lineBuffer_;
    TerminalGlyphCache glyphs_;
};

}  // namespace velmora
