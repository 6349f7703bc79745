#pragma once

// The terminal's font from the stored preferences, and the fixed-pitch families the font
// database offers. GUI thread only (the font database is).

#include <string>
#include <vector>

#include <QFont>

#include "VelmoraCore/Stores/TerminalPreferences.hpp"

namespace velmora::TerminalFonts {

/// The installed fixed-pitch families, in the order of names in lists.
[[nodiscard]] std::vector<std::string> installedFixedPitchFamilies();

/// The family at the size when it is installed and fixed-pitch, else the system's monospaced font
/// at the size.
[[nodiscard]] QFont font(const TerminalAppearancePreferences& preferences);

}  // namespace velmora::TerminalFonts
