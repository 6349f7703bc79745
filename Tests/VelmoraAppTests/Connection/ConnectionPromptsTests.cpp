/*
 * Opens the host key question and the keyboard-interactive prompt as live dialogs, works them
 * through buttons, fields and key events, and compares what their callbacks deliver.
 * confirmHostKey and presentKeyboardInteractive return the alert at once; the presenter queues its
 * prompt, so that test runs events and searches the top-level windows for it. Callbacks write into
 * locals captured by reference, so each dialog is answered, rejected or abandoned before its test
 * ends. The sendPostedEvents calls carry out posted deletions, which would otherwise wait for an
 * event loop.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "VelmoraApp/Connection/HostKeyPrompt.hpp"
#include "VelmoraApp/Connection/KeyboardInteractivePrompt.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

using namespace velmora;

namespace {

// findChildren does not promise top-to-bottom order, hence the sort. y() is relative to a field's
// parent, so the order is right only while the fields share one parent and are laid out.
std::vector<QLineEdit*> fieldsOf(AlertDialog& alert) {
    auto fields = alert.accessoryView()->findChildren<QLineEdit*>();
    std::sort(fields.begin(), fields.end(), [](QLineEdit* a, QLineEdit* b) { return a->y() < b->y(); });
    return {fields.begin(), fields.end()};
}

// Runs queued calls until `done` holds; bounded.
void processUntil(const std::function<bool()>& done) {
    // A round returns early when nothing is pending, so the limit counts rounds, not seconds.
    // Running out is not reported; callers check the condition again.
    for (int round = 0; round < 1000 && !done(); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(HostKeyPrompt, NamesThePresentingHostAndTrustsOnlyForTheFirstButton) {
    QWidget window;
    window.show();
    // The markup in the host name would vanish from the text if a label read it as rich text.
    const HostKeyInfo key{"<b>jump</b>", 2200, {1, 2, 3}, 6};
    std::vector<bool> answers;
    const HostKeyQuestion question = hostKeyQuestion(key, 0, 1, "db:22");
    // Button 0 answers true and button 1 false; with the rejected alert below that gives {true,
    // false, false}, in the order asked.
    for (int button : {0, 1}) {
        AlertDialog* alert =
            confirmHostKey(question, &window, [&](bool trusted) { answers.push_back(trusted); });
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->messageText(), "首次连接跳板机 <b>jump</b>:2200");
        EXPECT_EQ(
            alert->informativeText(),
            QString::fromStdString("服务器指纹：\n" + key.fingerprint() +
                                   "\n\n这是通往 db:22 的跳板机。只有在你确认这是该跳板机时才应继续。"));
        for (QLabel* label : alert->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        ASSERT_EQ(alert->buttons().size(), 2u);
        EXPECT_EQ(alert->buttons()[0]->text(), "信任并继续");
        alert->buttons()[static_cast<std::size_t>(button)]->click();
    }
    // With no parent window there is nothing to be modal to, so the alert blocks the whole
    // application. Closing it without a button counts as not trusting.
    AlertDialog* closed =
        confirmHostKey(question, nullptr, [&](bool trusted) { answers.push_back(trusted); });
    EXPECT_EQ(closed->windowModality(), Qt::ApplicationModal);
    closed->reject();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The question took keys typed as it appeared: Return and Space pressed its default "信任并继续",
// and so did the first blank of a command typed for the terminal. Typed keys go to the terminal
// now; only a button the user went to with Tab answers.
TEST(HostKeyPrompt, TypedKeysGoToTheTerminalAndOnlyAButtonReachedWithTabAnswers) {
    QWidget window;
    window.show();
    const HostKeyQuestion question =
        hostKeyQuestion(HostKeyInfo{"h.example", 22, {1, 2, 3}, 6}, std::nullopt, 0, "h.example:22");
    std::vector<bool> answers;
    std::string typed;
    const auto ask = [&] {
        return confirmHostKey(
            question, &window, [&](bool trusted) { answers.push_back(trusted); },
            [&](QKeyEvent& key) { typed += key.text().toStdString(); });
    };
    // Keys reach the widget that has the focus.
    const auto press = [](AlertDialog* alert, Qt::Key key) {
        // focusWidget is null while nothing inside the alert has taken focus; the key then goes to
        // the alert itself.
        QTest::keyClick(alert->focusWidget() != nullptr ? alert->focusWidget() : alert, key);
    };

    AlertDialog* alert = ask();
    press(alert, Qt::Key_Return);
    press(alert, Qt::Key_Space);
    QTest::keyClicks(alert, "ls /");
    // Once the user typed, Tab is the shell's completion too.
    press(alert, Qt::Key_Tab);
    press(alert, Qt::Key_Return);
    EXPECT_TRUE(answers.empty());
    // Return gives \r and Tab gives \t, so this is every key in the order pressed, up to the
    // second Return.
    EXPECT_EQ(typed, "\r ls /\t\r");
    press(alert, Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector<bool>{false});

    // Tab goes to "取消" first, a second one to "信任并继续"; a key typed in between leaves them.
    struct Case {
        int tabs;
        Qt::Key key;
        bool typesFirst;
        bool trusted;
    };
    // Two Tabs with Return or Space reach the trusting button, one Tab the refusing one. In the
    // last case the typed x comes between, so the Return is forwarded, nothing is answered and the
    // expected value is not compared.
    for (const Case c : {Case{2, Qt::Key_Return, false, true}, Case{1, Qt::Key_Space, false, false},
                         Case{2, Qt::Key_Space, false, true}, Case{1, Qt::Key_Return, true, false}}) {
        answers.clear();
        typed.clear();
        alert = ask();
        for (int i = 0; i < c.tabs; ++i)
            press(alert, Qt::Key_Tab);
        if (c.typesFirst)
            QTest::keyClicks(alert->focusWidget(), "x");
        press(alert, c.key);
        if (c.typesFirst) {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(typed, "x\r");
            alert->reject();
            continue;
        }
        EXPECT_EQ(answers, std::vector<bool>{c.trusted}) << c.tabs;
        EXPECT_EQ(typed, "");
        // Keys still on their way to the answered question are the terminal's; a Return pressed the
        // button again and was lost.
        press(alert, Qt::Key_Return);
        // The alert has already answered but is still used, so it has to live on until the flush
        // after the loop.
        QTest::keyClicks(alert->focusWidget() != nullptr ? alert->focusWidget() : alert, "ls");
        EXPECT_EQ(typed, "\rls") << c.tabs;
        EXPECT_EQ(answers, std::vector<bool>{c.trusted}) << c.tabs;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(KeyboardInteractivePrompt, OneRowPerPromptAndTheAnswersInOrder) {
    const KeyboardInteractiveChallenge challenge{"<i>otp</i>", "", {{"", true}, {"Code: ", false}}};
    // The outer optional tells whether the callback ran, the inner one whether answers were given.
    std::optional<std::optional<std::vector<std::string>>> answer;
    AlertDialog* alert = presentKeyboardInteractive(challenge, [&](auto given) { answer = given; });
    EXPECT_EQ(alert->messageText(), "服务器要求验证身份");
    EXPECT_EQ(alert->informativeText(), "<i>otp</i>");
    const auto fields = fieldsOf(*alert);
    ASSERT_EQ(fields.size(), 2u);
    // The flag in a prompt decides the echo: true shows the typing, false masks it and says so in
    // the placeholder.
    EXPECT_EQ(fields[0]->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(fields[0]->placeholderText().isEmpty());
    EXPECT_EQ(fields[1]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(fields[1]->placeholderText(), "输入不回显");
    QStringList labels;
    for (QLabel* label : alert->accessoryView()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        labels << label->text();
    }
    // The first prompt has no text, so its row is labelled by position, counted from 1.
    EXPECT_TRUE(labels.contains("第 1 项"));
    fields[0]->setText("alice");
    // The blanks must come back untouched, since trimming could change a password.
    fields[1]->setText(" 123 ");
    alert->buttons()[0]->click();
    EXPECT_EQ(
        answer,
        (std::optional<std::optional<std::vector<std::string>>>{std::vector<std::string>{"alice", " 123 "}}));

    // A question from a jump host read like the target's: the host that asks comes first.
    KeyboardInteractiveChallenge asked = challenge;
    asked.asker = "第 1 个跳板机 ops@127.0.0.1:2291";
    AlertDialog* named = presentKeyboardInteractive(asked, {});
    EXPECT_EQ(named->informativeText(), "提问的主机：第 1 个跳板机 ops@127.0.0.1:2291\n<i>otp</i>");
    named->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An answer pasted into a prompt was cut at 32767 characters without a word.
TEST(KeyboardInteractivePrompt, PastedAnswersAreTakenWhole) {
    const KeyboardInteractiveChallenge challenge{"", "", {{"Token: ", true}, {"Password: ", false}}};
    std::optional<std::optional<std::vector<std::string>>> answer;
    AlertDialog* alert = presentKeyboardInteractive(challenge, [&](auto given) { answer = given; });
    // 102,400 letters and one different last character, well past 32767. The ending shows that the
    // tail arrived too, in the shown field and in the masked one.
    const std::string huge = std::string(100 * 1024, 'k') + "尾";
    QApplication::clipboard()->setText(QString::fromStdString(huge));
    for (QLineEdit* field : fieldsOf(*alert)) {
        field->setFocus(Qt::OtherFocusReason);
        QTest::keySequence(field, QKeySequence::Paste);
    }
    alert->buttons()[0]->click();
    EXPECT_EQ(answer,
              (std::optional<std::optional<std::vector<std::string>>>{std::vector<std::string>{huge, huge}}));
}

TEST(KeyboardInteractivePrompt, SixRowsFitAndSevenScroll) {
    // The limit is pinned from both sides. When the rows scroll, the accessory view itself is the
    // QScrollArea.
    for (const auto& [rows, scrolls] : std::vector<std::pair<int, bool>>{{6, false}, {7, true}}) {
        KeyboardInteractiveChallenge challenge;
        challenge.prompts.assign(static_cast<std::size_t>(rows), {"Q", true});
        AlertDialog* alert = presentKeyboardInteractive(challenge, {});
        EXPECT_EQ(qobject_cast<QScrollArea*>(alert->accessoryView()) != nullptr, scrolls) << rows;
        EXPECT_EQ(alert->informativeText(), "按服务器提示逐项填写后点「继续」。");
        alert->reject();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(KeyboardInteractivePrompt, AbandoningEndsThatPromptAndNoOtherAlert) {
    auto presenter = std::make_shared<QtKeyboardPromptPresenter>();
    auto replyBox = std::make_shared<KeyboardReplyBox>();
    presenter->present(KeyboardInteractiveChallenge{"", "", {{"Code: ", false}}}, replyBox);
    AlertDialog* prompt = nullptr;
    processUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<AlertDialog*>(widget);
                alert != nullptr && alert->isVisible() && alert->messageText() == "服务器要求验证身份")
                prompt = alert;
        return prompt != nullptr;
    });
    ASSERT_NE(prompt, nullptr);

    std::optional<int> otherResponse;
    auto* other = new AlertDialog("另一个提示", "", {"好"});
    runAlert(other, nullptr, [&](int response) { otherResponse = response; });

    // The reply box is what tells abandon which prompt to end.
    presenter->abandon(replyBox);
    processUntil([&] { return replyBox->result().has_value(); });
    // in_place makes a filled outer optional around an empty answer: the box is settled, without
    // answers. A bare nullopt would mean no result yet.
    EXPECT_EQ(replyBox->result(), std::optional<KeyboardReplyBox::Answer>(std::in_place, std::nullopt));
    EXPECT_TRUE(other->isVisible());
    EXPECT_FALSE(otherResponse);
    other->buttons()[0]->click();
    presenter.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
