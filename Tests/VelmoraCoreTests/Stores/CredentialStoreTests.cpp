#include "VelmoraCore/Stores/CredentialStore.hpp"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Support/FixtureRequirement.hpp"
#include "Support/Subprocess.hpp"
#include "Support/TestKeyring.hpp"
#include "VelmoraCore/Stores/SecretServiceBackend.hpp"

using namespace velmora;

namespace {

SessionProfile endpoint(const std::string& user, const std::string& host, std::uint16_t port = 22) {
    return SessionProfile(Uuid::random(), std::nullopt, host, port, user, SessionAuthMode::password,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(CredentialStore, AccountFormsAndStatusTexts) {
    const SessionProfile db = endpoint("root", "Db-01", 2222);
    EXPECT_EQ(CredentialStore::account(db, CredentialKind::password), "v2|password|4:root|5:db-01|2222");
    EXPECT_EQ(CredentialStore::legacyAccount(db, CredentialKind::passphrase), "passphrase:root@db-01:2222");
    // Length prefixes keep the fields apart whatever they hold; lengths count UTF-8 bytes.
    EXPECT_NE(CredentialStore::account(endpoint("a|b", "c"), CredentialKind::password),
              CredentialStore::account(endpoint("a", "b|c"), CredentialKind::password));
    EXPECT_EQ(CredentialStore::account(endpoint("Ünal", "ÖRNEK"), CredentialKind::password),
              "v2|password|5:Ünal|6:örnek|22");

    EXPECT_EQ(title(CredentialKind::password), "登录密码");
    EXPECT_EQ(title(CredentialKind::passphrase), "私钥口令");
    // The numbers are another platform's statuses: here they name nothing, so only the words show.
    EXPECT_EQ(CredentialStore::message(12345), "密钥环错误 12345");
    EXPECT_EQ(CredentialStore::message(-25308), "桌面密钥环已锁定，需要先解锁");
    EXPECT_EQ(CredentialStoreError("保存登录密码", 777).description(),
              "密钥环保存登录密码失败：密钥环错误 777");

    for (const std::int32_t status : {-34018, -25308, -25293, -25243, -128})
        EXPECT_TRUE(CredentialStore::isAuthorizationFailure(status)) << status;
    for (const std::int32_t status : {0, -25300, -26275, -25291, -2070, -50, 1})
        EXPECT_FALSE(CredentialStore::isAuthorizationFailure(status)) << status;
    EXPECT_TRUE(CredentialReadResult::failure(-128).isAuthorizationDenied());
    EXPECT_FALSE(CredentialReadResult::notFound().isAuthorizationDenied());
}

TEST(CredentialStore, FailuresCarryTheOperationAndStopDeleteAll) {
    const auto backend = std::make_shared<InMemorySecretBackend>();
    const CredentialStore store("svc", backend);
    const SessionProfile web = endpoint("root", "web");
    store.save("pw", web, CredentialKind::password);
    store.save("phrase", web, CredentialKind::passphrase);

    backend->setFailure(KeychainStatus::interactionNotAllowed);
    try {
        store.save("new", web, CredentialKind::password);
        ADD_FAILURE() << "saved into a locked keyring";
    } catch (const CredentialStoreError& error) {
        EXPECT_STREQ(error.what(), "密钥环更新登录密码失败：桌面密钥环已锁定，需要先解锁");
    }
    EXPECT_EQ(store.read(web, CredentialKind::password), CredentialReadResult::failure(-25308));
    EXPECT_FALSE(store.hasSecret(web, CredentialKind::password));
    try {
        store.deleteAll(web);
        ADD_FAILURE() << "deleted from a locked keyring";
    } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.operation(), "删除登录密码");
    }
    backend->setFailure(std::nullopt);
    EXPECT_EQ(backend->accounts("svc").size(), 2u);
    EXPECT_EQ(store.secret(web, CredentialKind::password), "pw");
}

// The keyring daemon, its D-Bus and secret-tool: the real parts behind the store.
class CredentialStoreLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = std::make_unique<test::TestKeyring>(); }
    static void TearDownTestSuite() { keyring_.reset(); }

    void SetUp() override {
        VELMORA_REQUIRE_FIXTURE(keyring_->available(), "no D-Bus session bus can be started here: "
                                                           << keyring_->unavailableReason());
    }

    static std::optional<std::string> lookup(const std::string& account) {
        const auto result = keyring_->secretTool({"lookup", "service", service_, "account", account});
        if (result.exitStatus != 0)
            return std::nullopt;
        return result.output;
    }

    static inline std::unique_ptr<test::TestKeyring> keyring_;
    // A service per run, so that nothing of another run or test can match.
    static inline const std::string service_ = "com.velmora.test-" + Uuid::random().toString();
    const CredentialStore store_{service_};
};

