// The menu bar over the real delegate, offscreen: its tree, its check marks, its enabled states
// and the shortcuts that must work while a terminal has the keyboard.

#include "VelmoraApp/Shell/MenuActions.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include "Support/FakeTerminalChannel.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

// Launch runs in the constructor, so each test starts with the delegate's window, its menus and
// one open tab. activateWindow() only asks for activation; the tests that type real keys wait for
// it with qWaitForWindowActive.
struct MenuFixture : testing::DelegateTestEnvironment {
    MenuFixture() {
        delegate.applicationDidFinishLaunching();
        delegate.window()->activateWindow();
    }
    // Finds a command by its name among the delegate's own actions, so the tests check and trigger
    // the very objects the window's menu bar shows, not copies.
    QAction& action(std::string_view command) const {
        QAction* found = delegate.menus().actions()->action(command);
        EXPECT_NE(found, nullptr) << command;
        return *found;
    }
};

// "title: item, item, -, item" per menu; submenus in brackets.
QStringList describe(const QMenuBar& bar) {
    // A lambda cannot name itself, so it gets itself as `self` to go down into submenus.
    // Separators are tested first, because a separator has no text worth listing. The theme
    // submenu, for example, comes out as its title followed by its items in brackets.
    const auto items = [](const QMenu& menu, const auto& self) -> QString {
        QStringList parts;
        for (const QAction* action : menu.actions()) {
            if (action->isSeparator())
                parts << QStringLiteral("-");
            else if (action->menu() != nullptr)
                parts << action->text() + "[" + self(*action->menu(), self) + "]";
            else
                parts << action->text();
        }
        return parts.join(QStringLiteral(", "));
    };
    QStringList menus;
    // Each entry of the bar must own a menu: menu() is dereferenced here without the null test
    // used inside a menu.
    for (const QAction* action : bar.actions())
        menus << action->text() + ": " + items(*action->menu(), items);
    return menus;
}

TEST(MenuActions, TreeInOrderAndTheCurrentThemeChecked) {
    MenuFixture f;
    const QMenuBar* bar = f.delegate.window()->menuBar();
    // One string per menu, in the bar's order; neighbouring literals without a comma between them
    // join into one string. Other tests rely on these positions: the Escape test opens menus 3 and
    // 0, and the second-window test takes item 1 of menu 0, so a reordering has to be carried over
    // there.
    const QStringList expected{
        "会话: 新建标签页…, 新建本地终端, 关闭标签页, 下一个标签页, 上一个标签页, -, 标签页 1, 标签页 2, "
        "标签页 3, "
        "标签页 4, 标签页 5, 标签页 6, 标签页 7, 标签页 8, 标签页 9, -, 本地终端, -, 显示会话列表, "
        "从 ~/.ssh/config 导入…, 清除主机密钥记录…, 重新连接, 断开连接, -, 端口转发…, -, 打开操作日志, "
        "在文件管理器中显示操作日志, 清理操作日志…, 记录操作日志, -, 关于 Velmora, -, 设置…, 检查更新…, -, "
        "退出 Velmora",
        "文件: 前往文件夹…, 新建文件夹, 重命名, 修改权限…, 删除",
        "显示: 本地文件面板, 远端文件面板, 两侧文件面板, 命令行, -, 主题[深海信号, 石墨余烬, 极夜蓝, 纸墨, "
        "暮云紫, 晨雾灰]",
        "编辑: 撤销, 重做, -, 剪切, 复制, 粘贴, 全选, -, 查找…, 查找下一个, 查找上一个",
        "窗口: 最小化, 缩放",
    };
    EXPECT_EQ(describe(*bar), expected);
    // The menu shows the chord that also works in the terminal.
    EXPECT_EQ(f.action("quit").shortcut().toString(QKeySequence::PortableText), "Ctrl+Shift+Q");
    // The whole list is compared, not just the first shortcut, so a second chord such as Ctrl+W,
    // which shells use to erase a word, would fail here.
    EXPECT_EQ(f.action("closeActiveTab").shortcuts(), QList<QKeySequence>{QKeySequence("Ctrl+Shift+W")});
    // Ctrl+C, Ctrl+V and Ctrl+A are the terminal's input: the Edit menu names the chords that act there.
    for (const auto& [command, shown] :
         {std::pair{"copy", "Ctrl+Shift+C"}, std::pair{"paste", "Ctrl+Shift+V"},
          std::pair{"selectAll", "Ctrl+Shift+A"}})
        EXPECT_EQ(f.action(command).shortcut().toString(QKeySequence::PortableText), shown) << command;

    // Collects every checked theme instead of asking for one, so a stale check mark beside the new
    // one fails as surely as a missing one.
    const auto checkedThemes = [&] {
        QStringList titles;
        for (const ThemeID id : allThemeIDs) {
            if (f.delegate.menus().actions()->themeAction(id)->isChecked())
                titles << f.delegate.menus().actions()->themeAction(id)->text();
        }
        return titles;
    };
    EXPECT_EQ(checkedThemes(), QStringList{"深海信号"});
    // The check mark is tested in both directions: here the menu item changes the manager's theme,
    // and below a selection made in the manager has to move the mark in the menu.
    f.delegate.menus().actions()->themeAction(ThemeID::paperInk)->trigger();
    EXPECT_EQ(f.themes.manager.currentID(), ThemeID::paperInk);
    EXPECT_EQ(checkedThemes(), QStringList{"纸墨"});
    f.themes.manager.select(ThemeID::duskViolet);
    EXPECT_EQ(checkedThemes(), QStringList{"暮云紫"});
}

