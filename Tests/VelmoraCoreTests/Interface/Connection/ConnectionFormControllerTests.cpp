#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "Support/BlockingSecretBackend.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;

namespace {

using Finish = std::function<void(std::optional<ConnectionFailure>)>;

// Records what the form starts and what it asks its window to do.
struct FormHarness {
    TemporaryDirectory folder{"velmora-form"};
    SessionRepository repository{folder.path() / "sessions.json"};
    std::shared_ptr<InMemorySecretBackend> backend = std::make_shared<InMemorySecretBackend>();
    CredentialStore credentials{"svc", backend};

    struct Started {
        ConnectionDraft draft;
        std::shared_ptr<ConnectionCancellation> cancellation;
        Finish finish;
    };
    std::vector<Started> started;
    std::vector<bool> ends;
    std::vector<ConnectionFormFocus> focuses;
    int stops = 0;
    std::optional<std::optional<ConnectionFailure>> answerAtOnce;
    CredentialLookup::Post post;

    std::unique_ptr<ConnectionFormController> open(const ConnectionDraft& draft) {
        auto form = std::make_unique<ConnectionFormController>(
            draft, repository, credentials,
            [this](const ConnectionDraft& d, auto cancellation, Finish finish) {
                started.push_back({d, cancellation, finish});
                if (answerAtOnce)
                    finish(*answerAtOnce);
            },
            post);
        form->onEnd = [this](bool accepted) { ends.push_back(accepted); };
        form->onFocus = [this](ConnectionFormFocus target) { focuses.push_back(target); };
        form->onAttemptStopped = [this] { ++stops; };
        return form;
    }

    static SessionProfile profile(const std::string& name, const std::string& host,
                                  const std::string& user = "u", std::uint16_t port = 22,
                                  SessionAuthMode mode = SessionAuthMode::password) {
        return SessionProfile(Uuid::random(), name, host, port, user, mode, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
    }
    void store(const std::string& secret, const std::string& host, const std::string& user,
               std::uint16_t port, CredentialKind kind) {
        credentials.save(secret, profile("x", host, user, port), kind);
    }
};

// Keyring answers posted from the lookup's worker, run on the test's thread when it says so.
class PostedAnswers {
public:
    CredentialLookup::Post post() {
        return [this](std::function<void()> job) {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            changed_.notify_all();
        };
    }
    /// Runs `count` answers, waiting a bounded time for each to arrive.
    bool run(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !jobs_.empty(); }))
                    return false;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
};

ConnectionDraft draftFor(const std::string& host, const std::string& user, const std::string& password = "") {
    ConnectionDraft draft = blankConnectionDraft();
    draft.host = host;
    draft.username = user;
    draft.password = password;
    return draft;
}

TEST(ConnectionFormController, ASuccessfulAttemptEndsOnceWithTheDraftAndRememberAsSubmitted) {
    FormHarness harness;
    auto form = harness.open(draftFor("h.example", "root", "pw"));
    form->setRemember(true);
    form->submit();
    form->submit();  // a second press finds the form busy
    ASSERT_EQ(harness.started.size(), 1u);
    EXPECT_TRUE(form->isBusy());
    EXPECT_EQ(form->messageText(), "正在连接 root@h.example…");
    EXPECT_FALSE(form->messageIsError());
    EXPECT_EQ(form->cancelTitle(), "停止连接");
    EXPECT_EQ(form->closeToolTip(), "连接进行中，请先停止连接");
    EXPECT_FALSE(form->canDeleteBookmark());
    EXPECT_EQ(harness.started[0].draft.password, "pw");

    form->setRemember(false);  // too late for this attempt
    harness.started[0].finish(std::nullopt);
    EXPECT_EQ(harness.ends, std::vector<bool>{true});
    ASSERT_TRUE(form->outcome());
    EXPECT_EQ(form->outcome()->draft.endpointDescription(), "root@h.example");
    EXPECT_TRUE(form->outcome()->rememberCredentials);
    EXPECT_TRUE(form->isBusy());  // until the window is gone
    form->cancel();
    form->endAsCancelled();
    EXPECT_EQ(harness.ends.size(), 1u);
}

TEST(ConnectionFormController, AFailureKeepsTheFormOpenWithItsTextsAndEveryEntry) {
    FormHarness harness;
    auto form = harness.open(draftFor("h", "u", "pw"));
    form->submit();
    harness.started[0].finish(ConnectionFailure{"连接失败", "拒绝连接"});
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(form->messageText(), "连接失败\n拒绝连接");
    EXPECT_TRUE(form->messageIsError());
    EXPECT_EQ(harness.focuses.back(), ConnectionFormFocus::connectButton);
    EXPECT_EQ(form->values().password, "pw");
    EXPECT_TRUE(harness.ends.empty());
    // A connector that answers before returning is fine too.
    harness.answerAtOnce = std::optional<ConnectionFailure>();
    form->submit();
    EXPECT_EQ(harness.ends, std::vector<bool>{true});
}

