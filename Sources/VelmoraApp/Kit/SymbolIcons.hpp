#pragma once

// Symbol icons: the one table from the symbol names the program uses to freedesktop icon
// names, looked up in the desktop's icon theme with Adwaita as the fallback, tinted to a
// theme colour when drawn, and kept in SymbolIconCache. GUI thread only.

#include <optional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace velmora {

namespace SymbolIcons {

/// The freedesktop icon name for a symbol, or an empty string for a symbol the table lacks.
[[nodiscard]] QString iconName(std::string_view symbol);

/// The icon for a symbol from the icon theme; none when the symbol or its icon is unknown.
[[nodiscard]] std::optional<QIcon> icon(std::string_view symbol);

/// The icon drawn at size x size device-independent pixels in one colour (its alpha kept).
[[nodiscard]] QPixmap tinted(const QIcon& icon, int size, const QColor& color, qreal devicePixelRatio);

}  // namespace SymbolIcons

namespace SymbolIconCache {

/// The configured image for a symbol, size, weight and description, made once and shared; none
/// (and nothing remembered) when the symbol does not exist.
[[nodiscard]] std::optional<QIcon> image(
    std::string_view symbol, double pointSize, QFont::Weight weight,
    const std::optional<QString>& accessibilityDescription = std::nullopt);

}  // namespace SymbolIconCache

}  // namespace velmora
