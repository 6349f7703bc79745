// Drawing: backgrounds in runs of one colour, plain ASCII text in runs of one style (a monospaced
// font's ASCII advance is the cell width), every other character in its own cell so that wide
// and fallback glyphs stay on the grid: block elements and box lines as shapes, wide glyphs grown
// to fill their two cells, other glyphs scaled, when they come from a fallback font or are too
// large, to fit their cells.

#include <cmath>
#include <utility>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include "VelmoraApp/Terminal/TerminalShapes.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

// The current search match stands out from the selection.
const QColor matchBackground(0xff, 0xc8, 0x3d);
const QColor matchForeground(0x10, 0x10, 0x10);

QColor cubeColor(int index) {
    // xterm's 6x6x6 cube (16-231) and grey ramp (232-255).
    if (index >= 232) {
        const int level = 8 + (index - 232) * 10;
        return {level, level, level};
    }
    const int cube = index - 16;
    auto component = [](int value) { return value == 0 ? 0 : 55 + value * 40; };
    return {component(cube / 36), component((cube / 6) % 6), component(cube % 6)};
}

// Hangul, kana, CJK ideographs and symbols, and full-width forms: the scripts one East Asian font
// covers together.
bool isEastAsian(char32_t character) {
    return (character >= 0x1100 && character <= 0x11ff) || (character >= 0x2e80 && character <= 0xa4cf) ||
           (character >= 0xa960 && character <= 0xa97f) || (character >= 0xac00 && character <= 0xd7ff) ||
           (character >= 0xf900 && character <= 0xfaff) || (character >= 0xfe30 && character <= 0xfe4f) ||
           (character >= 0xff00 && character <= 0xffef) || (character >= 0x20000 && character <= 0x3ffff);
}

// How far the font's design box reaches above and below the baseline, in pixels: its typographic
// ascender and descender, which East Asian fonts set to the ideographic em box (0.88 and 0.12 em)
// that every ideograph is drawn in; the font's line metrics where it has no OS/2 table.
std::pair<qreal, qreal> designBox(const QRawFont& font) {
    const QByteArray os2 = font.fontTable("OS/2");
    constexpr int typoAscender = 68;  // two big-endian int16, the descender after the ascender
    if (os2.size() >= typoAscender + 4 && font.unitsPerEm() > 0) {
        auto at = [&os2](int offset) {
            return static_cast<std::int16_t>(static_cast<std::uint8_t>(os2[offset]) << 8 |
                                             static_cast<std::uint8_t>(os2[offset + 1]));
        };
        const qreal pixels = font.pixelSize() / font.unitsPerEm();
        const qreal above = at(typoAscender) * pixels;
        const qreal below = -at(typoAscender + 2) * pixels;
        if (above > 0 && below >= 0)
            return {above, below};
    }
    return {font.ascent(), font.descent()};
}

// A mark that draws nothing is left out: a font may still lay it out with an advance of its own,
// or in another font, which shrank and moved the character it follows ("❤️", "C\u200b").
void dropInvisibleMarks(TerminalLine& line) {
    for (TerminalCell& cell : line) {
        if (cell.combining != 0 && TerminalText::isDefaultIgnorable(cell.combining))
            cell.combining = 0;
    }
}

// Glyphs kept before the cache starts over; a screen rarely shows more distinct characters.
constexpr std::size_t glyphCacheLimit = 4'096;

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

QColor TerminalView::resolve(const TerminalCellColor& color, bool foreground) const {
    switch (color.kind) {
        case TerminalCellColor::Kind::defaultColor:
            return (foreground != emulator_->isReverseVideo()) ? foreground_ : background_;
        case TerminalCellColor::Kind::indexed:
            return color.index < 16 ? ansi_[color.index] : cubeColor(color.index);
        case TerminalCellColor::Kind::rgb:
            return {color.red, color.green, color.blue};
    }
    return foreground_;
}

const QFont& TerminalView::fontFor(bool bold, bool italic) const {
    return fonts_[(bold ? 1u : 0u) + (italic ? 2u : 0u)];
}

