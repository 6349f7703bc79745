// What a remote tab's terminal tells of its shell: where the program may type a line of its own,
// when the shell has taken a line, and when it is back at its prompt after one of the program's.
// The terminal's signs are written as bash and zsh show them.

#include "VelmoraCore/Interface/ShellPrompt.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using namespace std::chrono_literals;
using Clock = ShellPrompt::Clock;
using Signals = ShellPrompt::Signals;
using Sender = ShellPrompt::Sender;

namespace {

const Clock::time_point t0 = Clock::time_point(100s);

// The terminal after the shell's first prompt: bracketed paste switched on, the prompt drawn.
Signals firstPrompt(bool bracketedPaste) {
    Signals shown;
    shown.outputs = 3;
    shown.lastOutputAt = t0;
    shown.promptSwitchOns = bracketedPaste ? 1 : 0;
    shown.bracketedPaste = bracketedPaste;
    shown.cursorColumn = 7;
    shown.cursorRow = "ready>";
    return shown;
}

// The shell answers: some output, 10 ms after the last.
void output(Signals& shown, Clock::time_point& now) {
    ++shown.outputs;
    now += 10ms;
    shown.lastOutputAt = now;
}

void prompt(Signals& shown, Clock::time_point& now, bool report) {
    output(shown, now);
    shown.reports += report ? 1 : 0;
    ++shown.promptSwitchOns;
    shown.bracketedPaste = true;
}

}  // namespace

// The folder sync typed its line wherever the user's last key was Return or Ctrl+C: into `cat`, an
// editor, a continuation prompt. It goes only where the shell is known to wait at its main prompt.
TEST(ShellPrompt, TheProgramTypesOnlyAtTheMainPromptWithAnEmptyLine) {
    struct Case {
        const char* name;
        bool bracketedPaste;  // the shell switches it on at its prompts
        bool hookReports;
        // After a user's line (or, with `program`, a line of the program's own), what the terminal
        // showed; `now` moves on with it.
        std::function<void(Signals&, Clock::time_point&)> after;
        Sender sender;
        bool atPrompt;
    };
    const auto quietly = [](Clock::time_point& now) { now += 300ms; };
    for (const Case& c : {
             Case{"a command ran and the hooked prompt came back", true, true,
                  [&](Signals&s, auto&now) {
                      prompt(s, now, true);
                      quietly(now);
                  },
                  Sender::user, true},
             Case{"the report came, the line editor has not started yet", true, true,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      ++s.reports;
                      s.bracketedPaste = false;
                  },
                  Sender::user, false},
             Case{"cat reads", true, true,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      s.bracketedPaste = false;
                      quietly(now);
                  },
                  Sender::user, false},
             Case{"a continuation prompt", true, true,
                  [&](Signals&s, auto&now) {
                      prompt(s, now, false);
                      quietly(now);
                  },
                  Sender::user, false},
             Case{"an editor on the other screen", true, true,
                  [&](Signals&s, auto&now) {
                      prompt(s, now, false);
                      s.alternateScreen = true;
                      quietly(now);
                  },
                  Sender::user, false},
             Case{"a half-typed line (its echo only)", true, true,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      quietly(now);
                  },
                  Sender::user, false},
             Case{"a hooked shell without bracketed paste, quiet after its report", false, true,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      ++s.reports;
                      quietly(now);
                  },
                  Sender::user, true},
             Case{"the same, its prompt still drawing", false, true,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      ++s.reports;
                  },
                  Sender::user, false},
             Case{"no hook: the line editor started again", true, false,
                  [&](Signals&s, auto&now) { prompt(s, now, false); }, Sender::user, true},
             Case{"no hook, no bracketed paste: a password prompt after the user's line", false, false,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      s.cursorColumn = 10;
                      quietly(now);
                  },
                  Sender::user, false},
             Case{"no hook, no bracketed paste: the prompt after the program's line", false, false,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      quietly(now);
                  },
                  Sender::program, true},
             Case{"the same, the cursor at the start of a line (a start-up file still runs)", false, false,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      s.cursorColumn = 0;
                      s.cursorRow.clear();
                      quietly(now);
                  },
                  Sender::program, false},
             Case{"the same, a start-up file asking for a passphrase", false, false,
                  [&](Signals&s, auto&now) {
                      output(s, now);
                      s.cursorColumn = 46;
                      s.cursorRow = "Enter passphrase for /home/u/.ssh/id_ed25519:";
                      quietly(now);
                  },
                  Sender::program, false},
         }) {
        SCOPED_TRACE(c.name);
        Signals shown = firstPrompt(c.bracketedPaste);
        ShellPrompt shell(Signals{}, t0 - 1s);
        Clock::time_point now = t0;
        shell.sent(c.sender, shown, now);
        // Typed now, before the shell answered, the line is never at a prompt.
        EXPECT_FALSE(shell.atMainPrompt(shown, now + 1s, c.hookReports));
        c.after(shown, now);
        EXPECT_EQ(shell.atMainPrompt(shown, now, c.hookReports), c.atPrompt);
        // Any key the user sends afterwards undoes it.
        shell.sent(Sender::user, shown, now);
        EXPECT_FALSE(shell.atMainPrompt(shown, now + 1s, c.hookReports));
    }
}

