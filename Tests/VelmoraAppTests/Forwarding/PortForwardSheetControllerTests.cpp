// The port-forward sheet on screen (offscreen): typed rules through a real sshd, the table after
// start, stop and delete, the question before a rule listens beyond loopback, and the sheet's
// answers when the session is not ready or the text does not parse.

#include "VelmoraApp/Forwarding/PortForwardSheetController.hpp"

#include <filesystem>

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Support/ForwardingFixture.hpp"
#include "Support/LoopbackServers.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using velmora::testing::waitUntil;

namespace {

constexpr auto endpoint = "tester@127.0.0.1";

AlertDialog* openAlert() {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    return nullptr;
}

void pressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

std::string echoOnce(std::uint16_t port, const std::string& payload) {
    auto socket = connectLoopback(port);
    if (!socket.valid())
        return "refused";
    if (!sendAll(socket.get(), payload.data(), payload.size()))
        return "send failed";
    ::shutdown(socket.get(), SHUT_WR);
    return receiveAll(socket.get(), payload.size() + 1, 30s);
}

std::string fileText(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}

// A parent window, a rule store and a log in the test's own home, and a sheet over the window.
struct SheetHarness {
    explicit SheetHarness(std::shared_ptr<SSHSession> session, const std::filesystem::path& home)
        : rulesFile(home / ".velmora" / "forwards.json"),
          manager(std::make_shared<PortForwardManager>(std::move(session))),
          store(std::make_shared<PortForwardRuleStore>(rulesFile)),
          log(std::make_shared<OperationLog>(home / ".velmora" / "operations.log",
                                             OperationLogConfiguration::defaults(), true)) {
        window.resize(800, 600);
        window.show();
        sheet = new PortForwardSheetController(manager, store, endpoint, &window, log);
    }
    ~SheetHarness() {
        if (sheet)
            sheet->dismiss();
        if (manager)
            manager->close();
    }

    [[nodiscard]] QString cell(int row, int column) const {
        return sheet->tableView()->model()->index(row, column).data().toString();
    }
    [[nodiscard]] int rowCount() const { return sheet->tableView()->model()->rowCount(); }
    [[nodiscard]] bool idle() const { return sheet && sheet->pendingActions() == 0; }
    /// Shows the sheet and waits for the saved rules to be read.
    [[nodiscard]] bool present() const {
        sheet->present();
        return waitUntil([this] { return idle(); }, 30s);
    }
    void type(const std::string& text) const {
        sheet->inputField()->setText(toQString(text));
        pressReturn(sheet->inputField());
    }

    std::filesystem::path rulesFile;
    std::shared_ptr<PortForwardManager> manager;
    std::shared_ptr<PortForwardRuleStore> store;
    std::shared_ptr<OperationLog> log;
    QWidget window;
    QPointer<PortForwardSheetController> sheet;
};

class PortForwardSheetLive : public ForwardingFixture {};

}  // namespace

