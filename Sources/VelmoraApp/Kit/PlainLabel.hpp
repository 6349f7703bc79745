#pragma once

// The labels the windows are built from: plain text only (names from servers and config files
// must never be read as markup), in the application font at a pixel size; and colouring a
// widget's text from the theme. GUI thread only.

#include <QFont>
#include <QString>

#include "VelmoraCore/Interface/Theme.hpp"

class QLabel;
class QWidget;

namespace velmora {

[[nodiscard]] QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight = QFont::Normal,
                                 QWidget* parent = nullptr);

/// The text with a break opportunity (a zero-width space) after every "/": a wrapping label breaks
/// only between words, and a long path is one word to it.
[[nodiscard]] QString breakableAfterSlashes(const QString& text);

/// The colour of the widget's text, for labels and editable fields alike.
void setTextColor(QWidget* widget, const ThemeColor& color);

}  // namespace velmora
