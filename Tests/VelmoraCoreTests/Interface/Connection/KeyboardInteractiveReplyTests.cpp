/*
 * Checks how a blocking request for keyboard-interactive answers ends: with an answer, a refusal,
 * a cancellation or a timeout. A scripted presenter receives the reply box and may answer it or
 * trigger cancellation from inside the present call, so the tests need no second thread. A prompt
 * that is given up is passed to abandon and its box is marked. The responder wraps the same
 * exchange and also turns a refusal into cancellation of the whole attempt.
 */
#include "VelmoraCore/Interface/Connection/KeyboardInteractiveReply.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using Clock = KeyboardInteractiveReply::Clock;

namespace {

// A GUI stand-in: shows nothing, answers as scripted.
struct ScriptedPresenter final : KeyboardPromptPresenter {
    // Runs inside present, before the caller goes on to wait. Left empty, it leaves the box
    // unanswered, so only cancellation or the clock can end the request.
    std::function<void(const std::shared_ptr<KeyboardReplyBox>&)> onPresent;
    // True imitates a GUI that closes its prompt when told to; false imitates one that never
    // reacts.
    bool answerOnAbandon = true;
    std::vector<std::shared_ptr<KeyboardReplyBox>> presented;
    std::vector<std::shared_ptr<KeyboardReplyBox>> abandoned;

    void present(const KeyboardInteractiveChallenge&,
                 const std::shared_ptr<KeyboardReplyBox>& replyBox) override {
        presented.push_back(replyBox);
        if (onPresent)
            onPresent(replyBox);
    }
    void abandon(const std::shared_ptr<KeyboardReplyBox>& replyBox) override {
        abandoned.push_back(replyBox);
        if (answerOnAbandon)
            replyBox->answer(std::nullopt);
    }
};

const KeyboardInteractiveChallenge challenge{"", "", {{"Code: ", true}}};

// Real time stays put; each reading after the first jumps past the answer limit.
std::function<Clock::time_point()> clockPastTheLimitAfterFirstRead() {
    // The count sits behind a shared pointer because std::function copies its target; with a plain
    // captured int, each copy would start again from the first reading.
    auto reads = std::make_shared<int>(0);
    return [reads] {
        const auto start = Clock::time_point{} + std::chrono::hours(1);
        // The first reading sets the start and the next is already one second past the limit, so
        // the timeout is reached without waiting it out.
        return (*reads)++ == 0 ? start
                               : start + KeyboardInteractiveReply::answerLimit + std::chrono::seconds(1);
    };
}

TEST(KeyboardInteractiveReply, TheUsersAnswerOrRefusalComesBackAsGiven) {
    ScriptedPresenter presenter;
    presenter.onPresent = [](const auto& replyBox) { replyBox->answer(std::vector<std::string>{"123456"}); };
    EXPECT_EQ(KeyboardInteractiveReply::reply(challenge, presenter, nullptr, Clock::now),
              (std::vector<std::string>{"123456"}));

    presenter.onPresent = [](const auto& replyBox) { replyBox->answer(std::nullopt); };
    EXPECT_EQ(KeyboardInteractiveReply::reply(challenge, presenter, nullptr, Clock::now), std::nullopt);
    // Holds for both calls above, since they share the presenter: neither an answer nor a refusal
    // counts as abandoning the prompt.
    EXPECT_TRUE(presenter.abandoned.empty());
}

TEST(KeyboardInteractiveReply, CancellationAndTheTimeLimitAbandonThatPromptOnly) {
    {
        ScriptedPresenter presenter;
        ConnectionCancellation cancellation;
        // Cancels while the prompt is being presented, which covers a stop that comes after the
        // request has begun.
        presenter.onPresent = [&](const auto&) { cancellation.cancel(); };
        EXPECT_EQ(KeyboardInteractiveReply::reply(challenge, presenter, &cancellation, Clock::now),
                  std::nullopt);
        ASSERT_EQ(presenter.abandoned.size(), 1u);
        // Compares pointers, so the box abandoned must be the very one that was presented.
        EXPECT_EQ(presenter.abandoned[0], presenter.presented[0]);
        EXPECT_TRUE(presenter.presented[0]->isAbandoned());
    }
    {
        ScriptedPresenter presenter;
        EXPECT_EQ(
            KeyboardInteractiveReply::reply(challenge, presenter, nullptr, clockPastTheLimitAfterFirstRead()),
            std::nullopt);
        ASSERT_EQ(presenter.abandoned.size(), 1u);
        // A late answer after the worker gave up is dropped.
        presenter.presented[0]->answer(std::vector<std::string>{"late"});
    }
    {
        ScriptedPresenter presenter;
        ConnectionCancellation cancellation;
        // Cancelled before the request starts, so the user must not see a prompt at all.
        cancellation.cancel();
        EXPECT_EQ(KeyboardInteractiveReply::reply(challenge, presenter, &cancellation, Clock::now),
                  std::nullopt);
        EXPECT_TRUE(presenter.presented.empty());
    }
}

// Declining the prompt was reported as "认证失败": the attempt now ends as the user's own stop.
TEST(KeyboardInteractiveReply, DecliningThePromptCancelsTheAttempt) {
    ScriptedPresenter presenter;
    // The presenter lives on the stack, so the shared pointer gets a deleter that does nothing;
    // the default one would delete a local object. The presenter must therefore outlive each
    // responder built from it.
    const auto presenting = std::shared_ptr<KeyboardPromptPresenter>(&presenter, [](auto*) {});
    auto cancellation = std::make_shared<ConnectionCancellation>();
    presenter.onPresent = [](const auto& replyBox) { replyBox->answer(std::vector<std::string>{"1"}); };
    // Answering comes first because both halves share one cancellation object, and the check that
    // it is still unset only makes sense before the refusal sets it.
    EXPECT_TRUE(KeyboardInteractiveReply::responder(presenting, cancellation)(challenge));
    EXPECT_FALSE(cancellation->isCancelled());
    presenter.onPresent = [](const auto& replyBox) { replyBox->answer(std::nullopt); };
    EXPECT_EQ(KeyboardInteractiveReply::responder(presenting, cancellation)(challenge), std::nullopt);
    EXPECT_TRUE(cancellation->isCancelled());
}

TEST(KeyboardInteractiveReply, APromptThatNeverShowsIsMarkedSoTheGUINeverShowsIt) {
    // The GUI has not got round to the prompt when the limit passes and does not answer the abandon
    // either; the worker waits only the short abandon limit.
    ScriptedPresenter presenter;
    presenter.answerOnAbandon = false;
    // With no cancellation object, the clock alone has to end this request.
    const auto responder = KeyboardInteractiveReply::responder(
        std::shared_ptr<KeyboardPromptPresenter>(&presenter, [](auto*) {}), nullptr,
        clockPastTheLimitAfterFirstRead());
    EXPECT_EQ(responder(challenge), std::nullopt);
    ASSERT_EQ(presenter.presented.size(), 1u);
    // The mark does not depend on the GUI's reply, so a GUI that reaches the box late can still
    // tell that the prompt is dead.
    EXPECT_TRUE(presenter.presented[0]->isAbandoned());
}

}  // namespace