// "认证失败" stayed in red after the user picked another sign-in method, as if the new one had
// failed. Picking the same method again (the menu's activation) keeps it.
TEST(ConnectionFormController, AnotherSignInMethodClearsTheLastSignInFailure) {
    FormHarness harness;
    auto form = harness.open(draftFor("h", "u", "pw"));
    form->submit();
    harness.started[0].finish(ConnectionFailure{"认证失败", "账号 u 未能通过认证。"});
    form->setAuthMode(SessionAuthMode::password);
    EXPECT_EQ(form->messageText(), "认证失败\n账号 u 未能通过认证。");
    form->setAuthMode(SessionAuthMode::privateKey);
    EXPECT_FALSE(form->messageText());
    EXPECT_FALSE(form->messageIsError());

    // A check the other method failed goes too.
    form->submit();
    ASSERT_TRUE(form->messageIsError());
    form->setAuthMode(SessionAuthMode::password);
    EXPECT_FALSE(form->messageText());
}

// A key that could not be decrypted is mended in the passphrase field: the form puts the keyboard there.
TEST(ConnectionFormController, AMissingPassphraseFailureFocusesThePassphraseField) {
    FormHarness harness;
    ConnectionDraft draft = draftFor("h", "u");
    draft.authMode = SessionAuthMode::privateKey;
    draft.privateKeyPath = (harness.folder.path() / "id_ed25519").string();
    writeFile(draft.privateKeyPath, "key");
    auto form = harness.open(draft);
    form->submit();
    ASSERT_EQ(harness.started.size(), 1u);
    ConnectionFailure locked{"私钥口令错误或未填写", "私钥设有口令"};
    locked.asksPassphrase = true;
    harness.started[0].finish(locked);
    EXPECT_EQ(form->messageText(), "私钥口令错误或未填写\n私钥设有口令");
    EXPECT_EQ(harness.focuses.back(), ConnectionFormFocus::passphrase);
    form->submit();
    harness.started[1].finish(ConnectionFailure{"认证失败", "账号 u 未能通过认证"});
    EXPECT_EQ(harness.focuses.back(), ConnectionFormFocus::connectButton);
}

TEST(ConnectionFormController, StopCancelsTheAttemptAndItsLateAnswerChangesNothing) {
    FormHarness harness;
    auto form = harness.open(draftFor("h", "u", "pw"));
    form->submit();
    const auto first = harness.started[0];
    form->cancel();  // Escape while connecting stops, the form stays open
    EXPECT_TRUE(first.cancellation->isCancelled());
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(form->messageText(), "已取消连接。");
    EXPECT_FALSE(form->messageIsError());
    EXPECT_EQ(harness.stops, 1);
    EXPECT_TRUE(harness.ends.empty());

    first.finish(std::nullopt);  // the stopped attempt answers late
    first.finish(ConnectionFailure{"x", "y"});
    EXPECT_TRUE(harness.ends.empty());
    EXPECT_FALSE(form->outcome());
    EXPECT_EQ(form->messageText(), "已取消连接。");

    form->submit();  // a fresh attempt gets a fresh cancellation
    ASSERT_EQ(harness.started.size(), 2u);
    EXPECT_NE(harness.started[1].cancellation, first.cancellation);
    EXPECT_FALSE(harness.started[1].cancellation->isCancelled());
    form->stopConnecting();
    form->cancel();  // a second Escape closes
    EXPECT_EQ(harness.ends, std::vector<bool>{false});
}

TEST(ConnectionFormController, EndingTheFormStopsItsAttemptAndAnswersItsPromptsOnce) {
    FormHarness harness;
    auto form = harness.open(draftFor("h", "u", "pw"));
    form->submit();
    form->endAsCancelled();  // a detached window closing, for instance
    EXPECT_TRUE(harness.started[0].cancellation->isCancelled());
    EXPECT_EQ(harness.stops, 1);
    form->endAsCancelled();
    EXPECT_EQ(harness.ends, std::vector<bool>{false});
    harness.started[0].finish(std::nullopt);
    EXPECT_FALSE(form->outcome());

    // A form that goes away mid-attempt leaves nothing running and ignores the answer.
    auto second = harness.open(draftFor("h", "u", "pw"));
    second->submit();
    const auto attempt = harness.started.back();
    second.reset();
    EXPECT_TRUE(attempt.cancellation->isCancelled());
    attempt.finish(std::nullopt);
}

TEST(ConnectionFormController, AnInvalidEntryIsReportedAndFocusedWithoutConnecting) {
    struct Case {
        std::string host, port, user, password;
        std::string message;
        ConnectionFormFocus focus;
    };
    for (const Case& c : std::vector<Case>{
             {" ", "22", "u", "pw", "请填写主机地址", ConnectionFormFocus::host},
             {"h", "0", "u", "pw", "端口需为 1–65535 的整数", ConnectionFormFocus::port},
             {"h", "22", "", "pw", "请填写用户名", ConnectionFormFocus::username},
             {"h", "22", "u", "", "请填写密码", ConnectionFormFocus::password},
         }) {
        FormHarness harness;
        auto form = harness.open(blankConnectionDraft());
        form->setText(ConnectionFormText::host, c.host);
        form->setText(ConnectionFormText::port, c.port);
        form->setText(ConnectionFormText::username, c.user);
        form->setText(ConnectionFormText::password, c.password);
        form->submit();
        EXPECT_TRUE(harness.started.empty()) << c.message;
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(form->messageText(), c.message);
        EXPECT_TRUE(form->messageIsError());
        EXPECT_EQ(harness.focuses.back(), c.focus) << c.message;
    }
}

