/*
 * Works out the shortened text at each paint from the current width and font, so text() keeps the
 * whole string.
 */
#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"

#include <QPainter>

#include "VelmoraCore/Interface/TextShortening.hpp"

namespace velmora {

void MiddleElidedLabel::setShortening(Shortening shortening) {
    shortening_ = shortening;
    // shownText() prefers a rule to `shortening_`, so an old rule must go for the new choice to
    // show.
    rule_ = nullptr;
    update();
}

void MiddleElidedLabel::setShortening(Rule rule) {
    // An empty rule brings back the last `shortening_`.
    rule_ = std::move(rule);
    update();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QString MiddleElidedLabel::shownText() const {
    const QFontMetrics metrics = fontMetrics();
    if (!rule_ && shortening_ == Shortening::middle)
        return metrics.elidedText(text(), Qt::ElideMiddle, width());
    const int room = width();
    // Captures locals by reference, so a rule may call `fits` only until it returns.
    const auto fits = [&](std::string_view candidate) {
        return metrics.horizontalAdvance(
                   QString::fromUtf8(candidate.data(), static_cast<qsizetype>(candidate.size()))) <= room;
    };
    const std::string whole = text().toStdString();
    return QString::fromStdString(rule_ ? rule_(whole, fits) : TextShortening::atBoundary(whole, fits));
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

}  // namespace velmora
