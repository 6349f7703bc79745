#pragma once

// The connection form's geometry as data: which rows show in each sign-in mode, the window's
// height, and the frame of every row, control, caption, message and footer item, in the widget
// toolkit's top-left coordinates. Also the keys that cancel the form. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Stores/SessionProfile.hpp"

namespace velmora {

enum class ConnectionFormRow {
    bookmark,
    recent,
    name,
    host,
    username,
    authMode,
    proxyJump,
    password,
    privateKey,
    publicKey,
    passphrase,
    remember
};

enum class ConnectionFormControl {
    bookmarkRow,
    recentMenu,
    nameField,
    hostField,
    portField,
    usernameField,
    authMenu,
    proxyJumpField,
    passwordRow,
    privateKeyRow,
    publicKeyRow,
    passphraseRow,
    rememberCheckbox
};

struct FormRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    [[nodiscard]] double bottom() const { return y + height; }
    bool operator==(const FormRect&) const = default;
};

namespace ConnectionFormLayout {

inline constexpr double contentWidth = 620;
inline constexpr double padding = 24;
inline constexpr double labelWidth = 76;
inline constexpr double labelGap = 12;
inline constexpr double fieldGap = 10;
inline constexpr double controlHeight = 30;
inline constexpr double rowGap = 10;
inline constexpr double headerHeight = 46;
inline constexpr double inlineCaptionGap = 6;
inline constexpr double portWidth = 76;
inline constexpr double authMenuWidth = 168;
/// Top padding, header and the gap under it.
inline constexpr double aboveRows = 80;
/// Footer gap, separator, inner gap, buttons and bottom padding.
inline constexpr double belowRows = 55 + 18;
inline constexpr double messageGap = 12;
inline constexpr double minimumMessageHeight = 18;
inline constexpr double maximumMessageHeight = 240;
inline constexpr double messageWidth = contentWidth - 2 * padding;

/// The row's label; "" for the remember row.
[[nodiscard]] std::string_view label(ConnectionFormRow row);

/// The rows that show in a mode, top to bottom.
[[nodiscard]] std::vector<ConnectionFormRow> visibleRows(SessionAuthMode mode);

/// The height the message line reserves for text that needs `measured` points at the message
/// width: rounded up, at least 18, at most 240; 0 when there is no message.
[[nodiscard]] double messageHeight(std::optional<double> measured);

/// The window's height for that many rows and a message line of that reserved height (none: no
/// message).
[[nodiscard]] double height(std::size_t rowCount, std::optional<double> messageHeight);

/// A footer button's width for its title's measured width.
[[nodiscard]] double buttonWidth(double titleWidth);

struct Input {
    SessionAuthMode mode = SessionAuthMode::password;
    /// The reserved height of the message line (`messageHeight`) when a message shows.
    std::optional<double> messageHeight;
    double portCaptionWidth = 0;
    double cancelTitleWidth = 0;
    double connectTitleWidth = 0;
};

struct PlacedControl {
    ConnectionFormControl control = ConnectionFormControl::nameField;
    FormRect frame;
    std::optional<FormRect> caption;
};

struct PlacedRow {
    ConnectionFormRow row = ConnectionFormRow::name;
    /// None when the label has no text.
    std::optional<FormRect> label;
    std::vector<PlacedControl> controls;
};

/// Every frame in the content's coordinates (origin top left), except the header's parts, which
/// are in the header's.
struct Frames {
    double height = 0;
    FormRect header;
    FormRect headerIcon;
    FormRect closeButton;
    FormRect headerTitle;
    FormRect headerSubtitle;
    std::vector<PlacedRow> rows;
    std::optional<FormRect> message;
    FormRect separator;
    FormRect cancelButton;
    FormRect connectButton;
    FormRect spinner;
    FormRect hintIcon;
    FormRect hint;
};

[[nodiscard]] Frames layout(const Input& input);

}  // namespace ConnectionFormLayout

namespace ConnectionFormKeys {

/// A key press as the form sees it: the key's text with only Shift applied ("w", "W", ".", ">"),
/// the modifiers, and whether the focused field is composing text through an input method.
struct Press {
    std::string text;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    bool escape = false;
    bool composing = false;
};

/// Ctrl+W, Ctrl+Shift+W and Ctrl+. cancel, with no other modifier; Escape cancels unless an
/// input method is composing.
[[nodiscard]] bool cancels(const Press& press);

}  // namespace ConnectionFormKeys

}  // namespace velmora
