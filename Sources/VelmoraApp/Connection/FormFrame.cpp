#include "VelmoraApp/Connection/FormFrame.hpp"

#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora::FormFrame {

void paint(QPainter& painter, const QRect& bounds, const FormControlAppearance& look) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path: half its width in keeps the whole border inside.
    const double inset = FormControlStyle::borderWidth / 2;
    const QRectF shape = QRectF(bounds).adjusted(inset, inset, -inset, -inset);
    const double radius = FormControlStyle::cornerRadius - inset;
    painter.setPen(QPen(toQColor(look.border), FormControlStyle::borderWidth));
    painter.setBrush(toQColor(look.background));
    painter.drawRoundedRect(shape, radius, radius);
}

}  // namespace velmora::FormFrame
