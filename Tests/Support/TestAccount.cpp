/*
 * Finds the account that tests sign in with, makes extra accounts through the scripts/test-account
 * helper, and gives folders and keys to them. An account is described by a file that load reads
 * and completes from the system's user database. The run's shared account is looked up once, while
 * each OwnTestAccount creates its own and removes it when destroyed. Making accounts and changing
 * owners happens only as root.
 */
#include "Support/TestAccount.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "Support/Subprocess.hpp"

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

std::optional<TestAccount> loadAccount() {
    // A set but empty variable counts as unset and falls back to the file in the build folder.
    if (const char* configured = std::getenv("VELMORA_TEST_ACCOUNT_FILE"); configured && *configured)
        return TestAccount::load(configured);
    return TestAccount::load(fs::path(VELMORA_SOURCE_DIR) / "build" / "test-account");
}

// scripts/test-account waits up to ten minutes for its turn on the account lock.
ProcessOptions accountTurn() {
    ProcessOptions options;
    // One minute above the script's own wait, so the script can give up and report before
    // runProcess kills it.
    options.timeout = std::chrono::minutes(11);
    return options;
}

}  // namespace

// Expects the user name on the first line and the password on the second. A missing line, an empty
// name or a user the system does not know gives nullopt.
std::optional<TestAccount> TestAccount::load(const fs::path& file) {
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

const std::optional<TestAccount>& TestAccount::current() {
    // Loaded on the first call and kept, so later changes to the variable or the file have no
    // effect in this process.
    static const std::optional<TestAccount> account = loadAccount();
    return account;
}

std::string TestAccount::missingReason() {
    return "no test account for this run: ./scripts/test makes one when run as root (sign-in tests "
           "need it)";
}

OwnTestAccount::OwnTestAccount(const std::string& shell) {
    // Without root both file_ and account_ stay empty; the destructor then does nothing and
    // authorizeKey throws.
    if (::geteuid() != 0)
        return;
    char folder[] = "/tmp/velmora-account-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("cannot make a folder for an account file");
    file_ = fs::path(folder) / "account";
    std::vector<std::string> command = {(fs::path(VELMORA_SOURCE_DIR) / "scripts" / "test-account").string(),
                                        "create", file_.string(), std::to_string(::getpid())};
    if (!shell.empty())
        command.push_back(shell);
    const ProcessResult made = runProcess(command, accountTurn());
    if (made.exitStatus != 0)
        throw std::runtime_error("scripts/test-account create failed:\n" + made.output);
    account_ = TestAccount::load(file_);
    if (!account_)
        throw std::runtime_error("scripts/test-account made no account");
}

OwnTestAccount::~OwnTestAccount() {
    if (file_.empty())
        return;
    (void)runProcess({fs::path(VELMORA_SOURCE_DIR) / "scripts" / "test-account", "remove", file_.string()},
                     accountTurn());
    std::error_code ignored;
    fs::remove_all(file_.parent_path(), ignored);
}

void OwnTestAccount::authorizeKey(const std::string& publicLine) const {
    if (!account_)
        throw std::logic_error("no account to authorize a key for");
    const fs::path folder = account_->home / ".ssh";
    fs::create_directories(folder);
    // With its usual StrictModes setting, sshd ignores keys whose file or folder others can write
    // to, or that belong to another ordinary user.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path keys = folder / "authorized_keys";
    {
        // Appending keeps keys added earlier. The scope closes the file, and so writes it out,
        // before its mode and owner change.
        std::ofstream out(keys, std::ios::app);
        out << publicLine << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + keys.string());
    }
    fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    for (const fs::path& path : {folder, keys}) {
        if (::chown(path.c_str(), account_->uid, account_->gid) != 0)
            throw std::runtime_error("cannot hand " + path.string() + " to " + account_->user);
    }
}

// Does nothing without a test account or without root. Only the folder itself changes owner, not
// what it already holds.
void shareWithTestAccount(const fs::path& folder) {
    const auto& account = TestAccount::current();
    if (!account || ::geteuid() != 0)
        return;
    if (::chown(folder.c_str(), account->uid, account->gid) != 0)
        throw std::runtime_error("cannot hand " + folder.string() + " to the test account");
}

}  // namespace velmora::test