TEST(ConnectionFormController, AnErrorGoesOnceItsFieldIsCorrected) {
    // "端口需为 1–65535 的整数" stayed after the port was corrected, until the next attempt.
    FormHarness harness;
    auto form = harness.open(blankConnectionDraft());
    form->setText(ConnectionFormText::host, "h");
    form->setText(ConnectionFormText::username, "u");
    form->setText(ConnectionFormText::password, "pw");
    form->setText(ConnectionFormText::port, "70000");
    form->submit();
    ASSERT_EQ(form->messageText(), "端口需为 1–65535 的整数");
    // Editing another field, or the named one to another wrong value, leaves the message.
    form->setText(ConnectionFormText::host, "h2");
    form->setText(ConnectionFormText::port, "-1");
    EXPECT_EQ(form->messageText(), "端口需为 1–65535 的整数");
    form->setText(ConnectionFormText::port, "2222");
    EXPECT_FALSE(form->messageText());
    EXPECT_TRUE(harness.started.empty());

    // The same for a field checked later, while an earlier one is still wrong elsewhere.
    form->setText(ConnectionFormText::username, "");
    form->submit();
    ASSERT_EQ(form->messageText(), "请填写用户名");
    form->setText(ConnectionFormText::username, "u");
    EXPECT_FALSE(form->messageText());
    // A message that is no failed check (a connection's outcome) stays while fields change.
    form->submit();
    ASSERT_EQ(harness.started.size(), 1u);
    form->setText(ConnectionFormText::port, "2223");
    EXPECT_TRUE(form->messageText());
}

TEST(ConnectionFormController, StoredSecretsFillOnlyEmptyFieldsAndSetRemember) {
    FormHarness harness;
    harness.store("stored", "h", "u", 22, CredentialKind::password);
    harness.store("phrase", "h", "u", 22, CredentialKind::passphrase);

    auto filled = harness.open(draftFor("h", "u"));
    EXPECT_EQ(filled->values().password, "stored");
    EXPECT_TRUE(filled->values().remember);

    auto typed = harness.open(draftFor("h", "u", "mine"));
    EXPECT_EQ(typed->values().password, "mine");
    EXPECT_TRUE(typed->values().remember);

    ConnectionDraft key = draftFor("h", "u");
    key.authMode = SessionAuthMode::privateKey;
    auto keyForm = harness.open(key);
    EXPECT_EQ(keyForm->values().passphrase, "phrase");
    EXPECT_EQ(keyForm->values().password, "");
    EXPECT_EQ(keyForm->rememberTitle(), "把私钥口令存入密钥环");

    ConnectionDraft agent = draftFor("h", "u");
    agent.authMode = SessionAuthMode::agent;
    auto agentForm = harness.open(agent);
    EXPECT_EQ(agentForm->rememberTitle(), "ssh-agent 无需保存凭据");
    EXPECT_FALSE(agentForm->isRememberEnabled());
    EXPECT_FALSE(agentForm->values().remember);
    EXPECT_EQ(agentForm->values().password, "");
    agentForm->setAuthMode(SessionAuthMode::password);  // switching fills at once
    EXPECT_EQ(agentForm->values().password, "stored");
    EXPECT_EQ(agentForm->rememberTitle(), "把密码存入密钥环");
}

TEST(ConnectionFormController, AKeyringSecretFollowsItsEndpointAndATypedOneStays) {
    FormHarness harness;
    harness.store("secret-of-a", "a", "u", 22, CredentialKind::password);
    auto form = harness.open(draftFor("a", "u"));
    ASSERT_EQ(form->values().password, "secret-of-a");

    // Typing another host drops it at once: the next keystroke could be Return.
    form->setText(ConnectionFormText::host, "b");
    EXPECT_EQ(form->values().password, "");
    form->endEditing(ConnectionFormText::host);
    EXPECT_FALSE(form->values().remember);  // b has nothing stored
    form->setText(ConnectionFormText::password, "typed");
    form->submit();
    ASSERT_EQ(harness.started.size(), 1u);
    EXPECT_EQ(harness.started[0].draft.host, "b");
    EXPECT_EQ(harness.started[0].draft.password, "typed");
    harness.started[0].finish(ConnectionFailure{"t", "d"});

    // A typed secret stays whatever the endpoint; back on a, the stored one does not replace it.
    form->setText(ConnectionFormText::host, "a");
    form->endEditing(ConnectionFormText::host);
    EXPECT_EQ(form->values().password, "typed");
    EXPECT_TRUE(form->values().remember);

    // Port and user name count as the endpoint too; coming back to it refills.
    form->setText(ConnectionFormText::password, "");
    form->endEditing(ConnectionFormText::host);
    EXPECT_EQ(form->values().password, "secret-of-a");
    form->setText(ConnectionFormText::port, "2222");
    EXPECT_EQ(form->values().password, "");
    form->setText(ConnectionFormText::port, "22");
    form->endEditing(ConnectionFormText::port);
    EXPECT_EQ(form->values().password, "secret-of-a");
    form->setText(ConnectionFormText::username, "other");
    EXPECT_EQ(form->values().password, "");

    // A secret handed in with the draft belongs to the draft's endpoint.
    auto given = harness.open(draftFor("c", "u", "for-c"));
    given->setText(ConnectionFormText::host, "d");
    EXPECT_EQ(given->values().password, "");
}

