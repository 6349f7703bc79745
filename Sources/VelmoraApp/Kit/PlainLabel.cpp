/*
 * Builds labels that show their text literally, and recolours a widget's text through its own
 * palette.
 */
#include "VelmoraApp/Kit/PlainLabel.hpp"

#include <QApplication>
#include <QLabel>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QString breakableAfterSlashes(const QString& text) {
    QString result = text;
    // "/usr/lib" gains two invisible characters here, so the result is for showing only and no
    // longer names the path.
    result.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return result;
}

void setTextColor(QWidget* widget, const ThemeColor& color) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText, editable fields with Text.
    palette.setColor(QPalette::WindowText, toQColor(color));
    palette.setColor(QPalette::Text, toQColor(color));
    widget->setPalette(palette);
}

}  // namespace velmora
