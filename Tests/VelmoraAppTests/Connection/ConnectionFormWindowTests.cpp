/*
 * Opens the connection form over a plain parent widget and drives it with clicks, keys and pastes,
 * then checks what it shows, stores and reports. No attempt reaches a server: the fixture's
 * connector only keeps each attempt's callback and cancellation, and a test plays the server by
 * calling the callback with a failure, or with nullopt for success. When the form ends, its
 * outcome lands in the fixture's completions, where nullopt means it was cancelled. Bookmarks live
 * in a temporary folder and secrets in memory unless a test passes its own backend.
 */
#include "VelmoraApp/Connection/ConnectionFormWindow.hpp"

#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "../Shell/ShellTestSupport.hpp"
#include "../ThemeTestSupport.hpp"
#include "Support/BlockingSecretBackend.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/Connection/HostKeyPrompt.hpp"
#include "VelmoraApp/Connection/SecureInputRow.hpp"
#include "VelmoraApp/Connection/ThemedCheckbox.hpp"
#include "VelmoraApp/Connection/ThemedPopUpButton.hpp"
#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

using Finish = std::function<void(std::optional<ConnectionFailure>)>;

// A parent window, the stores, and a form over them whose connector is the test's.
struct FormFixture {
    TestThemes themes;
    // Declared before the repository, whose file path is built from it.
    velmora::test::TemporaryDirectory folder{"velmora-form-window"};
    SessionRepository repository{folder.path() / "sessions.json"};
    CredentialStore credentials{"svc", std::make_shared<InMemorySecretBackend>()};
    QWidget parent;
    // Turns null if the form is deleted before the fixture, so the destructor's delete is then a
    // no-op and tests can ask whether the form still exists.
    QPointer<ConnectionFormWindow> form;
    // One entry for each time the form reports its end, so the size also shows that it did not end
    // twice.
    std::vector<std::optional<ConnectionFormOutcome>> completions;
    // Entry n belongs to attempt n, as does entry n of cancellations; an empty vector proves that
    // the connector was never called.
    std::vector<Finish> finishes;
    std::vector<std::shared_ptr<ConnectionCancellation>> cancellations;
    std::function<void(const ConnectionDraft&)> onConnect;

    explicit FormFixture(ConnectionDraft draft = draftFor("h.example", "root", "pw"),
                         std::shared_ptr<SecretBackend> backend = nullptr) {
        // Done before the form is built, so the form is handed the store with the test's backend.
        if (backend)
            credentials = CredentialStore("svc", std::move(backend));
        parent.resize(900, 700);
        parent.show();
        form = new ConnectionFormWindow(
            draft, repository, credentials,
            [this](const ConnectionDraft& d, std::shared_ptr<ConnectionCancellation> cancellation,
                   Finish finish) {
                // Both are stored before onConnect runs, so a hook already finds its own attempt
                // in the vectors.
                finishes.push_back(std::move(finish));
                cancellations.push_back(std::move(cancellation));
                if (onConnect)
                    onConnect(d);
            },
            &parent, &themes.manager);
        form->present(
            [this](std::optional<ConnectionFormOutcome> outcome) { completions.push_back(outcome); });
    }
    ~FormFixture() {
        // Left to its parent widget, the form would be destroyed only after completions, which its
        // callback writes to. Deleting it here keeps every member it was given alive until it is
        // gone.
        delete form.data();
        // Objects waiting on deleteLater go now, not in the middle of the next test's event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static ConnectionDraft draftFor(const std::string& host, const std::string& user,
                                    const std::string& password) {
        ConnectionDraft draft = blankConnectionDraft();
        draft.host = host;
        draft.username = user;
        draft.password = password;
        return draft;
    }
    ThemedTextField* host() const { return form->field(ConnectionFormText::host); }
};

