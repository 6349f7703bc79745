#pragma once

// The menus: one QAction per command, each with every key binding of its command as an
// application-wide shortcut, shared by the menu bar of every window that hosts tabs. A disabled
// action's shortcut never fires, so the enabled states are refreshed before they matter: on tab
// changes, when another window takes the keyboard, before a menu opens and before a shortcut is
// looked up. Every command keeps its own guards. GUI thread only.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>

#include "VelmoraCore/Interface/MenuState.hpp"
#include "VelmoraCore/Interface/Theme.hpp"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;

namespace velmora {

class MenuActions final : public QObject {
    Q_OBJECT

public:
    /// What the actions read and call; each member may be left empty.
    struct Target {
        std::function<MenuHostState()> hostState;
        std::function<std::optional<FilePanelMenuState>()> filePanelState;
        /// Check marks.
        std::function<bool()> isOperationLogEnabled;
        std::function<bool()> isLocalPanelVisible;
        std::function<bool()> isFilePanelVisible;
        std::function<bool()> isTerminalVisible;
        std::function<ThemeID()> currentTheme;
        /// The command behind each name (names of AppKeyBindings, "selectTab1" … "selectTab9",
        /// FilePanelAction names, "about", "importSSHConfig", "forgetHostKey", …).
        std::map<std::string, std::function<void()>, std::less<>> commands;
        std::function<void(ThemeID)> selectTheme;
    };

    explicit MenuActions(Target target, QObject* parent = nullptr);
    ~MenuActions() override;

    /// The action of a command; null for names the menus do not hold.
    [[nodiscard]] QAction* action(std::string_view command) const;
    [[nodiscard]] QAction* themeAction(ThemeID id) const;

    /// A new menu bar over the shared actions for a window that hosts tabs (the window takes it).
    [[nodiscard]] QMenuBar* makeMenuBar(QWidget* parent = nullptr);

    /// Sets the command of a name later (reconnect joins when it exists); an action without a
    /// command stays disabled.
    void setCommand(const std::string& command, std::function<void()> run);

    /// Recomputes enabled states and check marks.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* makeMenu(const QString& title, QWidget* parent);
    void trigger(const std::string& command);

    Target target_;
    std::map<std::string, QAction*, std::less<>> actions_;
    std::vector<std::pair<ThemeID, QAction*>> themeActions_;
    QActionGroup* themeGroup_ = nullptr;
};

}  // namespace velmora