TEST(ConnectionFormController, TheRememberCheckboxFollowsTheStoreUnlessTheUserClickedIt) {
    FormHarness harness;
    harness.store("s", "a", "u", 22, CredentialKind::password);
    harness.store("zero", "a", "u", 0, CredentialKind::password);
    auto form = harness.open(draftFor("a", "u"));
    EXPECT_TRUE(form->values().remember);

    form->setText(ConnectionFormText::host, "");
    form->endEditing(ConnectionFormText::host);
    EXPECT_FALSE(form->values().remember);  // no endpoint, no click

    form->setRemember(true);
    form->setText(ConnectionFormText::host, "nothing-stored");
    form->endEditing(ConnectionFormText::host);
    EXPECT_TRUE(form->values().remember);  // the user's click holds while nothing is found

    form->setRemember(false);
    form->setText(ConnectionFormText::host, "a");
    form->endEditing(ConnectionFormText::host);
    EXPECT_TRUE(form->values().remember);  // a found secret turns it on even so

    // Port 0 looks up port 0; text that is not a port looks up 22.
    form->setText(ConnectionFormText::password, "");
    form->setText(ConnectionFormText::port, "0");
    form->endEditing(ConnectionFormText::port);
    EXPECT_EQ(form->values().password, "zero");
    form->setText(ConnectionFormText::port, "abc");
    form->endEditing(ConnectionFormText::port);
    EXPECT_EQ(form->values().password, "s");
    form->setText(ConnectionFormText::port, " +22 ");
    EXPECT_EQ(form->values().password, "s");  // the same endpoint
}

TEST(ConnectionFormController, AKeyringFailureIsShownAndFillsNothing) {
    struct Case {
        std::int32_t status;
        std::string prefix;
    };
    for (const Case& c : std::vector<Case>{
             // Locked is no refusal: it says so and how to go on.
             {-25308,
              "密钥环里有已保存的登录密码，但桌面密钥环已锁定，暂时读不出：解锁密钥环后重新打开本窗口"
              "即可填入，也可以直接输入登录密码"},
             {-25293, "密钥环里有已保存的登录密码，但当前版本无权读取：桌面密钥环拒绝了访问"},
             {-25291, "读取已保存的登录密码失败：无法连接桌面密钥环（Secret Service）"}}) {
        FormHarness harness;
        harness.store("s", "a", "u", 22, CredentialKind::password);
        harness.backend->setFailure(c.status);
        // A bookmark's stored secret is one the user asked for.
        const SessionProfile bookmark = FormHarness::profile("a", "a", "u");
        harness.repository.store.upsertBookmark(bookmark);
        auto form = harness.open(connectionDraft(bookmark));
        EXPECT_EQ(form->values().password, "");
        EXPECT_FALSE(form->values().remember);
        ASSERT_TRUE(form->messageText());
        // Said in words: "（-25291）" was another platform's status number.
        EXPECT_EQ(*form->messageText(), c.prefix);
        EXPECT_TRUE(form->messageIsError());
    }
}

// A form opened to say why a launch-time connection failed: the keyring read it starts as it opens
// (a password to fill) used to replace that reason whenever the keyring could not be read.
TEST(ConnectionFormController, AShownFailureStaysFirstBesideAKeyringProblem) {
    const ConnectionFailure failure{"认证失败", "账号 u 未能通过认证。"};
    const std::string expected =
        "认证失败\n账号 u 未能通过认证。\n读取已保存的登录密码失败：无法连接桌面密钥环（Secret Service）";
    for (const bool keyringAnswersFirst : {true, false}) {
        SCOPED_TRACE(keyringAnswersFirst ? "keyring first" : "failure first");
        FormHarness harness;
        harness.backend->setFailure(KeychainStatus::notAvailable);
        PostedAnswers answers;
        harness.post = answers.post();
        const SessionProfile bookmark = FormHarness::profile("a", "a", "u");
        harness.repository.store.upsertBookmark(bookmark);
        auto form = harness.open(connectionDraft(bookmark));
        if (keyringAnswersFirst) {
            ASSERT_TRUE(answers.run(1));
        }
        form->showFailure(failure);
        if (!keyringAnswersFirst) {
            ASSERT_TRUE(answers.run(1));
        }
        EXPECT_EQ(form->messageText(), expected);
        EXPECT_TRUE(form->messageIsError());
    }
}

