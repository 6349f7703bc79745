#include "VelmoraApp/Terminal/TerminalGlyphCache.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTransform>

#include "VelmoraApp/Terminal/TerminalShapes.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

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

// A character that no font Qt tried can draw comes back in a stand-in font object: valid, but with
// no family (asking its name crashes), no tables and no size, claiming every character. Its
// glyphs are drawn as the primary font's missing-glyph box instead.
bool isStandIn(const QRawFont& font) {
    constexpr char32_t noncharacter = 0x10ffff;  // no real font maps it
    return font.isValid() && font.supportsCharacter(noncharacter) && font.fontTable("cmap").isEmpty();
}

// The font's family, empty for a stand-in.
QString familyOf(const QRawFont& font) {
    return isStandIn(font) ? QString() : font.familyName();
}

// Glyphs kept before the cache starts over; a screen rarely shows more distinct characters.
constexpr std::size_t glyphCacheLimit = 4'096;
// Bytes of filled outlines kept before that cache starts over, at least: filling outlines on
// every paint made a screen of Chinese three times slower to draw. A screen of 150 x 45 cells,
// every wide cell a different ideograph, takes a quarter of it at the default size.
constexpr std::size_t outlineImageByteMinimum = 16u << 20;

// A glyph by character, mark, width and style.
std::uint64_t glyphKey(const TerminalCell& cell) {
    return std::uint64_t{cell.character} | std::uint64_t{cell.combining} << 21 |
           std::uint64_t{cell.width} << 42 | std::uint64_t{cell.bold} << 44 |
           std::uint64_t{cell.italic} << 45;
}

}  // namespace

void TerminalGlyphCache::setFont(const QFont& font) {
    QFont regular = font;
    regular.setStyleHint(QFont::Monospace);
    regular.setKerning(false);
    fonts_[0] = regular;
    fonts_[1] = regular;
    fonts_[1].setBold(true);
    fonts_[2] = regular;
    fonts_[2].setItalic(true);
    fonts_[3] = fonts_[1];
    fonts_[3].setItalic(true);
    glyphs_.clear();
    dropFilledOutlines();
    eastAsianFonts_ = {};
    const QFontMetricsF metrics(regular);
    // Whole pixels for the height so rows never overlap; the width stays exact so that a run of
    // text drawn in one call lines up with the cells.
    cellSize_ = QSizeF(std::max<qreal>(metrics.horizontalAdvance(QLatin1Char('M')), 1.0),
                       std::max<qreal>(std::ceil(metrics.height()), 1.0));
    ascent_ = std::round(metrics.ascent() + (cellSize_.height() - metrics.height()) / 2);
}

QRect TerminalGlyphCache::cellRect(int column, int row, int cells) const {
    const int left = static_cast<int>(std::lround(column * cellSize_.width()));
    const int right = static_cast<int>(std::lround((column + cells) * cellSize_.width()));
    const int height = static_cast<int>(cellSize_.height());
    return {left, row * height, right - left, height};
}