TEST(ConnectionFormWindow, OpensWindowModalOverItsParentWithTheHostFocused) {
    FormFixture fixture;
    ConnectionFormWindow& form = *fixture.form;
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowModality(), Qt::WindowModal);
    EXPECT_EQ(form.parentWidget(), &fixture.parent);
    EXPECT_EQ(form.windowTitle(), "新建会话");
    EXPECT_EQ(form.size(), QSize(620, 503));
    // The form's own focusWidget is set even if the window is not the active one, so this test
    // need not wait for activation.
    EXPECT_EQ(form.focusWidget(), fixture.host());
    EXPECT_EQ(fixture.host()->text(), "h.example");
    EXPECT_EQ(form.passwordRow()->text(), "pw");
    // A QLabel left on automatic format would render a message or name that contains tags as rich
    // text.
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    // The mode decides the rows and the height; a message adds its own.
    form.authPopup()->setCurrentIndex(1);
    // A combo box sends activated only for a user's choice, so the test emits it after setting the
    // index. The key rows then make the form 80 pixels taller: 503 becomes 583.
    emit form.authPopup()->activated(1);
    EXPECT_EQ(form.size(), QSize(620, 583));
    EXPECT_TRUE(form.passphraseRow()->isVisible());
    EXPECT_FALSE(form.passwordRow()->isVisible());
    form.authPopup()->setCurrentIndex(2);
    emit form.authPopup()->activated(2);
    EXPECT_TRUE(form.messageLabel()->isVisible());
    EXPECT_GT(form.height(), 463 + 18);
    EXPECT_FALSE(form.rememberCheckbox()->isEnabled());
}

