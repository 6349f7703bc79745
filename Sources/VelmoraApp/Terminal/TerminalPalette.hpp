#pragma once

// The colours a terminal view paints with: the default text and background, the caret, the
// selection and the 16 ANSI colours; the other 240 of the 256 follow xterm's cube and grey ramp.
// A plain value: each view holds its own copy.

#include <array>
#include <vector>

#include <QColor>

#include "VelmoraCore/Interface/Theme.hpp"
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora {

struct TerminalPalette {
    /// The usual xterm colours on a dark grey background, until a theme installs its own.
    TerminalPalette();

    QColor background{0x1e, 0x1e, 0x1e};
    QColor foreground{0xd0, 0xd0, 0xd0};
    QColor caret{0xd0, 0xd0, 0xd0};
    QColor selection{0x40, 0x60, 0x90};
    std::array<QColor, 16> ansi;  // normal then bright

    /// Theme colours, normal then bright; a shorter list changes only its first colours.
    void installColors(const std::vector<TerminalColor>& colors);
    /// What a cell's colour paints as; the default colours trade places on a reversed screen.
    [[nodiscard]] QColor resolve(const TerminalCellColor& color, bool isForeground, bool reversed) const;
};

}  // namespace velmora
