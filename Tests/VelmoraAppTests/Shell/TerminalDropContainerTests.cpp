/*
 * Checks the frame around a terminal: a header whose subtitle shows either the endpoint or a
 * passing notice, a bell sign, a transfer badge and room for the find bar. A notice covers the
 * endpoint, which is kept aside, updated if it changes meanwhile, and put back when the notice
 * ends by timeout, click or clearing. The timers are fired by hand, so no test waits for real
 * seconds. The last test uses a real terminal and find bar to check that the layout keeps a match
 * uncovered.
 */
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

namespace velmora {
namespace {

// Fills in only the kind and the headline; the other fields keep their defaults.
TransferNotice notice(TransferNotice::Kind kind, const std::string& headline) {
    TransferNotice result;
    result.kind = kind;
    result.headline = headline;
    return result;
}

// The order of the members matters. The container takes the theme manager's address, so the themes
// come first. The terminal comes after the container and is therefore destroyed before it, which
// takes it out of its Qt parent; the other way round the parent would delete a widget that is not
// on the heap.
struct ContainerFixture {
    testing::TestThemes themes;
    TerminalDropContainer container{nullptr, &themes.manager};
    QWidget terminal;

    ContainerFixture() {
        container.mount(&terminal);
        container.resize(800, 400);
    }
    QLabel* subtitle() { return container.header()->subtitleLabel(); }
    QColor subtitleColor() { return subtitle()->palette().color(QPalette::WindowText); }
    const AppTheme& theme() { return themes.manager.theme(); }
};

TEST(TerminalDropContainer, StartsWithTheNewTabHintAndLaysTheTerminalOut) {
    ContainerFixture f;
    f.container.show();
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("未连接 · Ctrl+Shift+T 新建标签页"));
    EXPECT_EQ(f.subtitle()->toolTip(), f.subtitle()->text());
    EXPECT_EQ(f.subtitle()->textFormat(), Qt::PlainText);
    // From the 800 by 400 container: 10 px go at each side (800 - 20 = 780), 42 at the top and 8
    // at the bottom (400 - 42 - 8 = 350).
    EXPECT_EQ(f.terminal.geometry(), QRect(10, 42, 780, 350));
    // isHidden() tells whether the widget itself was hidden, so the same check also works in tests
    // that never show the container.
    EXPECT_TRUE(f.container.statusBadge()->isHidden());
    EXPECT_TRUE(f.container.bellIndicator()->isHidden());
}

TEST(TerminalDropContainer, ChainedNoticesRestoreTheSubtitleFromBeforeTheFirst) {
    ContainerFixture f;
    f.container.setEndpoint("本地 · bash", true);
    // The second argument marks a failure. The line break becomes a space, as the subtitle is a
    // single line.
    f.container.showSystemNotice("第一行\n第二行", false);
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("第一行 第二行"));
    EXPECT_EQ(f.subtitle()->toolTip(), QStringLiteral("第一行 第二行"));
    ASSERT_TRUE(f.container.systemNoticeTimer()->isActive());
    EXPECT_EQ(f.container.systemNoticeTimer()->interval(), 2000);

    f.container.showSystemNotice("正在重连", false);  // replaces the first and restarts the timer
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("正在重连"));
    testing::fire(f.container.systemNoticeTimer());  // the two seconds are up
    // The endpoint returns, not the first notice: a second notice must not save the text it
    // replaces as the one to restore.
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("本地 · bash"));
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().textTertiary));
    EXPECT_FALSE(f.container.systemNoticeTimer()->isActive());
}

// The endpoint set during a notice used to replace it at once, before anyone could read it.
TEST(TerminalDropContainer, EndpointDuringANoticeWaitsForTheNoticeToEnd) {
    ContainerFixture f;
    f.container.showSystemNotice("错误", true);
    f.container.setEndpoint("user@host", false);
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("错误"));
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().danger));
    f.container.clearSystemNotice();
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("user@host"));
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().textTertiary));
    // An empty value means no notice is covering the subtitle; a leftover one could later bring
    // back an outdated endpoint.
    EXPECT_FALSE(f.container.subtitle().originalSubtitle().has_value());
    // A theme change during a notice keeps the notice's colour.
    f.container.showSystemNotice("失败", true);
    f.themes.manager.select(ThemeID::paperInk);
    f.container.applyTheme();
    // theme() is read again after the switch, so this expects the new theme's danger colour, not
    // the one the notice began with.
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().danger));
}

