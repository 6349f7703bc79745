/*
 * Drives tab drags between the main window and detached ones, and checks that the same workspace,
 * pane and terminal channel travel instead of being rebuilt. No mouse events are sent:
 * finishTabDrag gets the tab's id, the host it leaves and a screen point, and where that point
 * falls decides whether the tab moves, stays or gets a window of its own. Tab lists are read
 * straight after a call, while window activation, terminal output and the deletion of a window
 * need the event loop and are waited for.
 */
#include "VelmoraApp/Shell/WorkspaceWindowController.hpp"

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "Support/FakeTerminalChannel.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using test::FakeTerminalChannel;
using testing::waitUntil;

// The delegate with its main window at the top left.
struct HostFixture : testing::DelegateTestEnvironment {
    // The tests rely on the launch leaving one local tab, which they take as workspaces().front().
    // The fixed rectangle ends at x 1000, so a drop at x 1500 or 1600 misses the main window.
    HostFixture() {
        delegate.applicationDidFinishLaunching();
        delegate.window()->setGeometry(0, 0, 1000, 700);
    }
    // Keeps the tabs' order, so a comparison catches a tab put in the wrong place as well as a
    // missing one.
    static std::vector<std::string> names(const WorkspaceHost& host) {
        std::vector<std::string> result;
        for (const Workspace* workspace : host.workspaces())
            result.push_back(workspace->name.toStdString());
        return result;
    }
    // A point on a host's strip, `x` pixels from its left end.
    static QPoint onStrip(const WorkspaceHost& host, int x) {
        // Mapped at the time of the call: ask again after a window has moved.
        return host.hostTabBar()->mapToGlobal(QPoint(x, 10));
    }
};

