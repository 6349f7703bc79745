#include "Support/TestAccount.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

std::optional<TestAccount> loadAccount() {
    fs::path file;
    if (const char* configured = std::getenv("VELMORA_TEST_ACCOUNT_FILE"); configured && *configured) {
        file = configured;
    } else {
        file = fs::path(VELMORA_SOURCE_DIR) / "build" / "test-account";
    }
    std::ifstream in(file);
    TestAccount account;
    if (!in || !std::getline(in, account.user) || !std::getline(in, account.password) ||
        account.user.empty()) {
        return std::nullopt;
    }
    const passwd* entry = ::getpwnam(account.user.c_str());
    if (entry == nullptr)
        return std::nullopt;
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    account.home = entry->pw_dir;
    return account;
}

}  // namespace

const std::optional<TestAccount>& TestAccount::current() {
    static const std::optional<TestAccount> account = loadAccount();
    return account;
}

std::string TestAccount::missingReason() {
    return "no test account for this run: ./scripts/test makes one when run as root (sign-in tests "
           "need it)";
}

void shareWithTestAccount(const fs::path& folder) {
    const auto& account = TestAccount::current();
    if (!account || ::geteuid() != 0)
        return;
    if (::chown(folder.c_str(), account->uid, account->gid) != 0)
        throw std::runtime_error("cannot hand " + folder.string() + " to the test account");
}

}  // namespace velmora::test