void TerminalView::paintEvent(QPaintEvent* event) {
    lastPaint_.restart();
    QPainter painter(this);
    painter.fillRect(event->rect(), background_);
    painter.setClipRect(textArea());
    if (event->rect().contains(textArea()))
        blinkSeen_ = false;
    const std::size_t top = emulator_->viewportTop();
    const int firstRow = std::max(0, static_cast<int>(event->rect().top() / cellSize_.height()));
    const int lastRow =
        std::min(emulator_->rows() - 1, static_cast<int>(event->rect().bottom() / cellSize_.height()));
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
    const qreal top = row * cellSize_.height();
    painter.setClipRect(QRectF(0, top, width(), cellSize_.height()), Qt::IntersectClip);
    const bool tall = size != TerminalLineSize::doubleWidth;
    painter.translate(0, size == TerminalLineSize::doubleHeightBottom ? top - cellSize_.height() : top);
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
    const qreal y = row * cellSize_.height();
    // Cells kept past the right edge wait for the terminal to widen again.
    const int count = std::min(static_cast<int>(lineBuffer_.size()), columns);

    auto styleOf = [&](int column) {
        const TerminalCell& cell = lineBuffer_[static_cast<std::size_t>(column)];
        // Bold with one of the eight basic colours shows its bright variant, as terminals do.
        TerminalCellColor foreground = cell.foreground;
        if (cell.bold && foreground.kind == TerminalCellColor::Kind::indexed && foreground.index < 8)
            foreground.index = static_cast<std::uint8_t>(foreground.index + 8);
        CellStyle style{resolve(foreground, true),
                        resolve(cell.background, false),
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
            style.background = selection_;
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
        if (color != background_)
            painter.fillRect(cellRect(column, row, end - column), color);
        column = end;
    }
    // The selection reaches past the end of a short scrollback line.
    if (selection && count < columns) {
        const TerminalPoint tail{line, count};
        if (!(tail < selection->first) && tail < selection->second) {
            const int end =
                selection->second.line == line ? std::min(selection->second.column, columns) : columns;
            painter.fillRect(cellRect(count, row, end - count), selection_);
        }
    }

    const qreal baseline = y + ascent_;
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
        const qreal x = column * cellSize_.width();
        const qreal width = (end - column) * cellSize_.width();
        if (text.isEmpty() && !style.concealed) {
            drawCharacter(painter, cell, column, row, style.foreground);
        } else if (!style.concealed) {
            // Switching fonts is costly in QPainter (it resolves the font for the device each time).
            const QFont& font = fontFor(style.bold, style.italic);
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
            painter.fillRect(QRectF(x, y + cellSize_.height() / 2, width, 1), style.foreground);
        column = end;
    }
}

QRect TerminalView::cellRect(int column, int row, int cells) const {
    const int left = static_cast<int>(std::lround(column * cellSize_.width()));
    const int right = static_cast<int>(std::lround((column + cells) * cellSize_.width()));
    const int height = static_cast<int>(cellSize_.height());
    return {left, row * height, right - left, height};
}

const TerminalView::FittedGlyph& TerminalView::fittedGlyph(const TerminalCell& cell) {
    const std::uint64_t key = std::uint64_t{cell.character} | std::uint64_t{cell.combining} << 21 |
                              std::uint64_t{cell.width} << 42 | std::uint64_t{cell.bold} << 44 |
                              std::uint64_t{cell.italic} << 45;
    if (const auto found = glyphs_.find(key); found != glyphs_.end())
        return *found->second;
    if (glyphs_.size() >= glyphCacheLimit)
        glyphs_.clear();

    std::string utf8;
    TerminalText::appendUtf8(utf8, cell.character);
    if (cell.combining != 0)
        TerminalText::appendUtf8(utf8, cell.combining);
    const QString text = QString::fromStdString(utf8);
    auto glyph = std::make_unique<FittedGlyph>();
    // A bold character that the bold font lacks comes from a fallback font in its regular weight,
    // drawn twice a pixel apart: loading a fallback font's bold face as well costs megabytes.
    const QFont& bold = fontFor(true, cell.italic);
    glyph->overstrike = cell.bold && !QRawFont::fromFont(bold).supportsCharacter(cell.character);
    const QFont& primary = glyph->overstrike ? fontFor(false, cell.italic) : fontFor(cell.bold, cell.italic);
    // East Asian text that the primary font lacks comes from the font drawing Chinese, when that
    // font has the character: Korean, Japanese and Chinese text then share one face instead of
    // loading a face per script, megabytes each.
    if (cell.combining == 0 && isEastAsian(cell.character) &&
        !QRawFont::fromFont(primary).supportsCharacter(cell.character)) {
        const QRawFont east = eastAsianFont(primary);
        if (east.isValid() && east.supportsCharacter(cell.character)) {
            QGlyphRun run;
            run.setRawFont(east);
            const QList<quint32> indexes = east.glyphIndexesForString(text);
            run.setGlyphIndexes(indexes);
            run.setPositions(QList<QPointF>(indexes.size()));
            glyph->runs = {run};
        }
    }
    if (glyph->runs.isEmpty())
        glyph->runs = laidOut(text, primary);
    // Positions relative to the baseline at the start of the first glyph.
    const QPointF start = glyph->runs.isEmpty() || glyph->runs.front().positions().isEmpty()
                              ? QPointF()
                              : glyph->runs.front().positions().front();
    // The advance and the ink of the runs, from that point. The primary font's own name, as a
    // family asked for by an alias ("monospace") is not one.
    qreal advance = 0;
    QRectF ink;
    bool fallback = false;
    const QString primaryFamily = QRawFont::fromFont(primary).familyName();
    for (QGlyphRun& run : glyph->runs) {
        const QRawFont raw = run.rawFont();
        fallback = fallback || raw.familyName() != primaryFamily;
        auto positions = run.positions();
        const auto indexes = run.glyphIndexes();
        const auto advances = raw.advancesForGlyphIndexes(indexes);
        for (qsizetype i = 0; i < positions.size(); ++i) {
            positions[i] -= start;
            advance = std::max(advance, positions[i].x() + advances[i].x());
            // The outline's bounds: hinted ones round out to whole pixels, which would move a glyph
            // that fills the row off its neighbours' baseline. Bitmap glyphs have only those.
            const QRectF outline = raw.pathForGlyph(indexes[i]).boundingRect();
            ink = ink.united(
                (outline.isEmpty() ? raw.boundingRect(indexes[i]) : outline).translated(positions[i]));
        }
        run.setPositions(positions);
    }
    // The second stroke of an overstruck glyph lies a pixel to the right of the first.
    const qreal width = std::max<int>(cell.width, 1) * cellSize_.width() - (glyph->overstrike ? 1 : 0);
    const qreal height = cellSize_.height();
    glyph->origin = QPointF(0, ascent_);
    // A wide glyph drawn for a square em (East Asian fonts) is narrower than two cells of a Latin
    // monospaced font, about 1.0 against 1.2 em: kept at its size it leaves a gap on each side, and
    // a line of Chinese reads letter-spaced. It grows to fill its cells, as in a font made for
    // both scripts. A narrower glyph in a wide cell was not drawn to fill it and only stays centred.
    const bool fills = cell.width == 2 && advance > cellSize_.width() && advance < width - 0.5;
    // A glyph its font made wider than its cells (Noto Sans Mono gives ◆ two) is measured and
    // centred by its ink alone: scaled by its advance, the diamond shrank to a dot.
    const bool overflows = advance > width + 0.5;
    if ((fills || fallback || overflows) && advance > 0 && !ink.isEmpty()) {
        qreal baseline = ascent_;
        if (fills) {
            // The em box the font draws every such glyph in, as large as the cells and the row
            // allow and centred in the row: one size and one baseline for all of them.
            const auto [above, below] = designBox(glyph->runs.front().rawFont());
            glyph->scale = std::min(width / advance, height / (above + below));
            baseline = (height - (above + below) * glyph->scale) / 2 + above * glyph->scale;
        } else {
            // Scaled down only when the ink is wider or taller than the cells, on the text's baseline.
            const qreal reach = overflows ? ink.width() : std::max(advance, ink.right());
            glyph->scale = std::min({1.0, width / reach, height / ink.height()});
        }
        // Centred across the cells, and moved up or down where the ink would leave the row. A
        // glyph filling the row keeps half a pixel clear: its baseline is drawn rounded.
        const qreal scale = glyph->scale;
        const qreal margin = fills ? 0.5 : 0;
        if (baseline + ink.top() * scale < margin)
            baseline = margin - ink.top() * scale;
        if (baseline + ink.bottom() * scale > height - margin)
            baseline = height - margin - ink.bottom() * scale;
        glyph->origin = QPointF(overflows ? (width - ink.width() * scale) / 2 - ink.left() * scale
                                          : (width - advance * scale) / 2,
                                baseline);
    }
    return *glyphs_.emplace(key, std::move(glyph)).first->second;
}

QList<QGlyphRun> TerminalView::laidOut(const QString& text, const QFont& primary) {
    auto layOut = [&text](const QFont& font) {
        QTextLayout layout(text, font);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return layout.glyphRuns();
    };
    QList<QGlyphRun> runs = layOut(primary);
    // A fallback font keeps the weight of the text around it: a font chosen in a heavier style
    // is asked again for the primary font's weight.
    for (QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        if (raw.familyName() != primary.family() && raw.weight() > primary.weight()) {
            QFont lighter(raw.familyName());
            lighter.setPixelSize(static_cast<int>(std::lround(raw.pixelSize())));
            lighter.setWeight(primary.weight());
            lighter.setItalic(primary.italic());
            const auto again = layOut(lighter);
            if (again.size() == 1 && again.front().rawFont().weight() < raw.weight())
                run = again.front();
        }
    }
    return runs;
}

QRawFont TerminalView::eastAsianFont(const QFont& primary) {
    auto& font = eastAsianFonts_[primary.italic() ? 1 : 0];
    if (!font) {
        // The font Qt falls back on for Chinese text in `primary`, asked for without laying out
        // any text: shaping would copy the font's layout tables for nothing.
        const QRawFont raw = QRawFont::fromFont(primary, QFontDatabase::SimplifiedChinese);
        font = raw.familyName() != primary.family() && raw.supportsCharacter(U'\u4e2d') ? raw : QRawFont();
    }
    return *font;
}

void TerminalView::drawCharacter(QPainter& painter, const TerminalCell& cell, int column, int row,
                                 const QColor& color) {
    const char32_t character = cell.character == 0 ? U' ' : cell.character;
    if (cell.width == 1 && cell.combining == 0 &&
        TerminalShapes::draw(painter, character, cellRect(column, row), color))
        return;
    const FittedGlyph& glyph = fittedGlyph(cell);
    if (painter.pen().color() != color)
        painter.setPen(color);
    const QPointF at(column * cellSize_.width() + glyph.origin.x(),
                     row * cellSize_.height() + glyph.origin.y());
    for (int stroke = 0; stroke < (glyph.overstrike ? 2 : 1); ++stroke) {
        const QPointF origin = at + QPointF(stroke, 0);
        if (glyph.scale == 1) {
            for (const QGlyphRun& run : glyph.runs)
                painter.drawGlyphRun(origin, run);
            continue;
        }
        painter.save();
        painter.translate(origin);
        painter.scale(glyph.scale, glyph.scale);
        for (const QGlyphRun& run : glyph.runs)
            painter.drawGlyphRun(QPointF(0, 0), run);
        painter.restore();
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
    const QRectF cell(column * cellSize_.width() * scale, cursor.row * cellSize_.height(),
                      cells * cellSize_.width() * scale, cellSize_.height());
    if (!preedit_.isEmpty()) {
        // Text the input method is still composing, underlined at the cursor.
        painter.setFont(fonts_[0]);
        const qreal advance = painter.fontMetrics().horizontalAdvance(preedit_);
        painter.fillRect(QRectF(cell.left(), cell.top(), advance, cell.height()), background_);
        painter.setPen(foreground_);
        painter.drawText(QPointF(cell.left(), cell.top() + ascent_), preedit_);
        painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, advance, 1), foreground_);
        return;
    }
    // On a reversed screen the cursor reverses too; in the caret colour it could vanish into the
    // background, which now has the text's colour.
    const bool reversed = emulator_->isReverseVideo();
    const QColor caret = reversed ? background_ : caret_;
    const QColor ink = reversed ? foreground_ : background_;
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
                    painter.setFont(fontFor(under->bold, under->italic));
                    painter.setPen(ink);
                    painter.drawText(QPointF(cell.left(), cell.top() + ascent_),
                                     QString(QChar(under->character)));
                } else if (under->character != 0 && under->width != 0) {
                    drawCharacter(painter, *under, column, cursor.row, ink);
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
