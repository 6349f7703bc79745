// The frame of a window that holds tabs, as the user meets it on screen.

#include "VelmoraApp/Shell/MainWindow.hpp"

#include <QAbstractItemView>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/FilePanels/LocalFilePanelController.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Sessions/SessionListCoordinator.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"

namespace velmora {

using testing::waitUntil;

namespace {

// The tooltip that shows once the pointer rests on a cell; empty when none shows.
QString restOn(QAbstractItemView* view, const QModelIndex& index) {
    // The rail's one column is wider than the rail: the cell's visible part.
    const QRect cell = view->visualRect(index).intersected(view->viewport()->rect());
    QTest::mouseMove(view->viewport(), cell.center());
    if (!waitUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(10)))
        return {};
    const QString text = QToolTip::text();
    QToolTip::hideText();
    waitUntil([] { return !QToolTip::isVisible(); }, std::chrono::seconds(10));
    return text;
}

}  // namespace

// The places rail names its places only in tooltips, and neither they nor the time cells' full
// time showed while another window (the session list) had the keyboard: Qt shows tooltips in
// the active window only.
TEST(MainWindow, TooltipsShowWhereThePointerRestsWhileAnotherWindowIsActive) {
    testing::DelegateTestEnvironment f;
    f.delegate.applicationDidFinishLaunching();
    // The pointer lands on whatever window lies under it: the main window at the screen's
    // corner, the session list beside the cells the pointer rests on.
    f.delegate.window()->resize(1200, 760);
    f.delegate.window()->move(0, 0);
    LocalFilePanelController& local = *f.delegate.mainWindow().localFilePanel();
    test::TemporaryDirectory folder("velmora-tooltips");
    test::writeFile(folder.path() / "note.txt", "x");
    local.navigate(folder.path());
    ASSERT_TRUE(waitUntil([&] { return local.entries().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return local.sidebar()->isVisible() && local.fileTable()->isVisible(); }));

    QWidget* list = f.delegate.sessionList()->listWindow();
    list->move(700, 0);
    list->show();
    list->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(list));
    ASSERT_FALSE(f.delegate.window()->isActiveWindow());

    const QString place = restOn(local.sidebar(), local.sidebar()->model()->index(1, 0));
    EXPECT_TRUE(place.startsWith(QStringLiteral("桌面"))) << place.toStdString();
    EXPECT_EQ(restOn(local.fileTable(), local.fileTable()->model()->index(0, 2)),
              FileTableText::fullTime(local.entries().front().modified));
    QToolTip::hideText();
    f.quitAndDrain();
}

}  // namespace velmora
