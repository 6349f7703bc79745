#pragma once

// Text helpers shared by the terminal's selection, search and link detection.

#include <string>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

namespace velmora::TerminalText {

void appendUtf8(std::string& out, char32_t character);

/// The text of cells [startColumn, endColumn) of a line: blanks as spaces, a wide character once.
std::string utf8(const TerminalLine& line, int startColumn, int endColumn);

/// What a double click takes as part of a word: letters, digits, CJK and the characters of paths
/// and addresses, so that a file name or a URL is taken whole.
bool isWordCharacter(char32_t character);

/// Whether a character draws nothing and changes nothing a cell shows (variation selectors, zero
/// width spaces and joiners, direction marks), though a font may still give it a glyph or an
/// advance; a view draws the cell as if it were not there.
bool isDefaultIgnorable(char32_t character);

}  // namespace velmora::TerminalText
