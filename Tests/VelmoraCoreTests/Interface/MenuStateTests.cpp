/*
 * Checks the decisions behind menu items and the close-tab key as plain functions of state, with
 * no window involved. Each test builds small snapshots of a window, a file panel or a key press,
 * then runs a table of cases through one function. Neighbouring cases mostly differ in a single
 * fact, so a failure points to the rule that changed.
 */
#include "VelmoraCore/Interface/MenuState.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(MenuRules, EnabledStatesFollowTheKeyHost) {
    // The tab counts decide closing: with one local tab in the main window closeActiveTab is off,
    // with two it is on.
    const MenuHostState singleLocal{.tabCount = 1, .mainLocalTabCount = 1, .hasActive = true};
    const MenuHostState twoLocal{.tabCount = 2, .mainLocalTabCount = 2, .hasActive = true};
    // This window also has just one local tab, but the active one is remote, so closing it leaves
    // the local tab in place and stays enabled.
    const MenuHostState remote{.tabCount = 4,
                               .mainLocalTabCount = 1,
                               .hasActive = true,
                               .activeIsRemote = true,
                               .activeHasDraft = true,
                               .activeHasForwardManager = true,
                               .canReconnect = true};
    // Differs from remote in canReconnect alone, which shows that an active remote tab is not
    // enough to enable reconnect.
    MenuHostState remoteWithoutReconnect = remote;
    remoteWithoutReconnect.canReconnect = false;
    const MenuHostState detachedLocal{.isDetached = true, .tabCount = 1, .hasActive = true};
    const MenuHostState empty{};

    struct Case {
        std::string command;
        MenuHostState host;
        // Three answers are possible: on, off, or no value when the rule has no say and the item
        // keeps its state.
        std::optional<bool> expected;
    };
    // The tab number is compared with tabCount: with four tabs selectTab4 is on and selectTab5 is
    // off. Numbers 0 and 10 are not treated as tab commands at all, so they give no value rather
    // than false.
    const std::vector<Case> cases{
        // Closing keeps the last local tab of the main window, never of a detached one.
        {"closeActiveTab", singleLocal, false},
        {"closeActiveTab", twoLocal, true},
        {"closeActiveTab", remote, true},
        {"closeActiveTab", detachedLocal, true},
        {"closeActiveTab", empty, false},
        {"disconnectSession", singleLocal, false},
        {"disconnectSession", remote, true},
        {"reconnect", remote, true},
        {"reconnect", remoteWithoutReconnect, false},
        {"reconnect", twoLocal, false},
        {"selectNextTab", singleLocal, false},
        {"selectPreviousTab", twoLocal, true},
        {"showPortForwarding", singleLocal, false},
        {"showPortForwarding", remote, true},
        {"selectTab4", remote, true},
        {"selectTab5", remote, false},
        {"selectTab1", empty, false},
        {"toggleLocalPanel", detachedLocal, false},
        {"toggleTerminal", twoLocal, true},
        {"toggleDirectoryPanels", detachedLocal, false},
        // Items that do not depend on the window keep their state.
        {"toggleFilePanel", detachedLocal, std::nullopt},
        {"showSessionList", empty, std::nullopt},
        {"selectTab0", remote, std::nullopt},
        {"selectTab10", remote, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuRules::enabled(c.command, c.host), c.expected) << c.command;
}

TEST(MenuRules, FileActionsNeedAPanelThatCanActAndTheRightSelection) {
    const FilePanelMenuState none{.canPerformFileAction = true};
    const FilePanelMenuState one{
        .canPerformFileAction = true, .hasFileSelection = true, .hasSingleFileSelection = true};
    // Several files selected: enough for delete, but not for rename, which needs exactly one.
    const FilePanelMenuState many{.canPerformFileAction = true, .hasFileSelection = true};
    // Has a valid selection but cannot act, so even delete is refused; the ability to act is
    // required on top of the selection.
    const FilePanelMenuState busy{.hasFileSelection = true, .hasSingleFileSelection = true};
    struct Case {
        FilePanelAction action;
        // No value means there is no panel to act on, which disables even goToPath, an action that
        // needs no selection.
        std::optional<FilePanelMenuState> panel;
        bool expected;
    };
    const std::vector<Case> cases{
        {FilePanelAction::goToPath, std::nullopt, false},
        {FilePanelAction::goToPath, none, true},
        {FilePanelAction::newFolder, busy, false},
        {FilePanelAction::rename, many, false},
        {FilePanelAction::rename, one, true},
        {FilePanelAction::permissions, none, false},
        {FilePanelAction::delete_, none, false},
        {FilePanelAction::delete_, many, true},
        {FilePanelAction::delete_, busy, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuRules::fileActionEnabled(c.action, c.panel), c.expected) << toString(c.action);
}

TEST(CloseTabRouting, OnlyCtrlShiftWInAHostWindowIsTaken) {
    const PressedKey chord{.control = true, .shift = true, .character = "w"};
    struct Case {
        PressedKey key;
        KeyWindowKind window;
        CloseTabRoute expected;
    };
    // The modifiers must match exactly: Ctrl and Shift both held, Alt and Meta both up. The letter
    // matches in either case, since Shift may turn "w" into "W", and a key press without a
    // character passes through. Only then does the window decide which tab closes, the main
    // window's active one or the detached window's.
    const std::vector<Case> cases{
        {chord, KeyWindowKind::main, CloseTabRoute::closeActive},
        {{.control = true, .shift = true, .character = "W"}, KeyWindowKind::main, CloseTabRoute::closeActive},
        {chord, KeyWindowKind::detached, CloseTabRoute::closeDetachedActive},
        // A sheet on the main window or another window keeps the key.
        {chord, KeyWindowKind::mainWithSheet, CloseTabRoute::pass},
        {chord, KeyWindowKind::other, CloseTabRoute::pass},
        {{.control = true, .shift = true, .alt = true, .character = "w"},
         KeyWindowKind::main,
         CloseTabRoute::pass},
        {{.control = true, .shift = true, .meta = true, .character = "w"},
         KeyWindowKind::main,
         CloseTabRoute::pass},
        {{.control = true, .character = "w"}, KeyWindowKind::main, CloseTabRoute::pass},
        {{.shift = true, .character = "w"}, KeyWindowKind::main, CloseTabRoute::pass},
        {{.control = true, .shift = true, .character = "q"}, KeyWindowKind::main, CloseTabRoute::pass},
        {{.control = true, .shift = true}, KeyWindowKind::main, CloseTabRoute::pass},
    };
    // The window kind is printed as its number in the enum, because a scoped enum has no stream
    // output of its own.
    for (const Case& c : cases)
        EXPECT_EQ(routeCloseTabKey(c.key, c.window), c.expected)
            << c.key.character << " " << static_cast<int>(c.window);
}

}  // namespace
}  // namespace velmora
