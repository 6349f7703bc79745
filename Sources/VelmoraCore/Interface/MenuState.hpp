#pragma once

// What the menu bar enables and where the close-tab chord goes, as pure functions of the state of
// the window the keyboard is in. Any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "VelmoraCore/Interface/FilePanelAction.hpp"

namespace velmora {

/// The key host (the window with the keyboard, else the main window) as the menus see it.
struct MenuHostState {
    /// The host is a detached window, not the main window.
    bool isDetached = false;
    /// Tabs of the host.
    std::size_t tabCount = 0;
    /// Local tabs of the main window.
    std::size_t mainLocalTabCount = 0;
    bool hasActive = false;
    bool activeIsRemote = false;
    /// The active tab holds the draft it was connected from.
    bool activeHasDraft = false;
    bool activeHasForwardManager = false;
    /// A reconnect command exists to call.
    bool canReconnect = false;
};

/// What the last focused file panel answers; none without one.
struct FilePanelMenuState {
    bool canPerformFileAction = false;
    bool hasFileSelection = false;
    bool hasSingleFileSelection = false;
};

namespace MenuRules {

/// Whether the item of `command` (a name of AppKeyBindings, "selectTab1" … "selectTab9" for the
/// tab numbers) is enabled; none when its state does not depend on the window.
[[nodiscard]] std::optional<bool> enabled(std::string_view command, const MenuHostState& host);

/// The File menu's items.
[[nodiscard]] bool fileActionEnabled(FilePanelAction action, const std::optional<FilePanelMenuState>& panel);

}  // namespace MenuRules

/// The window that has the keyboard when the close-tab chord arrives.
enum class KeyWindowKind {
    main,
    /// The main window is blocked by a dialog that belongs to it.
    mainWithSheet,
    detached,
    /// Any other window (session list, settings, a dialog).
    other,
};

enum class CloseTabRoute {
    /// Not the chord or not a host window: the event goes on.
    pass,
    /// Closes the detached window's active tab (nothing when it has none); the event is consumed.
    closeDetachedActive,
    /// Closes the key host's active tab, else the main window's; the event is consumed.
    closeActive,
};

/// Keys as pressed: modifiers without keypad or lock state.
struct PressedKey {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    /// The key's character ignoring modifiers ("w", "W"); empty for keys without one.
    std::string_view character{};
};

/// Ctrl+Shift+W exactly (any letter case) closes a tab when a host window has the keyboard.
[[nodiscard]] CloseTabRoute routeCloseTabKey(const PressedKey& key, KeyWindowKind window);

}  // namespace velmora
