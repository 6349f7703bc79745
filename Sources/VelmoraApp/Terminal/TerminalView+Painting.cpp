// Drawing: backgrounds in runs of one colour, plain ASCII text in runs of one style (a monospaced
// font's ASCII advance is the cell width), every other character in its own cell through the glyph
// cache, so that wide and fallback glyphs stay on the grid.

#include <cmath>
#include <utility>

#include <QPaintEvent>
#include <QPainter>

#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

// The current search match stands out from the selection.
const QColor matchBackground(0xff, 0xc8, 0x3d);
const QColor matchForeground(0x10, 0x10, 0x10);

// A mark that draws nothing is left out: a font may still lay it out with an advance of its own,
// or in another font, which shrank and moved the character it follows ("❤️", "C\u200b").
void dropInvisibleMarks(TerminalLine& line) {
    for (TerminalCell& cell : line) {
        if (cell.combining != 0 && TerminalText::isDefaultIgnorable(cell.combining))
            cell.combining = 0;
    }
}

}  // namespace

struct TerminalView::CellStyle {
    QColor foreground;
    QColor background;
    bool bold = false;
    bool italic = false;
    int underline = 0;
    bool strike = false;
    bool concealed = false;  // only its underline and strike-through are drawn, as in xterm

    bool sameText(const CellStyle& other) const {
        return foreground == other.foreground && bold == other.bold && italic == other.italic &&
               underline == other.underline && strike == other.strike && concealed == other.concealed;
    }
};

void TerminalView::paintEvent(QPaintEvent* event) {
    lastPaint_.restart();
    QPainter painter(this);
    painter.fillRect(event->rect(), palette_.background);
    painter.setClipRect(textArea());
    if (event->rect().contains(textArea()))
        blinkSeen_ = false;
    const std::size_t top = emulator_->viewportTop();
    const int firstRow = std::max(0, static_cast<int>(event->rect().top() / glyphs_.cellSize().height()));
    const int lastRow = std::min(emulator_->rows() - 1,
                                 static_cast<int>(event->rect().bottom() / glyphs_.cellSize().height()));
    for (int row = firstRow; row <= lastRow; ++row) {
        const std::size_t line = top + static_cast<std::size_t>(row);
        if (line >= emulator_->lineCount())
            continue;
        const TerminalLineSize size = emulator_->lineSize(line);
        if (size == TerminalLineSize::normal)
            paintLine(painter, line, row, emulator_->columns());
        else
            paintScaledLine(painter, line, row, size);
    }
    paintCursor(painter);
    if (blinkSeen_ && !blinkTimer_->isActive()) {
        blinkTimer_->start();
    } else if (!blinkSeen_ && blinkTimer_->isActive()) {
        blinkTimer_->stop();
        blinkHidden_ = false;
    }
}

void TerminalView::paintScaledLine(QPainter& painter, std::size_t line, int row, TerminalLineSize size) {
    // Twice as wide; a double-height line shows the top or the bottom half of text twice as tall.
    painter.save();
    const qreal top = row * glyphs_.cellSize().height();
    painter.setClipRect(QRectF(0, top, width(), glyphs_.cellSize().height()), Qt::IntersectClip);
    const bool tall = size != TerminalLineSize::doubleWidth;
    painter.translate(0,
                      size == TerminalLineSize::doubleHeightBottom ? top - glyphs_.cellSize().height() : top);
    painter.scale(2, tall ? 2 : 1);
    painter.translate(0, -top);
    paintLine(painter, line, row, emulator_->columns() / 2);
    painter.restore();
}

