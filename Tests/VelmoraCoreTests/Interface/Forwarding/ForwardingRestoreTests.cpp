// Restoring saved forwarding rules with a scripted runner: the notices, failures that do not stop
// the rest and are each told for the log, and a tab that lets go of its forwarding while the
// restore is under way; the header notice of the rules it could not start, as they start.

#include "VelmoraCore/Interface/Forwarding/ForwardingRestore.hpp"

#include <set>

#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

PortForwardSpec rule(const std::string& text) {
    return PortForwardSpec::parse(text, PortForwardKind::local);
}

// Runs rules in a set; a start of a refused text throws; `duringStart` runs inside each start.
class ScriptedRunner final : public ForwardRuleRunner {
public:
    Uuid start(const PortForwardSpec& spec) override {
        ++starts;
        if (duringStart)
            duringStart(starts);
        if (refused.contains(spec.displayText()))
            throw PortForwardSpecError("无法监听 " + spec.displayText());
        if (spec.kind == PortForwardKind::remote && spec.bindPort < 1024)
            throw SSHError(SSHError::Kind::channel, -32,
                           "在远端监听 " + spec.bindHost + ":" + std::to_string(spec.bindPort),
                           "服务器拒绝监听");
        const Uuid id = Uuid::random();
        running.insert(id);
        return id;
    }
    void stop(const Uuid& id) override { running.erase(id); }

    std::set<std::string> refused;
    std::function<void(int)> duringStart;
    std::set<Uuid> running;
    int starts = 0;
};

}  // namespace

TEST(ForwardingRestore, NoticesNameExposureAndFailuresAndEveryRuleIsTried) {
    const auto open = rule("0.0.0.0:8080:localhost:80");
    const auto loopback = rule("8081:localhost:80");
    const auto taken = rule("8082:localhost:80");
    const auto remote = PortForwardSpec::parse("R 0.0.0.0:9000:localhost:3000", PortForwardKind::remote);
    const auto low = rule("R 80:localhost:3000");
    ScriptedRunner runner;
    runner.refused = {taken.displayText()};
    std::vector<std::string> notices;
    std::vector<std::string> failures;  // what is logged for each rule that did not start
    const std::size_t left = ForwardingRestore::run(
        {open, taken, loopback, remote, low}, runner, [] { return true; },
        [&](const std::string& text) { notices.push_back(text); },
        [&](const PortForwardSpec& spec, const std::string& text) {
            failures.push_back(spec.displayText() + "｜" + text);
        });

    EXPECT_EQ(left, 3u);
    EXPECT_EQ(runner.running.size(), 3u);
    // The server's refusal reads in words, without the library's number.
    const std::string refusal = "在远端监听 127.0.0.1:80 失败：服务器拒绝监听";
    EXPECT_EQ(
        notices,
        (std::vector<std::string>{
            "端口转发已恢复：" + open.displayText() +
                " —— 局域网可见（8080）。不需要时请在「会话 → 端口转发」里停止该规则。",
            "端口转发未恢复 " + taken.displayText() + "：无法监听 " + taken.displayText() +
                "（可在「会话 → 端口转发」里重新添加）",
            "端口转发已恢复：" + remote.displayText() +
                " —— 服务器侧所有接口可见（9000）。不需要时请在「会话 → 端口转发」里停止该规则。",
            "端口转发未恢复 " + low.displayText() + "：" + refusal + "（可在「会话 → 端口转发」里重新添加）",
        }));
    EXPECT_EQ(failures, (std::vector<std::string>{taken.displayText() + "｜无法监听 " + taken.displayText(),
                                                  low.displayText() + "｜" + refusal}));
}

TEST(ForwardingRestore, ATabThatLetGoMeanwhileKeepsNoRule) {
    const std::vector<PortForwardSpec> rules{rule("8081:localhost:80"), rule("8082:localhost:80"),
                                             rule("8083:localhost:80")};
    struct Case {
        const char* name;
        int flipDuringStart;  // 0: flips between the first and the second rule
    };
    for (const Case c : {Case{"stopped while the second rule starts", 2}, Case{"stopped between rules", 0}}) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner;
        bool current = true;
        int checks = 0;
        runner.duringStart = [&](int start) {
            if (start == c.flipDuringStart)
                current = false;
        };
        std::vector<std::string> notices;
        const std::size_t left = ForwardingRestore::run(
            rules, runner,
            [&] {
                // Checked before and after each start: the third check comes after the first rule.
                if (c.flipDuringStart == 0 && ++checks == 3)
                    current = false;
                return current;
            },
            [&](const std::string& text) { notices.push_back(text); });
        EXPECT_EQ(left, 0u);
        EXPECT_TRUE(runner.running.empty());
        EXPECT_LE(runner.starts, 2);
        EXPECT_TRUE(notices.empty());
    }
}

// The header's "端口转发未恢复" notice stayed after its rule was started from the sheet.
TEST(UnrestoredRulesNotice, FollowsTheRulesThatStillHaveNotStarted) {
    const auto a = rule("8081:localhost:80");
    const auto b = rule("R 8082:localhost:80");
    const auto failedA = PortForwardFailedStart{a, "无法监听 a"};
    const auto failedB = PortForwardFailedStart{b, "在远端监听 b 失败"};
    const std::string noticeA = ForwardingRestore::failedNotice(a, failedA.text);
    const std::string noticeB = ForwardingRestore::failedNotice(b, failedB.text);
    using Change = UnrestoredRulesNotice::Change;
    struct Step {
        std::vector<PortForwardFailedStart> failedStarts;
        std::optional<Change> change;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;  // after the restore failed a, then b
    };
    const std::vector<Case> cases{
        {"the newest starts, then the other",
         {{{failedA}, Change{noticeB, noticeA}}, {{}, Change{noticeA, std::nullopt}}, {{}, std::nullopt}}},
        {"the older starts first: the newest still stands",
         {{{failedB}, std::nullopt}, {{}, Change{noticeB, std::nullopt}}}},
        {"the newest fails anew from the sheet with other words",
         {{{failedA, {b, "端口已占用"}}, Change{noticeB, ForwardingRestore::failedNotice(b, "端口已占用")}}}},
        {"both start at once", {{{}, Change{noticeB, std::nullopt}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnrestoredRulesNotice notice;
        notice.failed(a, noticeA);
        notice.failed(b, noticeB);
        for (const Step& step : c.steps)
            EXPECT_EQ(notice.update(step.failedStarts), step.change);
    }
    // Nothing was shown, or a new connection began: nothing to take back.
    UnrestoredRulesNotice fresh;
    EXPECT_EQ(fresh.update({}), std::nullopt);
    fresh.failed(a, noticeA);
    fresh.reset();
    EXPECT_EQ(fresh.update({}), std::nullopt);
}