TEST(ShellPrompt, AShellFreshlyBoundIsAtItsPromptOnceItsLineEditorStarts) {
    // A start-up file that takes its time: output, the cursor at a line's start, then the prompt.
    ShellPrompt shell(Signals{}, t0);
    Signals shown;
    Clock::time_point now = t0;
    output(shown, now);
    now += 3s;
    EXPECT_FALSE(shell.atMainPrompt(shown, now, false));
    prompt(shown, now, false);
    EXPECT_TRUE(shell.atMainPrompt(shown, now, false));
    EXPECT_TRUE(shell.usesBracketedPaste(shown));
}

// Keys let go of a line at a time: the next part waits until the shell answered the line and went
// quiet, or read again, or for the answer wait at most.
TEST(ShellPrompt, ALineIsTakenOnceTheShellAnsweredIt) {
    struct Case {
        const char* name;
        std::function<void(Signals&, Clock::time_point&)> after;
        bool taken;
    };
    for (const Case& c : {
             Case{"nothing yet", [](Signals&, auto&now) { now += 500ms; }, false},
             Case{"its echo, still coming", [](Signals&s, auto&now) { output(s, now); }, false},
             Case{"its echo, then quiet (cat reads)",
                  [](Signals&s, auto&now) {
                      output(s, now);
                      now += ShellPrompt::quietPeriod;
                  },
                  true},
             Case{"the line editor reads again", [](Signals&s, auto&now) { prompt(s, now, false); }, true},
             Case{"silence for the answer wait", [](Signals&, auto&now) { now += ShellPrompt::answerWait; },
                  true},
         }) {
        SCOPED_TRACE(c.name);
        Signals shown = firstPrompt(true);
        ShellPrompt shell(shown, t0);
        Clock::time_point now = t0 + 1s;
        shell.sent(Sender::user, shown, now);
        c.after(shown, now);
        EXPECT_EQ(shell.tookLine(shown, now), c.taken);
    }
}

// Keys typed while a line of the program's own ran went out at once, and the remote terminal
// echoed them in front of the next prompt. They wait until the shell reads again: bracketed paste
// switched on again, or, where the line was typed without it, the report and quiet output; never
// past the answer wait.
TEST(ShellPrompt, AfterTheProgramsLineTheShellIsBackAtItsPrompt) {
    struct Case {
        const char* name;
        bool bracketedPaste;
        std::function<void(Signals&, Clock::time_point&)> after;
        bool back;
    };
    for (const Case& c : {
             Case{"bash or zsh at its prompt again", true, [](Signals&s, auto&now) { prompt(s, now, true); },
                  true},
             Case{"the report alone", true,
                  [](Signals&s, auto&now) {
                      output(s, now);
                      ++s.reports;
                      s.bracketedPaste = false;
                      now += 300ms;
                  },
                  false},
             Case{"a shell without bracketed paste: the report, then quiet", false,
                  [](Signals&s, auto&now) {
                      output(s, now);
                      ++s.reports;
                      now += 300ms;
                  },
                  true},
             Case{"a prompt that never comes", true,
                  [](Signals&s, auto&now) {
                      output(s, now);
                      s.bracketedPaste = false;
                      now += ShellPrompt::answerWait;
                  },
                  true},
         }) {
        SCOPED_TRACE(c.name);
        Signals shown = firstPrompt(c.bracketedPaste);
        ShellPrompt shell(shown, t0);
        Clock::time_point now = t0 + 1s;
        shell.sent(Sender::program, shown, now);
        EXPECT_FALSE(shell.backAtPrompt(shown, now));
        c.after(shown, now);
        EXPECT_EQ(shell.backAtPrompt(shown, now), c.back);
    }
}