// The form used to ask the keyring on the window's thread: with a keyring that did not answer,
// leaving the host field froze every window for two D-Bus time-outs.
TEST(ConnectionFormWindow, ASlowKeyringNeverHoldsTheWindowAndItsLateAnswerForAnOldHostIsDropped) {
    const auto keyring = std::make_shared<velmora::test::BlockingSecretBackend>(std::chrono::seconds(60));
    // Writes straight to the store inside the blocking backend, so preparing the two passwords
    // does not wait for the release.
    const CredentialStore direct("svc", keyring->items);
    SessionProfile stored;
    stored.host = "h.example";
    stored.username = "root";
    direct.save("old-host-pw", stored, CredentialKind::password);
    stored.host = "h.example2";
    direct.save("new-host-pw", stored, CredentialKind::password);

    FormFixture fixture(FormFixture::draftFor("h.example", "root", ""), keyring);
    ConnectionFormWindow& form = *fixture.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // From here the first read, for h.example, is known to be held in the backend; without this
    // wait the checks below could run before it began.
    ASSERT_TRUE(keyring->awaitCalls(1, std::chrono::seconds(20)));
    // Looks for a visible label with exactly this text, so a hidden label that still carries the
    // hint does not count.
    const auto hintShows = [&](const QString& text) {
        for (QLabel* label : form.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(hintShows(QStringLiteral("正在读取密钥环…")));
    // Opened on a known endpoint without a password: the password takes the keyboard.
    EXPECT_EQ(QApplication::focusWidget(), form.field(ConnectionFormText::password));
    shot(form, "form-reading-keyring");

    // Typing goes on while the keyring holds its first read: the host is changed and left, which
    // asks again behind the first read, and the name is typed.
    int ticks = 0;
    // The timer fires only from this thread's event loop, which makes ticks a measure of whether
    // the window's thread is free.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    fixture.host()->setFocus(Qt::TabFocusReason);
    // Tab focus selects all the text of a line edit. With the cursor moved to the end, typing 2
    // gives h.example2; otherwise it would replace the whole host.
    fixture.host()->end(false);
    QTest::keyClicks(fixture.host(), "2");
    ThemedTextField* name = form.field(ConnectionFormText::name);
    name->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(name, "typed while waiting");
    // The keyring holds its read for a minute: the timer ticks only while the window is free.
    for (int round = 0; round < 1000 && ticks == 0; ++round)
        QTest::qWait(10);
    EXPECT_EQ(name->text(), "typed while waiting");
    EXPECT_EQ(fixture.host()->text(), "h.example2");
    EXPECT_GT(ticks, 0);
    // Still one held call: the read for h.example2 is queued behind the first, not started beside
    // it.
    EXPECT_EQ(keyring->waiting(), 1) << "the window waited for the keyring";
    EXPECT_TRUE(form.passwordRow()->text().isEmpty());

    // The answer for the old host is dropped; the one for the new host fills the password.
    keyring->release();
    // Each round runs the event loop for 10 ms so that answers can reach the window; 1000 rounds
    // bound the wait at about 10 seconds.
    for (int round = 0; round < 1000 && hintShows(QStringLiteral("正在读取密钥环…")); ++round)
        QTest::qWait(10);
    EXPECT_FALSE(hintShows(QStringLiteral("正在读取密钥环…")));
    // Had the late answer for h.example been taken, old-host-pw could show here.
    EXPECT_EQ(form.passwordRow()->text(), "new-host-pw");
    // The box starts unticked; finding a stored password ticks it.
    EXPECT_TRUE(form.rememberCheckbox()->isChecked());
}

// A save on the endpoint of a bookmark with another name used to replace it without a word.
TEST(ConnectionFormWindow, ReplacingAnotherBookmarkIsAskedAndCancelChangesNothing) {
    FormFixture fixture(FormFixture::draftFor("127.0.0.1", "u", ""));
    // Shares host, port and user with the draft and differs in name, which is the case the form
    // must ask about.
    SessionProfile existing;
    existing.name = "pw-box";
    existing.host = "127.0.0.1";
    existing.port = 22;
    existing.username = "u";
    fixture.repository.store.upsertBookmark(existing);
    // The form was built before the bookmark was stored, so its menus are filled again, with
    // nothing selected.
    fixture.form->reloadMenus(std::nullopt);
    ConnectionFormWindow& form = *fixture.form;
    form.field(ConnectionFormText::name)->setText("fallback");
    // setText on a line edit does not send textEdited; emitting it makes the name count as typed
    // by the user.
    emit form.field(ConnectionFormText::name)->textEdited("fallback");
    const std::string before = velmora::test::readFile(fixture.repository.store.fileURL());

    form.saveButton()->click();
    AlertDialog* question = nullptr;
    // The click returns while the question is still open, so the test polls for the dialog, for
    // about 2 seconds at most.
    for (int round = 0; round < 200 && question == nullptr; ++round) {
        for (AlertDialog* alert : form.findChildren<AlertDialog*>()) {
            if (alert->isVisible())
                question = alert;
        }
        QTest::qWait(10);
    }
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "替换书签「pw-box」？");
    shot(*question, "form-replace-bookmark");
    // Button 1 is the one that cancels.
    question->buttons()[1]->click();
    // Lets work queued by the answer run first, so that a late write would show in the comparison
    // of the file.
    QCoreApplication::processEvents();
    EXPECT_EQ(velmora::test::readFile(fixture.repository.store.fileURL()), before);
    EXPECT_EQ(form.field(ConnectionFormText::name)->text(), "fallback");
    EXPECT_FALSE(form.messageLabel()->isVisible() &&
                 form.messageLabel()->text().startsWith(QStringLiteral("已保存书签")));
}

// Each key re-lays the form out; the field being typed in keeps the keyboard through it.
TEST(ConnectionFormWindow, TypingFillsTheFocusedFieldKeyAfterKey) {
    FormFixture fixture(FormFixture::draftFor("", "", ""));
    ConnectionFormWindow& form = *fixture.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(QApplication::focusWidget(), fixture.host());
    // keyClicks takes the focused widget once and sends it all nine characters, even if focus
    // moves on the way. The check of focusWidget afterwards is what catches a lost focus.
    QTest::keyClicks(QApplication::focusWidget(), "127.0.0.1");
    EXPECT_EQ(fixture.host()->text(), "127.0.0.1");
    EXPECT_EQ(QApplication::focusWidget(), fixture.host());

    ThemedTextField* password = form.field(ConnectionFormText::password);
    password->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(QApplication::focusWidget(), "secret");
    EXPECT_EQ(form.passwordRow()->text(), "secret");
    EXPECT_EQ(QApplication::focusWidget(), password);
}

// A pasted password reached the server as its first 32767 characters: the line edit's limit cut
// the rest without a word.
TEST(ConnectionFormWindow, APastedSecretIsTakenWholeAndOneTooLongToSendIsRefused) {
    FormFixture fixture(FormFixture::draftFor("h.example", "root", ""));
    ConnectionFormWindow& form = *fixture.form;
    // 102400 letters and one final character, 102401 in all: far past 32767, with an end that
    // shows whether the tail survived.
    const QString huge = QString(100 * 1024, QLatin1Char('p')) + QStringLiteral("尾");
    // Goes through the clipboard and the paste shortcut, so the field's own paste handling is
    // tested, which setText would bypass.
    const auto paste = [](QLineEdit* field, const QString& text) {
        QApplication::clipboard()->setText(text);
        field->setFocus(Qt::OtherFocusReason);
        field->clear();
        QTest::keySequence(field, QKeySequence::Paste);
    };
    for (SecureInputRow* row : {form.passwordRow(), form.passphraseRow()}) {
        for (const bool revealed : {false, true}) {
            SCOPED_TRACE(revealed ? "revealed" : "hidden");
            // A row that starts hidden is pasted into as it is, and the toggle at the end of that
            // round leaves it revealed, so the second round has nothing to switch.
            if (row->isRevealed() != revealed)
                row->toggleReveal();
            paste(row->visibleField(), huge);
            EXPECT_EQ(row->text().size(), huge.size());
            EXPECT_TRUE(row->text().endsWith(QStringLiteral("尾")));
            row->toggleReveal();  // the twin holds it whole as well
            EXPECT_EQ(row->text(), huge);
        }
        // Empties both rows so that only the password pasted next plays a part in the attempt.
        row->setText(QString());
    }

    // Too long to send: refused in words, with the field kept as it was.
    paste(form.passwordRow()->visibleField(), huge);
    form.connectButton()->click();
    EXPECT_TRUE(fixture.finishes.empty());
    // Counted in UTF-8 bytes, not characters: the last character takes three, so the 102401
    // characters make 102403 bytes.
    const std::size_t bytes = huge.toUtf8().size();
    EXPECT_EQ(form.messageLabel()->text().toStdString(), SSHCredential::tooLongPasswordText(bytes));
    EXPECT_EQ(form.passwordRow()->text(), huge);

    // The longest that can be sent goes whole.
    std::string longest;
    fixture.onConnect = [&](const ConnectionDraft& draft) { longest = draft.password; };
    // Each x is one byte in UTF-8, so this many characters sit exactly on the byte limit.
    paste(form.passwordRow()->visibleField(), QString(int(SSHCredential::longestPassword), QLatin1Char('x')));
    form.connectButton()->click();
    ASSERT_EQ(fixture.finishes.size(), 1u);
    EXPECT_EQ(longest, std::string(SSHCredential::longestPassword, 'x'));
}

TEST(ConnectionFormWindow, TheCancelKeysEndTheForm) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool composing;
        bool ends;
    };
    // The last three rows are near misses: an extra Alt, the character Shift makes of the period
    // key on a US layout, and an Escape that belongs to the input method.
    for (const Case& c : std::vector<Case>{
             {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, false, true},
             {"Ctrl+Shift+W", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false, true},
             {"Ctrl+.", Qt::Key_Period, Qt::ControlModifier, false, true},
             {"Escape", Qt::Key_Escape, Qt::NoModifier, false, true},
             {"Ctrl+Alt+W", Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, false, false},
             {"Ctrl+Shift+>", Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier, false, false},
             {"Escape while composing", Qt::Key_Escape, Qt::NoModifier, true, false},
         }) {
        // A new form for each row, since a key that works ends it.
        FormFixture fixture;
        if (c.composing) {
            // Preedit text without a commit leaves the field in the middle of a composition.
            QInputMethodEvent compose("ni", {});
            QCoreApplication::sendEvent(fixture.host(), &compose);
            ASSERT_TRUE(fixture.host()->isComposing());
        }
        QTest::keyClick(fixture.host(), c.key, c.modifiers);
        EXPECT_EQ(fixture.completions.size(), c.ends ? 1u : 0u) << c.name;
        if (c.ends) {
            EXPECT_FALSE(fixture.completions[0]) << c.name;
        }
        // The pointer is tested first, as a form that has ended may already be deleted.
        EXPECT_EQ(fixture.form && fixture.form->isVisible(), !c.ends) << c.name;
    }
}