// With no desktop keyring, a refused 保存书签 was replaced within a blink by the answer of the
// keyring read that opening the form (or leaving the host field) had started: the refusal must stay
// until the user acts, and the keyring's problem is said after it.
TEST(ConnectionFormController, ARefusalStaysFirstWhenTheKeyringAnswersAfterIt) {
    const std::string keyring = "读取已保存的登录密码失败：无法连接桌面密钥环（Secret Service）";
    struct Case {
        const char* name;
        bool libraryIsAFolder;  // the library's file turned into a folder: no change is kept
        std::function<void(ConnectionFormController&)> act;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {"a save under a taken name", false,
         [](ConnectionFormController& form) {
             form.setText(ConnectionFormText::name, "db");
             form.saveBookmark();
         },
         "保存书签失败：已存在同名会话「db」，换一个名称。"},
        {"a delete the library cannot keep", true,
         [](ConnectionFormController& form) { form.deleteBookmark(*form.deletionQuestion()); },
         "删除书签失败：无法写入连接配置文件（"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormHarness harness;
        harness.backend->setFailure(KeychainStatus::notAvailable);
        PostedAnswers answers;
        harness.post = answers.post();
        const SessionProfile bookmark = FormHarness::profile("a", "a", "u");
        harness.repository.store.upsertBookmark(bookmark);
        harness.repository.store.upsertBookmark(FormHarness::profile("db", "d", "u"));
        auto form = harness.open(connectionDraft(bookmark));
        if (c.libraryIsAFolder) {
            fs::remove(harness.repository.store.fileURL());
            fs::create_directories(harness.repository.store.fileURL());
        }
        c.act(*form);
        ASSERT_TRUE(form->messageText());
        EXPECT_TRUE(form->messageText()->starts_with(c.refusal)) << *form->messageText();
        ASSERT_TRUE(answers.run(1));
        ASSERT_TRUE(form->messageText());
        EXPECT_TRUE(form->messageText()->starts_with(c.refusal)) << *form->messageText();
        EXPECT_TRUE(form->messageText()->ends_with("\n" + keyring)) << *form->messageText();
        EXPECT_TRUE(form->messageIsError());
        // The user acts: the refusal goes.
        form->setAuthMode(SessionAuthMode::agent);
        EXPECT_EQ(form->messageText(), ConnectionFormController::agentHintText());
    }
}

// The form used to read the keyring on its own (the GUI) thread: a keyring that did not answer
// froze the window for two D-Bus time-outs.
TEST(ConnectionFormController, KeyringReadsRunOffTheFormsThreadAndAnswersForOldEntriesAreDropped) {
    FormHarness harness;
    const auto blocking = std::make_shared<BlockingSecretBackend>(std::chrono::seconds(30));
    harness.credentials = CredentialStore("svc", blocking);
    const CredentialStore direct("svc", blocking->items);
    direct.save("pw-a", FormHarness::profile("x", "a", "u"), CredentialKind::password);
    direct.save("pw-b", FormHarness::profile("x", "b", "u"), CredentialKind::password);
    PostedAnswers answers;
    harness.post = answers.post();
    std::vector<int> changes;

    // Each step returns while the keyring holds the first read.
    auto form = harness.open(draftFor("a", "u"));
    form->onChange = [&] { changes.push_back(form->isReadingKeyring() ? 1 : 0); };
    ASSERT_TRUE(blocking->awaitCalls(1, std::chrono::seconds(20)));
    EXPECT_TRUE(form->isReadingKeyring());
    EXPECT_EQ(ConnectionFormController::readingKeyringText(), "正在读取密钥环…");
    form->setText(ConnectionFormText::host, "b");
    form->endEditing(ConnectionFormText::host);
    form->setText(ConnectionFormText::name, "typed while waiting");
    EXPECT_TRUE(form->isReadingKeyring());
    EXPECT_EQ(form->values().password, "");

    // The answer for "a" comes late and is dropped; the one for "b" fills the form.
    blocking->release();
    ASSERT_TRUE(answers.run(1));
    EXPECT_EQ(form->values().password, "");
    EXPECT_TRUE(form->isReadingKeyring());
    ASSERT_TRUE(answers.run(1));
    EXPECT_EQ(form->values().password, "pw-b");
    EXPECT_TRUE(form->values().remember);
    EXPECT_FALSE(form->isReadingKeyring());
    EXPECT_EQ(changes.back(), 0);

    // An answer for a host the user has since retyped (not yet left) is not theirs either.
    form->setText(ConnectionFormText::password, "");
    form->setText(ConnectionFormText::host, "a");
    form->endEditing(ConnectionFormText::host);
    form->setText(ConnectionFormText::host, "a2");
    ASSERT_TRUE(answers.run(1));
    EXPECT_EQ(form->values().password, "");
    EXPECT_FALSE(form->isReadingKeyring());

    // A form closed while the keyring still holds its read goes at once; the answer is dropped.
    auto blockingAgain = std::make_shared<BlockingSecretBackend>(std::chrono::seconds(30));
    harness.credentials = CredentialStore("svc", blockingAgain);
    auto closing = harness.open(draftFor("b", "u"));
    ASSERT_TRUE(blockingAgain->awaitCalls(1, std::chrono::seconds(20)));
    closing.reset();
    blockingAgain->release();
    EXPECT_TRUE(answers.run(1));
}

// With sessions.json a folder (or unreadable) start-up said bookmark changes would not be kept, yet
// saving answered "已保存书签「…」" and wrote nothing.
TEST(ConnectionFormController, ABookmarkTheLibraryCannotKeepIsSaidInRed) {
    TemporaryDirectory folder{"velmora-form"};
    const fs::path library = folder.path() / "sessions.json";
    fs::create_directories(library);
    SessionRepository repository(library);
    CredentialStore credentials{"svc", std::make_shared<InMemorySecretBackend>()};
    ConnectionFormController form(connectionDraft(FormHarness::profile("bm-s-dir1", "h")), repository,
                                  credentials, [](const ConnectionDraft&, auto, Finish) {}, {});
    form.saveBookmark();
    ASSERT_TRUE(form.messageText());
    EXPECT_EQ(*form.messageText(), "保存书签失败：无法写入连接配置文件（" + library.string() +
                                       "）：这里是一个文件夹，不是文件；文件保持原样，本次改动没有保存");
    EXPECT_TRUE(form.messageIsError());
    EXPECT_TRUE(fs::is_directory(library));
}

TEST(ConnectionFormController, AnUnreachableKeyringIsSaidOnceAndNotAskedAgain) {
    FormHarness harness;
    harness.backend->setFailure(KeychainStatus::notAvailable);
    const SessionProfile bookmark = FormHarness::profile("a", "a", "u");
    harness.repository.store.upsertBookmark(bookmark);
    auto form = harness.open(connectionDraft(bookmark));
    ASSERT_TRUE(form->messageText());
    EXPECT_TRUE(form->messageText()->starts_with("读取已保存的登录密码失败：")) << *form->messageText();
    form->setText(ConnectionFormText::name, "n");
    form->saveBookmark();
    EXPECT_EQ(form->messageText(), "已保存书签「n」");
    form->setText(ConnectionFormText::host, "b");
    form->endEditing(ConnectionFormText::host);
    form->setAuthMode(SessionAuthMode::privateKey);
    EXPECT_EQ(form->messageText()->find("密钥环"), std::string::npos) << *form->messageText();
    EXPECT_FALSE(form->isReadingKeyring());
}

// Without a desktop keyring the form said in red that it could not read a saved password,
// though nobody had saved one or ticked the box: the form had only looked.
TEST(ConnectionFormController, NoKeyringIsNoErrorWhileTheKeyringIsNotAskedFor) {
    const std::string unreadable = "读取已保存的登录密码失败：无法连接桌面密钥环（Secret Service）";
    const std::string unstorable = "无法把登录密码存入密钥环：无法连接桌面密钥环（Secret Service）";
    struct Case {
        const char* name;
        bool bookmark;        // the form opens on a bookmark
        bool tickWhileAsked;  // the box is ticked before the keyring answers
        std::optional<std::string> message;
    };
    for (const Case& c : std::vector<Case>{
             {"typed endpoint", false, false, std::nullopt},
             {"bookmark", true, false, unreadable},
             {"box ticked while the keyring is asked", false, true, unreadable},
         }) {
        SCOPED_TRACE(c.name);
        FormHarness harness;
        harness.backend->setFailure(KeychainStatus::notAvailable);
        PostedAnswers answers;
        harness.post = answers.post();
        const SessionProfile bookmark = FormHarness::profile("web", "a", "u");
        if (c.bookmark)
            harness.repository.store.upsertBookmark(bookmark);
        auto form = harness.open(c.bookmark ? connectionDraft(bookmark) : draftFor("a", "u"));
        if (c.tickWhileAsked)
            form->setRemember(true);
        ASSERT_TRUE(answers.run(1));
        EXPECT_EQ(form->messageText(), c.message);
        EXPECT_EQ(form->messageIsError(), c.message.has_value());
        EXPECT_FALSE(form->isReadingKeyring());
        if (c.message)
            continue;
        // Asked for from now on: ticking the box says at once that the keyring cannot keep it.
        form->setRemember(true);
        EXPECT_EQ(form->messageText(), unstorable);
        EXPECT_TRUE(form->messageIsError());
        form->setRemember(false);
        form->setText(ConnectionFormText::host, "b");
        form->endEditing(ConnectionFormText::host);
        EXPECT_FALSE(form->isReadingKeyring());  // not asked again
    }
}

TEST(ConnectionFormController, OpeningOnAKnownEndpointFocusesThePassword) {
    FormHarness harness;
    EXPECT_EQ(harness.open(draftFor("", "u"))->initialFocus(), ConnectionFormFocus::host);
    EXPECT_EQ(harness.open(draftFor("h", " "))->initialFocus(), ConnectionFormFocus::username);
    EXPECT_EQ(harness.open(draftFor("h", "u"))->initialFocus(), ConnectionFormFocus::password);
    EXPECT_EQ(harness.open(draftFor("h", "u", "typed"))->initialFocus(), ConnectionFormFocus::host);
    ConnectionDraft key = draftFor("h", "u");
    key.authMode = SessionAuthMode::privateKey;
    EXPECT_EQ(harness.open(key)->initialFocus(), ConnectionFormFocus::host);
}

// A save on an endpoint another bookmark has used to replace that bookmark without a word.
TEST(ConnectionFormController, ReplacingABookmarkOfAnotherNameIsAskedFirst) {
    FormHarness harness;
    auto first = harness.open(draftFor("127.0.0.1", "u"));
    first->setText(ConnectionFormText::port, "22721");
    first->setText(ConnectionFormText::name, "pw-box");
    EXPECT_FALSE(first->replacementQuestion());
    first->saveBookmark();
    const std::string saved = readFile(harness.repository.store.fileURL());

    ConnectionDraft keyDraft = draftFor("127.0.0.1", "u");
    keyDraft.port = 22721;
    keyDraft.authMode = SessionAuthMode::privateKey;
    const fs::path key = harness.folder.path() / "id_ed25519";
    writeFile(key, "a key file\n");
    keyDraft.privateKeyPath = key.string();
    auto second = harness.open(keyDraft);
    second->bookmarkSelected(0);
    second->setText(ConnectionFormText::name, "fallback");
    const auto question = second->replacementQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message, "替换书签「pw-box」？");
    EXPECT_EQ(question->replaced.name, "pw-box");
    EXPECT_NE(question->informative.find("「fallback」"), std::string::npos) << question->informative;
    // Asking changes nothing; declining is not calling save.
    EXPECT_EQ(readFile(harness.repository.store.fileURL()), saved);
    EXPECT_EQ(second->values().name, "fallback");
    EXPECT_FALSE(second->menus().selectedProfile());

    // The same name, or the form bound to that bookmark, replaces nothing of another name.
    second->setText(ConnectionFormText::name, "pw-box");
    EXPECT_FALSE(second->replacementQuestion());
    second->bookmarkSelected(1);
    second->setText(ConnectionFormText::name, "renamed");
    EXPECT_FALSE(second->replacementQuestion());
}