TEST_F(PortForwardSheetLive, TypedRuleRunsCarriesAClientStopsAndIsDeleted) {
    LoopbackEchoServer echo;
    SheetHarness harness(session, home.path());
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.emptyLabel()->isVisible());
    EXPECT_EQ(sheet.size(), PortForwardSheetController::contentSize);

    const auto port = freeLoopbackPort();
    const std::string typed = std::to_string(port) + ":localhost:" + std::to_string(echo.port());
    const std::string line =
        "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port());
    harness.type(typed);
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 1; }, 60s));
    EXPECT_EQ(sheet.status().text, "已启动：" + line);
    EXPECT_EQ(sheet.statusLabel()->toolTip(), toQString("已启动：" + line));
    EXPECT_TRUE(sheet.inputField()->text().isEmpty());
    EXPECT_FALSE(sheet.emptyLabel()->isVisible());
    EXPECT_EQ(harness.cell(0, 0), toQString(line));
    EXPECT_EQ(harness.cell(0, 1), "0");
    EXPECT_EQ(harness.cell(0, 2), "本地转发 · 运行中");
    EXPECT_NE(fileText(harness.rulesFile).find(line), std::string::npos);
    EXPECT_EQ(echoOnce(port, "through the sheet"), "through the sheet");

    // A remote rule on the port this rule holds (the server is on our loopback): the server's
    // refusal was cut at the status line's edge before its likely cause; it wraps and reads whole,
    // without the library's number. It was told only there: now it is logged, and the rule stays
    // listed with it (not saved) until it starts or is deleted.
    const std::string remote = "R 127.0.0.1:" + std::to_string(port) + ":127.0.0.1:80";
    harness.type("R " + std::to_string(port) + ":localhost:80");
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 2; }, 60s));
    const QString refused = toQString(sheet.status().text);
    EXPECT_TRUE(refused.endsWith(QStringLiteral("常见原因是端口已被占用或不允许远端转发")))
        << refused.toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("（-32）"))) << refused.toStdString();
    QLabel* status = sheet.statusLabel();
    const auto readsWhole = [&] {
        const QRect needed =
            status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 1000), Qt::TextWordWrap, refused);
        return status->text() == refused && needed.height() <= status->height();
    };
    EXPECT_TRUE(waitUntil(readsWhole, 10s)) << status->text().toStdString() << " in " << status->height();
    EXPECT_EQ(status->toolTip(), refused);
    EXPECT_EQ(harness.cell(1, 0), toQString(remote));
    EXPECT_EQ(harness.cell(1, 2), refused);
    EXPECT_NE(fileText(harness.log->fileURL())
                  .find("[端口转发] 端口转发未启动 | " + std::string(endpoint) + "｜" + remote + "｜" +
                        refused.toStdString()),
              std::string::npos);
    EXPECT_EQ(fileText(harness.rulesFile).find(remote), std::string::npos);

    // Nothing selected: only adding is possible. Selecting the running row allows stop and delete.
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    EXPECT_FALSE(sheet.stopButton()->isEnabled());
    sheet.selectRow(0);
    EXPECT_TRUE(sheet.stopButton()->isEnabled());
    EXPECT_TRUE(sheet.deleteButton()->isEnabled());
    EXPECT_FALSE(sheet.startButton()->isEnabled());

    sheet.stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.cell(0, 1) == "—"; }, 60s));
    EXPECT_EQ(sheet.status().text, "已停止：" + line + "（规则已保留）");
    EXPECT_EQ(harness.cell(0, 2), "本地转发 · 已停止");
    EXPECT_EQ(echoOnce(port, "x"), "refused");
    // The stopped row stays selected: it can be started again or deleted.
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    EXPECT_FALSE(sheet.stopButton()->isEnabled());

    sheet.deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 1; }, 60s));
    EXPECT_EQ(sheet.status().text, "已删除规则：" + line);
    EXPECT_EQ(fileText(harness.rulesFile).find(line), std::string::npos);
    // The refused rule goes the same way.
    sheet.selectRow(0);
    sheet.deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 0; }, 60s));
    EXPECT_TRUE(sheet.emptyLabel()->isVisible());

    // Closing ends the sheet and the controller with it.
    sheet.closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return harness.sheet.isNull(); }, 10s));
}

// A rule whose every connection the server refused kept its green "已启动" beside its red row.
TEST_F(PortForwardSheetLive, ARuleWhoseConnectionsFailIsNoLongerToldAsStarted) {
    SheetHarness harness(session, home.path());
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());
    const auto port = freeLoopbackPort();
    const auto closed = std::to_string(freeLoopbackPort());  // nothing listens: the server cannot connect
    harness.type(std::to_string(port) + ":localhost:" + closed);
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 1; }, 60s));
    EXPECT_EQ(sheet.status().tone, PortForwardSheetTone::success);
    EXPECT_EQ(echoOnce(port, "x"), "");
    ASSERT_TRUE(waitUntil(
        [&] {
            velmora::testing::fire(sheet.refreshTimer());
            return sheet.status().tone == PortForwardSheetTone::danger;
        },
        60s));
    const std::string line = "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + closed;
    EXPECT_EQ(sheet.status().text,
              "已启动 " + line + "，但连接失败：" + harness.manager->rules().at(0).lastError.value_or(""));
    EXPECT_NE(sheet.status().text.find("服务器连不上目标"), std::string::npos) << sheet.status().text;
    EXPECT_EQ(harness.cell(0, 2).toStdString(), harness.manager->rules().at(0).lastError.value_or(""));
}

