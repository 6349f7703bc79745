#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"

#include <QPainter>

#include "VelmoraCore/Interface/TextShortening.hpp"

namespace velmora {

void MiddleElidedLabel::setShortening(Shortening shortening) {
    shortening_ = shortening;
    update();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    QString shown;
    if (shortening_ == Shortening::middle) {
        shown = metrics.elidedText(text(), Qt::ElideMiddle, width());
    } else {
        const int room = width();
        shown = QString::fromStdString(
            TextShortening::atBoundary(text().toStdString(), [&](std::string_view candidate) {
                return metrics.horizontalAdvance(QString::fromUtf8(
                           candidate.data(), static_cast<qsizetype>(candidate.size()))) <= room;
            }));
    }
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace velmora