void TerminalView::paintLine(QPainter& painter, std::size_t line, int row, int columns) {
    emulator_->copyLine(line, lineBuffer_);
    dropInvisibleMarks(lineBuffer_);
    const auto selection = emulator_->selection().range();
    const auto match = emulator_->search().currentMatch();
    const qreal y = row * glyphs_.cellSize().height();
    // Cells kept past the right edge wait for the terminal to widen again.
    const int count = std::min(static_cast<int>(lineBuffer_.size()), columns);

    auto styleOf = [&](int column) {
        const TerminalCell& cell = lineBuffer_[static_cast<std::size_t>(column)];
        // Bold with one of the eight basic colours shows its bright variant, as terminals do.
        TerminalCellColor foreground = cell.foreground;
        if (cell.bold && foreground.kind == TerminalCellColor::Kind::indexed && foreground.index < 8)
            foreground.index = static_cast<std::uint8_t>(foreground.index + 8);
        CellStyle style{palette_.resolve(foreground, true, emulator_->isReverseVideo()),
                        palette_.resolve(cell.background, false, emulator_->isReverseVideo()),
                        cell.bold,
                        cell.italic,
                        cell.underline,
                        cell.strike,
                        cell.concealed};
        if (cell.inverse)
            std::swap(style.foreground, style.background);
        if (cell.faint) {
            // Faint text: halfway between its colour and the background.
            style.foreground = QColor((style.foreground.red() + style.background.red()) / 2,
                                      (style.foreground.green() + style.background.green()) / 2,
                                      (style.foreground.blue() + style.background.blue()) / 2);
        }
        if (cell.blink) {
            blinkSeen_ = true;
            if (blinkHidden_)
                style.foreground = style.background;
        }
        const TerminalPoint point{line, column};
        if (match && match->line == line && column >= match->startColumn && column < match->endColumn) {
            style.background = matchBackground;
            style.foreground = matchForeground;
        } else if (selection && !(point < selection->first) && point < selection->second) {
            style.background = palette_.selection;
        }
        return style;
    };

    std::vector<CellStyle> styles;
    styles.reserve(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column)
        styles.push_back(styleOf(column));

    // Backgrounds, one rectangle per run of one colour; the default background is already there.
    for (int column = 0; column < count;) {
        int end = column + 1;
        while (end < count && styles[static_cast<std::size_t>(end)].background ==
                                  styles[static_cast<std::size_t>(column)].background)
            ++end;
        const QColor& color = styles[static_cast<std::size_t>(column)].background;
        if (color != palette_.background)
            painter.fillRect(glyphs_.cellRect(column, row, end - column), color);
        column = end;
    }
    // The selection reaches past the end of a short scrollback line.
    if (selection && count < columns) {
        const TerminalPoint tail{line, count};
        if (!(tail < selection->first) && tail < selection->second) {
            const int end =
                selection->second.line == line ? std::min(selection->second.column, columns) : columns;
            painter.fillRect(glyphs_.cellRect(count, row, end - count), palette_.selection);
        }
    }

    const qreal baseline = y + glyphs_.ascent();
    const QFont* currentFont = nullptr;
    for (int column = 0; column < count;) {
        const TerminalCell& cell = lineBuffer_[static_cast<std::size_t>(column)];
        const CellStyle& style = styles[static_cast<std::size_t>(column)];
        if (cell.width == 0 ||
            ((cell.character == 0 || cell.character == U' ') && style.underline == 0 && !style.strike)) {
            ++column;
            continue;
        }
        int end = cell.width == 1 && cell.character < 0x7f && cell.combining == 0
                      ? column
                      : column + std::max<int>(cell.width, 1);
        QString text;
        if (end == column) {
            while (end < count) {
                const TerminalCell& next = lineBuffer_[static_cast<std::size_t>(end)];
                if (next.width != 1 || next.character >= 0x7f || next.combining != 0 ||
                    !styles[static_cast<std::size_t>(end)].sameText(style))
                    break;
                text.append(QChar(next.character == 0 ? U' ' : next.character));
                ++end;
            }
        }
        const qreal x = column * glyphs_.cellSize().width();
        const qreal width = (end - column) * glyphs_.cellSize().width();
        if (text.isEmpty() && !style.concealed) {
            glyphs_.draw(painter, cell, column, row, style.foreground);
        } else if (!style.concealed) {
            // Switching fonts is costly in QPainter (it resolves the font for the device each time).
            const QFont& font = glyphs_.font(style.bold, style.italic);
            if (&font != currentFont) {
                painter.setFont(font);
                currentFont = &font;
            }
            if (painter.pen().color() != style.foreground)
                painter.setPen(style.foreground);
            painter.drawText(QPointF(x, baseline), text);
        }
        if (style.underline != 0)
            painter.fillRect(QRectF(x, baseline + 2, width, 1), style.foreground);
        if (style.strike)
            painter.fillRect(QRectF(x, y + glyphs_.cellSize().height() / 2, width, 1), style.foreground);
        column = end;
    }
}

