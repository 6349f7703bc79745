// The directory reporter on a fake clock and a scripted tab: which shells get the hook, when it is
// written, what counts as a receipt, the retries and when it gives up.

#include "VelmoraCore/Interface/RemoteDirectoryReporter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using Clock = RemoteDirectoryReporter::Clock;

namespace {

// The tab and the clock; `atTime` lets a test change the tab when the clock passes a moment.
class FakeTab final : public RemoteDirectoryReporter::Host {
public:
    RemoteDirectoryReporter::TabState tabState() override { return state; }
    void write(const std::string& payload) override { writes.push_back({payload, now - start}); }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void diag(const std::string& line) override { diags.push_back(line); }

    // Steps the reporter as its owner does, running `atTime` before each step; bounded.
    void run(
        RemoteDirectoryReporter& reporter,
        const std::function<void(Clock::duration)>& atTime = [](Clock::duration) {}) {
        for (int i = 0; i < 1000; ++i) {
            atTime(now - start);
            const auto next = reporter.step();
            if (!next)
                return;
            now += *next;
        }
        ADD_FAILURE() << "the reporter never finished";
    }

    struct Write {
        std::string payload;
        Clock::duration at;
    };
    const Clock::time_point start = Clock::time_point(100s);
    Clock::time_point now = start;
    RemoteDirectoryReporter::TabState state;
    std::vector<Write> writes;
    std::vector<std::string> notices;
    std::vector<std::string> diags;
};

RemoteDirectoryReporter reporterFor(FakeTab& tab, std::optional<std::string> shell) {
    return RemoteDirectoryReporter(std::move(shell), "prod", tab, [&tab] { return tab.now; });
}

}  // namespace

TEST(RemoteDirectoryReporter, ShellsWithoutHooksGetTheNoticeAndNoWrite) {
    for (const std::optional<std::string>& shell :
         {std::optional<std::string>("fish"), std::optional<std::string>("sh"),
          std::optional<std::string>()}) {
        FakeTab tab;
        auto reporter = reporterFor(tab, shell);
        tab.run(reporter);
        EXPECT_TRUE(tab.writes.empty());
        EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
        ASSERT_EQ(tab.diags.size(), 1u);
        EXPECT_NE(tab.diags[0].find("installDirectoryHook 跳过"), std::string::npos);
    }
}

TEST(RemoteDirectoryReporter, AReceiptWithinTheWaitEndsItAndALateOneBringsASecondAttempt) {
    struct Case {
        Clock::duration reportAfterWrite;
        std::size_t writes;
    };
    for (const Case c : {Case{1000ms, 1}, Case{1300ms, 2}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.reportAfterWrite).count());
        FakeTab tab;
        tab.state.lastOutputAt = tab.start;  // the greeting, long quiet by now
        auto reporter = reporterFor(tab, "bash");
        tab.run(reporter, [&](Clock::duration elapsed) {
            // One report, the given time after the first write.
            if (!tab.writes.empty() && tab.state.directoryReportCount == 0 &&
                elapsed >= tab.writes[0].at + c.reportAfterWrite)
                tab.state.directoryReportCount = 1;
        });
        ASSERT_EQ(tab.writes.size(), c.writes);
        EXPECT_EQ(tab.writes[0].payload,
                  *TerminalDirectoryReport::combinedShellHookPayload("bash", 80, 0, 1));
        if (c.writes == 2) {
            EXPECT_EQ(tab.writes[1].payload,
                      *TerminalDirectoryReport::combinedShellHookPayload("bash", 80, 0, 2));
        }
        EXPECT_TRUE(tab.notices.empty());
        EXPECT_EQ(tab.diags.back().rfind("目录上报钩子生效：attempt=" + std::to_string(c.writes), 0), 0u)
            << tab.diags.back();
    }
}

