/*
 * Turns one libssh2 keyboard-interactive request into answers. The static callback finds the
 * bridge through the session's context, copies the request into its own types and hands it to
 * `answers`, which fills password prompts from the stored password and passes the rest to the
 * responder. The merged list then goes back to libssh2 as malloc'd strings. A request that cannot
 * be answered marks the bridge cancelled for good, and libssh2 gets empty strings. The semaphore
 * wait at the end is independent of the bridge.
 */
#include "VelmoraCore/SSH/KeyboardInteractive.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

bool KeyboardInteractivePrompt::asksForPassword() const {
    if (echo)
        return false;
    std::string lowered = text;
    // Folds ASCII letters only, whatever the locale: 'P' (80) becomes 'p' (112), while the bytes
    // of UTF-8 text pass unchanged.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    });
    return lowered.find("password") != std::string::npos;
}

}  // namespace velmora

namespace velmora {

KeyboardInteractiveBridge::KeyboardInteractiveBridge(KeyboardInteractiveResponder responder,
                                                     std::optional<std::string> autoPassword)
    : responder(std::move(responder)), autoPassword(std::move(autoPassword)) {}

bool KeyboardInteractiveBridge::cancelled() const {
    const std::lock_guard guard(lock);
    return cancelled_;
}

std::optional<std::string> KeyboardInteractiveBridge::unansweredPrompt() const {
    const std::lock_guard guard(lock);
    return unansweredPrompt_;
}

std::optional<std::vector<std::string>> KeyboardInteractiveBridge::answers(
    const KeyboardInteractiveChallenge& challenge) {
    // A request without prompts succeeds with an empty list, even when there is no responder, and
    // does not cancel the bridge.
    if (challenge.prompts.empty())
        return std::vector<std::string>{};
    const auto autoAnswered = [&](const KeyboardInteractivePrompt& prompt) {
        return autoPassword.has_value() && prompt.asksForPassword();
    };
    KeyboardInteractiveChallenge pending{challenge.name, challenge.instruction, {}, challenge.asker};
    for (const KeyboardInteractivePrompt& prompt : challenge.prompts) {
        if (!autoAnswered(prompt))
            pending.prompts.push_back(prompt);
    }
    // `challenge.prompts` is not empty here, so an empty `pending` means each prompt passed
    // `autoAnswered`, and `autoPassword` therefore holds a value.
    if (pending.prompts.empty())
        return std::vector<std::string>(challenge.prompts.size(), *autoPassword);
    if (!responder) {
        const std::lock_guard guard(lock);
        cancelled_ = true;
        unansweredPrompt_ = pending.prompts.front().text;
        return std::nullopt;
    }
    const std::optional<std::vector<std::string>> given = responder(pending);
    // A wrong number of answers counts as declining; the equal count also keeps `next` within
    // `given` in the merge below.
    if (!given || given->size() != pending.prompts.size()) {
        const std::lock_guard guard(lock);
        cancelled_ = true;
        return std::nullopt;
    }
    std::vector<std::string> merged;
    merged.reserve(challenge.prompts.size());
    // `next` advances only for prompts the responder saw. With a hidden "Password:" and then
    // "Code:", `given` is {"123"} and the result is {password, "123"}.
    std::size_t next = 0;
    for (const KeyboardInteractivePrompt& prompt : challenge.prompts)
        merged.push_back(autoAnswered(prompt) ? *autoPassword : (*given)[next++]);
    return merged;
}

void KeyboardInteractiveBridge::callback(const char* name, int nameLength, const char* instruction,
                                         int instructionLength, int promptCount,
                                         const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                                         LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    if (!abstract || !*abstract)
        return;
    auto* context = static_cast<SSHSessionContext*>(*abstract);
    std::shared_ptr<KeyboardInteractiveBridge> bridge;
    {
        // The copied shared_ptr keeps the bridge alive while the responder blocks, and the
        // context's lock is not held during that time.
        const std::lock_guard guard(context->lock);
        bridge = context->bridge;
    }
    if (!bridge || promptCount <= 0 || !prompts || !responses)
        return;
    const auto text = [](const char* bytes, std::size_t length) {
        return bytes && length > 0 ? Utf8::repairing(std::string_view(bytes, length)) : std::string();
    };
    KeyboardInteractiveChallenge challenge{
        text(name, nameLength > 0 ? std::size_t(nameLength) : 0),
        text(instruction, instructionLength > 0 ? std::size_t(instructionLength) : 0),
        {}};
    for (int i = 0; i < promptCount; ++i) {
        challenge.prompts.push_back(
            {text(reinterpret_cast<const char*>(prompts[i].text), prompts[i].length), prompts[i].echo != 0});
    }
    const std::optional<std::vector<std::string>> answers = bridge->answers(challenge);
    // Without a full set of answers, each response still gets an allocated empty string of length
    // 0.
    const bool complete = answers && answers->size() == static_cast<std::size_t>(promptCount);
    for (int i = 0; i < promptCount; ++i) {
        const std::string answer = complete ? (*answers)[static_cast<std::size_t>(i)] : std::string();
        // libssh2 releases each response with free().
        auto* copy = static_cast<char*>(std::malloc(answer.size() + 1));
        if (!copy) {
            responses[i].text = nullptr;
            responses[i].length = 0;
            continue;
        }
        std::memcpy(copy, answer.data(), answer.size());
        copy[answer.size()] = '\0';
        responses[i].text = copy;
        responses[i].length = static_cast<unsigned int>(answer.size());
    }
}

InterruptibleWait::Outcome InterruptibleWait::wait(std::counting_semaphore<>& semaphore,
                                                   Clock::time_point deadline, double sliceSeconds,
                                                   const std::function<bool()>& isCancelled,
                                                   const std::function<Clock::time_point()>& now) {
    // NaN is tested first because std::max(NaN, 0.01) would return NaN, which has no valid
    // conversion to clock ticks.
    const auto step = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::isnan(sliceSeconds) ? 0.01 : std::max(sliceSeconds, 0.01)));
    while (true) {
        // Cancellation wins over a passed deadline, and both win over a signal already waiting,
        // which then stays in the semaphore.
        if (isCancelled && isCancelled())
            return Outcome::cancelled;
        const auto left = deadline - now();
        if (left <= Clock::duration::zero())
            return Outcome::timedOut;
        // With 25 ms left and a 10 ms step, the waits are about 10, 10 and 5 ms, so the deadline
        // is not overrun by a whole step.
        if (semaphore.try_acquire_for(std::min(left, step)))
            return Outcome::signalled;
    }
}

}  // namespace velmora