void TerminalView::paintCursor(QPainter& painter) {
    if (!emulator_->cursorVisible() || emulator_->scrollOffset() != 0)
        return;
    const TerminalPosition cursor = emulator_->cursorPosition();
    const std::size_t cursorLine = emulator_->scrollbackCount() + static_cast<std::size_t>(cursor.row);
    const qreal scale = emulator_->lineSize(cursorLine) == TerminalLineSize::normal ? 1 : 2;
    TerminalLine line;
    emulator_->copyLine(cursorLine, line);
    dropInvisibleMarks(line);
    int column = cursor.column;
    // On the right half of a wide character the cursor stands on the character.
    if (column > 0 && column < static_cast<int>(line.size()) &&
        line[static_cast<std::size_t>(column)].width == 0 &&
        line[static_cast<std::size_t>(column - 1)].width == 2)
        --column;
    const TerminalCell* under =
        column < static_cast<int>(line.size()) ? &line[static_cast<std::size_t>(column)] : nullptr;
    // On a wide character the cursor covers both its cells, so the whole character shows under it.
    const int cells = under != nullptr && under->width == 2 && column + 1 < emulator_->columns() ? 2 : 1;
    const QRectF cell(column * glyphs_.cellSize().width() * scale, cursor.row * glyphs_.cellSize().height(),
                      cells * glyphs_.cellSize().width() * scale, glyphs_.cellSize().height());
    if (!preedit_.isEmpty()) {
        // Text the input method is still composing, underlined at the cursor.
        painter.setFont(glyphs_.font(false, false));
        const qreal advance = painter.fontMetrics().horizontalAdvance(preedit_);
        painter.fillRect(QRectF(cell.left(), cell.top(), advance, cell.height()), palette_.background);
        painter.setPen(palette_.foreground);
        painter.drawText(QPointF(cell.left(), cell.top() + glyphs_.ascent()), preedit_);
        painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, advance, 1), palette_.foreground);
        return;
    }
    // On a reversed screen the cursor reverses too; in the caret colour it could vanish into the
    // background, which now has the text's colour.
    const bool reversed = emulator_->isReverseVideo();
    const QColor caret = reversed ? palette_.background : palette_.caret;
    const QColor ink = reversed ? palette_.foreground : palette_.background;
    if (!hasFocus()) {
        painter.setPen(caret);
        painter.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    switch (emulator_->cursorShape()) {
        case TerminalCursorShape::block: {
            painter.fillRect(cell, caret);
            // The character under a block cursor shows in the background colour.
            if (scale == 1 && under != nullptr) {
                if (under->character > U' ' && under->character < 0x7f && under->combining == 0) {
                    painter.setFont(glyphs_.font(under->bold, under->italic));
                    painter.setPen(ink);
                    painter.drawText(QPointF(cell.left(), cell.top() + glyphs_.ascent()),
                                     QString(QChar(under->character)));
                } else if (under->character != 0 && under->width != 0) {
                    glyphs_.draw(painter, *under, column, cursor.row, ink);
                }
            }
            break;
        }
        case TerminalCursorShape::underline:
            painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, cell.width(), 2), caret);
            break;
        case TerminalCursorShape::bar:
            painter.fillRect(QRectF(cell.left(), cell.top(), 2, cell.height()), caret);
            break;
    }
}

}  // namespace velmora
