#include "VelmoraApp/Shell/WorkspaceTabBar.hpp"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Shell/TabDragGhost.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Shell/WorkspaceTabItem.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

struct BarFixture {
    testing::TestThemes themes;
    BackgroundReaper reaper;
    std::vector<std::unique_ptr<Workspace>> tabs;
    WorkspaceTabBar bar{nullptr, &themes.manager};
    std::vector<std::string> events;

    BarFixture() {
        bar.resize(800, 38);
        bar.onSelect = [this](const Uuid& id) { events.push_back("select " + name(id)); };
        bar.onDuplicate = [this](const Uuid& id) { events.push_back("duplicate " + name(id)); };
        bar.onClose = [this](const Uuid& id) { events.push_back("close " + name(id)); };
        bar.onCloseOthers = [this](const Uuid& id) { events.push_back("others " + name(id)); };
    }
    Workspace& add(WorkspaceKind kind, const QString& name) {
        tabs.push_back(std::make_unique<Workspace>(
            kind, name, std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::makeVolatile()),
            testing::terminalFont(), &themes.manager, &reaper));
        return *tabs.back();
    }
    std::vector<Workspace*> list() const {
        std::vector<Workspace*> result;
        for (const auto& tab : tabs)
            result.push_back(tab.get());
        return result;
    }
    std::string name(const Uuid& id) const {
        for (const auto& tab : tabs) {
            if (tab->id() == id)
                return tab->name.toStdString();
        }
        return "?";
    }
};

void click(QWidget& widget, QEvent::Type type, QPointF at = {20, 14}) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(WorkspaceTabBar, ItemsFollowTheListAndTheLastLocalTabCannotClose) {
    BarFixture f;
    Workspace& local = f.add(WorkspaceKind::local, "本地终端");
    Workspace& remote = f.add(WorkspaceKind::remote, "web");
    f.bar.update(f.list(), local.id());
    ASSERT_EQ(f.bar.items().size(), 2u);
    WorkspaceTabItem* localItem = f.bar.items()[0];
    EXPECT_FALSE(localItem->isClosable());
    EXPECT_TRUE(localItem->isActive());
    EXPECT_EQ(localItem->label()->toolTip(), QStringLiteral("本地终端"));
    EXPECT_TRUE(localItem->closeButton()->isHidden());
    EXPECT_FALSE(localItem->contextMenu()->actions()[1]->isEnabled());
    EXPECT_TRUE(f.bar.items()[1]->isClosable());
    EXPECT_EQ(f.bar.items()[1]->label()->toolTip(), QStringLiteral("web · 双击复制会话"));
    EXPECT_EQ(f.bar.items()[1]->symbol(), "arrow.triangle.2.circlepath");

    // A second local tab makes both closable; a new order reuses every item.
    Workspace& second = f.add(WorkspaceKind::local, "本地终端 2");
    std::swap(f.tabs[0], f.tabs[2]);
    f.bar.update(f.list(), second.id());
    ASSERT_EQ(f.bar.items().size(), 3u);
    EXPECT_EQ(f.bar.items()[2], localItem);
    EXPECT_TRUE(localItem->isClosable());
    EXPECT_EQ(localItem->label()->toolTip(), QStringLiteral("本地终端 · 双击新建本地终端"));
    // A phase change shows at the next refresh.
    remote.setPhase(WorkspacePhase::disconnected);
    f.bar.update(f.list(), second.id());
    EXPECT_EQ(f.bar.items()[1]->symbol(), "network.slash");

    // Buttons reserve 97 of 800 pixels; tooltips name the Linux keys.
    EXPECT_EQ(f.bar.strip()->width(), 703);
    EXPECT_EQ(f.bar.newButton()->toolTip(), QStringLiteral("新建标签页（Ctrl+Shift+T）"));
    f.bar.setPanelVisibility(true, false, false);
    EXPECT_EQ(f.bar.localPanelButton()->toolTip(), QStringLiteral("隐藏本地文件面板（Ctrl+Alt+1）"));
    EXPECT_EQ(f.bar.remotePanelButton()->toolTip(), QStringLiteral("远端文件面板仅在远程标签可用"));
    EXPECT_FALSE(f.bar.remotePanelButton()->isEnabled());
}