TEST(RemoteDirectoryReporter, ThreeMissesGiveUpWithTheNotice) {
    FakeTab tab;
    tab.state.columns = 10;  // too narrow for the payload builders: treated as 20
    tab.state.cursorColumn = 4;
    auto reporter = reporterFor(tab, "zsh");
    tab.run(reporter);
    ASSERT_EQ(tab.writes.size(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(tab.writes[static_cast<std::size_t>(attempt - 1)].payload,
                  *TerminalDirectoryReport::combinedShellHookPayload("zsh", 20, 4, attempt));
    // No output at all: the first write waits out only the first-output wait.
    EXPECT_EQ(tab.writes[0].at, 1520ms);
    EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
    EXPECT_EQ(tab.diags.back(), "目录上报钩子尝试耗尽：shell=zsh [prod]");
    EXPECT_NE(std::find(tab.diags.begin(), tab.diags.end(), "目录上报钩子无回执：attempt=3 [prod]"),
              tab.diags.end());
}

TEST(RemoteDirectoryReporter, WaitsForQuietButNotLongerThanTheQuietWait) {
    FakeTab tab;
    tab.state.lastOutputAt = tab.start;
    auto reporter = reporterFor(tab, "bash");
    tab.run(reporter, [&](Clock::duration) {
        // Output that never pauses, and typing after the hook was sent.
        if (tab.writes.empty())
            tab.state.lastOutputAt = tab.now;
        else
            tab.state.lastUserInputAt = tab.now;
    });
    ASSERT_EQ(tab.writes.size(), 3u);
    EXPECT_GE(tab.writes[0].at, 4000ms);
    EXPECT_LT(tab.writes[0].at, 4100ms);
    EXPECT_NE(std::find(tab.diags.begin(), tab.diags.end(),
                        "目录上报钩子无回执且用户已在输入，推迟重试 1/3 [prod]"),
              tab.diags.end());
}

TEST(RemoteDirectoryReporter, ARebindMidWaitWritesNothing) {
    FakeTab tab;
    tab.state.lastOutputAt = tab.start;
    auto reporter = reporterFor(tab, "bash");
    tab.run(reporter, [&](Clock::duration elapsed) {
        // The tab reconnects during the receipt wait of the first attempt.
        if (tab.writes.size() == 1 && elapsed >= tab.writes[0].at + 600ms)
            tab.state.channelIsCurrent = false;
    });
    EXPECT_EQ(tab.writes.size(), 1u);
    EXPECT_TRUE(tab.notices.empty());
}

TEST(RemoteDirectoryReporter, KeysTypedBeforeTheFirstLineWaitForItOnlyAMoment) {
    // Output that never pauses; the user starts typing 2 s after binding.
    FakeTab tab;
    tab.state.lastOutputAt = tab.start;
    auto reporter = reporterFor(tab, "bash");
    std::vector<bool> holdsBeforeWrite;
    tab.run(reporter, [&](Clock::duration elapsed) {
        if (tab.writes.empty()) {
            tab.state.lastOutputAt = tab.now;
            if (elapsed >= 2s && !tab.state.heldInputSince)
                tab.state.heldInputSince = tab.now;
            holdsBeforeWrite.push_back(reporter.holdsInput());
        } else {
            tab.state.directoryReportCount = 1;
        }
    });
    ASSERT_EQ(tab.writes.size(), 1u);
    // Written a second after the first held key, not after the whole quiet wait.
    EXPECT_GE(tab.writes[0].at, 3000ms);
    EXPECT_LT(tab.writes[0].at, 3100ms);
    EXPECT_TRUE(std::all_of(holdsBeforeWrite.begin(), holdsBeforeWrite.end(), [](bool b) { return b; }));
    EXPECT_FALSE(reporter.holdsInput());
}

TEST(RemoteDirectoryReporter, ALaterAttemptIsWrittenOnlyIntoAnEmptyLine) {
    struct Case {
        const char* name;
        std::optional<Clock::duration> lineEmptyAgainAt;  // after the first write
        std::size_t writes;
    };
    for (const Case& c :
         {Case{"the user ends the line", 3s, 2}, Case{"the user never ends it", std::nullopt, 1}}) {
        SCOPED_TRACE(c.name);
        FakeTab tab;
        tab.state.lastOutputAt = tab.start;
        auto reporter = reporterFor(tab, "zsh");
        tab.run(reporter, [&](Clock::duration elapsed) {
            if (tab.writes.empty())
                return;
            // The user begins a line right after the first write; no report ever comes.
            const Clock::duration sinceFirst = elapsed - tab.writes[0].at;
            tab.state.userLineIsEmpty = c.lineEmptyAgainAt && sinceFirst >= *c.lineEmptyAgainAt;
            if (tab.writes.size() == 2)
                tab.state.userLineIsEmpty = false;
        });
        ASSERT_EQ(tab.writes.size(), c.writes);
        if (c.writes == 2) {
            EXPECT_GE(tab.writes[1].at - tab.writes[0].at, 3s);
        }
        EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
        EXPECT_NE(std::find(tab.diags.begin(), tab.diags.end(),
                            "目录上报钩子未写入：命令行上有用户输入，attempt=3 [prod]"),
                  tab.diags.end());
    }
}

// Keys typed while the hook's line ran went out at once, and the remote terminal, which echoes
// between two lines of the shell, put a stray copy of them in front of the prompt. They wait for
// the prompt now: to the shell switching bracketed paste on again, or, for a shell without it, to
// the receipt and quiet output, and never past the receipt wait.
TEST(RemoteDirectoryReporter, KeysTypedWhileItsLineRunsWaitForThePrompt) {
    struct Case {
        const char* name;
        bool bracketedPaste;                           // on at the prompt the line is typed at
        std::optional<Clock::duration> receiptAt;      // after the write
        Clock::duration outputUntil;                   // after the write
        std::optional<Clock::duration> switchOnAt;     // after the write
        Clock::duration releasedFrom, releasedBefore;  // after the write, by the step that lets them go
        std::size_t writes;
    };
    for (const Case& c : {
             Case{"bash or zsh back at its prompt", true, 100ms, 900ms, 900ms, 900ms, 1000ms, 1},
             Case{"a shell without bracketed paste", false, 100ms, 500ms, std::nullopt, 760ms, 860ms, 1},
             Case{"a prompt that never comes", true, std::nullopt, 100ms, std::nullopt, 1200ms, 1300ms, 3},
         }) {
        SCOPED_TRACE(c.name);
        FakeTab tab;
        tab.state.lastOutputAt = tab.start;
        tab.state.bracketedPaste = c.bracketedPaste;
        tab.state.bracketedPasteSwitchOns = c.bracketedPaste ? 1 : 0;
        auto reporter = reporterFor(tab, "bash");
        std::optional<Clock::duration> released;
        Clock::duration lastStep{};
        tab.run(reporter, [&](Clock::duration elapsed) {
            if (tab.writes.empty())
                return;
            if (!released && tab.writes.size() == 1 && !reporter.holdsInput())
                released = lastStep - tab.writes[0].at;
            lastStep = elapsed;
            const Clock::duration since = elapsed - tab.writes[0].at;
            if (since <= c.outputUntil)
                tab.state.lastOutputAt = tab.now;
            if (c.receiptAt && since >= *c.receiptAt)
                tab.state.directoryReportCount = 1;
            if (c.switchOnAt && since >= *c.switchOnAt)
                tab.state.bracketedPasteSwitchOns = 2;
        });
        if (!released && !reporter.holdsInput())
            released = lastStep - tab.writes.at(0).at;  // by the last step
        ASSERT_EQ(tab.writes.size(), c.writes);
        ASSERT_TRUE(released.has_value());
        EXPECT_GE(*released, c.releasedFrom);
        EXPECT_LT(*released, c.releasedBefore);
        EXPECT_FALSE(reporter.holdsInput());
    }
}