// A sheet left open while its tab connected again kept the ended connection's green "已启动" and
// read "已停止" for a rule the new connection could not start, with no reason.
TEST_F(PortForwardSheetLive, AnOpenSheetFollowsTheManagerOfTheNewConnection) {
    LoopbackEchoServer echo;
    SheetHarness harness(session, home.path());
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());
    const auto port = freeLoopbackPort();
    const std::string line =
        "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(echo.port());
    harness.type(line);
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 1; }, 60s));
    ASSERT_EQ(sheet.status().tone, PortForwardSheetTone::success);

    // The new connection's restore finds the port still taken (here by the first manager).
    const auto next = std::make_shared<PortForwardManager>(signedInSession());
    const auto spec = PortForwardSpec::parse(line, PortForwardKind::local);
    EXPECT_ANY_THROW((void)next->start(spec));
    const std::string failure = next->failedStart(spec).value_or("");
    ASSERT_FALSE(failure.empty());
    sheet.followManager(next);
    ASSERT_EQ(harness.rowCount(), 1);
    EXPECT_EQ(harness.cell(0, 0), toQString(line));
    EXPECT_EQ(harness.cell(0, 2).toStdString(), failure);
    EXPECT_NE(sheet.status().tone, PortForwardSheetTone::success) << sheet.status().text;

    // Once the port is free the rule starts on the new connection.
    harness.manager->close();
    sheet.selectRow(0);
    sheet.startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.idle(); }, 60s));
    EXPECT_EQ(sheet.status().text, "已启动：" + line);
    EXPECT_EQ(next->rules().size(), 1U);
    EXPECT_EQ(echoOnce(port, "across"), "across");
    sheet.dismiss();
    next->close();
}

TEST_F(PortForwardSheetLive, ARefusedQuestionStartsNothingAndWritesNothing) {
    SheetHarness harness(session, home.path());
    // A saved rule on a LAN address asks too when started from the table.
    const auto lanPort = freeLoopbackPort();
    const auto lan = PortForwardSpec::parse("192.168.77.7:" + std::to_string(lanPort) + ":localhost:22",
                                            PortForwardKind::local);
    ASSERT_NO_THROW(harness.store->remember(lan, endpoint));
    const std::string savedFile = fileText(harness.rulesFile);
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());
    ASSERT_EQ(harness.rowCount(), 1);
    EXPECT_EQ(harness.cell(0, 2), "本地转发 · 已停止 · " + toQString(*lan.networkExposureSummary()));
    sheet.selectRow(0);
    sheet.startButton()->click();
    AlertDialog* alert = openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), toQString(*lan.networkExposureWarning()));
    EXPECT_FALSE(sheet.startButton()->isEnabled());
    pressReturn(alert);  // the default answer is "取消"
    ASSERT_TRUE(waitUntil([&] { return openAlert() == nullptr; }, 10s));
    EXPECT_EQ(sheet.status().text, "");
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.pendingActions(), 0);

    // A typed rule on all interfaces: declined, it keeps its text and says so.
    const auto port = freeLoopbackPort();
    const std::string typed = "0.0.0.0:" + std::to_string(port) + ":localhost:22";
    harness.type(typed);
    alert = openAlert();
    ASSERT_NE(alert, nullptr);
    const auto spec = PortForwardSpec::parse(typed, PortForwardKind::local);
    EXPECT_EQ(alert->messageText(), "这条规则会对本机之外开放");
    EXPECT_EQ(alert->informativeText(), toQString(*spec.networkExposureWarning()));
    // While it asks, the rule cannot be added a second time.
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    pressReturn(alert);
    ASSERT_TRUE(waitUntil([&] { return openAlert() == nullptr; }, 10s));
    EXPECT_EQ(sheet.status().text, "已取消：" + spec.displayText() + "（规则未启动，也未保存）");
    EXPECT_EQ(sheet.inputField()->text(), toQString(typed));
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.pendingActions(), 0);

    EXPECT_TRUE(harness.manager->rules().empty());
    EXPECT_EQ(fileText(harness.rulesFile), savedFile);
    EXPECT_EQ(fileText(harness.log->fileURL()), "");
    EXPECT_EQ(echoOnce(port, "x"), "refused");
}

TEST_F(PortForwardSheetLive, SavedRulesListBesideRunningOnesAndPollsFollowTheManager) {
    LoopbackEchoServer echo;
    SheetHarness harness(session, home.path());
    const auto web = freeLoopbackPort();
    const auto saved = PortForwardSpec::parse("D 1", PortForwardKind::local);
    ASSERT_NO_THROW(harness.store->remember(saved, endpoint));
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());
    ASSERT_TRUE(waitUntil([&] { return harness.idle() && harness.rowCount() == 1; }, 30s));
    EXPECT_EQ(harness.cell(0, 0), "D 127.0.0.1:1");
    EXPECT_EQ(harness.cell(0, 1), "—");
    sheet.selectRow(0);
    EXPECT_TRUE(sheet.startButton()->isEnabled());

    // A rule started elsewhere (the tab restoring its rules) shows at the next poll; the
    // selection stays on its line.
    const Uuid id = harness.manager->start(PortForwardSpec::parse(
        std::to_string(web) + ":localhost:" + std::to_string(echo.port()), PortForwardKind::local));
    velmora::testing::fire(sheet.refreshTimer());
    ASSERT_EQ(harness.rowCount(), 2);
    EXPECT_EQ(harness.cell(0, 0), "D 127.0.0.1:1");
    EXPECT_EQ(sheet.tableView()->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_EQ(harness.cell(1, 2), "本地转发 · 运行中");

    // Presenting again only brings the sheet forward.
    sheet.present();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(harness.rowCount(), 2);

    harness.manager->stop(id);
    velmora::testing::fire(sheet.refreshTimer());
    EXPECT_EQ(harness.rowCount(), 1);
    EXPECT_EQ(sheet.tableView()->selectionModel()->selectedRows().value(0).row(), 0);
}

