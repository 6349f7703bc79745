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
};

/// Hands a folder the tests made to the test account (when there is one and we are root), so
/// what a live test signs in as can work in it the way the folder's owner would.
void shareWithTestAccount(const std::filesystem::path& folder);

}  // namespace velmora::test