TEST(ConnectionFormController, SavingWritesNoSecretAndBindsToTheSavedBookmark) {
    FormHarness harness;
    auto form = harness.open(draftFor("h.example", "root", "top-secret-pw"));
    form->setText(ConnectionFormText::name, "web");
    form->setText(ConnectionFormText::passphrase, "top-secret-phrase");
    form->saveBookmark();
    EXPECT_EQ(form->messageText(), "已保存书签「web」");
    EXPECT_FALSE(form->messageIsError());
    ASSERT_TRUE(form->menus().selectedProfile());
    EXPECT_EQ(form->menus().selectedProfile()->name, "web");
    EXPECT_EQ(form->menus().bookmarkMenuIndex(), 1u);
    EXPECT_TRUE(form->canDeleteBookmark());
    const std::string file = readFile(harness.repository.store.fileURL());
    EXPECT_NE(file.find("h.example"), std::string::npos);
    EXPECT_EQ(file.find("top-secret"), std::string::npos);
    EXPECT_TRUE(harness.backend->accounts("svc").empty());

    // An unbound form on the same endpoint overwrites that bookmark and binds to it.
    auto other = harness.open(draftFor("h.example", "root", "pw"));
    other->bookmarkSelected(0);
    EXPECT_FALSE(other->menus().selectedProfile());
    other->setText(ConnectionFormText::name, "renamed");
    other->saveBookmark();
    ASSERT_EQ(harness.repository.store.bookmarks().size(), 1u);
    EXPECT_EQ(harness.repository.store.bookmarks()[0].name, "renamed");
    ASSERT_TRUE(other->menus().selectedProfile());
    EXPECT_EQ(other->menus().selectedProfile()->id, form->menus().selectedProfile()->id);

    // A name another bookmark has is refused with the store's words; the binding is unchanged.
    auto third = harness.open(draftFor("elsewhere", "u"));
    third->setText(ConnectionFormText::name, "renamed");
    third->saveBookmark();
    EXPECT_EQ(third->messageText(),
              "保存书签失败：" + SessionStoreError::duplicateName("renamed").description());
    EXPECT_TRUE(third->messageIsError());
    EXPECT_FALSE(third->menus().selectedProfile());

    // Saving without a password is fine; an invalid entry is refused like connect.
    third->setText(ConnectionFormText::name, "third");
    third->saveBookmark();
    EXPECT_EQ(third->messageText(), "已保存书签「third」");
    third->setText(ConnectionFormText::port, "x");
    third->saveBookmark();
    EXPECT_EQ(third->messageText(), "端口需为 1–65535 的整数");
    EXPECT_EQ(harness.focuses.back(), ConnectionFormFocus::port);
}