TEST(ConnectionFormWindow, EscapeStopsARunningAttemptAndASecondOneCloses) {
    FormFixture fixture;
    ConnectionFormWindow& form = *fixture.form;
    // Return in a field starts the attempt, just as the connect button does.
    QTest::keyClick(fixture.host(), Qt::Key_Return);
    ASSERT_EQ(fixture.finishes.size(), 1u);
    EXPECT_EQ(form.cancelButton()->text(), "停止连接");
    EXPECT_EQ(form.cancelButton()->toolTip(), "停止连接（Esc）");
    EXPECT_FALSE(form.closeButton()->isEnabled());
    EXPECT_EQ(form.closeButton()->toolTip(), "连接进行中，请先停止连接");
    EXPECT_FALSE(fixture.host()->isEnabled());
    EXPECT_FALSE(form.passwordRow()->isEnabled());
    EXPECT_FALSE(form.connectButton()->isEnabled());
    EXPECT_EQ(form.messageLabel()->text(), "正在连接 root@h.example…");
    QTest::keyClick(&form, Qt::Key_Return);  // busy: no second attempt
    EXPECT_EQ(fixture.finishes.size(), 1u);

    QTest::keyClick(&form, Qt::Key_Escape);
    // Stopping only sets the flag the connector was given. The form is usable again at once,
    // though the attempt's callback has not been called yet.
    EXPECT_TRUE(fixture.cancellations[0]->isCancelled());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.messageLabel()->text(), "已取消连接。");
    EXPECT_EQ(form.cancelButton()->text(), "取消");
    EXPECT_TRUE(fixture.host()->isEnabled());
    // Success reported after the stop must not end the form as connected.
    fixture.finishes[0](std::nullopt);  // too late
    EXPECT_TRUE(fixture.completions.empty());
    QTest::keyClick(&form, Qt::Key_Escape);
    ASSERT_EQ(fixture.completions.size(), 1u);
    EXPECT_FALSE(fixture.completions[0]);
}

