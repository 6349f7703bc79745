/*
 * Checks how a server's keyboard-interactive prompts are split between a stored password and a
 * responder, what the libssh2 callback writes back, and which outcome an interruptible wait
 * reports. Bridge tests that need a responder get it from a Recorder, which keeps the challenges
 * it is asked and returns the reply set at that moment. The callback test reaches the same bridge
 * logic through a session context, as libssh2 would. The wait test runs on one semaphore whose
 * single permit is used up part way, so its steps depend on their order.
 */
#include "VelmoraCore/SSH/KeyboardInteractive.hpp"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "VelmoraCore/SSH/SSHSession.hpp"

using namespace velmora;

namespace {

using Prompt = KeyboardInteractivePrompt;

struct Recorder {
    std::vector<KeyboardInteractiveChallenge> asked;
    // nullopt stands for a responder that declines the request.
    std::optional<std::vector<std::string>> reply;
    KeyboardInteractiveResponder responder() {
        // Captures `this`, so the Recorder must outlive the bridge and stay where it is. `reply`
        // is read at each call, which lets a test change it after the bridge is built.
        return [this](const KeyboardInteractiveChallenge& challenge) {
            asked.push_back(challenge);
            return reply;
        };
    }
};

}  // namespace

TEST(KeyboardInteractivePrompt, AsksForPasswordOnlyWhenHiddenAndNamed) {
    EXPECT_TRUE((Prompt{"Password: ", false}).asksForPassword());
    EXPECT_TRUE((Prompt{"PASSWORD:", false}).asksForPassword());
    EXPECT_TRUE((Prompt{"Password for alice:", false}).asksForPassword());
    EXPECT_FALSE((Prompt{"Passcode:", false}).asksForPassword());
    EXPECT_FALSE((Prompt{"Password: ", true}).asksForPassword());
}

TEST(KeyboardInteractiveBridge, AutoPasswordAnswersHiddenPasswordPromptsAlone) {
    Recorder recorder;
    KeyboardInteractiveBridge bridge(recorder.responder(), "pw");
    EXPECT_EQ(bridge.answers({"", "", {{"Password: ", false}}}), (std::vector<std::string>{"pw"}));
    EXPECT_TRUE(recorder.asked.empty());
    EXPECT_EQ(bridge.answers({"", "only an instruction", {}}), std::vector<std::string>{});
    EXPECT_TRUE(recorder.asked.empty());

    // An echoed prompt goes to the responder.
    recorder.reply = std::vector<std::string>{"shown"};
    EXPECT_EQ(bridge.answers({"", "", {{"Password: ", true}}}), (std::vector<std::string>{"shown"}));
    ASSERT_EQ(recorder.asked.size(), 1u);
}

TEST(KeyboardInteractiveBridge, MergesResponderAnswersAndCancelsOnWrongCounts) {
    Recorder recorder;
    KeyboardInteractiveBridge bridge(recorder.responder(), "pw");
    const KeyboardInteractiveChallenge challenge{
        "name", "instr", {{"Password:", false}, {"Verification code:", true}}};
    // Only one answer is given: the bridge fills the password slot itself and forwards just the
    // second prompt. The merge follows the order of the original prompts, so "pw" comes first.
    recorder.reply = std::vector<std::string>{"123456"};
    EXPECT_EQ(bridge.answers(challenge), (std::vector<std::string>{"pw", "123456"}));
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0],
              (KeyboardInteractiveChallenge{"name", "instr", {{"Verification code:", true}}}));
    EXPECT_FALSE(bridge.cancelled());

    // Two answers for the one forwarded prompt: the counts differ, so nothing is sent, not even
    // the known password.
    recorder.reply = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(bridge.answers(challenge), std::nullopt);
    EXPECT_TRUE(bridge.cancelled());
    EXPECT_EQ(bridge.unansweredPrompt(), std::nullopt);
}

