/*
 * Builds one set of actions from a static menu table and lays menu bars over it. The constructor
 * walks the table and makes an action for each command; makeMenuBar walks the same table later and
 * only looks those actions up. A chosen action goes through trigger, which finds the function by
 * name at that moment, runs it and then calls refresh. refresh pulls state through the target's
 * callbacks and writes enabled flags and check marks onto the shared actions, so all bars change
 * together.
 */
#include "VelmoraApp/Shell/MenuActions.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/FilePanelAction.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora {

namespace {

// One entry of a menu: a command with its title, a separator (empty command) or the theme
// submenu.
struct Item {
    // Both views point at string literals of the table, so they stay valid for the whole run.
    std::string_view command;
    std::string_view title;
};

// The constructor skips this marker and makeMenuBar tests for it before looking up an action,
// since no action exists under this name.
constexpr std::string_view themeSubmenu = "@themes";

struct MenuSpec {
    std::string_view title;
    std::vector<Item> items;
};

// Built on the first call and then kept. A command may stand here only once: the constructor's
// emplace keeps the first action of a name, and a second one would hold the same shortcuts without
// ever being refreshed.
const std::vector<MenuSpec>& menuTree() {
    static const std::vector<MenuSpec> tree{
        {"会话",
         {
             {"showConnectionForm", "新建标签页…"},
             {"newLocalTerminal", "新建本地终端"},
             {"closeActiveTab", "关闭标签页"},
             {"selectNextTab", "下一个标签页"},
             {"selectPreviousTab", "上一个标签页"},
             {},
             {"selectTab1", "标签页 1"},
             {"selectTab2", "标签页 2"},
             {"selectTab3", "标签页 3"},
             {"selectTab4", "标签页 4"},
             {"selectTab5", "标签页 5"},
             {"selectTab6", "标签页 6"},
             {"selectTab7", "标签页 7"},
             {"selectTab8", "标签页 8"},
             {"selectTab9", "标签页 9"},
             {},
             {"showLocalTerminal", "本地终端"},
             {},
             {"showSessionList", "显示会话列表"},
             {"importSSHConfig", "从 ~/.ssh/config 导入…"},
             {"forgetHostKey", "清除主机密钥记录…"},
             {"reconnect", "重新连接"},
             {"disconnectSession", "断开连接"},
             {},
             {"showPortForwarding", "端口转发…"},
             {},
             {"openOperationLog", "打开操作日志"},
             {"revealOperationLog", "在文件管理器中显示操作日志"},
             {"clearOperationLog", "清理操作日志…"},
             {"toggleOperationLog", "记录操作日志"},
             // Without an application menu its items close the first menu.
             {},
             {"about", "关于 Velmora"},
             {},
             {"showPreferences", "设置…"},
             {"checkForUpdates", "检查更新…"},
             {},
             {"quit", "退出 Velmora"},
         }},
        {"文件",
         {
             {"goToPath", "前往文件夹…"},
             {"newFolder", "新建文件夹"},
             {"rename", "重命名"},
             {"permissions", "修改权限…"},
             {"delete", "删除"},
         }},
        {"显示",
         {
             {"toggleLocalPanel", "本地文件面板"},
             {"toggleFilePanel", "远端文件面板"},
             {"toggleDirectoryPanels", "两侧文件面板"},
             {"toggleTerminal", "命令行"},
             {},
             {themeSubmenu, "主题"},
         }},
        {"编辑",
         {
             {"undo", "撤销"},
             {"redo", "重做"},
             {},
             {"cut", "剪切"},
             {"copy", "复制"},
             {"paste", "粘贴"},
             {"selectAll", "全选"},
             {},
             {"showFind", "查找…"},
             {"findNextMatch", "查找下一个"},
             {"findPreviousMatch", "查找上一个"},
         }},
        {"窗口",
         {
             {"performMiniaturize", "最小化"},
             {"zoom", "缩放"},
         }},
    };
    return tree;
}

// Keep these names in step with the check marks set in refresh. A name added only here would flip
// with each click, with nothing to put it back to the real state.
bool isCheckable(std::string_view command) {
    return command == "toggleOperationLog" || command == "toggleLocalPanel" || command == "toggleFilePanel" ||
           command == "toggleDirectoryPanels" || command == "toggleTerminal";
}

// "delete" names FilePanelAction::delete_ in the key table.
std::optional<FilePanelAction> fileAction(std::string_view command) {
    // An empty result tells refresh that the command is no file command, so the general menu rules
    // are asked instead.
    if (command == "delete")
        return FilePanelAction::delete_;
    return filePanelActionFromString(command);
}

}  // namespace

