/*
 * Runs the session list against a fixed clock and checks both what it displays and what it asks
 * its owner to do. ListFixture replaces the owner: its callbacks merely append a line to calls, so
 * nothing is connected, renamed or deleted, and rows change only when a test calls reload().
 * Dialogs are found among the application's widgets and answered by clicking their buttons. No
 * event loop runs in between, so the deferred deletion of an answered dialog is carried out by
 * hand before the test goes on.
 */
#include "VelmoraApp/Sessions/SessionListController.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Sessions/SessionTableView.hpp"
#include "VelmoraApp/Sessions/SpinnerView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace std::chrono;

namespace {

// The rows show ages such as "5 分钟前", which stay the same on any day because the list takes its
// time from here.
const system_clock::time_point fixedNow = sys_days{2026y / 3 / 14} + 10h;

// The random identifier makes each profile a distinct one even if name and host repeat. To refer
// to the same session across reloads, a test has to keep the object.
SessionProfile profile(const std::string& name, const std::string& host, std::uint16_t port = 22,
                       std::optional<system_clock::time_point> lastUsed = std::nullopt) {
    return SessionProfile(Uuid::random(), name, host, port, "ops", SessionAuthMode::password, std::nullopt,
                          std::nullopt, std::nullopt, lastUsed);
}

// The callbacks capture this, so the fixture must stay where it was built. The list takes the
// address of the theme manager, which therefore has to be declared before it.
struct ListFixture {
    velmora::testing::TestThemes themes;
    SessionListController list{&themes.manager, [] { return fixedNow; }};
    std::vector<std::string> calls;

    ListFixture() {
        list.onConnect = [this](const SessionListEntry& entry) {
            calls.push_back("connect " + entry.name());
        };
        list.onEdit = [this](const SessionListEntry& entry) { calls.push_back("edit " + entry.name()); };
        list.onDelete = [this](const SessionListEntry& entry) { calls.push_back("delete " + entry.name()); };
        list.onRename = [this](const SessionListEntry& entry, const std::string& name) {
            calls.push_back("rename " + entry.name() + " " + name);
        };
        list.onNew = [this] { calls.push_back("new"); };
        list.onImport = [this] { calls.push_back("import"); };
    }
    // Gives -1 when nothing is selected, which cannot be mistaken for a row.
    [[nodiscard]] int selectedRow() const {
        const auto rows = list.tableView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    [[nodiscard]] QModelIndex row(int index) const { return list.tableView()->model()->index(index, 0); }
};

// Returns the first visible alert, or null if there is none. The visibility check passes over
// dialogs that were answered but not yet deleted.
AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    }
    return nullptr;
}

}  // namespace