const TerminalGlyphCache::FittedGlyph& TerminalGlyphCache::fittedGlyph(const TerminalCell& cell) {
    const std::uint64_t key = glyphKey(cell);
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
    const QFont& bold = font(true, cell.italic);
    glyph->overstrike = cell.bold && !QRawFont::fromFont(bold).supportsCharacter(cell.character);
    const QFont& primary = glyph->overstrike ? font(false, cell.italic) : font(cell.bold, cell.italic);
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
    // Positions relative to the baseline at the start of the leftmost glyph. The runs come by font,
    // not in the text's order: a mark from the primary font after a character from a fallback font
    // comes first, and measuring from it pushed the character out of its cells.
    QPointF start;
    bool startFound = false;
    for (const QGlyphRun& run : glyph->runs)
        for (const QPointF& position : run.positions())
            if (!startFound || position.x() < start.x()) {
                start = position;
                startFound = true;
            }
    // The advance and the ink of the runs, from that point. The primary font's own name, as a
    // family asked for by an alias ("monospace") is not one.
    qreal advance = 0;
    QRectF ink;
    bool fallback = false;
    bool anyOutline = false;
    const QString primaryFamily = familyOf(QRawFont::fromFont(primary));
    for (QGlyphRun& run : glyph->runs) {
        const QRawFont raw = run.rawFont();
        // A missing glyph is centred in its cells as a fallback glyph is.
        fallback = fallback || familyOf(raw) != primaryFamily || run.glyphIndexes().contains(0);
        auto positions = run.positions();
        const auto indexes = run.glyphIndexes();
        const auto advances = raw.advancesForGlyphIndexes(indexes);
        for (qsizetype i = 0; i < positions.size(); ++i) {
            positions[i] -= start;
            advance = std::max(advance, positions[i].x() + advances[i].x());
            // The outline's bounds: hinted ones round out to whole pixels, which would move a glyph
            // that fills the row off its neighbours' baseline. Bitmap glyphs have only those.
            const QPainterPath path = raw.pathForGlyph(indexes[i]);
            anyOutline = anyOutline || !path.isEmpty();
            const QRectF outline = path.boundingRect();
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
    glyph->outlined =
        anyOutline && std::any_of(glyph->runs.cbegin(), glyph->runs.cend(),
                                  [this](const QGlyphRun& run) { return hasCFFOutlines(run.rawFont()); });
    return *glyphs_.emplace(key, std::move(glyph)).first->second;
}

QPainterPath TerminalGlyphCache::outlineOf(const FittedGlyph& glyph) {
    // Every run in outline, so that a mark from another font stays in its place.
    QPainterPath outline;
    for (const QGlyphRun& run : glyph.runs) {
        const auto indexes = run.glyphIndexes();
        const auto positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i)
            outline.addPath(run.rawFont().pathForGlyph(indexes[i]).translated(positions[i]));
    }
    return outline;
}

QList<QGlyphRun> TerminalGlyphCache::laidOut(const QString& text, const QFont& primary) {
    auto layOut = [&text](const QFont& font) {
        QTextLayout layout(text, font);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return layout.glyphRuns();
    };
    QList<QGlyphRun> runs = layOut(primary);
    // Text no font has: one missing-glyph box of the primary font in its place (shaping may have
    // made several glyphs of one character, a dotted circle for a lone mark), or nothing when even
    // that font is a stand-in.
    const QRawFont primaryRaw = QRawFont::fromFont(primary);
    for (qsizetype i = 0; i < runs.size();) {
        QGlyphRun& run = runs[i];
        if (!isStandIn(run.rawFont())) {
            ++i;
        } else if (isStandIn(primaryRaw) || !primaryRaw.isValid() || run.positions().isEmpty()) {
            runs.removeAt(i);
        } else {
            const QPointF position = run.positions().front();
            run.setRawFont(primaryRaw);
            run.setGlyphIndexes({0});
            run.setPositions({position});
            ++i;
        }
    }
    // A fallback font keeps the weight of the text around it: a font chosen in a heavier style
    // is asked again for the primary font's weight.
    for (QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        const QString family = familyOf(raw);
        if (!family.isEmpty() && family != primary.family() && raw.weight() > primary.weight()) {
            QFont lighter(family);
            lighter.setPixelSize(static_cast<int>(std::lround(raw.pixelSize())));
            lighter.setWeight(primary.weight());
            lighter.setItalic(primary.italic());
            const auto again = layOut(lighter);
            if (again.size() == 1 && !isStandIn(again.front().rawFont()) &&
                again.front().rawFont().weight() < raw.weight())
                run = again.front();
        }
    }
    return runs;
}

QRawFont TerminalGlyphCache::eastAsianFont(const QFont& primary) {
    auto& font = eastAsianFonts_[primary.italic() ? 1 : 0];
    if (!font) {
        // The font Qt falls back on for Chinese text in `primary`, asked for without laying out
        // any text: shaping would copy the font's layout tables for nothing.
        const QRawFont raw = QRawFont::fromFont(primary, QFontDatabase::SimplifiedChinese);
        font = !isStandIn(raw) && raw.familyName() != primary.family() && raw.supportsCharacter(U'\u4e2d')
                   ? raw
                   : QRawFont();
    }
    return *font;
}

bool TerminalGlyphCache::hasCFFOutlines(const QRawFont& font) {
    // Each table comes as a copy: a CJK face's CFF table is megabytes.
    const QString key = font.familyName() + QLatin1Char('\n') + font.styleName();
    auto found = cffFaces_.find(key);
    if (found == cffFaces_.end())
        found = cffFaces_.emplace(key, !font.fontTable("CFF ").isEmpty() || !font.fontTable("CFF2").isEmpty())
                    .first;
    return found->second;
}

void TerminalGlyphCache::fillOutline(QPainter& painter, std::uint64_t key, const FittedGlyph& glyph,
                                     QPointF origin, const QColor& color) {
    const QTransform base = painter.deviceTransform();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.scale(glyph.scale, glyph.scale);
    // An image holds one pixel grid: a painter that rotates or shears fills the outline itself.
    if (base.type() > QTransform::TxScale) {
        painter.fillPath(outlineOf(glyph), color);
        painter.restore();
        return;
    }
    // Where the fill would put the outline. The image is filled at the same size and place within
    // a pixel, so that it holds the pixels the fill would have drawn.
    const QTransform fill = painter.deviceTransform();
    painter.restore();
    const QPointF whole(std::floor(fill.dx()), std::floor(fill.dy()));
    const QPointF within = QPointF(fill.dx(), fill.dy()) - whole;
    const OutlineKey imageKey{key, color.rgba(),
                              static_cast<std::uint32_t>(std::lround(within.x() * 256)) << 16 |
                                  static_cast<std::uint32_t>(std::lround(within.y() * 256)),
                              fill.m11(), fill.m22()};
    auto found = outlineImages_.find(imageKey);
    if (found == outlineImages_.end()) {
        const QPainterPath outline = outlineOf(glyph);
        const QTransform placed(fill.m11(), 0, 0, fill.m22(), within.x(), within.y());
        // A pixel more on each side for what the antialiasing touches.
        const QRect bounds = placed.mapRect(outline.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
        OutlineImage filled{QImage(bounds.size(), QImage::Format_ARGB32_Premultiplied), bounds.topLeft()};
        filled.image.fill(Qt::transparent);
        {
            QPainter imagePainter(&filled.image);
            imagePainter.setRenderHint(QPainter::Antialiasing);
            imagePainter.setTransform(placed * QTransform::fromTranslate(-bounds.left(), -bounds.top()));
            imagePainter.fillPath(outline, color);
        }
        // An image keeps the paint engine it was filled with, kilobytes each; its copy has none.
        filled.image = filled.image.copy();
        // Room for twice the view's pixels, so that a paint never drops what it still needs:
        // starting over on every paint of a large screen full of Chinese would be slower still.
        const QPaintDevice& device = *painter.device();
        const auto bytes = static_cast<std::size_t>(filled.image.sizeInBytes());
        const auto deviceBytes = static_cast<std::size_t>(device.width() * device.devicePixelRatio()) *
                                 static_cast<std::size_t>(device.height() * device.devicePixelRatio()) * 4;
        if (outlineImageBytes_ + bytes > std::max(outlineImageByteMinimum, 2 * deviceBytes))
            dropFilledOutlines();
        outlineImageBytes_ += bytes;
        found = outlineImages_.emplace(imageKey, std::move(filled)).first;
    }
    // The image's pixels onto the device's one to one, whatever the painter's scale.
    const QPointF corner = whole + QPointF(found->second.offset);
    if (base.type() <= QTransform::TxTranslate) {
        painter.drawImage(corner - QPointF(base.dx(), base.dy()), found->second.image);
        return;
    }
    painter.save();
    const QTransform device = painter.worldTransform().inverted() * base;
    painter.setWorldTransform(QTransform::fromTranslate(corner.x(), corner.y()) * device.inverted());
    painter.drawImage(QPointF(0, 0), found->second.image);
    painter.restore();
}

void TerminalGlyphCache::dropFilledOutlines() {
    outlineImages_.clear();
    outlineImageBytes_ = 0;
}

void TerminalGlyphCache::draw(QPainter& painter, const TerminalCell& cell, int column, int row,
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
        if (glyph.outlined) {
            fillOutline(painter, glyphKey(cell), glyph, origin, color);
            continue;
        }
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

}  // namespace velmora