MenuActions::MenuActions(Target target, QObject* parent) : QObject(parent), target_(std::move(target)) {
    themeGroup_ = new QActionGroup(this);
    // Choosing a theme unchecks the others, and choosing the checked one again leaves it checked.
    themeGroup_->setExclusive(true);
    for (const MenuSpec& menu : menuTree()) {
        for (const Item& item : menu.items) {
            if (item.command.empty() || item.command == themeSubmenu)
                continue;
            const std::string command(item.command);
            auto* action = new QAction(toQString(item.title), this);
            QList<QKeySequence> keys;
            // Portable text uses fixed key names such as Ctrl+Shift, so parsing does not depend on
            // the user's language. A command without chords gets an empty list and is reached
            // through the menu alone.
            for (const KeyChord& chord : AppKeyBindings::chords(command))
                keys.append(QKeySequence::fromString(toQString(chord.text()), QKeySequence::PortableText));
            action->setShortcuts(keys);
            action->setShortcutContext(Qt::ApplicationShortcut);
            action->setCheckable(isCheckable(command));
            connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
            actions_.emplace(command, action);
        }
    }
    for (const ThemeID id : allThemeIDs) {
        auto* action = new QAction(toQString(menuTitle(id)), this);
        action->setCheckable(true);
        themeGroup_->addAction(action);
        // refresh runs after the choice, so the mark follows currentTheme and not the click: if
        // the theme did not change, the mark returns to the one in use.
        connect(action, &QAction::triggered, this, [this, id] {
            if (target_.selectTheme)
                target_.selectTheme(id);
            refresh();
        });
        themeActions_.emplace_back(id, action);
    }
    // A new QAction is enabled and unchecked. Without this first pass, commands with no function
    // would look usable until the next refresh.
    refresh();
}

MenuActions::~MenuActions() = default;

