#pragma once

// Answers a session's keyboard-interactive challenge through a prompt on the GUI thread. The
// session's worker waits for the answer in slices, so the user's stop request or the time limit
// ends the wait; then the worker asks for that one prompt to be closed (or never shown) and waits
// briefly for it to go. Nothing else of the program waits.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/SSH/KeyboardInteractive.hpp"

namespace velmora {

/// One challenge's link between the waiting worker and its prompt.
class KeyboardReplyBox final {
public:
    using Answer = std::optional<std::vector<std::string>>;

    /// The prompt's result; the first call counts, later ones are ignored. Any thread.
    void answer(Answer answer);
    /// The answer once one was given.
    [[nodiscard]] std::optional<Answer> result() const;
    /// Set by the worker when it gave up; a prompt not shown yet is then never shown.
    [[nodiscard]] bool isAbandoned() const;

private:
    friend class KeyboardInteractiveReply;
    mutable std::mutex lock;  // guards answer_, answered, abandoned
    Answer answer_;
    bool answered = false;
    bool abandoned = false;
    std::counting_semaphore<> done{0};
};

/// Shows prompts; both calls return at once and act on the GUI thread.
class KeyboardPromptPresenter {
public:
    virtual ~KeyboardPromptPresenter() = default;
    /// Shows the prompt unless the box is abandoned by then, and answers through the box.
    virtual void present(const KeyboardInteractiveChallenge& challenge,
                         const std::shared_ptr<KeyboardReplyBox>& replyBox) = 0;
    /// Ends this box's prompt if it is showing (its dialog, never whatever else is modal).
    virtual void abandon(const std::shared_ptr<KeyboardReplyBox>& replyBox) = 0;
};

class KeyboardInteractiveReply final {
public:
    static constexpr std::chrono::seconds answerLimit{180};
    static constexpr double sliceSeconds = 0.25;
    static constexpr std::chrono::seconds abandonLimit{2};

    using Clock = std::chrono::steady_clock;

    /// The responder of every session of one attempt. `presenter` must outlive the sessions. A
    /// question declined or left unanswered cancels `cancellation`: the attempt ends as stopped.
    [[nodiscard]] static KeyboardInteractiveResponder responder(
        std::shared_ptr<KeyboardPromptPresenter> presenter,
        std::shared_ptr<ConnectionCancellation> cancellation,
        std::function<Clock::time_point()> now = [] { return Clock::now(); });

    /// One challenge, on the session's worker.
    [[nodiscard]] static KeyboardReplyBox::Answer reply(const KeyboardInteractiveChallenge& challenge,
                                                        KeyboardPromptPresenter& presenter,
                                                        const ConnectionCancellation* cancellation,
                                                        const std::function<Clock::time_point()>& now);
};

}  // namespace velmora