// Keys typed after 连接 reached the disabled form and were lost, so a command typed at once ran
// without its start. While the attempt runs they go to the terminal being connected, in order;
// Escape still stops the attempt, and after it the keys are the form's again.
TEST(ConnectionFormWindow, KeysTypedWhileConnectingGoToTheTerminalAndEscapeStillStops) {
    FormFixture fixture;
    ConnectionFormWindow& form = *fixture.form;
    std::string typed;
    form.typedWhileConnecting = [&](QKeyEvent& key) { typed += key.text().toStdString(); };
    QTest::keyClick(fixture.host(), Qt::Key_Return);
    ASSERT_EQ(fixture.finishes.size(), 1u);
    // The fields are disabled during the attempt, so the form may have no focused child; the keys
    // then go to the form itself.
    QTest::keyClicks(form.focusWidget() != nullptr ? form.focusWidget() : &form, "ls /");
    // Space on the focused stop button would have stopped the attempt.
    QTest::keyClick(form.cancelButton(), Qt::Key_Space);
    QTest::keyClick(&form, Qt::Key_Return);
    // The four characters of "ls /", then the space sent to the stop button, then Return as a
    // carriage return.
    EXPECT_EQ(typed, "ls / \r");
    EXPECT_FALSE(fixture.cancellations[0]->isCancelled());

    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(fixture.cancellations[0]->isCancelled());
    QTest::keyClicks(fixture.host(), "q");
    EXPECT_EQ(typed, "ls / \r");
    // Only looks for the letter, since where it lands depends on the cursor and selection.
    EXPECT_TRUE(fixture.host()->text().contains('q')) << fixture.host()->text().toStdString();
}

TEST(ConnectionFormWindow, SuccessEndsWithTheOutcomeAndAFailureStaysInTheForm) {
    FormFixture fixture;
    ConnectionFormWindow& form = *fixture.form;
    form.connectButton()->click();
    // A failure keeps the form open, with title and detail joined by a line break.
    fixture.finishes[0](ConnectionFailure{"认证失败", "用户名或密码错误"});
    EXPECT_EQ(form.messageLabel()->text(), "认证失败\n用户名或密码错误");
    EXPECT_EQ(form.messageLabel()->palette().color(QPalette::WindowText),
              toQColor(fixture.themes.manager.theme().danger));
    EXPECT_EQ(form.focusWidget(), form.connectButton());
    EXPECT_TRUE(fixture.completions.empty());

    form.rememberCheckbox()->click();
    form.connectButton()->click();
    // The retry has a callback of its own at index 1; nullopt reports success and ends the form.
    fixture.finishes[1](std::nullopt);
    ASSERT_EQ(fixture.completions.size(), 1u);
    ASSERT_TRUE(fixture.completions[0]);
    EXPECT_EQ(fixture.completions[0]->draft.host, "h.example");
    EXPECT_TRUE(fixture.completions[0]->rememberCredentials);
    EXPECT_FALSE(form.isVisible());
}

