#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace velmora::test {

/// The local account live tests sign in as, made for this run by scripts/test when run as root
/// (file named by VELMORA_TEST_ACCOUNT_FILE: user name, then password). Its home starts empty.
struct TestAccount {
    std::string user;
    std::string password;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home;
    /// The account of this run, read once; nullopt when there is none.
    [[nodiscard]] static const std::optional<TestAccount>& current();
    /// Why a test that needs the account cannot run.
    [[nodiscard]] static std::string missingReason();
    /// The account named in `file` (user name, then password); nullopt when there is none.
    [[nodiscard]] static std::optional<TestAccount> load(const std::filesystem::path& file);
};

/// An account for one fixture alone (a server that reads the ~/.ssh of whoever signs in), made
/// with scripts/test-account when run as root and removed, home included, when destroyed.
class OwnTestAccount final {
public:
    /// Makes the account with `shell` as its login shell (the script's default when empty);
    /// without root there is none.
    explicit OwnTestAccount(const std::string& shell = {});
    OwnTestAccount(const OwnTestAccount&) = delete;
    OwnTestAccount& operator=(const OwnTestAccount&) = delete;
    ~OwnTestAccount();

    [[nodiscard]] const std::optional<TestAccount>& account() const { return account_; }
    /// Appends `publicLine` to the account's ~/.ssh/authorized_keys, owned by the account.
    void authorizeKey(const std::string& publicLine) const;

private:
    std::filesystem::path file_;
    std::optional<TestAccount> account_;
};

/// Hands a folder the tests made to the test account (when there is one and we are root), so
/// what a live test signs in as can work in it the way the folder's owner would.
void shareWithTestAccount(const std::filesystem::path& folder);

}  // namespace velmora::test
