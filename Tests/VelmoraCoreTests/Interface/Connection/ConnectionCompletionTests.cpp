// Reconciling the keyring with the form's remember choice, on an in-memory keyring: what is saved,
// what is never deleted, and what the user is told.

#include "VelmoraCore/Interface/Connection/ConnectionCompletion.hpp"

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Stores/CredentialStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

using namespace velmora;

namespace {

// Puts the secret in the password field for password mode and in the passphrase field for any
// other mode, agent included. Host, user and key path are the same for every mode, so only the
// mode and the secret tell two drafts apart.
ConnectionDraft draftFor(SessionAuthMode mode, std::string secret) {
    ConnectionDraft draft;
    draft.host = "db.example";
    draft.username = "ops";
    draft.authMode = mode;
    draft.privateKeyPath = "/home/ops/.ssh/id_ed25519";
    (mode == SessionAuthMode::password ? draft.password : draft.passphrase) = std::move(secret);
    return draft;
}

// The two notices differ only in naming the login password or the key passphrase, so a mode paired
// with the wrong wording fails its row.
const std::string keptPassword =
    "密钥环里已保存的登录密码仍然保留；要移除请删除对应书签，或在系统的密钥环管理工具里删除该条目。";
const std::string keptPassphrase =
    "密钥环里已保存的私钥口令仍然保留；要移除请删除对应书签，或在系统的密钥环管理工具里删除该条目。";

}  // namespace

// Each row seeds the keyring, reconciles once, then compares both the returned notice and what the
// keyring holds afterwards. A storedAfter of nullopt means that no item may exist, so the last row
// also proves that "typed" was not saved.
TEST(ConnectionCompletion, ReconcileRules) {
    struct Case {
        const char* name;
        SessionAuthMode mode;
        std::string secret;
        bool remember;
        std::optional<std::string> storedBefore;
        std::optional<std::string> storedAfter;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases{
        {"agent never touches the keyring", SessionAuthMode::agent, "", true, "old", "old", std::nullopt},
        {"agent, remember off", SessionAuthMode::agent, "", false, "old", "old", std::nullopt},
        {"remember on saves the password", SessionAuthMode::password, "s3cret", true, std::nullopt, "s3cret",
         std::nullopt},
        {"remember on replaces an older password", SessionAuthMode::password, "new", true, "old", "new",
         std::nullopt},
        {"remember on with an empty password keeps the old item", SessionAuthMode::password, "", true, "old",
         "old", std::nullopt},
        {"remember on saves the passphrase", SessionAuthMode::privateKey, "phrase", true, std::nullopt,
         "phrase", std::nullopt},
        {"remember off only tells of a saved password", SessionAuthMode::password, "typed", false, "old",
         "old", keptPassword},
        {"remember off only tells of a saved passphrase", SessionAuthMode::privateKey, "typed", false, "old",
         "old", keptPassphrase},
        {"remember off with nothing saved says nothing", SessionAuthMode::password, "typed", false,
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same host and user, so a shared backend would let one row's saved item
        // show up in the next.
        auto backend = std::make_shared<InMemorySecretBackend>();
        const CredentialStore store("test.service", backend);
        const ConnectionDraft draft = draftFor(c.mode, c.secret);
        // Agent rows fall into the passphrase branch: their "old" item is seeded and looked up as
        // a passphrase, and it has to survive with remember on or off.
        const CredentialKind kind =
            c.mode == SessionAuthMode::password ? CredentialKind::password : CredentialKind::passphrase;
        if (c.storedBefore)
            store.save(*c.storedBefore, draft.profile(), kind);
        // This call has to come before the lookup below, which reads the state it leaves behind.
        EXPECT_EQ(ConnectionCompletion::reconcileStoredCredential(draft, c.remember, store), c.notice);
        EXPECT_EQ(store.secret(draft.profile(), kind), c.storedAfter);
    }
}

// A failed save used to show for a moment and leave no trace: the user believed it was saved.
TEST(ConnectionCompletion, AKeyringFailureBecomesANoticeAndALogLine) {
    auto backend = std::make_shared<InMemorySecretBackend>();
    // Set before the save is tried, so remember being on leads straight into the failure. The
    // checks below want this status reported as a locked keyring.
    backend->setFailure(-25308);
    const CredentialStore store("test.service", backend);
    test::TemporaryDirectory folder("velmora-completion");
    OperationLog log(folder.path() / "operations.log", OperationLogConfiguration{}, true);
    const auto notice = ConnectionCompletion::reconcileStoredCredential(
        draftFor(SessionAuthMode::password, "s3cret"), true, store, &log);
    // The checks below dereference the notice, so the test has to stop here if there is none.
    ASSERT_TRUE(notice);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(notice->rfind("密钥环操作失败：", 0), 0u) << *notice;
    // What failed, in words; the status number means nothing on this system.
    EXPECT_NE(notice->find("桌面密钥环已锁定"), std::string::npos) << *notice;
    EXPECT_EQ(notice->find("-25308"), std::string::npos) << *notice;
    // The log object is still alive here, so the line has to be readable in the file without
    // closing the log first.
    const std::string written = test::readFile(folder.path() / "operations.log");
    EXPECT_NE(written.find("密钥环操作失败"), std::string::npos) << written;
    EXPECT_NE(written.find("桌面密钥环已锁定"), std::string::npos) << written;
    // The draft carries this password into the failing call; the log may tell of the failure but
    // must not contain the secret.
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
}