TEST(KeyboardInteractiveBridge, WithoutResponderRemembersTheUnansweredPrompt) {
    KeyboardInteractiveBridge bridge({}, std::nullopt);
    EXPECT_EQ(bridge.answers({"", "", {{"Verification code:", false}, {"Other:", false}}}), std::nullopt);
    EXPECT_TRUE(bridge.cancelled());
    EXPECT_EQ(bridge.unansweredPrompt(), "Verification code:");
}

TEST(KeyboardInteractiveBridge, CallbackFillsResponsesThroughTheSessionContext) {
    SSHSessionContext context;
    Recorder recorder;
    recorder.reply = std::vector<std::string>{"答案"};
    // libssh2 passes the address of the session's abstract pointer, so the callback gets
    // `&abstract` and must dereference it once to reach the context.
    void* abstract = &context;
    // The byte 0xFF can't occur in UTF-8, so it must reach the responder as U+FFFD. The length
    // passed below is 7, without the closing NUL.
    unsigned char promptText[] = "Code: \xff";
    LIBSSH2_USERAUTH_KBDINT_PROMPT prompts[1] = {{promptText, sizeof promptText - 1, 1}};
    LIBSSH2_USERAUTH_KBDINT_RESPONSE responses[1] = {{nullptr, 0}};

    // No bridge installed: nothing is touched.
    KeyboardInteractiveBridge::callback("n", 0, nullptr, 0, 1, prompts, responses, &abstract);
    EXPECT_EQ(responses[0].text, nullptr);

    context.bridge = std::make_shared<KeyboardInteractiveBridge>(recorder.responder(), std::nullopt);
    KeyboardInteractiveBridge::callback("n", 0, "instr", 5, 1, prompts, responses, &abstract);
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0].name, "");  // a non-null name of length 0
    EXPECT_EQ(recorder.asked[0].instruction, "instr");
    EXPECT_EQ(recorder.asked[0].prompts, (std::vector<Prompt>{{"Code: \uFFFD", true}}));
    ASSERT_NE(responses[0].text, nullptr);
    EXPECT_EQ(std::string(responses[0].text, responses[0].length), "答案");
    // The test plays the library's part here: whoever called the callback owns the response text
    // and frees it.
    std::free(responses[0].text);

    // A declined request is still answered, with empty texts.
    recorder.reply.reset();
    KeyboardInteractiveBridge::callback(nullptr, 0, nullptr, 0, 1, prompts, responses, &abstract);
    ASSERT_NE(responses[0].text, nullptr);
    EXPECT_EQ(responses[0].length, 0u);
    std::free(responses[0].text);
    EXPECT_TRUE(context.bridge->cancelled());
}

TEST(InterruptibleWait, CancellationComesBeforeTheDeadlineAndTheSignal) {
    using namespace std::chrono_literals;
    using InterruptibleWait::Outcome;
    const auto now = InterruptibleWait::Clock::now;
    // The first two waits must leave this permit alone, as the third one needs it to return
    // `signalled`.
    std::counting_semaphore<> semaphore(1);
    EXPECT_EQ(InterruptibleWait::wait(semaphore, now() + 10s, 0.25, [] { return true; }), Outcome::cancelled);
    // The permit is still free here, yet a deadline already passed wins over it.
    EXPECT_EQ(InterruptibleWait::wait(semaphore, now() - 1s, 0.25, [] { return false; }), Outcome::timedOut);
    EXPECT_EQ(InterruptibleWait::wait(semaphore, now() + 10s, 0, [] { return false; }), Outcome::signalled);
    // The signal was consumed: a short deadline now runs out, in steps of at least 10 ms.
    EXPECT_EQ(InterruptibleWait::wait(semaphore, now() + 30ms, 0, [] { return false; }), Outcome::timedOut);

    // A flag raised while waiting ends the wait within a step.
    std::atomic<bool> flag = false;
    // Declared after `flag`, so the thread is joined before the flag it writes to is destroyed.
    std::jthread raiser([&] { flag = true; });
    EXPECT_EQ(InterruptibleWait::wait(semaphore, now() + 10s, 0.01, [&] { return flag.load(); }),
              Outcome::cancelled);
}
