#pragma once

// What a remote tab's terminal has shown since bytes last went to its shell, and what that says
// about the shell: whether it waits at its main prompt with an empty line (the only place the
// program types a line of its own), whether it has taken the last line it was sent, and whether it
// is back at a prompt after one of the program's lines. The signs are the shell's own. bash and zsh
// switch bracketed paste on each time their line editor starts to read, at the main prompt but
// also at a continuation prompt, and so does a program such as a REPL or an editor: alone, it tells
// a main prompt only right after a line of the program's own. The folder hook reports from the main
// prompt alone. Anything sent to the shell after a sign undoes it. Display-free; its owner uses it
// on one thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class ShellPrompt final {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    /// Output quiet this long has stopped for now: a prompt is drawn, an echo is through.
    static constexpr Millis quietPeriod{260};
    /// A shell that shows none of its signs is taken to have answered a line after this long.
    static constexpr Millis answerWait{1200};

    /// What the terminal has shown so far, in counts that only grow while it lives.
    struct Signals {
        std::uint64_t outputs = 0;  // chunks of output read
        std::optional<Clock::time_point> lastOutputAt;
        int reports = 0;                    // folder reports accepted
        std::uint64_t promptSwitchOns = 0;  // bracketed paste switched on
        bool bracketedPaste = false;
        bool alternateScreen = false;
        int cursorColumn = 0;
        /// The text of the cursor's row, trailing blanks left out.
        std::string cursorRow;
    };

    enum class Sender { user, program };

    /// A channel just bound (`shown`: what the terminal showed before it), as if the program had just
    /// sent a line.
    ShellPrompt(const Signals& shown, Clock::time_point now);

    /// Bytes went to the shell: what the terminal shows from now on answers them.
    void sent(Sender sender, const Signals& shown, Clock::time_point now);

    /// The shell waits at its main prompt with an empty line, as far as the terminal tells. With
    /// `hookReports` (the folder hook is installed): a report came since the last bytes sent, and
    /// the line editor has started after it (bracketed paste switched on again; for a shell that
    /// never switches it on, the output went quiet). Without: bracketed paste was switched on since,
    /// on the normal screen; or, in a shell that has not switched it on and only after a line of the
    /// program's own, the output went quiet on a row that reads as a prompt: the cursor is not at
    /// its start, and it does not end in ':' or '?' as a password or a question does.
    [[nodiscard]] bool atMainPrompt(const Signals& shown, Clock::time_point now, bool hookReports) const;
    /// The shell has taken the last line sent: it answered (any output) and then went quiet or
    /// switched bracketed paste on to read again; or `answerWait` has gone by.
    [[nodiscard]] bool tookLine(const Signals& shown, Clock::time_point now) const;
    /// After a line of the program's own: the shell reads again. Bracketed paste was switched on
    /// since; or, where the line was typed without it on, a report came and the output went quiet;
    /// or `answerWait` has gone by.
    [[nodiscard]] bool backAtPrompt(const Signals& shown, Clock::time_point now) const;
    /// Bracketed paste was switched on since the channel was bound.
    [[nodiscard]] bool usesBracketedPaste(const Signals& shown) const {
        return shown.promptSwitchOns != bound_.promptSwitchOns;
    }

private:
    [[nodiscard]] bool switchedOnSince(const Signals& shown) const {
        return shown.promptSwitchOns != mark_.promptSwitchOns && shown.bracketedPaste;
    }
    [[nodiscard]] static bool quiet(const Signals& shown, Clock::time_point now) {
        return !shown.lastOutputAt || now - *shown.lastOutputAt >= quietPeriod;
    }

    const Signals bound_;
    Signals mark_;
    Sender sender_ = Sender::program;
    Clock::time_point sentAt_;
};

}  // namespace velmora
