#pragma once

// The menu bar of every window that holds tabs, its validation and the commands that belong to the
// menus themselves: tab navigation and closing on the window with the keyboard, the panel toggles,
// File-menu actions on the file panel that had the keyboard last, the operation log, forgetting a
// host key and the port-forward sheet. The program's other commands come in by name. GUI thread
// only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>

#include "VelmoraCore/Support/Uuid.hpp"

class QWidget;

namespace velmora {

class ActiveFilePanel;
class FilePanelActionTarget;
class MainWindow;
class MainWindowController;
class MenuActions;
struct MenuHostState;
class OperationLog;
class PortForwardSheetController;
class PreferenceStore;
class ThemeProviding;
class WindowRegistry;

class MenuController final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        WindowRegistry& windows;
        MainWindowController& mainWindow;
        ActiveFilePanel& activeFilePanel;
        PreferenceStore& preferences;
        ThemeProviding* themeProvider = nullptr;
        std::shared_ptr<OperationLog> operationLog;
        /// The program's commands by name ("showConnectionForm", "reconnect", "quit", …).
        std::map<std::string, std::function<void()>, std::less<>> commands;
        /// The host and port of the last host-key failure.
        std::function<std::optional<std::pair<std::string, std::uint16_t>>()> lastHostKeyEndpoint;
        std::function<void(const QString& title, const QString& message)> showAlert;
    };

    /// Builds the actions, gives the main window its bar and every detached window one as it opens.
    explicit MenuController(Parts parts);
    ~MenuController() override;

    [[nodiscard]] MenuActions* actions() const { return actions_.get(); }
    [[nodiscard]] MenuHostState hostState() const;
    /// The file panel, local or remote, that had the keyboard last; null when none.
    [[nodiscard]] FilePanelActionTarget* activeFilePanel() const;

    /// Opens the port-forward sheet of the key window's active tab (again, for the tab that owns
    /// the open one); a tab without a session is told that forwarding needs one.
    void showPortForwarding();
    [[nodiscard]] PortForwardSheetController* portForwardSheet() const;
    /// Closes the port-forward sheet when it belongs to the tab.
    void dismissPortForwardSheet(const Uuid& owner);

private:
    void build();
    void installCloseTabFilter();
    void noteFocus(QWidget* now);
    void closeActiveTab();
    void toggleFilePanel();
    void forgetHostKey();
    void openOperationLog();
    void revealOperationLog();
    void clearOperationLog();
    void toggleOperationLog();
    void about();

    Parts parts_;
    std::unique_ptr<MenuActions> actions_;
    QPointer<PortForwardSheetController> portForwardSheet_;
    std::optional<Uuid> portForwardSheetOwner_;
};

}  // namespace velmora
