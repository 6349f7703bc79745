#pragma once

// What the engine sees of one keyboard-interactive information request, and the responder that
// answers it for the user.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include <libssh2.h>

namespace velmora {

struct KeyboardInteractivePrompt {
    std::string text;
    bool echo = false;

    /// A hidden prompt whose text mentions "password" in any case.
    [[nodiscard]] bool asksForPassword() const;
    bool operator==(const KeyboardInteractivePrompt&) const = default;
};

struct KeyboardInteractiveChallenge {
    std::string name;
    std::string instruction;
    std::vector<KeyboardInteractivePrompt> prompts;
    /// The host that asks, as the user is told ("第 1 个跳板机 ops@bastion:22"); empty when unknown.
    std::string asker{};
    bool operator==(const KeyboardInteractiveChallenge&) const = default;
};

/// One answer per prompt, in order, or nullopt when the user declined. Called from any thread and
/// may block until the user answers.
using KeyboardInteractiveResponder =
    std::function<std::optional<std::vector<std::string>>(const KeyboardInteractiveChallenge&)>;

/// Answers the information requests of one keyboard-interactive sign-in attempt: hidden password
/// prompts with the password the caller already has, everything else through the responder. Made
/// for one attempt and installed in the session's callback context for its length.
class KeyboardInteractiveBridge final {
public:
    KeyboardInteractiveBridge(KeyboardInteractiveResponder responder,
                              std::optional<std::string> autoPassword);
    KeyboardInteractiveBridge(const KeyboardInteractiveBridge&) = delete;
    KeyboardInteractiveBridge& operator=(const KeyboardInteractiveBridge&) = delete;

    /// One answer per prompt, or nullopt when the request cannot be answered (the bridge is then
    /// cancelled). Never holds the lock while the responder runs.
    [[nodiscard]] std::optional<std::vector<std::string>> answers(
        const KeyboardInteractiveChallenge& challenge);

    [[nodiscard]] bool cancelled() const;
    [[nodiscard]] std::optional<std::string> unansweredPrompt() const;

    /// The function libssh2 calls for every information request; it finds the bridge through the
    /// session's abstract pointer (an SSHSessionContext).
    static void callback(const char* name, int nameLength, const char* instruction, int instructionLength,
                         int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                         LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

private:
    mutable std::mutex lock;  // guards cancelled_ and unansweredPrompt_
    const KeyboardInteractiveResponder responder;
    const std::optional<std::string> autoPassword;
    bool cancelled_ = false;
    std::optional<std::string> unansweredPrompt_;
};

/// A wait on a semaphore that a cancellation flag ends early and a deadline ends at last.
namespace InterruptibleWait {

enum class Outcome { signalled, cancelled, timedOut };

using Clock = std::chrono::steady_clock;

/// Checks the flag, then the deadline, before every step of at most `sliceSeconds` (at least
/// 0.01 s). Consumes one signal only when it returns `signalled`.
[[nodiscard]] Outcome wait(
    std::counting_semaphore<>& semaphore, Clock::time_point deadline, double sliceSeconds,
    const std::function<bool()>& isCancelled,
    const std::function<Clock::time_point()>& now = [] { return Clock::now(); });

}  // namespace InterruptibleWait

}  // namespace velmora