TEST(WorkspaceTabBar, ClicksSelectOnReleaseAndADoubleClickDuplicatesOnce) {
    BarFixture f;
    Workspace& first = f.add(WorkspaceKind::local, "a");
    f.add(WorkspaceKind::local, "b");
    f.bar.update(f.list(), first.id());
    WorkspaceTabItem& item = *f.bar.items()[1];
    click(item, QEvent::MouseButtonPress);
    EXPECT_TRUE(f.events.empty());  // selection waits for the release
    click(item, QEvent::MouseButtonRelease);
    click(item, QEvent::MouseButtonDblClick);
    click(item, QEvent::MouseButtonRelease);
    EXPECT_EQ(f.events, (std::vector<std::string>{"select b", "duplicate b"}));

    // A press that moves 4 pixels is still a click; beyond that it is a drag and selects nothing.
    f.events.clear();
    click(item, QEvent::MouseButtonPress, {20, 14});
    QMouseEvent move(QEvent::MouseMove, QPointF(24, 14), item.mapToGlobal(QPointF(24, 14)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &move);
    click(item, QEvent::MouseButtonRelease, {24, 14});
    int drags = 0;
    item.onDragBegan = [&](double, QPoint) { ++drags; };
    click(item, QEvent::MouseButtonPress, {20, 14});
    QMouseEvent far(QEvent::MouseMove, QPointF(24.5, 14), item.mapToGlobal(QPointF(24.5, 14)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &far);
    click(item, QEvent::MouseButtonRelease, {24.5, 14});
    EXPECT_EQ(f.events, (std::vector<std::string>{"select b"}));
    EXPECT_EQ(drags, 1);
}

TEST(WorkspaceTabBar, ManyTabsScrollAndTheActiveOneStaysInView) {
    BarFixture f;
    for (int i = 0; i < 12; ++i)
        f.add(WorkspaceKind::remote, QStringLiteral("tab %1").arg(i));
    f.bar.update(f.list(), f.tabs.back()->id());
    EXPECT_GT(f.bar.maxScrollOffset(), 0);
    EXPECT_EQ(f.bar.scrollOffset(), f.bar.maxScrollOffset());
    for (WorkspaceTabItem* item : f.bar.items())
        EXPECT_EQ(item->width(), 116);
    const WorkspaceTabItem* last = f.bar.items().back();
    EXPECT_LE(last->geometry().right(), f.bar.strip()->width());
    // A point over the buttons counts as right of every tab; one outside the bar as nothing.
    QWidget window;
    f.bar.setParent(&window);
    EXPECT_EQ(f.bar.insertionIndex(QPoint(790, 10), std::nullopt), 12);
    EXPECT_EQ(f.bar.insertionIndex(QPoint(790, 10), f.tabs[0]->id()), 11);
    EXPECT_FALSE(f.bar.insertionIndex(QPoint(790, 60), std::nullopt));
    f.bar.setParent(nullptr);
}

// Tabs were cut in the middle ("生产环境数…点备用线路", "h5c@….0.1"): a given name is cut where a
// phrase ends, an address keeps its host.
TEST(WorkspaceTabBar, LongNamesAreCutAtAPhraseAndAddressesKeepTheirHost) {
    BarFixture f;
    f.add(WorkspaceKind::remote, QStringLiteral("生产环境数据库（主节点）备用线路"));
    f.add(WorkspaceKind::remote, QStringLiteral("vmtest7abfdd1e@127.0.0.1"));
    f.bar.update(f.list(), f.tabs.back()->id());
    // A hidden tab gets its size, and its label the room left, when it is shown.
    f.bar.show();
    const auto shown = [&](std::size_t index) {
        auto* label = dynamic_cast<MiddleElidedLabel*>(f.bar.items()[index]->label());
        return label != nullptr ? label->shownText() : QString();
    };
    EXPECT_TRUE(QStringList({"生产环境数据库…", "生产环境数据库（主节点）…"}).contains(shown(0)))
        << shown(0).toStdString();
    EXPECT_EQ(shown(1), QStringLiteral("…@127.0.0.1"));
}

void wheel(QWidget& widget, int notches) {
    QWheelEvent event(QPointF(100, 14), widget.mapToGlobal(QPointF(100, 14)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &event);
}

// With the last tab active the wheel could not scroll left at all (every layout brought the active
// tab back), a notch moved a twelfth of a tab, and nothing showed that tabs were hidden.
TEST(WorkspaceTabBar, HiddenTabsShowArrowsAndTheWheelMovesATabANotch) {
    BarFixture f;
    for (int i = 0; i < 12; ++i)
        f.add(WorkspaceKind::remote, QStringLiteral("tab %1").arg(i));
    f.bar.update(f.list(), f.tabs.back()->id());
    const double end = f.bar.maxScrollOffset();
    ASSERT_GT(end, 240);
    EXPECT_EQ(f.bar.scrollOffset(), end);
    EXPECT_FALSE(f.bar.scrollBackButton()->isHidden());
    EXPECT_TRUE(f.bar.scrollBackButton()->isEnabled());
    EXPECT_FALSE(f.bar.scrollForwardButton()->isEnabled());
    EXPECT_LE(f.bar.scrollForwardButton()->geometry().right(), f.bar.localPanelButton()->geometry().left());

    wheel(f.bar, 1);
    EXPECT_EQ(f.bar.scrollOffset(), end - 120);   // one squeezed tab and its gap
    f.bar.update(f.list(), f.tabs.back()->id());  // a refresh leaves the scrolling alone
    EXPECT_EQ(f.bar.scrollOffset(), end - 120);
    f.bar.scrollBackButton()->click();
    EXPECT_EQ(f.bar.scrollOffset(), end - 240);
    EXPECT_TRUE(f.bar.scrollForwardButton()->isEnabled());
    f.bar.scrollForwardButton()->click();
    EXPECT_EQ(f.bar.scrollOffset(), end - 120);

    // A tab that becomes active comes into view.
    f.bar.update(f.list(), f.tabs.front()->id());
    EXPECT_EQ(f.bar.scrollOffset(), 0);
    EXPECT_FALSE(f.bar.scrollBackButton()->isEnabled());

    f.tabs.resize(2);
    f.bar.update(f.list(), f.tabs.front()->id());
    EXPECT_TRUE(f.bar.scrollBackButton()->isHidden());
    EXPECT_TRUE(f.bar.scrollForwardButton()->isHidden());
}

// Sends a left-button event to a tab at a point given in its strip's coordinates, as a grabbed
// mouse keeps delivering to the tab while it moves.
void drag(WorkspaceTabItem& item, QEvent::Type type, QPoint stripPoint) {
    const QPointF local = item.mapFrom(item.parentWidget(), QPointF(stripPoint));
    QMouseEvent event(type, local, item.mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&item, &event);
}

TEST(WorkspaceTabBar, DraggingATabAlongTheStripReordersAndDroppingItBelowLeavesTheBar) {
    QWidget window;
    window.resize(800, 300);
    BarFixture f;
    f.bar.setParent(&window);
    f.bar.setGeometry(0, 0, 800, 38);
    window.show();
    f.bar.onReorder = [&f](const Uuid& id, int index) {
        f.events.push_back("reorder " + f.name(id) + " " + std::to_string(index));
        auto moving = std::ranges::find(f.tabs, id, &Workspace::id);
        auto tab = std::move(*moving);
        f.tabs.erase(moving);
        f.tabs.insert(f.tabs.begin() + index, std::move(tab));
        f.bar.update(f.list(), std::nullopt);
    };
    f.bar.onDragOut = [&f](const Uuid& id, QPoint) { f.events.push_back("out " + f.name(id)); };
    for (const char* name : {"a", "b", "c"})
        f.add(WorkspaceKind::local, name);
    f.bar.update(f.list(), f.tabs[0]->id());
    const std::vector<WorkspaceTabItem*> before = f.bar.items();

    // While "a" is dragged past "c" the others close the gap it left and it follows the pointer.
    WorkspaceTabItem& a = *before[0];
    drag(a, QEvent::MouseButtonPress, {20, 14});
    drag(a, QEvent::MouseMove, {26, 14});  // the drag begins here, 21 pixels into the tab
    drag(a, QEvent::MouseMove, {400, 14});
    EXPECT_EQ(f.bar.draggedID(), f.tabs[0]->id());
    EXPECT_EQ(before[1]->x(), 5);
    EXPECT_EQ(a.x(), 379);
    // A faded tab stays in the strip; its copy floats with the pointer, never taking focus or
    // clicks.
    EXPECT_TRUE(a.isDragPlaceholder());
    const TabDragGhostPanel* ghost = f.bar.ghost().panel();
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->isWindow());
    EXPECT_TRUE(ghost->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(ghost->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(ghost->pos(), f.bar.strip()->mapToGlobal(QPoint(400 - 21, 0)));
    EXPECT_EQ(ghost->size(), a.size());
    drag(a, QEvent::MouseButtonRelease, {400, 14});
    EXPECT_FALSE(f.bar.draggedID());
    EXPECT_FALSE(a.isDragPlaceholder());
    // It settles onto the tab once the host has placed it.
    ASSERT_TRUE(testing::waitUntil([&] { return f.bar.ghost().panel() == nullptr; }));
    EXPECT_EQ(f.bar.items(), (std::vector<WorkspaceTabItem*>{before[1], before[2], before[0]}));
    EXPECT_EQ(a.x(), before[2]->geometry().right() + 5);

    // Released up to 4 pixels below the bar it still reorders (here back to the front); further
    // down it leaves the bar, which the window decides about.
    f.events.clear();
    drag(a, QEvent::MouseButtonPress, {a.x() + 10, 14});
    drag(a, QEvent::MouseMove, {a.x() + 16, 14});
    drag(a, QEvent::MouseMove, {5, 42});
    drag(a, QEvent::MouseButtonRelease, {5, 42});
    drag(a, QEvent::MouseButtonPress, {20, 14});
    drag(a, QEvent::MouseMove, {26, 14});
    drag(a, QEvent::MouseMove, {400, 43});
    drag(a, QEvent::MouseButtonRelease, {400, 43});
    EXPECT_EQ(f.events, (std::vector<std::string>{"reorder a 0", "out a"}));
    EXPECT_EQ(f.bar.items().front(), &a);

    // A tab that leaves while dragged ends the drag; its release raises nothing.
    f.events.clear();
    WorkspaceTabItem& c = *f.bar.items()[2];
    drag(c, QEvent::MouseButtonPress, {c.x() + 10, 14});
    drag(c, QEvent::MouseMove, {c.x() + 16, 14});
    drag(c, QEvent::MouseMove, {20, 14});
    ASSERT_NE(f.bar.ghost().panel(), nullptr);
    f.tabs.pop_back();
    f.bar.update(f.list(), std::nullopt);
    EXPECT_FALSE(f.bar.draggedID());
    EXPECT_EQ(f.bar.ghost().panel(), nullptr);
    drag(c, QEvent::MouseButtonRelease, {20, 14});
    EXPECT_TRUE(f.events.empty());
    f.bar.setParent(nullptr);
}

}  // namespace
}  // namespace velmora
