// The port-forward sheet without a screen: how running and saved rules merge and sort, how a poll
// keeps or moves the selection, which buttons are enabled, the cell and status texts, and which
// rules ask before they listen beyond loopback.

#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

PortForwardSpec rule(const std::string& text) {
    return PortForwardSpec::parse(text, PortForwardKind::local);
}

PortForwardRule running(const std::string& text, std::int64_t connections = 0,
                        std::optional<std::string> error = std::nullopt) {
    return {Uuid::random(), rule(text), connections, std::move(error)};
}

std::vector<std::string> lines(const std::vector<PortForwardSheetRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.spec.displayText() + (row.isRunning() ? " running" : " saved"));
    return result;
}

}  // namespace

TEST(PortForwardSheetModel, MergesRunningAndSavedRulesByPortThenCanonicalLine) {
    // By port first; on one port digits come before "D " before "R ".
    const auto rows = PortForwardSheetModel::mergedRows(
        {running("8080:localhost:80"), running("R 8080:localhost:80"), running("1080")},
        {rule("2222:nas:22"), rule("D 8080"), rule("0.0.0.0:8080:localhost:80")});
    EXPECT_EQ(lines(rows), (std::vector<std::string>{
                               "D 127.0.0.1:1080 running",
                               "127.0.0.1:2222:nas:22 saved",
                               "0.0.0.0:8080:127.0.0.1:80 saved",
                               "127.0.0.1:8080:127.0.0.1:80 running",
                               "D 127.0.0.1:8080 saved",
                               "R 127.0.0.1:8080:127.0.0.1:80 running",
                           }));
}

TEST(PortForwardSheetModel, ARuleThatRunsAndIsSavedShowsOnceAsRunning) {
    // Saved in a short form: the canonical line decides. Two running rules with one line
    // (a dynamic rule with and without a target) both show.
    const auto withTarget = running("D 1080:localhost:80", 2);
    const auto rows =
        PortForwardSheetModel::mergedRows({running("1080"), withTarget, running("9000:db:5432", 4)},
                                          {rule("9000:db:5432"), rule("D 127.0.0.1:1080")});
    EXPECT_EQ(lines(rows), (std::vector<std::string>{"D 127.0.0.1:1080 running", "D 127.0.0.1:1080 running",
                                                     "127.0.0.1:9000:db:5432 running"}));
    EXPECT_EQ(rows[2].connectionCount, 4);
    EXPECT_EQ(rows[1].ruleID, withTarget.id);
}

// A rule that failed to start read "已停止" with no reason anywhere, and a typed one was not listed
// at all; a rule that started and then failed on every connection kept its green "已启动".
TEST(PortForwardSheetModel, FailedStartsStayOnTheirRowsUntilTheRuleRuns) {
    const std::string refusal = "在远端监听 127.0.0.1:2226 失败：服务器拒绝监听";
    const std::vector<PortForwardFailedStart> failed = {
        {rule("R 2226:localhost:22"), refusal},   // saved: its row says why
        {rule("R 80:localhost:8080"), "低端口"},  // typed, never saved: listed for what it said
        {rule("8080:localhost:80"), "stale"},     // runs again meanwhile: the running row wins
    };
    PortForwardSheetModel model;
    model.setSavedSpecs({rule("R 2226:localhost:22"), rule("D 1080")});
    (void)model.apply({running("8080:localhost:80")}, std::nullopt, failed);
    EXPECT_EQ(lines(model.rows()),
              (std::vector<std::string>{"R 127.0.0.1:80:127.0.0.1:8080 saved", "D 127.0.0.1:1080 saved",
                                        "R 127.0.0.1:2226:127.0.0.1:22 saved",
                                        "127.0.0.1:8080:127.0.0.1:80 running"}));
    const auto& rows = model.rows();
    EXPECT_FALSE(rows[0].saved);
    EXPECT_EQ(rows[0].error, "低端口");
    EXPECT_EQ(PortForwardSheetModel::cell(rows[0], PortForwardSheetColumn::rule).toolTip,
              "远端转发：R 127.0.0.1:80:127.0.0.1:8080（未启动，未保存）");
    EXPECT_EQ(rows[1].error, std::nullopt);
    EXPECT_TRUE(rows[2].saved);
    EXPECT_EQ(PortForwardSheetModel::cell(rows[2], PortForwardSheetColumn::state),
              (PortForwardSheetCell{refusal, PortForwardSheetTone::danger, false, refusal}));
    EXPECT_EQ(rows[3].error, std::nullopt);
    // Either can be started again or deleted.
    EXPECT_EQ(model.buttons(0, {}), (PortForwardSheetButtons{true, true, false, true}));

    // "Started" holds while the rule's row shows no failure.
    const std::string line = rule("8080:localhost:80").displayText();
    EXPECT_EQ(model.failureAfterStart(line), std::nullopt);
    (void)model.apply({running("8080:localhost:80", 0, "打开转发通道 127.0.0.1:80 失败：服务器禁止此转发")},
                      std::nullopt, failed);
    EXPECT_EQ(model.failureAfterStart(line),
              (PortForwardSheetStatus{
                  "已启动 " + line + "，但连接失败：打开转发通道 127.0.0.1:80 失败：服务器禁止此转发",
                  PortForwardSheetTone::danger}));
    EXPECT_EQ(model.failureAfterStart("D 127.0.0.1:1080"), std::nullopt);
}