TEST(WorkspaceHost, ATabMovesOutAndBackWithItsTerminalAndTheWindowsFollow) {
    HostFixture f;
    VelmoraAppDelegate& app = f.delegate;
    // References, because a move keeps the objects: the addresses are compared again once the tab
    // is in its new window.
    Workspace& first = *app.tabs().workspaces().front();
    Workspace& moving = *app.mainWindow().createLocalTerminal(std::nullopt);
    auto channel = std::make_shared<FakeTerminalChannel>();
    moving.bind(channel);
    // Smaller than 760 × 460 both ways, so a window that merely took over the pane's size would
    // fail the check below.
    moving.pane()->resize(300, 200);

    // Dropped over empty desktop it opens in a window of its own, at least 760 × 460.
    const QPoint away(1500, 300);
    app.windows().finishTabDrag(moving.id(), app.tabs(), away);
    ASSERT_EQ(app.windows().detachedWindows().size(), 1u);
    WorkspaceWindowController& detached = *app.windows().detachedWindows().front();
    EXPECT_EQ(HostFixture::names(app.tabs()), (std::vector<std::string>{"本地终端"}));
    EXPECT_EQ(HostFixture::names(detached.tabs()), (std::vector<std::string>{"本地终端 2"}));
    EXPECT_EQ(app.windows().host(moving.id()), &detached.tabs());
    EXPECT_EQ(app.windows().host(first.id()), &app.tabs());
    // An id that belongs to no tab gives null; it does not fall back to the main window.
    EXPECT_EQ(app.windows().host(Uuid()), nullptr);
    // The main window's tabs come before the detached one's.
    EXPECT_EQ(app.windows().allWorkspaces(), (std::vector<Workspace*>{&first, &moving}));
    EXPECT_EQ(moving.pane()->parentWidget(), detached.paneHost());
    EXPECT_EQ(detached.tabs().hostTabBar()->items().size(), 1u);
    // isVisibleTo asks whether the button itself is hidden, whether or not the window is on screen
    // yet.
    EXPECT_FALSE(detached.tabs().hostTabBar()->newButton()->isVisibleTo(detached.window()));
    EXPECT_NE(f.logText().find("分离终端窗口"), std::string::npos);
    // Once it has grown in.
    EXPECT_TRUE(waitUntil([&] {
        const QSize size = detached.window()->size();
        return size.width() >= 760 && size.height() >= 460;
    })) << detached.window()->size().width()
        << " x " << detached.window()->size().height();

    // Its terminal is the same one, still fed by the same channel.
    EXPECT_EQ(moving.channel(), channel);
    // An equal pointer alone would not show that output still reaches the emulator after the move.
    channel->send("still here");
    ASSERT_TRUE(waitUntil([&] {
        return moving.terminalView()->emulator().screenText().find("still here") != std::string::npos;
    }));

    // A drop on its own strip changes nothing, nor one on another window away from its strip.
    detached.window()->setGeometry(1100, 100, 800, 500);
    app.windows().finishTabDrag(moving.id(), detached.tabs(), HostFixture::onStrip(detached.tabs(), 30));
    // The window covers x 1100 to 1899 and y 100 to 599, so its centre is about (1499, 349):
    // inside the window but well below its strip.
    app.windows().finishTabDrag(first.id(), app.tabs(), detached.window()->geometry().center());
    EXPECT_EQ(HostFixture::names(detached.tabs()), (std::vector<std::string>{"本地终端 2"}));
    EXPECT_EQ(app.tabs().workspaces().size(), 1u);

    // Dropped at the front of the main strip it moves back; its emptied window closes.
    app.windows().finishTabDrag(moving.id(), detached.tabs(), HostFixture::onStrip(app.tabs(), 6));
    EXPECT_EQ(HostFixture::names(app.tabs()), (std::vector<std::string>{"本地终端 2", "本地终端"}));
    EXPECT_EQ(app.tabs().activeID(), moving.id());
    EXPECT_EQ(moving.pane()->parentWidget(), app.mainWindow().paneHost());
    // From here on `detached` must not be used: its controller has left the list.
    EXPECT_TRUE(app.windows().detachedWindows().empty());
    EXPECT_NE(f.logText().find("移动标签窗口"), std::string::npos);
    EXPECT_EQ(moving.channel(), channel);
    EXPECT_FALSE(channel->closed());

    // The main window's only tab leaves: a new local tab takes its place.
    app.tabs().closeTab(first.id());
    ASSERT_EQ(app.tabs().workspaces().size(), 1u);
    app.windows().finishTabDrag(moving.id(), app.tabs(), away);
    // The new tab gets the plain name although the main window's last tab was "本地终端 2", since that
    // one has left and no longer counts here.
    EXPECT_EQ(HostFixture::names(app.tabs()), (std::vector<std::string>{"本地终端"}));
    EXPECT_NE(app.tabs().activeID(), std::nullopt);
    ASSERT_EQ(app.windows().detachedWindows().size(), 1u);

    // The only tab of a detached window dropped over empty desktop opens in a new window.
    WorkspaceWindowController* before = app.windows().detachedWindows().front().get();
    // `before` is dereferenced only to name the host the tab leaves; afterwards its address is
    // compared and nothing more.
    app.windows().finishTabDrag(moving.id(), before->tabs(), QPoint(1600, 400));
    ASSERT_EQ(app.windows().detachedWindows().size(), 1u);
    EXPECT_NE(app.windows().detachedWindows().front().get(), before);
    EXPECT_EQ(app.windows().host(moving.id()), &app.windows().detachedWindows().front()->tabs());
    EXPECT_EQ(moving.channel(), channel);
}

TEST(WorkspaceHost, FindActsOnTheTabOfTheWindowWithTheKeyboard) {
    HostFixture f;
    VelmoraAppDelegate& app = f.delegate;
    Workspace& first = *app.tabs().workspaces().front();
    Workspace& moving = *app.mainWindow().createLocalTerminal(std::nullopt);
    app.windows().finishTabDrag(moving.id(), app.tabs(), QPoint(1500, 300));
    ASSERT_EQ(app.windows().detachedWindows().size(), 1u);
    QWidget* detached = app.windows().detachedWindows().front()->window();
    detached->activateWindow();
    // Activation arrives through the event loop. Triggered earlier, the action could still find
    // the main window active and open the bar there.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == detached; }));

    app.menus().actions()->action("showFind")->trigger();
    EXPECT_TRUE(moving.findBar() != nullptr && moving.findBar()->isVisibleTo(detached));
    // A tab may have no find bar at all, so a missing bar and a hidden one both count as
    // untouched.
    EXPECT_TRUE(first.findBar() == nullptr || !first.findBar()->isVisibleTo(app.window()));
}