TEST(ConnectionFormController, DeletingRemovesTheBookmarkAndItsSecretsButKeepsTheFields) {
    FormHarness harness;
    SessionProfile web = FormHarness::profile("web", "h", "u");
    harness.repository.store.upsertBookmark(web);
    harness.store("pw", "h", "u", 22, CredentialKind::password);
    harness.store("phrase", "h", "u", 22, CredentialKind::passphrase);
    harness.store("keep", "other", "u", 22, CredentialKind::password);

    auto form = harness.open(connectionDraft(web));
    EXPECT_EQ(form->windowTitle(), "编辑会话");
    ASSERT_TRUE(form->menus().selectedProfile());
    const std::optional<BookmarkDeletion> question = form->deletionQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message, "删除书签「web」？");
    EXPECT_EQ(question->informative, "只删除本机的书签和已保存的密钥环凭据，不影响服务器上的任何内容。");

    form->deleteBookmark(*question);
    EXPECT_TRUE(harness.repository.store.bookmarks().empty());
    EXPECT_EQ(harness.backend->accounts("svc").size(), 1u);  // only "other" is left
    EXPECT_FALSE(form->menus().selectedProfile());
    EXPECT_FALSE(form->canDeleteBookmark());
    EXPECT_EQ(form->messageText(), "已删除书签「web」");
    EXPECT_EQ(form->values().host, "h");
    EXPECT_EQ(form->values().name, "web");
    EXPECT_EQ(form->values().password, "pw");
    EXPECT_EQ(form->menus().bookmarkPlaceholder(), "暂无书签");
    EXPECT_FALSE(form->deletionQuestion());
}