// The map's transparent comparator finds a string_view without building a std::string.
QAction* MenuActions::action(std::string_view command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* MenuActions::themeAction(ThemeID id) const {
    for (const auto& [themeID, action] : themeActions_) {
        if (themeID == id)
            return action;
    }
    return nullptr;
}

// The parent owns the menu, but the actions belong to this object: a window can go with its bar
// and menus while the actions live on for the other bars.
QMenu* MenuActions::makeMenu(const QString& title, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    connect(menu, &QMenu::aboutToShow, this, &MenuActions::refresh);
    return menu;
}

namespace {

// A bar opened from the keyboard (Alt, then a key) holds the keyboard itself and gives it back to
// the widget that had it only on an Escape of its own. Once its menu has closed, however that
// happened, and no other menu of the bar opened instead, it gets that Escape.
void returnKeyboard(QMenuBar* bar) {
    // An open popup here means that a neighbouring menu took over, and the bar still needs the
    // keyboard to steer it.
    if (QApplication::focusWidget() != bar || QApplication::activePopupWidget() != nullptr)
        return;
    // sendEvent delivers before it returns and does not take the event over, so it may live on the
    // stack. It goes to the bar, which has no filter of this class, and so does not come back
    // through eventFilter.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &escape);
}

}  // namespace

QMenuBar* MenuActions::makeMenuBar(QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    for (const MenuSpec& spec : menuTree()) {
        QMenu* menu = makeMenu(toQString(spec.title), bar);
        // Only the menus directly in the bar are filtered; the theme submenu leaves its keys to
        // Qt.
        menu->installEventFilter(this);
        // aboutToHide comes while this menu is still open, so a check made at once could still
        // find it as the active popup. The zero timer moves the check to a later pass of the event
        // loop, and with the bar as context it is dropped if the bar is destroyed first.
        connect(menu, &QMenu::aboutToHide, bar,
                [bar] { QTimer::singleShot(0, bar, [bar] { returnKeyboard(bar); }); });
        for (const Item& item : spec.items) {
            if (item.command.empty()) {
                menu->addSeparator();
            } else if (item.command == themeSubmenu) {
                QMenu* themes = makeMenu(toQString(item.title), menu);
                for (const auto& entry : themeActions_)
                    themes->addAction(entry.second);
                menu->addMenu(themes);
            } else {
                // Never null here, because the constructor made an action for each command of the
                // same table.
                menu->addAction(action(item.command));
            }
        }
        bar->addMenu(menu);
    }
    return bar;
}

bool MenuActions::eventFilter(QObject* watched, QEvent* event) {
    // Escape closes a menu of the bar as a click elsewhere does. Qt would leave the bar holding the
    // keyboard, with no highlight to show it, and the next keys typed would be lost to it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            // Hiding emits aboutToHide, which leads on to returnKeyboard; returning true then
            // keeps the Escape from Qt's own handling.
            menu->hide();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// An empty function is allowed and switches the action off again. A name outside the menus is
// stored too, but has no action to run it.
void MenuActions::setCommand(const std::string& command, std::function<void()> run) {
    target_.commands[command] = std::move(run);
    refresh();
}

void MenuActions::trigger(const std::string& command) {
    const auto found = target_.commands.find(command);
    if (found != target_.commands.end() && found->second)
        found->second();
    // A checkable item flips itself when chosen; the command's own state decides.
    refresh();
}

// Safe to call often, as it changes no state but that of the actions. Missing state callbacks fall
// back to a default host state and to no file panel.
void MenuActions::refresh() {
    MenuHostState host = target_.hostState ? target_.hostState() : MenuHostState{};
    const auto reconnect = target_.commands.find("reconnect");
    // Replaces whatever hostState reported, because whether a reconnect function exists is known
    // from the command table here.
    host.canReconnect = reconnect != target_.commands.end() && reconnect->second;
    std::optional<FilePanelMenuState> panel;
    if (target_.filePanelState)
        panel = target_.filePanelState();
    // A rule can only take away: an action without a function stays disabled even if its rule says
    // yes. A command for which no rule answers depends on its function alone.
    for (const auto& [command, action] : actions_) {
        const auto found = target_.commands.find(command);
        bool enabled = found != target_.commands.end() && found->second;
        if (const auto file = fileAction(command))
            enabled = enabled && MenuRules::fileActionEnabled(*file, panel);
        else if (const auto rule = MenuRules::enabled(command, host))
            enabled = enabled && *rule;
        action->setEnabled(enabled);
    }
    // Without a state callback the mark is left as it is. setChecked emits toggled but not
    // triggered, so setting a mark does not run the command.
    const auto check = [this](std::string_view command, const std::function<bool()>& state) {
        if (QAction* item = action(command); item != nullptr && state)
            item->setChecked(state());
    };
    check("toggleOperationLog", target_.isOperationLogEnabled);
    check("toggleLocalPanel", target_.isLocalPanelVisible);
    check("toggleFilePanel", target_.isFilePanelVisible);
    check("toggleTerminal", target_.isTerminalVisible);
    // Checked only when both panels show; one of the two leaves it unchecked. The action is used
    // without a null test, so its name must stay in the menu table.
    if (target_.isLocalPanelVisible && target_.isFilePanelVisible)
        action("toggleDirectoryPanels")
            ->setChecked(target_.isLocalPanelVisible() && target_.isFilePanelVisible());
    if (target_.currentTheme) {
        const ThemeID current = target_.currentTheme();
        for (const auto& [id, item] : themeActions_)
            item->setChecked(id == current);
    }
}

}  // namespace velmora
