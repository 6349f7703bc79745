// The directory reporter on a fake clock and a scripted tab: which shells get the hook, when it is
// written (only at the shell's prompt), what counts as a receipt, the retries and when it gives up.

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

// The shell's greeting came, a while ago; with `bracketedPaste`, its line editor has switched it on
// too.
void greeted(FakeTab& tab, bool bracketedPaste) {
    tab.state.shell.outputs = 1;
    tab.state.shell.lastOutputAt = tab.start - 1s;
    tab.state.shell.cursorColumn = 7;
    if (bracketedPaste) {
        tab.state.shell.promptSwitchOns = 1;
        tab.state.shell.bracketedPaste = true;
    }
}

// The shell is back at its prompt after a line: output, and bracketed paste switched on again.
void promptAgain(FakeTab& tab) {
    ++tab.state.shell.outputs;
    tab.state.shell.lastOutputAt = tab.now;
    ++tab.state.shell.promptSwitchOns;
    tab.state.shell.bracketedPaste = true;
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

TEST(RemoteDirectoryReporter, AReportEndsItAndAPromptWithoutOneBringsTheNextAttempt) {
    struct Case {
        const char* name;
        Clock::duration reportAfterWrite;
        bool promptFirst;  // the shell is back at its prompt without a report first
        std::size_t writes;
    };
    for (const Case& c : {Case{"a report within the receipt wait", 1000ms, false, 1},
                          Case{"a late report, before the next prompt", 1300ms, false, 1},
                          Case{"the prompt came back without one", 300ms, true, 2}}) {
        SCOPED_TRACE(c.name);
        FakeTab tab;
        auto reporter = reporterFor(tab, "bash");
        greeted(tab, true);
        bool prompted = false;
        tab.run(reporter, [&](Clock::duration elapsed) {
            if (tab.writes.empty())
                return;
            const Clock::duration since = elapsed - tab.writes.back().at;
            if (c.promptFirst && !prompted && since >= 100ms) {
                promptAgain(tab);
                prompted = true;
            } else if (tab.writes.size() == c.writes && tab.state.shell.reports == 0 &&
                       since >= c.reportAfterWrite) {
                tab.state.shell.reports = 1;
            }
        });
        ASSERT_EQ(tab.writes.size(), c.writes);
        EXPECT_EQ(tab.writes[0].payload,
                  *TerminalDirectoryReport::combinedShellHookPayload("bash", 80, 7, 1));
        if (c.writes == 2) {
            EXPECT_EQ(tab.writes[1].payload,
                      *TerminalDirectoryReport::combinedShellHookPayload("bash", 80, 7, 2));
            // Typed at that prompt, once it was drawn: no receipt wait in between.
            EXPECT_LT(tab.writes[1].at - tab.writes[0].at, 700ms);
        }
        EXPECT_TRUE(tab.notices.empty());
        EXPECT_TRUE(reporter.isInstalled());
        EXPECT_EQ(tab.diags.back(), "目录上报钩子生效：attempt=" + std::to_string(c.writes) + " [prod]");
    }
}

// A start-up file that ran for seconds got the hook line typed into it at once: the remote
// terminal echoed the line, a screenful of it stayed on the screen, and later attempts added more.
// The line waits for the prompt now; an attempt whose prompt never comes is not typed at all.
TEST(RemoteDirectoryReporter, TheLineWaitsForThePromptAndIsNeverTypedWithoutOne) {
    struct Case {
        const char* name;
        bool bracketedPaste;                         // the shell switches it on at its prompt
        std::optional<Clock::duration> promptAt;     // after binding
        int promptColumn;                            // where the cursor stays after the output
        std::string promptRow;                       // the text of its row
        std::optional<Clock::duration> writtenFrom;  // after binding
        Clock::duration writtenBefore;
        std::optional<Clock::duration> keysAt;  // the user types, after binding
        std::string lastDiag;                   // without a write
    };
    for (const Case& c : {
             Case{"bash or zsh whose start-up file takes 4 s", true, 4000ms, 7, "u@h:~$", 4000ms, 4400ms,
                  std::nullopt, ""},
             Case{"the same taking 7 s: the first wait goes by, the second sees the prompt", true, 7000ms, 7,
                  "u@h:~$", 7000ms, 7400ms, std::nullopt, ""},
             Case{"a shell without bracketed paste, its prompt's line quiet", false, 500ms, 7, "u@h:~$",
                  760ms, 900ms, std::nullopt, ""},
             Case{"the same, the cursor left at a line's start",
                  false,
                  500ms,
                  0,
                  "",
                  std::nullopt,
                  {},
                  std::nullopt,
                  "目录上报钩子尝试耗尽：shell=zsh [prod]"},
             Case{"a start-up file asking for a passphrase",
                  false,
                  500ms,
                  37,
                  "Enter passphrase for key 'id_rsa':",
                  std::nullopt,
                  {},
                  std::nullopt,
                  "目录上报钩子尝试耗尽：shell=zsh [prod]"},
             Case{"no prompt ever",
                  true,
                  std::nullopt,
                  0,
                  "",
                  std::nullopt,
                  {},
                  std::nullopt,
                  "目录上报钩子尝试耗尽：shell=zsh [prod]"},
             // Keys typed meanwhile wait out the first wait, and a moment of the second.
             Case{"no prompt ever, the user typing",
                  true,
                  std::nullopt,
                  0,
                  "",
                  std::nullopt,
                  {},
                  1s,
                  "目录上报钩子未写入：用户已在输入，不再重试，attempt=2 [prod]"},
         }) {
        SCOPED_TRACE(c.name);
        FakeTab tab;
        auto reporter = reporterFor(tab, "zsh");
        tab.state.shell.outputs = 1;  // a greeting, then nothing
        tab.state.shell.lastOutputAt = tab.start + 10ms;
        tab.run(reporter, [&](Clock::duration elapsed) {
            if (c.promptAt && elapsed >= *c.promptAt && tab.state.shell.outputs == 1) {
                ++tab.state.shell.outputs;
                tab.state.shell.lastOutputAt = tab.now;
                tab.state.shell.cursorColumn = c.promptColumn;
                tab.state.shell.cursorRow = c.promptRow;
                if (c.bracketedPaste) {
                    tab.state.shell.promptSwitchOns = 1;
                    tab.state.shell.bracketedPaste = true;
                }
            }
            if (!tab.writes.empty())
                tab.state.shell.reports = 1;
            if (c.keysAt && elapsed >= *c.keysAt && !tab.state.heldInputSince)
                tab.state.heldInputSince = tab.now;
        });
        if (!c.writtenFrom) {
            EXPECT_TRUE(tab.writes.empty());
            EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
            EXPECT_EQ(tab.diags.back(), c.lastDiag);
            EXPECT_FALSE(reporter.holdsInput());
            continue;
        }
        ASSERT_EQ(tab.writes.size(), 1u);
        EXPECT_GE(tab.writes[0].at, *c.writtenFrom);
        EXPECT_LT(tab.writes[0].at, c.writtenBefore);
        EXPECT_EQ(tab.writes[0].payload, *TerminalDirectoryReport::combinedShellHookPayload(
                                             "zsh", 80, c.promptColumn, c.promptAt > 5500ms ? 2 : 1));
        EXPECT_TRUE(tab.notices.empty());
    }
}

TEST(RemoteDirectoryReporter, ThreeRefusalsGiveUpWithTheNotice) {
    FakeTab tab;
    tab.state.columns = 10;  // too narrow for the payload builders: treated as 20
    auto reporter = reporterFor(tab, "zsh");
    greeted(tab, true);
    tab.state.shell.cursorColumn = 4;
    tab.run(reporter, [&](Clock::duration elapsed) {
        // Each line runs and the prompt comes back without a report: every hook was refused.
        if (tab.state.shell.promptSwitchOns == static_cast<std::uint64_t>(tab.writes.size()) &&
            elapsed >= tab.writes.back().at + 200ms)
            promptAgain(tab);
    });
    ASSERT_EQ(tab.writes.size(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(tab.writes[static_cast<std::size_t>(attempt - 1)].payload,
                  *TerminalDirectoryReport::combinedShellHookPayload("zsh", 20, 4, attempt));
    // Quiet since the greeting and already at the prompt: the first line goes at once.
    EXPECT_EQ(tab.writes[0].at, 0ms);
    EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
    EXPECT_EQ(tab.diags.back(), "目录上报钩子尝试耗尽：shell=zsh [prod]");
    EXPECT_NE(std::find(tab.diags.begin(), tab.diags.end(), "目录上报钩子无回执：attempt=3 [prod]"),
              tab.diags.end());
    EXPECT_FALSE(reporter.isInstalled());
}

TEST(RemoteDirectoryReporter, AtThePromptItWaitsForQuietButNotLongerThanTheQuietWait) {
    FakeTab tab;
    auto reporter = reporterFor(tab, "bash");
    greeted(tab, true);
    tab.run(reporter, [&](Clock::duration) {
        // Output that never pauses, and keys typed after the hook was sent.
        if (tab.writes.empty())
            tab.state.shell.lastOutputAt = tab.now;
        else
            tab.state.heldInputSince = tab.now;
    });
    // The prompt never comes back after the line, and keys wait: they go, and no attempt follows.
    ASSERT_EQ(tab.writes.size(), 1u);
    EXPECT_GE(tab.writes[0].at, 4000ms);
    EXPECT_LT(tab.writes[0].at, 4100ms);
    EXPECT_EQ(tab.diags.back(), "目录上报钩子无回执且用户已在输入，不再重试：attempt=1 [prod]");
    EXPECT_EQ(tab.notices, std::vector<std::string>{RemoteDirectoryReporter::unsupportedNotice});
}

TEST(RemoteDirectoryReporter, ARebindMidWaitWritesNothing) {
    FakeTab tab;
    auto reporter = reporterFor(tab, "bash");
    greeted(tab, true);
    tab.run(reporter, [&](Clock::duration elapsed) {
        // The tab reconnects during the receipt wait of the first attempt; the prompt comes back.
        if (tab.writes.size() == 1 && elapsed >= tab.writes[0].at + 600ms) {
            tab.state.channelIsCurrent = false;
            promptAgain(tab);
        }
    });
    EXPECT_EQ(tab.writes.size(), 1u);
    EXPECT_TRUE(tab.notices.empty());
}

TEST(RemoteDirectoryReporter, KeysTypedBeforeTheFirstLineWaitForItOnlyAMomentAtThePrompt) {
    // At the prompt with output that never pauses; the user starts typing 2 s after binding.
    FakeTab tab;
    auto reporter = reporterFor(tab, "bash");
    greeted(tab, true);
    std::vector<bool> holdsBeforeWrite;
    tab.run(reporter, [&](Clock::duration elapsed) {
        if (tab.writes.empty()) {
            tab.state.shell.lastOutputAt = tab.now;
            if (elapsed >= 2s && !tab.state.heldInputSince)
                tab.state.heldInputSince = tab.now;
            holdsBeforeWrite.push_back(reporter.holdsInput());
        } else {
            tab.state.shell.reports = 1;
        }
    });
    ASSERT_EQ(tab.writes.size(), 1u);
    // Written a second after the first held key, not after the whole quiet wait.
    EXPECT_GE(tab.writes[0].at, 3000ms);
    EXPECT_LT(tab.writes[0].at, 3100ms);
    EXPECT_TRUE(std::all_of(holdsBeforeWrite.begin(), holdsBeforeWrite.end(), [](bool b) { return b; }));
    EXPECT_FALSE(reporter.holdsInput());
}