TEST(ConnectionFormController, MenusFillTheFormAndBindToTheMatchingBookmark) {
    FormHarness harness;
    SessionProfile bookmark = FormHarness::profile("b-web", "h", "u");
    bookmark.privateKeyPath = "/keys/id";
    bookmark.authMode = SessionAuthMode::privateKey;
    harness.repository.store.upsertBookmark(FormHarness::profile("a-db", "db", "u"));
    harness.repository.store.upsertBookmark(bookmark);
    harness.repository.store.recordRecent(FormHarness::profile("recent-web", "h", "u"), {});
    harness.repository.store.recordRecent(FormHarness::profile("lone", "solo", "v", 2200), {});

    auto form = harness.open(blankConnectionDraft());
    EXPECT_EQ(form->windowTitle(), "新建会话");
    EXPECT_EQ(form->menus().bookmarkPlaceholder(), "选择书签…");
    EXPECT_EQ(form->menus().recentPlaceholder(), "最近连接…");
    ASSERT_EQ(form->menus().bookmarks().size(), 2u);
    EXPECT_EQ(form->menus().bookmarks()[0].name, "a-db");
    EXPECT_EQ(ConnectionFormMenus::recentTitle(form->menus().recents()[0]), "lone — v@solo:2200");
    // A recent named after its endpoint used to read "u@h — u@h:2252".
    EXPECT_EQ(ConnectionFormMenus::recentTitle(FormHarness::profile("v@solo", "solo", "v", 2252)),
              "v@solo:2252");
    EXPECT_EQ(ConnectionFormMenus::recentTitle(FormHarness::profile("v@solo", "solo", "v")), "v@solo");

    // The recent connection of a bookmarked endpoint loads the bookmark itself.
    form->recentSelected(2);
    EXPECT_EQ(form->values().name, "b-web");
    EXPECT_EQ(form->values().privateKey, "/keys/id");
    EXPECT_EQ(form->values().authMode, SessionAuthMode::privateKey);
    ASSERT_TRUE(form->menus().selectedProfile());
    EXPECT_EQ(form->menus().selectedProfile()->id, bookmark.id);
    EXPECT_EQ(form->menus().bookmarkMenuIndex(), 2u);

    form->recentSelected(1);
    EXPECT_EQ(form->values().port, "2200");
    EXPECT_FALSE(form->menus().selectedProfile());
    EXPECT_EQ(form->menus().bookmarkMenuIndex(), 0u);
    form->recentSelected(9);  // out of range: nothing happens
    EXPECT_EQ(form->values().port, "2200");
    EXPECT_FALSE(form->messageText());

    form->bookmarkSelected(1);
    EXPECT_EQ(form->values().host, "db");
    EXPECT_EQ(form->menus().recentMenuIndex(), 0u);
    form->bookmarkSelected(0);  // the placeholder unbinds and keeps the fields
    EXPECT_FALSE(form->menus().selectedProfile());
    EXPECT_EQ(form->values().host, "db");

    // A draft for an endpoint used recently binds to its bookmark and takes its name.
    ConnectionDraft draft = draftFor("h", "u");
    auto reopened = harness.open(draft);
    ASSERT_TRUE(reopened->menus().selectedProfile());
    EXPECT_EQ(reopened->values().name, "b-web");
}

// Filled from a recent that signs in with the agent, the form kept quiet where choosing the
// method explains where the keys come from.
TEST(ConnectionFormController, ARecentThatUsesTheAgentSaysSoAsChoosingItDoes) {
    FormHarness harness;
    harness.repository.store.recordRecent(
        FormHarness::profile("agent-box", "box", "v", 22, SessionAuthMode::agent), {});
    auto form = harness.open(blankConnectionDraft());
    form->recentSelected(1);
    EXPECT_EQ(form->values().authMode, SessionAuthMode::agent);
    EXPECT_EQ(form->messageText(), ConnectionFormController::agentHintText());
    // The hint stayed under the key fields after switching to 私钥.
    form->setAuthMode(SessionAuthMode::privateKey);
    EXPECT_FALSE(form->messageText()) << *form->messageText();
    form->setAuthMode(SessionAuthMode::password);
    form->setAuthMode(SessionAuthMode::agent);
    EXPECT_EQ(form->messageText(), ConnectionFormController::agentHintText());
}

}  // namespace
