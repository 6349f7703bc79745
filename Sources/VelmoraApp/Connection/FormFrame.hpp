#pragma once

// The rounded, bordered box that the themed form controls draw under their content. GUI thread
// only.

#include <QRect>

#include "VelmoraCore/Interface/FormControlStyle.hpp"

class QPainter;

namespace velmora::FormFrame {

/// Fills and frames `bounds` (the control's whole rectangle) in the appearance's background and
/// border, the border inside it; leaves the painter antialiased.
void paint(QPainter& painter, const QRect& bounds, const FormControlAppearance& look);

}  // namespace velmora::FormFrame