TEST(PortForwardSheetModel, APollWithTheSameRowsKeepsTheTableAndChangesFollowTheSelectedLine) {
    PortForwardSheetModel model;
    model.setSavedSpecs({rule("2222:nas:22")});
    const auto web = running("8080:localhost:80");
    auto reload = model.apply({web}, std::nullopt);
    EXPECT_TRUE(reload.reloaded);
    ASSERT_EQ(model.rows().size(), 2u);

    // Same list: nothing reloads, whatever is selected.
    EXPECT_FALSE(model.apply({web}, 1).reloaded);

    // A rule on a lower port arrives: the selected 8080 row moves down and stays selected.
    reload = model.apply({running("1080"), web}, 1);
    EXPECT_TRUE(reload.reloaded);
    EXPECT_EQ(reload.selection, 2u);
    EXPECT_EQ(model.row(2)->spec.displayText(), "127.0.0.1:8080:127.0.0.1:80");

    // A changed count reloads too; the selected line goes on from running to stopped, still selected.
    auto busier = web;
    busier.connectionCount = 3;
    reload = model.apply({busier}, 2);
    EXPECT_EQ(reload.selection, 1u);
    model.setSavedSpecs({rule("2222:nas:22"), rule("8080:localhost:80")});
    reload = model.apply({}, 1);
    EXPECT_EQ(reload.selection, 1u);
    EXPECT_FALSE(model.rows()[1].isRunning());

    // A selection outside the rows, or a line that is gone, selects nothing.
    EXPECT_EQ(model.apply({web}, 7).selection, std::nullopt);
    model.setSavedSpecs({});
    reload = model.apply({}, 0);
    EXPECT_TRUE(reload.reloaded);
    EXPECT_EQ(reload.selection, std::nullopt);
    EXPECT_TRUE(model.rows().empty());
}