TEST(PortForwardSheet, TypedTextFailuresAndANotReadySessionAreToldAndNothingIsSaved) {
    TemporaryHome home;
    HostKeyStore hosts{(home.path() / "known_hosts").string()};
    SheetHarness harness(SSHSession::make("127.0.0.1", 22, "nobody", hosts, 0), home.path());
    PortForwardSheetController& sheet = *harness.sheet;
    ASSERT_TRUE(harness.present());

    harness.type("   ");
    EXPECT_EQ(sheet.status().text, "");
    EXPECT_EQ(sheet.pendingActions(), 0);

    harness.type("8080:80");
    EXPECT_EQ(sheet.status(), (PortForwardSheetStatus{"本地/远端转发缺少目标，示例：8080:localhost:80",
                                                      PortForwardSheetTone::danger}));

    harness.type("8080:<b>x</b>:80");
    ASSERT_TRUE(waitUntil([&] { return harness.idle(); }, 30s));
    EXPECT_EQ(sheet.status().text, "SSH 会话尚未就绪，无法开启端口转发");
    EXPECT_EQ(sheet.status().tone, PortForwardSheetTone::danger);
    EXPECT_EQ(sheet.inputField()->text(), "8080:<b>x</b>:80");
    EXPECT_FALSE(std::filesystem::exists(harness.rulesFile));
    EXPECT_EQ(sheet.statusLabel()->textFormat(), Qt::PlainText);
}

TEST(PortForwardSheet, ShowsOnlyWhenItsWindowHasNoOtherSheet) {
    TemporaryHome home;
    HostKeyStore hosts{(home.path() / "known_hosts").string()};
    SheetHarness harness(SSHSession::make("127.0.0.1", 22, "nobody", hosts, 0), home.path());
    QDialog other(&harness.window);
    other.open();
    harness.sheet->present();
    EXPECT_FALSE(harness.sheet->isVisible());
    EXPECT_EQ(harness.sheet->pendingActions(), 0);
    other.close();
    ASSERT_TRUE(harness.present());
    EXPECT_TRUE(harness.sheet->isVisible());
    EXPECT_TRUE(harness.sheet->refreshTimer()->isActive());
}

// The hint was cut at "R 9000:localhos…" in every theme: it wraps and reads whole at the sheet's
// one size, above the input row.
TEST(PortForwardSheet, TheHintReadsWholeInEveryTheme) {
    velmora::testing::TestThemes themes;
    TemporaryHome home;
    HostKeyStore hosts{(home.path() / "known_hosts").string()};
    QWidget window;
    window.resize(800, 600);
    window.show();
    QPointer<PortForwardSheetController> sheet = new PortForwardSheetController(
        std::make_shared<PortForwardManager>(SSHSession::make("127.0.0.1", 22, "nobody", hosts, 0)),
        std::make_shared<PortForwardRuleStore>(home.path() / "forwards.json"), endpoint, &window, nullptr,
        &themes.manager);
    sheet->present();
    QLabel* hint = sheet->hintLabel();
    for (const AppTheme* theme : ThemeCatalog::all()) {
        SCOPED_TRACE(toString(theme->id));
        themes.manager.select(theme->id);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(hint->text(), toQString(PortForwardSheetTexts::hint));
        const QRect needed = hint->fontMetrics().boundingRect(QRect(0, 0, hint->width(), 10'000),
                                                              Qt::TextWordWrap, hint->text());
        EXPECT_LE(needed.width(), hint->width());
        EXPECT_LE(needed.height(), hint->height());
        EXPECT_TRUE(sheet->rect().contains(hint->geometry()));
        EXPECT_LT(hint->geometry().bottom(), sheet->inputField()->geometry().top());
        EXPECT_EQ(sheet->size(), PortForwardSheetController::contentSize);
    }
    sheet->dismiss();
}