TEST(WorkspaceHost, TheMainWindowsTakeAndPutClampAndKeepATab) {
    HostFixture f;
    VelmoraAppDelegate& app = f.delegate;
    Workspace& a = *app.tabs().workspaces().front();
    Workspace& b = *app.mainWindow().createLocalTerminal(std::nullopt);
    EXPECT_FALSE(app.tabs().takeWorkspace(Uuid()));
    // The result owns the workspace until it is put back, and carries the index it was taken from.
    auto taken = app.tabs().takeWorkspace(b.id());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->index, 1u);
    EXPECT_EQ(app.tabs().activeID(), a.id());
    // With one tab left, 99 is clamped to the end and gives a, b; below, -5 is clamped to 0 and
    // gives b, a.
    app.tabs().putWorkspace(std::move(taken->workspace), 99);
    EXPECT_EQ(app.tabs().workspaces(), (std::vector<Workspace*>{&a, &b}));
    taken = app.tabs().takeWorkspace(b.id());
    app.tabs().putWorkspace(std::move(taken->workspace), -5);
    EXPECT_EQ(app.tabs().workspaces(), (std::vector<Workspace*>{&b, &a}));
    // The tab put back becomes the active one.
    EXPECT_EQ(app.tabs().activeID(), b.id());
}

TEST(WorkspaceHost, ADetachedWindowAsksBeforeClosingBusyTabsAndClosesWithItsLastTab) {
    HostFixture f;
    VelmoraAppDelegate& app = f.delegate;
    Workspace& local = *app.mainWindow().createLocalTerminal(std::nullopt);
    app.windows().finishTabDrag(local.id(), app.tabs(), QPoint(1500, 300));
    ASSERT_EQ(app.windows().detachedWindows().size(), 1u);
    WorkspaceWindowController& detached = *app.windows().detachedWindows().front();
    // Names count only this window's local tabs.
    EXPECT_EQ(detached.tabs().nextLocalName(), "本地终端");
    detached.tabs().duplicateTab(local.id());
    // The copy goes after its original and takes the name that was free in this window.
    EXPECT_EQ(HostFixture::names(detached.tabs()), (std::vector<std::string>{"本地终端 2", "本地终端"}));

    // Busy tabs: the window asks and stays until the user confirms.
    local.bind(std::make_shared<FakeTerminalChannel>());
    // A bound channel is what makes a local tab busy; with both bound, the question counts 2.
    detached.tabs().workspaces()[1]->bind(std::make_shared<FakeTerminalChannel>());
    // close() returns with the question still open, so the test can read it and answer it itself.
    detached.window()->close();
    ASSERT_NE(detached.pendingQuestion(), nullptr);
    EXPECT_EQ(detached.pendingQuestion()->informativeText(),
              QStringLiteral("2 个本地终端仍在运行，关闭会中断其中正在执行的命令。"));
    EXPECT_TRUE(detached.window()->isVisible());
    detached.pendingQuestion()->reject();

    // Idle tabs close without a question; the last one takes the window with it.
    const QPointer<MainWindow> window = detached.window();
    // Without a channel the tab is idle again, so closeTab goes through with no question to
    // answer.
    detached.tabs().workspaces()[1]->bind(nullptr);
    const Uuid copy = detached.tabs().workspaces()[1]->id();
    detached.tabs().closeTab(copy);
    EXPECT_EQ(HostFixture::names(detached.tabs()), (std::vector<std::string>{"本地终端 2"}));
    local.bind(nullptr);
    detached.tabs().closeTab(local.id());
    EXPECT_TRUE(app.windows().detachedWindows().empty());
    // The controller leaves the list at once, the window itself is deleted later. The QPointer
    // turns null at that moment, where a plain pointer would dangle.
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
}

}  // namespace
}  // namespace velmora