TEST(PortForwardSheetModel, ButtonsFollowTheSelectedRowAndActionsInFlight) {
    PortForwardSheetModel model;
    model.setSavedSpecs({rule("2222:nas:22")});
    (void)model.apply({running("8080:localhost:80")}, std::nullopt);
    const PortForwardSheetBusy idle;

    struct Case {
        std::optional<std::size_t> selected;
        PortForwardSheetBusy busy;
        PortForwardSheetButtons expected;
    };
    const Case cases[] = {
        {std::nullopt, idle, {.add = true, .start = false, .stop = false, .remove = false}},
        {5, idle, {.add = true, .start = false, .stop = false, .remove = false}},
        {0, idle, {.add = true, .start = true, .stop = false, .remove = true}},  // saved 2222
        {1, idle, {.add = true, .start = false, .stop = true, .remove = true}},  // running 8080
        {0,
         {.adding = true, .starting = true},
         {.add = false, .start = false, .stop = false, .remove = true}},
        {1, {.deleting = true}, {.add = true, .start = false, .stop = true, .remove = false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.buttons(c.selected, c.busy), c.expected)
            << "selected " << (c.selected ? std::to_string(*c.selected) : "none");
}

TEST(PortForwardSheetModel, CellsShowCountsStatesErrorsAndExposure) {
    using Column = PortForwardSheetColumn;
    using Tone = PortForwardSheetTone;
    const auto cellOf = [](const PortForwardSheetRow& row, Column column) {
        return PortForwardSheetModel::cell(row, column);
    };

    const PortForwardSheetRow runningRow{rule("8080:localhost:80"), Uuid::random(), 3, std::nullopt};
    EXPECT_EQ(cellOf(runningRow, Column::rule),
              (PortForwardSheetCell{"127.0.0.1:8080:127.0.0.1:80", Tone::primary, false,
                                    "本地转发：127.0.0.1:8080:127.0.0.1:80"}));
    EXPECT_EQ(cellOf(runningRow, Column::connections),
              (PortForwardSheetCell{"3", Tone::secondary, true, {}}));
    EXPECT_EQ(cellOf(runningRow, Column::state),
              (PortForwardSheetCell{"本地转发 · 运行中", Tone::success, false, {}}));

    // Saved and not running.
    const PortForwardSheetRow savedRow{rule("R 9000:localhost:3000"), std::nullopt, 0, std::nullopt};
    EXPECT_EQ(cellOf(savedRow, Column::rule).toolTip,
              "远端转发：R 127.0.0.1:9000:127.0.0.1:3000（已保存，未启动）");
    EXPECT_EQ(cellOf(savedRow, Column::connections).text, "—");
    EXPECT_EQ(cellOf(savedRow, Column::state),
              (PortForwardSheetCell{"远端转发 · 已停止", Tone::tertiary, false, {}}));

    // An error takes the state cell (markup stays text to the view); the count still shows.
    const PortForwardSheetRow failing{rule("D 1080"), Uuid::random(), 1, "<b>invalidHandshake</b>"};
    EXPECT_EQ(cellOf(failing, Column::state), (PortForwardSheetCell{"<b>invalidHandshake</b>", Tone::danger,
                                                                    false, "<b>invalidHandshake</b>"}));
    EXPECT_EQ(cellOf(failing, Column::connections).text, "1");

    // Exposed on all interfaces: summary in the state text and the rule tooltip, warning as tooltip.
    const PortForwardSheetRow exposed{rule("0.0.0.0:8080:10.0.0.5:80"), Uuid::random(), 0, std::nullopt};
    const auto state = cellOf(exposed, Column::state);
    EXPECT_EQ(state.text, "本地转发 · 运行中 · 局域网可见（8080）");
    EXPECT_EQ(state.toolTip, exposed.spec.networkExposureWarning());
    EXPECT_EQ(cellOf(exposed, Column::rule).toolTip,
              "本地转发：0.0.0.0:8080:10.0.0.5:80\n局域网可见（8080）");
}

TEST(PortForwardSheetModel, RulesBeyondLoopbackAskFirstWithCancelAsTheDefault) {
    struct Case {
        std::string text;
        bool asks;
    };
    const Case cases[] = {
        {"0.0.0.0:18080:localhost:80", true},
        {"*:18080:localhost:80", true},
        {"192.168.1.20:18080:localhost:80", true},
        {"D 192.168.1.20:1080", true},  // an open SOCKS proxy into the server's network
        {"d:*:1080", true},
        {"R 0.0.0.0:9000:localhost:3000", true},
        {"127.0.0.1:18080:localhost:80", false},
        {"localhost:18080:localhost:80", false},
        {"18080:192.168.1.20:80", false},  // the target's address does not matter
        {"D 1080", false},
        {"R 9000:localhost:3000", false},
    };
    for (const auto& c : cases) {
        const auto question = PortForwardSheetModel::exposureQuestion(rule(c.text));
        ASSERT_EQ(question.has_value(), c.asks) << c.text;
        if (!question)
            continue;
        EXPECT_EQ(question->message, "这条规则会对本机之外开放");
        EXPECT_EQ(question->informative, rule(c.text).networkExposureWarning());
        EXPECT_EQ(question->buttons, (std::vector<std::string>{"取消", "仍然启动"}));
        EXPECT_EQ(question->buttons[PortForwardExposureQuestion::proceedIndex], "仍然启动");
    }
}

TEST(PortForwardSheetModel, TypedTextIsIgnoredWhenBlankAndParsedOtherwise) {
    for (const std::string blank : {"", "   ", "\t\n", "\u3000"}) {
        const auto typed = PortForwardSheetModel::typedRule(blank);
        EXPECT_FALSE(typed.spec || typed.failure) << blank;
    }
    const auto bad = PortForwardSheetModel::typedRule("8080:80");
    EXPECT_EQ(bad.failure, (PortForwardSheetStatus{"本地/远端转发缺少目标，示例：8080:localhost:80",
                                                   PortForwardSheetTone::danger}));
    EXPECT_EQ(PortForwardSheetModel::typedRule(" R 9000:localhost:3000 ").spec,
              rule("R 9000:localhost:3000"));
}

TEST(PortForwardSheetModel, StatusAndLogTexts) {
    using Tone = PortForwardSheetTone;
    namespace Texts = PortForwardSheetTexts;
    const auto spec = rule("8080:localhost:80");
    const std::string line = "127.0.0.1:8080:127.0.0.1:80";
    const std::pair<PortForwardSheetStatus, PortForwardSheetStatus> cases[] = {
        {Texts::started(spec), {"已启动：" + line, Tone::success}},
        {Texts::startedButNotSaved(spec, "无法写入"),
         {"已启动：" + line + "（未能保存，下次连接不会自动恢复：无法写入）", Tone::danger}},
        {Texts::declined(spec), {"已取消：" + line + "（规则未启动，也未保存）", Tone::secondary}},
        {Texts::stopped(spec), {"已停止：" + line + "（规则已保留）", Tone::secondary}},
        {Texts::deleted(spec), {"已删除规则：" + line, Tone::secondary}},
        {Texts::failure("规则已存在：" + line), {"规则已存在：" + line, Tone::danger}},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
    EXPECT_EQ(Texts::logDetail("deploy@web:2200", spec), "deploy@web:2200｜" + line);
}