// A failure used to go after two seconds (and at once when the header changed): a failed
// reconnect turned the header red without ever saying why.
TEST(TerminalDropContainer, AFailureStaysUntilTheNextNoticeOrAClick) {
    ContainerFixture f;
    f.container.show();
    f.container.setEndpoint("user@host", false);
    f.container.showSystemNotice("认证失败\n账号 root 未能通过认证", true);
    f.container.setEndpoint("连接失败", false);
    // Fired by force: even a timeout has to leave a failure in place.
    testing::fire(f.container.systemNoticeTimer());
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("认证失败 账号 root 未能通过认证"));
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().danger));
    testing::shot(f.container, "header-failure-stays");
    QTest::mouseClick(f.subtitle(), Qt::LeftButton);
    // The click uncovers the endpoint set during the failure, not the user@host from before it.
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("连接失败"));
    EXPECT_EQ(f.subtitleColor(), toQColor(f.theme().textTertiary));

    // The next success replaces a failure and goes in its time.
    f.container.showSystemNotice("第 1 次重连失败：连接超时", true);
    f.container.showSystemNotice("已连接 root@host。", false);
    testing::fire(f.container.systemNoticeTimer());
    // A success put over a failure restores the endpoint as well; the replaced failure text does
    // not come back.
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("连接失败"));
}

TEST(TerminalDropContainer, BellAndBadgeTimers) {
    ContainerFixture f;
    f.container.flashBell();
    EXPECT_FALSE(f.container.bellIndicator()->isHidden());
    EXPECT_EQ(f.container.bellTimer()->interval(), 1000);
    f.container.flashBell();  // a second bell restarts the second
    EXPECT_TRUE(f.container.bellTimer()->isActive());
    testing::fire(f.container.bellTimer());
    EXPECT_TRUE(f.container.bellIndicator()->isHidden());

    f.container.showTransferStatus(notice(TransferNotice::Kind::finished, "完成"));
    EXPECT_FALSE(f.container.statusBadge()->isHidden());
    EXPECT_TRUE(f.container.statusTimer()->isActive());
    // A running transfer within the two seconds keeps the badge for good.
    f.container.showTransferStatus(notice(TransferNotice::Kind::running, "上传"));
    // The finished notice had started the timer; left running, it would hide the badge in the
    // middle of the new transfer.
    EXPECT_FALSE(f.container.statusTimer()->isActive());
    EXPECT_FALSE(f.container.statusBadge()->isHidden());
    f.container.showTransferStatus(notice(TransferNotice::Kind::message, "提示"));
    testing::fire(f.container.statusTimer());
    EXPECT_TRUE(f.container.statusBadge()->isHidden());
}

TEST(TerminalDropContainer, IconTintFollowsTheEndpointKind) {
    ContainerFixture f;
    f.container.setEndpoint("本地 · zsh", true);
    EXPECT_TRUE(f.container.endpointIsLocal());
    f.container.setEndpoint("<b>user</b>@host", false);
    EXPECT_FALSE(f.container.endpointIsLocal());
    // Server text stays plain text, in the label and its tooltip.
    EXPECT_EQ(f.subtitle()->text(), QStringLiteral("<b>user</b>@host"));
    // The label is set to plain text and can show the markup as it is, but Qt tooltips render text
    // that looks like HTML, so there the tags must not appear raw.
    EXPECT_FALSE(f.subtitle()->toolTip().contains("<b>user</b>"));
}

TEST(TerminalDropContainer, FindBarLeavesTheFirstMatchInSight) {
    // The bar floated over the terminal's first rows, and a match found there lay under it.
    testing::TestThemes themes;
    TerminalDropContainer container{nullptr, &themes.manager};
    TerminalView view(QRect(0, 0, 100, 100), QFont("DejaVu Sans Mono", 12));
    container.mount(&view);
    container.resize(800, 400);
    container.show();
    const QRect fullSize = view.geometry();
    // Puts the word at the right end of the first row, one cell short of the edge: with 80
    // columns, 73 spaces and then columns 73 to 78.
    view.feedText(QString(view.terminalColumns() - 7, u' ') + "needle");
    TerminalFindBar bar(&view, nullptr, &themes.manager);
    container.installFindBar(&bar);
    bar.field()->setText("needle");
    bar.runSearch(true);
    const auto match = view.emulator().search().currentMatch();
    ASSERT_TRUE(match);
    const QSizeF cell = view.cellSize();
    const auto row = static_cast<int>(match->line - view.emulator().viewportTop());
    // The match's rectangle is moved into the container's coordinates to compare with the
    // geometries of the view and the bar. The end column is exclusive: 73 to 79 is six cells.
    const QRect shown(view.mapTo(&container, QPoint(static_cast<int>(match->startColumn * cell.width()),
                                                    static_cast<int>(row * cell.height()))),
                      QSize(static_cast<int>((match->endColumn - match->startColumn) * cell.width()),
                            static_cast<int>(cell.height())));
    EXPECT_TRUE(view.geometry().contains(shown)) << row;
    EXPECT_FALSE(shown.intersects(bar.geometry()));
    bar.hide();
    // Hiding the bar gives the terminal back all the space it gave up.
    EXPECT_EQ(view.geometry(), fullSize);
}

}  // namespace
}  // namespace velmora
