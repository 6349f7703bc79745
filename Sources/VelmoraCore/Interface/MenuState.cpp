/*
 * Answers menu and close-tab questions from the state passed in; nothing is stored between calls.
 * The two MenuRules functions decide whether an item is enabled, one by command name and one by
 * file action. routeCloseTabKey first matches the chord, then lets the kind of window choose the
 * route.
 */
#include "VelmoraCore/Interface/MenuState.hpp"

#include <cctype>

#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {

namespace MenuRules {

std::optional<bool> enabled(std::string_view command, const MenuHostState& host) {
    // In the main window a local tab can close only while another local one remains: with one
    // local and three remote tabs, the active local tab stays.
    if (command == "closeActiveTab")
        return host.hasActive && (host.isDetached || host.activeIsRemote || host.mainLocalTabCount > 1);
    if (command == "disconnectSession")
        return host.hasActive && host.activeIsRemote;
    if (command == "reconnect")
        return host.canReconnect && host.hasActive && host.activeHasDraft;
    if (command == "selectNextTab" || command == "selectPreviousTab")
        return host.tabCount > 1;
    if (command == "showPortForwarding")
        return host.hasActive && host.activeHasForwardManager;
    if (command == "toggleLocalPanel" || command == "toggleDirectoryPanels" || command == "toggleTerminal")
        return !host.isDetached;
    constexpr std::string_view tabPrefix = "selectTab";
    // Exactly one character may follow the prefix, so "selectTab10" and "selectTab0" both end in
    // nullopt. "selectTab3" gives index 2 and needs at least three tabs.
    if (command.size() == tabPrefix.size() + 1 && command.starts_with(tabPrefix)) {
        const char digit = command.back();
        if (digit >= '1' && digit <= '9')
            return static_cast<std::size_t>(digit - '1') < host.tabCount;
    }
    return std::nullopt;
}

bool fileActionEnabled(FilePanelAction action, const std::optional<FilePanelMenuState>& panel) {
    if (!panel || !panel->canPerformFileAction)
        return false;
    switch (action) {
        case FilePanelAction::goToPath:
        case FilePanelAction::newFolder:
            return true;
        case FilePanelAction::rename:
        case FilePanelAction::permissions:
            return panel->hasSingleFileSelection;
        case FilePanelAction::delete_:
            return panel->hasFileSelection;
    }
    return false;
}

}  // namespace MenuRules

CloseTabRoute routeCloseTabKey(const PressedKey& key, KeyWindowKind window) {
    if (!key.control || !key.shift || key.alt || key.meta)
        return CloseTabRoute::pass;
    const std::string& legacy = AppMenuShortcuts::closeTabLegacy.key();
    // The size checks come first because front() needs a non-empty string; they also reject
    // multi-byte characters. tolower is undefined for negative char values, hence the casts.
    if (key.character.size() != 1 || legacy.size() != 1 ||
        std::tolower(static_cast<unsigned char>(key.character.front())) !=
            std::tolower(static_cast<unsigned char>(legacy.front())))
        return CloseTabRoute::pass;
    switch (window) {
        case KeyWindowKind::detached:
            return CloseTabRoute::closeDetachedActive;
        case KeyWindowKind::main:
            return CloseTabRoute::closeActive;
        case KeyWindowKind::mainWithSheet:
        case KeyWindowKind::other:
            return CloseTabRoute::pass;
    }
    return CloseTabRoute::pass;
}

}  // namespace velmora
