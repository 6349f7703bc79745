#include "VelmoraApp/Preferences/TerminalFonts.hpp"

#include <QFontDatabase>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/TerminalFontSettings.hpp"

namespace velmora::TerminalFonts {

std::vector<std::string> installedFixedPitchFamilies() {
    std::vector<std::string> families;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
            families.push_back(toStdString(family));
    }
    return TerminalFontSettings::sortedFamilies(std::move(families));
}

QFont font(const TerminalAppearancePreferences& preferences) {
    // In pixels, as every other text of the window: the stored size is the design's size, where a
    // point is a pixel at normal scale. Qt scales pixels by the screen's device pixel ratio.
    const int size = static_cast<int>(TerminalAppearancePreferences::normalizedSize(preferences.fontSize));
    if (preferences.fontFamily) {
        const QString family = toQString(*preferences.fontFamily);
        if (QFontDatabase::families().contains(family) && QFontDatabase::isFixedPitch(family)) {
            QFont font(family);
            font.setPixelSize(size);
            font.setStyleHint(QFont::Monospace);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(size);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace velmora::TerminalFonts