TEST_F(CredentialStoreLive, SavesReadsAndReplacesByHostInAnyCase) {
    const SessionProfile typed = endpoint("root", "DB-01", 2222);
    const SessionProfile lower = endpoint("root", "db-01", 2222);
    EXPECT_EQ(store_.read(lower, CredentialKind::password), CredentialReadResult::notFound());
    EXPECT_FALSE(store_.hasSecret(lower, CredentialKind::password));

    store_.save("s3cret 密码", typed, CredentialKind::password);
    EXPECT_EQ(store_.read(lower, CredentialKind::password), CredentialReadResult::found("s3cret 密码"));
    EXPECT_TRUE(store_.hasSecret(lower, CredentialKind::password));
    EXPECT_EQ(lookup("v2|password|4:root|5:db-01|2222"), "s3cret 密码");
    // Another kind, user-name case or port is another item.
    EXPECT_FALSE(store_.hasSecret(lower, CredentialKind::passphrase));
    EXPECT_FALSE(store_.hasSecret(endpoint("Root", "db-01", 2222), CredentialKind::password));

    store_.save("changed", lower, CredentialKind::password);
    EXPECT_EQ(store_.secret(typed, CredentialKind::password), "changed");
    const auto all = keyring_->secretTool({"search", "--all", "service", service_});
    EXPECT_EQ(all.output.find("secret = "), all.output.rfind("secret = ")) << all.output;  // one item

    store_.remove(typed, CredentialKind::password);
    EXPECT_EQ(lookup("v2|password|4:root|5:db-01|2222"), std::nullopt);
    EXPECT_NO_THROW(store_.remove(typed, CredentialKind::password));
    EXPECT_NO_THROW(store_.deleteAll(endpoint("nobody", "nowhere")));
}

TEST_F(CredentialStoreLive, LegacyItemIsReadThenReplacedOnSave) {
    const SessionProfile web = endpoint("deploy", "Web.Lan");
    ASSERT_EQ(keyring_
                  ->secretTool({"store", "--label=old", "service", service_, "account",
                                "passphrase:deploy@web.lan:22"},
                               "legacy phrase")
                  .exitStatus,
              0);
    EXPECT_TRUE(store_.hasSecret(web, CredentialKind::passphrase));
    EXPECT_EQ(store_.read(web, CredentialKind::passphrase), CredentialReadResult::found("legacy phrase"));
    EXPECT_EQ(lookup("passphrase:deploy@web.lan:22"), "legacy phrase");  // reading moves nothing

    store_.save("new phrase", web, CredentialKind::passphrase);
    EXPECT_EQ(lookup("v2|passphrase|6:deploy|7:web.lan|22"), "new phrase");
    EXPECT_EQ(lookup("passphrase:deploy@web.lan:22"), std::nullopt);

    ASSERT_EQ(keyring_
                  ->secretTool(
                      {"store", "--label=old", "service", service_, "account", "password:deploy@web.lan:22"},
                      "legacy password")
                  .exitStatus,
              0);
    store_.save("pw", web, CredentialKind::password);
    store_.deleteAll(web);
    for (const char* account : {"v2|password|6:deploy|7:web.lan|22", "password:deploy@web.lan:22",
                                "v2|passphrase|6:deploy|7:web.lan|22", "passphrase:deploy@web.lan:22"})
        EXPECT_EQ(lookup(account), std::nullopt) << account;
}

