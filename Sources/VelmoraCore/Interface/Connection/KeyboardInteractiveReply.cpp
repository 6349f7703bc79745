/*
 * Turns a challenge into answers by handing a shared reply box to a presenter and blocking the
 * calling thread on the box's semaphore. The prompt's side fills the box and releases the
 * semaphore; the waiting side takes the answer, or marks the box abandoned after a cancel or the
 * deadline. The box's mutex guards the answer and both flags.
 */
#include "VelmoraCore/Interface/Connection/KeyboardInteractiveReply.hpp"

namespace velmora {

void KeyboardReplyBox::answer(Answer answer) {
    {
        const std::lock_guard guard(lock);
        if (answered)
            return;
        answered = true;
        answer_ = std::move(answer);
    }
    // Released after the lock is dropped, so the woken worker can take the mutex at once. The
    // early return above keeps it to one release per box.
    done.release();
}

std::optional<KeyboardReplyBox::Answer> KeyboardReplyBox::result() const {
    const std::lock_guard guard(lock);
    if (!answered)
        return std::nullopt;
    return answer_;
}

bool KeyboardReplyBox::isAbandoned() const {
    const std::lock_guard guard(lock);
    return abandoned;
}

KeyboardInteractiveResponder KeyboardInteractiveReply::responder(
    std::shared_ptr<KeyboardPromptPresenter> presenter, std::shared_ptr<ConnectionCancellation> cancellation,
    std::function<Clock::time_point()> now) {
    return [presenter = std::move(presenter), cancellation = std::move(cancellation),
            now = std::move(now)](const KeyboardInteractiveChallenge& challenge) {
        KeyboardReplyBox::Answer answer = reply(challenge, *presenter, cancellation.get(), now);
        // A declined question stops the attempt as the form's Stop does: it reads as cancelled,
        // not as a failed sign-in.
        if (!answer && cancellation)
            cancellation->cancel();
        return answer;
    };
}

KeyboardReplyBox::Answer KeyboardInteractiveReply::reply(const KeyboardInteractiveChallenge& challenge,
                                                         KeyboardPromptPresenter& presenter,
                                                         const ConnectionCancellation* cancellation,
                                                         const std::function<Clock::time_point()>& now) {
    if (cancellation && cancellation->isCancelled())
        return std::nullopt;
    // Shared ownership lets a prompt that outlasts this call still answer into a live box.
    auto replyBox = std::make_shared<KeyboardReplyBox>();
    presenter.present(challenge, replyBox);
    const auto outcome = InterruptibleWait::wait(
        replyBox->done, now() + answerLimit, sliceSeconds,
        [cancellation] { return cancellation && cancellation->isCancelled(); }, now);
    if (outcome == InterruptibleWait::Outcome::signalled) {
        const std::lock_guard guard(replyBox->lock);
        // This can still be nullopt: a declined prompt signals too, and the responder then cancels
        // the attempt.
        return replyBox->answer_;
    }
    {
        const std::lock_guard guard(replyBox->lock);
        // Set before the presenter is told, so a prompt still waiting to be shown finds the flag
        // and stays hidden.
        replyBox->abandoned = true;
    }
    presenter.abandon(replyBox);
    // Let the prompt go before the sign-in goes on; a prompt that never answers costs at most this.
    (void)replyBox->done.try_acquire_for(abandonLimit);
    // An answer that arrives during the short wait above is dropped; the result stays nullopt.
    return std::nullopt;
}

}  // namespace velmora
