// Finishing a connection in the app, on throw-away stores and an in-memory keyring: the tab is
// named and marked connected, the recent is recorded, and the keyring is touched only when the
// form gave a remember choice.

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using testing::waitUntil;

struct CompletionFixture : testing::DelegateTestEnvironment {
    CompletionFixture() { delegate.applicationDidFinishLaunching(); }
    ~CompletionFixture() { quitAndDrain(); }

    static ConnectionDraft draft(SessionAuthMode mode) {
        ConnectionDraft draft;
        draft.host = "db.example";
        draft.port = 2222;
        draft.username = "ops";
        draft.authMode = mode;
        draft.password = "s3cret";
        draft.privateKeyPath = "/home/ops/.ssh/id_ed25519";
        draft.passphrase = "phrase";
        draft.profileName = "生产库";
        return draft;
    }
    // Lets the keyring work off the GUI thread finish.
    void settle() { reaper.drain(std::chrono::seconds(20)); }
};

TEST(ConnectionCompletion, TheFormsTabIsNamedRecordedAndItsPasswordSaved) {
    CompletionFixture f;
    const ConnectionDraft draft = CompletionFixture::draft(SessionAuthMode::password);
    Workspace& tab = f.delegate.connections().insertRemoteWorkspace(draft);
    tab.name = "连接中";
    f.delegate.connections().finishConnection(draft, true, tab.id());
    EXPECT_EQ(tab.name, "生产库");
    EXPECT_EQ(tab.phase(), WorkspacePhase::connected);
    EXPECT_EQ(tab.container()->subtitle().text(), "已连接 ops@db.example。");
    ASSERT_FALSE(f.delegate.sessionRepository().store.recents().empty());
    EXPECT_EQ(f.delegate.sessionRepository().store.recents().front().host, "db.example");
    f.settle();
    EXPECT_EQ(f.delegate.credentialStore().secret(draft.profile(), CredentialKind::password), "s3cret");
}

TEST(ConnectionCompletion, OnlyTheFormTouchesTheKeyringAndRememberOffNeverDeletes) {
    CompletionFixture f;
    const ConnectionDraft draft = CompletionFixture::draft(SessionAuthMode::privateKey);
    Workspace& tab = f.delegate.connections().insertRemoteWorkspace(draft);

    // The session list and the reconnect command give no remember choice.
    f.delegate.connections().finishConnection(draft, std::nullopt, tab.id());
    f.settle();
    EXPECT_TRUE(f.keyring->accounts(std::string(CredentialStore::defaultService)).empty());

    f.delegate.credentialStore().save("kept", draft.profile(), CredentialKind::passphrase);
    f.delegate.connections().finishConnection(draft, false, tab.id());
    f.settle();
    EXPECT_EQ(f.delegate.credentialStore().secret(draft.profile(), CredentialKind::passphrase), "kept");
    EXPECT_TRUE(waitUntil([&] {
        return tab.container()->subtitle().text() ==
               "密钥环里已保存的私钥口令仍然保留；要移除请删除对应书签，或在系统的密钥环管理工具里删除该条目"
               "。";
    })) << tab.container()->subtitle().text();
}

// A save the keyring refused showed for a moment and was written nowhere: a user who ticked the
// box believed the password kept.
TEST(ConnectionCompletion, AFailedKeyringSaveStaysInTheTabAndIsLogged) {
    CompletionFixture f;
    const ConnectionDraft draft = CompletionFixture::draft(SessionAuthMode::password);
    Workspace& tab = f.delegate.connections().insertRemoteWorkspace(draft);
    f.keyring->setFailure(KeychainStatus::authFailed);
    f.delegate.connections().finishConnection(draft, true, tab.id());
    f.settle();
    ASSERT_TRUE(waitUntil([&] { return tab.container()->subtitle().text().starts_with("密钥环操作失败："); }))
        << tab.container()->subtitle().text();
    EXPECT_TRUE(tab.container()->subtitle().isFailureShowing());
    f.delegate.window()->resize(1200, 760);
    testing::shot(*f.delegate.window(), "keyring-save-failure");
    EXPECT_NE(f.logText().find("[连接] 密钥环操作失败 | ops@db.example:2222｜"), std::string::npos)
        << f.logText();
}

}  // namespace
}  // namespace velmora