TEST_F(CredentialStoreLive, UndecodableDataIsAFailureButStillExists) {
    const SessionProfile web = endpoint("root", "bytes.lan");
    const std::string account = CredentialStore::account(web, CredentialKind::password);
    ASSERT_EQ(SecretServiceBackend::shared()->add(service_, account, bytes("\xff\xfe not text")), 0);
    EXPECT_EQ(store_.read(web, CredentialKind::password), CredentialReadResult::failure(-26275));
    EXPECT_TRUE(store_.hasSecret(web, CredentialKind::password));
    store_.remove(web, CredentialKind::password);
}

TEST_F(CredentialStoreLive, LockedKeyringFailsWithoutPromptingOrFallingBack) {
    const SessionProfile web = endpoint("root", "locked.lan");
    store_.save("before", web, CredentialKind::password);
    keyring_->lockDefaultCollection();

    const CredentialReadResult read = store_.read(web, CredentialKind::password);
    EXPECT_EQ(read, CredentialReadResult::failure(KeychainStatus::interactionNotAllowed));
    EXPECT_TRUE(read.isAuthorizationDenied());
    try {
        store_.save("after", web, CredentialKind::password);
        ADD_FAILURE() << "saved into a locked keyring";
    } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.status(), KeychainStatus::interactionNotAllowed);
        EXPECT_EQ(std::string(error.what()).rfind("密钥环更新登录密码失败：", 0), 0u) << error.what();
    }
    // A new item cannot be added either, and the locked one can be seen but not deleted.
    try {
        store_.save("new", endpoint("root", "other.lan"), CredentialKind::passphrase);
        ADD_FAILURE() << "added to a locked keyring";
    } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.operation(), "保存私钥口令");
        EXPECT_EQ(error.status(), KeychainStatus::interactionNotAllowed);
    }
    EXPECT_TRUE(store_.hasSecret(web, CredentialKind::password));
    EXPECT_THROW(store_.remove(web, CredentialKind::password), CredentialStoreError);
}

// Runs after the keyring suite: GLib keeps one session-bus connection per process, so the bus
// is not switched back and forth within a test.
TEST(CredentialStoreNoBus, UnreachableKeyringIsReportedNotReplaced) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-no-bus", 1);
    SecretServiceBackend::disconnect();

    const CredentialStore store("com.velmora.test-" + Uuid::random().toString());
    const SessionProfile web = endpoint("root", "nobus.lan");
    EXPECT_EQ(store.read(web, CredentialKind::password),
              CredentialReadResult::failure(KeychainStatus::notAvailable));
    EXPECT_FALSE(store.hasSecret(web, CredentialKind::password));
    try {
        store.save("pw", web, CredentialKind::password);
        ADD_FAILURE() << "saved without a keyring";
    } catch (const CredentialStoreError& error) {
        EXPECT_STREQ(error.what(), "密钥环更新登录密码失败：无法连接桌面密钥环（Secret Service）");
    }
    EXPECT_THROW(store.deleteAll(web), CredentialStoreError);

    SecretServiceBackend::disconnect();
    if (restore)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", restore->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// With a display but no session bus, the first keyring call used to make GLib start a bus of its
// own through dbus-launch, which outlived the program. A stand-in dbus-launch on PATH records
// whether anyone ran it.
TEST(CredentialStoreNoBus, NoBusIsUnavailableWithoutStartingOne) {
    test::TemporaryDirectory folder("velmora-no-bus");
    const std::filesystem::path marker = folder.path() / "launched";
    const std::filesystem::path launcher = folder.path() / "dbus-launch";
    test::writeFile(launcher, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod(launcher.c_str(), 0755);
    const std::filesystem::path runtime = folder.path() / "runtime";
    std::filesystem::create_directory(runtime);

    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "PATH"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DISPLAY", ":97", 1);
    ::setenv("PATH", (folder.path().string() + ":" + saved["PATH"].value_or("/usr/bin:/bin")).c_str(), 1);
    SecretServiceBackend::disconnect();

    const CredentialStore store("com.velmora.test-" + Uuid::random().toString());
    const SessionProfile web = endpoint("root", "nobus.lan");
    EXPECT_EQ(store.read(web, CredentialKind::password),
              CredentialReadResult::failure(KeychainStatus::notAvailable));
    EXPECT_THROW(store.save("pw", web, CredentialKind::password), CredentialStoreError);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a bus was launched for the keyring";

    SecretServiceBackend::disconnect();
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}