TEST(SessionListWindow, ABookmarkAndItsRecentAreOneRow) {
    ListFixture fixture;
    const SessionProfile web = profile("web", "web.example");
    // Same user and port as web, and a host that differs only in case, so the two are one session.
    const SessionProfile recent = profile("ops@WEB.example", "WEB.example", 22, fixedNow - 5min);
    const SessionProfile other = profile("<b>cache</b>", "cache", 2200, fixedNow - 26h);
    fixture.list.reload({web}, {recent, other}, std::nullopt);

    const QAbstractItemModel* model = fixture.list.tableView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(fixture.row(0)).toString(), "web");
    // The merged row takes name and host spelling from the bookmark and the time of last use from
    // the recent entry.
    EXPECT_EQ(model->data(fixture.row(0), Qt::UserRole + 1).toString(),
              "ops@web.example:22 · 密码 · 5 分钟前");
    EXPECT_EQ(model->data(fixture.row(0), Qt::UserRole + 2).toString(), "书签");
    EXPECT_EQ(model->data(fixture.row(1)).toString(), "<b>cache</b>");
    // 26 hours are one full day and a bit, and the age is rounded down to whole days.
    EXPECT_EQ(model->data(fixture.row(1), Qt::UserRole + 1).toString(), "ops@cache:2200 · 密码 · 1 天前");
    EXPECT_EQ(model->data(fixture.row(1), Qt::UserRole + 2).toString(), "最近");
    // Counts what was passed in, before merging: one bookmark and two recents, although the table
    // has two rows.
    EXPECT_EQ(fixture.list.subtitleLabel()->text(), "1 个书签 · 2 条最近记录");
    EXPECT_EQ(fixture.list.window()->windowTitle(), "Velmora 会话");
    EXPECT_EQ(fixture.list.window()->size(), QSize(820, 520));
    // Plain text keeps a session name such as "<b>cache</b>" from being rendered as markup.
    for (QLabel* label : fixture.list.window()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // Row 0 is selected and Return connects it.
    EXPECT_EQ(fixture.selectedRow(), 0);
    EXPECT_TRUE(fixture.list.renameButton()->isEnabled());
    // Down moves to row 1 first, so Return and the keypad's Enter each connect the cache session
    // once.
    QTest::keyClick(fixture.list.tableView(), Qt::Key_Down);
    QTest::keyClick(fixture.list.tableView(), Qt::Key_Return);
    QTest::keyClick(fixture.list.tableView(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(fixture.calls, (std::vector<std::string>{"connect <b>cache</b>", "connect <b>cache</b>"}));

    // A reload keeps the selected row by identifier.
    fixture.list.reload({web, profile("a-first", "a")}, {recent, other}, std::nullopt);
    // The cache session was at row 1; the added bookmark pushes it to 2 and the selection moves
    // with it.
    EXPECT_EQ(fixture.selectedRow(), 2);
    fixture.list.reload({}, {}, std::nullopt);
    EXPECT_FALSE(fixture.list.renameButton()->isEnabled());
    EXPECT_TRUE(fixture.list.newButton()->isEnabled());
    EXPECT_EQ(fixture.list.statusLabel()->text(),
              "还没有会话。点「新建会话…」创建，或从 ~/.ssh/config 导入。");
    // Row 0 does not exist in an empty list, so the menu must come out empty.
    fixture.list.prepareRowMenu(0);
    EXPECT_TRUE(fixture.list.rowMenu()->isEmpty());
}

TEST(SessionListWindow, BusyThenFailureKeepsTheDetails) {
    ListFixture fixture;
    const std::vector<SessionProfile> bookmarks{profile("db", "db", 2222), profile("web", "web")};
    // The third argument names the session to select by identifier, here the second bookmark.
    fixture.list.reload(bookmarks, {}, bookmarks[1].id);
    ASSERT_EQ(fixture.selectedRow(), 1);

    fixture.list.beginConnecting(fixture.list.presenter().entries()[1]);
    // The usual port 22 is left out of this text, while the row's details spell it out.
    EXPECT_EQ(fixture.list.statusLabel()->text(), "正在连接 web（ops@web）…");
    EXPECT_TRUE(fixture.list.spinner()->isAnimating());
    EXPECT_FALSE(fixture.list.tableView()->isEnabled());
    for (ChromeButton* button :
         {fixture.list.newButton(), fixture.list.renameButton(), fixture.list.editButton(),
          fixture.list.deleteButton(), fixture.list.importButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    // Called directly, past the disabled buttons: the controller itself has to refuse while a
    // connection is being made.
    fixture.list.connectSelected();
    fixture.list.importConfig();
    fixture.list.prepareRowMenu(0);
    EXPECT_TRUE(fixture.list.rowMenu()->isEmpty());
    EXPECT_EQ(fixture.selectedRow(), 1) << "a right click while busy leaves the selection";
    EXPECT_TRUE(fixture.calls.empty());

    // Ends the busy state. The title goes to the status line and the longer text is kept for the
    // details dialog.
    fixture.list.showFailure({"连接超时", "服务器没有在 30 秒内响应。"});
    EXPECT_FALSE(fixture.list.spinner()->isAnimating());
    EXPECT_TRUE(fixture.list.tableView()->isEnabled());
    EXPECT_TRUE(fixture.list.editButton()->isEnabled());
    EXPECT_EQ(fixture.list.statusLabel()->text(), "连接超时");
    EXPECT_FALSE(fixture.list.detailsButton()->isHidden());
    // Looks the colour up at each call, so after the theme switch the same expression expects the
    // new theme's danger colour.
    const auto danger = [&] { return toQColor(fixture.themes.manager.theme().danger); };
    EXPECT_EQ(fixture.list.statusLabel()->palette().color(QPalette::WindowText), danger());
    fixture.themes.manager.select(ThemeCatalog::all().back()->id);
    EXPECT_EQ(fixture.list.statusLabel()->palette().color(QPalette::WindowText), danger());

    fixture.list.window()->show();
    fixture.list.showDetails();
    AlertDialog* details = openAlert();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->messageText(), "连接超时");
    EXPECT_EQ(details->informativeText(), "服务器没有在 30 秒内响应。");
    details->buttons()[0]->click();
    // Carries out the posted deletion of the closed dialog, which would otherwise wait for an
    // event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The row menu selects the clicked row and offers the row's actions.
    fixture.list.prepareRowMenu(0);
    EXPECT_EQ(fixture.selectedRow(), 0);
    QStringList titles;
    for (QAction* action : fixture.list.rowMenu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"连接", "重命名…", "编辑…", "-", "删除…"}));
    // Index 2 is "编辑…" in the order just checked; the separator counts as an action too.
    fixture.list.rowMenu()->actions()[2]->trigger();
    EXPECT_EQ(fixture.calls, (std::vector<std::string>{"edit db"}));
    fixture.list.window()->hide();
}

TEST(SessionListWindow, RenameAndDeleteAskFirst) {
    ListFixture fixture;
    const std::vector<SessionProfile> bookmarks{profile("db", "db"), profile("web", "web")};
    fixture.list.reload(bookmarks, {}, bookmarks[1].id);
    fixture.list.window()->show();

    // Expects the field to be prefilled with "web" on every call. That holds because onRename is
    // merely recorded here and the row keeps its name.
    const auto rename = [&](const QString& text) {
        fixture.list.renameSelected();
        AlertDialog* alert = openAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        auto* field = qobject_cast<QLineEdit*>(alert->accessoryView());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "web");
        field->setText(text);
        alert->buttons()[0]->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Names are trimmed before they are judged: blanks alone are refused, "web " equals the
    // current name, and " 生产 " is passed on as "生产".
    rename("  ");
    EXPECT_EQ(fixture.list.statusLabel()->text(), "会话名称不能为空，未改动「web」。");
    EXPECT_EQ(fixture.list.statusLabel()->palette().color(QPalette::WindowText),
              toQColor(fixture.themes.manager.theme().danger));
    rename("web ");
    EXPECT_EQ(fixture.list.statusLabel()->text(), "名称未变化。");
    rename(" 生产 ");
    // A single entry proves that the refused and the unchanged name never reached the callback.
    EXPECT_EQ(fixture.calls, (std::vector<std::string>{"rename web 生产"}));

    // "删除" was the default: Return deleted the row. "取消" is now.
    fixture.list.deleteSelected();
    AlertDialog* question = openAlert();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "删除「web」？");
    EXPECT_EQ(question->buttons()[1]->text(), "取消");
    EXPECT_EQ(question->defaultButton(), 1);
    velmora::testing::shot(*question, "list-delete-question");
    // Return presses the default button, index 1, which cancels; calls still holds just the
    // earlier rename.
    QTest::keyClick(question, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(fixture.calls.size(), 1u);
    fixture.list.deleteSelected();
    openAlert()->buttons()[0]->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(fixture.calls.back(), "delete web");
    // The deleted row's identifier is forgotten: the next reload selects row 0.
    fixture.list.reload({bookmarks[0]}, {}, std::nullopt);
    // No identifier is passed in, so the selection falls back to the first row.
    EXPECT_EQ(fixture.selectedRow(), 0);
    fixture.list.window()->hide();
}