TEST(MenuActions, EnabledStatesFollowTheTabsAndTheFocusedPanel) {
    MenuFixture f;
    EXPECT_FALSE(f.action("closeActiveTab").isEnabled());
    EXPECT_FALSE(f.action("selectNextTab").isEnabled());
    // The numbered items follow the tab count: with the one tab from launch, 1 is on and 2 is off;
    // the second tab created below turns 2 on, along with closing and stepping.
    EXPECT_TRUE(f.action("selectTab1").isEnabled());
    EXPECT_FALSE(f.action("selectTab2").isEnabled());
    EXPECT_FALSE(f.action("disconnectSession").isEnabled());
    EXPECT_FALSE(f.action("showPortForwarding").isEnabled());
    // No reconnect command exists yet: the item stays off.
    EXPECT_FALSE(f.action("reconnect").isEnabled());
    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    EXPECT_TRUE(f.action("closeActiveTab").isEnabled());
    EXPECT_TRUE(f.action("selectNextTab").isEnabled());
    EXPECT_TRUE(f.action("selectTab2").isEnabled());

    // The File menu follows the panel that had the keyboard last, and a terminal with the
    // keyboard turns it off.
    EXPECT_FALSE(f.action("newFolder").isEnabled());
    const auto inside = f.delegate.mainWindow().localFilePanel()->view()->findChildren<QWidget*>();
    ASSERT_FALSE(inside.isEmpty());
    QWidget* focused = inside.front();
    // The signal is emitted by hand, as (old, new), so the menus hear of a focus change even if
    // the offscreen window is not active. Any widget inside the panel's view will do, as it is the
    // panel around it that counts.
    emit qApp->focusChanged(nullptr, focused);
    // The frame is cast to its FilePanelActionTarget base so that both sides compare as the same
    // pointer type.
    EXPECT_EQ(f.delegate.menus().activeFilePanel(),
              static_cast<FilePanelActionTarget*>(&f.delegate.mainWindow().localFilePanel()->frame()));
    f.delegate.tabs().activeWorkspace()->terminalView()->setFocus();
    emit qApp->focusChanged(focused, f.delegate.tabs().activeWorkspace()->terminalView());
    EXPECT_EQ(f.delegate.menus().activeFilePanel(), nullptr);
}