TEST(ConnectionFormWindow, AHostKeyPromptOnTheFormIsAnsweredNoWhenTheFormStopsOrEnds) {
    FormFixture fixture;
    // The attempt's worker asks about a host key on the form and waits, as a real attempt does.
    std::optional<bool> answer;
    std::unique_ptr<QtHostKeyPrompter> prompter;
    // Declared after the prompter and the answer, so it is destroyed, and joined, before the
    // things its thread uses.
    std::jthread worker;
    fixture.onConnect = [&](const ConnectionDraft&) {
        prompter = std::make_unique<QtHostKeyPrompter>(fixture.form.data());
        // confirmHostKey waits for the answer, so it runs on a thread of its own while the GUI
        // thread stays free to show the dialog.
        worker = std::jthread([&] {
            answer = prompter->confirmHostKey(
                HostKeyInfo{"h.example", 22, {1, 2}, 6},
                hostKeyQuestion(HostKeyInfo{"h.example", 22, {1, 2}, 6}, std::nullopt, 0, "h.example:22"));
        });
    };
    fixture.form->connectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !fixture.form->findChildren<AlertDialog*>().isEmpty(); }));
    AlertDialog* prompt = fixture.form->findChildren<AlertDialog*>().front();
    EXPECT_TRUE(prompt->isVisible());
    fixture.form->cancelButton()->click();  // stop
    // Returns only once the prompt has been answered, and makes it sound to read the answer
    // written by the other thread.
    worker.join();
    // An optional holding false, not an empty one: the question was answered no.
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(fixture.form->isVisible());

    // Ending the form answers a prompt still open on it (here one shown on the GUI thread).
    std::vector<bool> answers;
    // This overload takes a callback and returns while the prompt is still open.
    confirmHostKey(hostKeyQuestion(HostKeyInfo{"h.example", 22, {1, 2}, 6}, std::nullopt, 0, "h.example:22"),
                   fixture.form.data(), [&](bool trusted) { answers.push_back(trusted); });
    fixture.form->endAsCancelled();
    // Exactly one no: the prompt is neither left open nor answered twice. The single completion
    // also shows that the earlier stop did not end the form.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(fixture.completions.size(), 1u);
}

TEST(ConnectionFormWindow, FollowsTheThemeAndFillsTheMenusFromTheLibrary) {
    FormFixture fixture;
    ConnectionFormWindow& form = *fixture.form;
    // Two themes in turn, so colours kept from the first would fail on the second.
    for (const ThemeID id : {ThemeID::paperInk, ThemeID::duskViolet}) {
        fixture.themes.manager.select(id);
        const AppTheme& theme = fixture.themes.manager.theme();
        const QImage image = snapshot(form);
        // One sample lies near the form's left edge, on the background, the other just inside the
        // host field.
        EXPECT_TRUE(pixelIs(image, 4, 300, theme.canvas)) << toString(id);
        EXPECT_TRUE(pixelIs(image, fixture.host()->x() + 4, fixture.host()->y() + 15, theme.raised))
            << toString(id);
    }
    SessionProfile web(Uuid::random(), "web", "h.example", 22, "root", SessionAuthMode::password,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    fixture.repository.store.upsertBookmark(web);
    form.reloadMenus(web.id);
    // The placeholder takes index 0, so the single bookmark is at index 1, selected because its id
    // was passed to reloadMenus.
    ASSERT_EQ(form.bookmarkPopup()->count(), 2);
    EXPECT_EQ(form.bookmarkPopup()->itemText(0), "选择书签…");
    EXPECT_EQ(form.bookmarkPopup()->currentIndex(), 1);
    EXPECT_EQ(form.bookmarkPopup()->itemData(1, Qt::ToolTipRole).toString(), "root@h.example");
    EXPECT_TRUE(form.deleteButton()->isEnabled());
    // Storing a bookmark does not make it a recent connection, so that menu still shows its
    // placeholder.
    EXPECT_EQ(form.recentPopup()->itemText(0), "暂无最近连接");
}

}  // namespace
