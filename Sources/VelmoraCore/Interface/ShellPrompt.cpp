/*
 * Answers questions about a shell by comparing the terminal's present signals with the copy taken
 * at the last send. `sent` has to follow every send, as it moves the mark that all three answers
 * measure from.
 */
#include "VelmoraCore/Interface/ShellPrompt.hpp"

namespace velmora {

ShellPrompt::ShellPrompt(const Signals& shown, Clock::time_point now)
    : bound_(shown), mark_(shown), sentAt_(now) {}

void ShellPrompt::sent(Sender sender, const Signals& shown, Clock::time_point now) {
    mark_ = shown;
    sender_ = sender;
    sentAt_ = now;
}

bool ShellPrompt::atMainPrompt(const Signals& shown, Clock::time_point now, bool hookReports) const {
    if (shown.alternateScreen)
        return false;
    if (hookReports) {
        // A report already counted at the mark belongs to an earlier prompt.
        if (shown.reports == mark_.reports)
            return false;
        return usesBracketedPaste(shown) ? switchedOnSince(shown) : quiet(shown, now);
    }
    if (switchedOnSince(shown))
        return true;
    // A password or continuation prompt looks no different after a line of the user's; after one of
    // the program's, a start-up file may still ask for a passphrase.
    const bool asks =
        !shown.cursorRow.empty() && (shown.cursorRow.back() == ':' || shown.cursorRow.back() == '?');
    // New output is required because `quiet` alone also holds when the shell has not answered at
    // all.
    return sender_ == Sender::program && !usesBracketedPaste(shown) && shown.outputs != mark_.outputs &&
           quiet(shown, now) && shown.cursorColumn > 0 && !asks;
}

bool ShellPrompt::tookLine(const Signals& shown, Clock::time_point now) const {
    if (now - sentAt_ >= answerWait)
        return true;
    return shown.outputs != mark_.outputs && (switchedOnSince(shown) || quiet(shown, now));
}

bool ShellPrompt::backAtPrompt(const Signals& shown, Clock::time_point now) const {
    if (now - sentAt_ >= answerWait || switchedOnSince(shown))
        return true;
    // If paste mode was on at the send, a report is not enough: only a new switch-on or the
    // time-out counts.
    return !mark_.bracketedPaste && shown.reports != mark_.reports && quiet(shown, now);
}

}  // namespace velmora
