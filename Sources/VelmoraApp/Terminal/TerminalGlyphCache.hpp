#pragma once

// The font a terminal view draws in, in its four styles, the cell it makes, and the glyphs of
// characters outside ASCII, each placed and scaled once to fit its cells. Block elements and box
// lines are drawn as shapes instead. GUI thread only (Qt's fonts are).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QRawFont>
#include <QRect>
#include <QSizeF>
#include <QString>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

class QPainter;

namespace velmora {

class TerminalGlyphCache final {
public:
    /// Takes `font` as the regular style; the glyphs fitted so far are forgotten.
    void setFont(const QFont& font);

    [[nodiscard]] QSizeF cellSize() const { return cellSize_; }
    /// The baseline's distance from the top of a cell.
    [[nodiscard]] qreal ascent() const { return ascent_; }
    [[nodiscard]] const QFont& font(bool bold, bool italic) const {
        return fonts_[(bold ? 1u : 0u) + (italic ? 2u : 0u)];
    }
    /// The pixels of `cells` cells from `column` on row `row`: whole pixels, shared by neighbours.
    [[nodiscard]] QRect cellRect(int column, int row, int cells = 1) const;

    /// One character that is not plain ASCII: a shape, or a glyph that fits its cells.
    void draw(QPainter& painter, const TerminalCell& cell, int column, int row, const QColor& color);
    /// Lets go of the glyphs kept as filled images, for a view that is not shown.
    void dropFilledOutlines();

private:
    struct FittedGlyph {
        QList<QGlyphRun> runs;  // positions relative to the baseline at the left of the cells
        QPointF origin;         // where that point lies, from the top left of the cells
        qreal scale = 1;
        bool overstrike = false;  // bold made by drawing twice, a pixel apart
        // The runs' outlines are filled in place of the runs: Qt darkens the stems of CFF glyphs
        // (Noto Sans CJK), which drew regular Chinese nearly as heavy as bold. False for other fonts.
        bool outlined = false;
    };
    const FittedGlyph& fittedGlyph(const TerminalCell& cell);
    /// The outlines of `glyph`'s runs, made when an image of them is filled: kept, they took more
    /// memory than the images.
    [[nodiscard]] static QPainterPath outlineOf(const FittedGlyph& glyph);
    /// Fills `glyph`'s outline at `origin`: from an image filled once per colour, scale and place
    /// within a pixel, unless the painter rotates or shears.
    void fillOutline(QPainter& painter, std::uint64_t key, const FittedGlyph& glyph, QPointF origin,
                     const QColor& color);
    /// `text` laid out in `primary` and, for what it lacks, Qt's fallback fonts in its weight.
    [[nodiscard]] static QList<QGlyphRun> laidOut(const QString& text, const QFont& primary);
    /// The fallback font for Chinese text in `primary`'s style; invalid when there is none.
    QRawFont eastAsianFont(const QFont& primary);
    /// Whether `font` holds CFF outlines; asked of each face once, as its tables are large.
    bool hasCFFOutlines(const QRawFont& font);

    QSizeF cellSize_{8, 16};
    qreal ascent_ = 12;
    std::array<QFont, 4> fonts_;  // regular, bold, italic, bold italic
    // Glyphs by character, mark and style.
    std::unordered_map<std::uint64_t, std::unique_ptr<FittedGlyph>> glyphs_;
    std::array<std::optional<QRawFont>, 2> eastAsianFonts_;  // upright, italic; looked up once
    std::unordered_map<QString, bool> cffFaces_;             // by family and style
    // Outlines filled into images, by glyph, colour, scale and where in a pixel the glyph's origin
    // falls (the fill's antialiasing depends on it), with the image's offset from that pixel.
    struct OutlineImage {
        QImage image;
        QPoint offset;
    };
    struct OutlineKey {
        std::uint64_t glyph = 0;
        QRgb color = 0;
        std::uint32_t within = 0;  // the origin's fraction of a pixel, in 1/256, across and down
        qreal scaleX = 1;          // device pixels to a unit of the outline
        qreal scaleY = 1;
        bool operator==(const OutlineKey&) const = default;
    };
    struct OutlineKeyHash {
        std::size_t operator()(const OutlineKey& key) const noexcept {
            return std::hash<std::uint64_t>()(key.glyph * 0x9e3779b97f4a7c15u ^
                                              (std::uint64_t{key.color} << 32 | key.within)) ^
                   std::hash<qreal>()(key.scaleX) ^ std::hash<qreal>()(key.scaleY) << 1;
        }
    };
    std::unordered_map<OutlineKey, OutlineImage, OutlineKeyHash> outlineImages_;
    std::size_t outlineImageBytes_ = 0;
};

}  // namespace velmora
