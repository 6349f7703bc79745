#pragma once

// Block elements and box-drawing lines drawn as shapes on whole pixels instead of font glyphs, so
// that neighbouring cells join without seams whatever the font's outlines and the cell's fraction.

#include <QColor>
#include <QRect>

class QPainter;

namespace velmora::TerminalShapes {

/// Whether `character` is drawn here rather than by the font.
[[nodiscard]] bool isShape(char32_t character);

/// Draws `character` into `cell` (whole pixels) in `color`; false when it is no shape.
bool draw(QPainter& painter, char32_t character, const QRect& cell, const QColor& color);

}  // namespace velmora::TerminalShapes