TEST(MenuActions, QuitAndCloseTabWorkWhileTheTerminalHasTheKeyboard) {
    MenuFixture f;
    MainWindow& window = *f.delegate.window();
    // The chords depend on an active window, so the test stops here if activation never comes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.delegate.mainWindow().createLocalTerminal(std::nullopt);
    TerminalView* terminal = f.delegate.tabs().activeWorkspace()->terminalView();
    auto channel = std::make_shared<test::FakeTerminalChannel>();
    // With the fake channel bound, what the terminal sends can be read back byte for byte.
    f.delegate.tabs().activeWorkspace()->bind(channel);
    terminal->setFocus();
    // Plain Ctrl+Q is XON for the shell.
    QTest::keySequence(terminal, QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_FALSE(f.delegate.isTerminating());
    ASSERT_TRUE(channel->waitForWritten(1));
    // Ctrl with a letter sends the letter's place in the alphabet: Q is the 17th, hence 0x11. The
    // exact comparison also rules out any further byte.
    EXPECT_EQ(channel->written(), "\x11");

    f.delegate.tabs().activeWorkspace()->bind(nullptr);
    QTest::keySequence(terminal, QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    // Launch opened one tab and this test a second, so exactly one has to remain after the chord.
    EXPECT_EQ(f.delegate.tabs().workspaces().size(), 1u) << "one chord closes one tab";

    // The old pointer belonged to the tab just closed; the terminal is fetched again from the tab
    // that is active now.
    terminal = f.delegate.tabs().activeWorkspace()->terminalView();
    terminal->setFocus();
    QTest::keySequence(terminal, QKeySequence(QStringLiteral("Ctrl+Shift+Q")));
    EXPECT_TRUE(f.delegate.isTerminating());
}

TEST(MenuActions, AMenuClosedWithEscapeGivesTheKeyboardBackToTheTerminal) {
    // The bar kept the keyboard after Escape, without a highlight, and swallowed what was typed
    // next until a second Escape.
    MenuFixture f;
    MainWindow& window = *f.delegate.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    TerminalView* terminal = f.delegate.tabs().activeWorkspace()->terminalView();
    auto channel = std::make_shared<test::FakeTerminalChannel>();
    f.delegate.tabs().activeWorkspace()->bind(channel);
    terminal->setFocus();
    QMenuBar* bar = window.menuBar();
    // Two rounds show that the keyboard comes back each time, not only after the first menu. The
    // indexes are positions in the bar.
    for (const int index : {3, 0}) {  // 编辑, then 会话
        QAction* title = bar->actions()[index];
        // A real click on the title, in the bar's own coordinates, takes the path a user takes;
        // opening the menu directly would not put the bar through its own keyboard handling.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        ASSERT_TRUE(testing::waitUntil([&] { return QApplication::activePopupWidget() == title->menu(); }))
            << index;
        QTest::keyClick(title->menu(), Qt::Key_Escape);
        ASSERT_TRUE(testing::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        // A desktop keeps the window active under its menus; the offscreen platform hands activation to
        // each popup and leaves it there.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_EQ(QApplication::focusWidget(), terminal) << index;
        // Typed as the window system delivers it: to whatever has the keyboard.
        QTest::keyClick(window.windowHandle(), Qt::Key_X, Qt::NoModifier);
        // The channel keeps what earlier rounds wrote, so the first round (index 3) waits for one
        // byte and the second for two.
        ASSERT_TRUE(channel->waitForWritten(index == 3 ? 1 : 2)) << index;
    }
    EXPECT_EQ(channel->written(), "xx");
    f.delegate.tabs().activeWorkspace()->bind(nullptr);
}

TEST(MenuActions, ASecondWindowGetsItsOwnBarOverTheSameActions) {
    MenuFixture f;
    // Declared after the fixture, so this window and the bar it owns are destroyed first, while
    // the shared actions still exist.
    QMainWindow other;
    QMenuBar* bar = f.delegate.menus().actions()->makeMenuBar(&other);
    other.setMenuBar(bar);
    EXPECT_EQ(describe(*bar), describe(*f.delegate.window()->menuBar()));
    // Compares addresses, not titles: both bars hold the same action object, so a change of its
    // enabled or checked state shows in both.
    EXPECT_EQ(bar->actions()[0]->menu()->actions()[1], &f.action("newLocalTerminal"));
    bar->actions()[0]->menu()->actions()[1]->trigger();
    // The item in the second bar acts on the delegate's tabs: the one from launch plus the new one
    // makes two.
    EXPECT_EQ(f.delegate.tabs().workspaces().size(), 2u);
}

}  // namespace
}  // namespace velmora
