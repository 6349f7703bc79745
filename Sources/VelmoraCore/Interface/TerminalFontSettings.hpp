#pragma once

// The rules of the preferences window that need no screen: which font families it offers and in
// what order, how a typed size is read, and what its status line says. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Stores/TerminalPreferences.hpp"

namespace velmora::TerminalFontSettings {

/// The first item of the family menu: no family, the system's monospaced font.
inline constexpr std::string_view systemFamilyTitle = "系统等宽（跟随系统）";

/// The fixed-pitch families in menu order: the order of names in lists, equal names keeping their
/// given order, each name once.
[[nodiscard]] std::vector<std::string> sortedFamilies(std::vector<std::string> families);

/// The size rule of the stored preferences; a family stays only when `installedFamilies` holds
/// exactly that name.
[[nodiscard]] TerminalAppearancePreferences normalized(const TerminalAppearancePreferences& preferences,
                                                       const std::vector<std::string>& installedFamilies);

/// The size field's text read as a decimal number (blanks and tabs around it ignored); `current`
/// when it does not read as one.
[[nodiscard]] double sizeFromText(std::string_view text, double current);

/// The size as the field shows it: a whole number.
[[nodiscard]] std::string sizeText(double size);

/// "保存失败，重启后会丢失：" followed by the store's message.
[[nodiscard]] std::string saveFailureText(const TerminalPreferenceStoreError& error);

/// Whether a status text reports a failure (and takes the danger colour).
[[nodiscard]] bool isFailureStatus(std::string_view text);

}  // namespace velmora::TerminalFontSettings
