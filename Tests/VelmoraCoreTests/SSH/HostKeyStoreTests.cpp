#include "VelmoraCore/SSH/HostKeyStore.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "Support/Unprivileged.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/Support/Base64.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

HostKeyInfo keyFromPublicLine(const std::string& line, std::string host, std::uint16_t port) {
    std::istringstream fields(line);
    std::string type, blob;
    fields >> type >> blob;
    return HostKeyInfo{std::move(host), port, *Base64::decode(blob), type == "ssh-ed25519" ? 6 : 1};
}

std::string lineFor(const HostKeyInfo& key, const std::string& name) {
    return name + " " + key.keyTypeName() + " " + Base64::encode(key.keyData);
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The contents of the copies kept aside beside `file`, oldest name first.
std::vector<std::string> copiesBeside(const fs::path& file) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-"))
            names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> copies;
    for (const fs::path& name : names)
        copies.push_back(readFile(name));
    return copies;
}

// A libssh2 session that never connects: the known-hosts collection only needs one to exist.
struct LibrarySession {
    LIBSSH2_SESSION* handle;
    LibrarySession() {
        (void)libssh2_init(0);
        handle = libssh2_session_init();
    }
    ~LibrarySession() { libssh2_session_free(handle); }
};

class HostKeyStoreTest : public ::testing::Test {
protected:
    HostKeyStoreTest() {
        const SSHKeyPair one = generateKey(keys.path(), KeyType::ed25519, "", "one");
        const SSHKeyPair two = generateKey(keys.path(), KeyType::ed25519, "", "two");
        first = keyFromPublicLine(one.publicLine, "db01", 22);
        second = keyFromPublicLine(two.publicLine, "db01", 22);
    }
    [[nodiscard]] HostKeyInfo at(HostKeyInfo key, std::uint16_t port) const {
        key.port = port;
        return key;
    }
    [[nodiscard]] HostKeyStatus verify(const HostKeyStore& store, const HostKeyInfo& key) const {
        return store.verify(key, library.handle);
    }

    TemporaryHome home;
    TemporaryDirectory keys;
    LibrarySession library;
    HostKeyInfo first, second;
    fs::path file = home.path() / "own" / "sub" / "known_hosts";
    HostKeyStore store{file.string()};
};

}  // namespace

TEST(HostKeyStorePaths, DefaultsFollowHomeAndCustomPathExcludesUserFile) {
    TemporaryHome home;
    const HostKeyStore defaults(std::nullopt, true);
    EXPECT_EQ(defaults.knownHostsPath(), (home.path() / ".velmora" / "known_hosts").string());
    EXPECT_TRUE(defaults.includeUserKnownHosts());
    EXPECT_EQ(HostKeyStore::defaultUserKnownHostsPath(), (home.path() / ".ssh" / "known_hosts").string());
    const HostKeyStore empty(std::string(), true);
    EXPECT_EQ(empty.knownHostsPath(), defaults.knownHostsPath());
    const HostKeyStore custom("/x/known", true);
    EXPECT_EQ(custom.knownHostsPath(), "/x/known");
    EXPECT_FALSE(custom.includeUserKnownHosts());
}

TEST_F(HostKeyStoreTest, TrustWritesOneLineWithPrivateModes) {
    EXPECT_EQ(verify(store, first), HostKeyStatus::unknown(first.fingerprint()));
    store.trust(first);
    EXPECT_EQ(readFile(file), lineFor(first, "db01") + "\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u);
    EXPECT_EQ(verify(store, first), HostKeyStatus::trusted());
    EXPECT_EQ(verify(store, second),
              HostKeyStatus::mismatch(first.fingerprint(), second.fingerprint(), file.string(), 1));

    // Trusting again replaces the record: one line, the latest key.
    store.trust(second);
    EXPECT_EQ(readFile(file), lineFor(second, "db01") + "\n");
    // The line reads the same to OpenSSH.
    const ProcessResult found = runProcess({"ssh-keygen", "-F", "db01", "-f", file.string()});
    EXPECT_EQ(found.exitStatus, 0) << found.output;
}

TEST_F(HostKeyStoreTest, PortsMatchOnlyTheirOwnForm) {
    // A port-22 record says nothing about port 2222 and the reverse, in libssh2's check and ours.
    fs::create_directories(file.parent_path());
    writeFile(file, lineFor(first, "db01") + "\n" + lineFor(second, "[db01]:22") + "\n");
    EXPECT_EQ(verify(store, first), HostKeyStatus::trusted());
    EXPECT_EQ(verify(store, at(first, 2222)), HostKeyStatus::unknown(first.fingerprint()));
    EXPECT_EQ(verify(store, at(second, 2222)), HostKeyStatus::unknown(second.fingerprint()));

    // The record that disagrees is named by its line, counted as an editor counts them.
    writeFile(file, "# old\n\n" + lineFor(second, "db01") + "\n" + lineFor(first, "[db01]:2222") + "\n");
    EXPECT_EQ(verify(store, at(first, 2222)), HostKeyStatus::trusted());
    EXPECT_EQ(verify(store, first),
              HostKeyStatus::mismatch(second.fingerprint(), first.fingerprint(), file.string(), 3));
    EXPECT_EQ(verify(store, at(second, 2222)),
              HostKeyStatus::mismatch(first.fingerprint(), second.fingerprint(), file.string(), 4));
}

TEST_F(HostKeyStoreTest, HashedRecordsAndTheUserFileTakePart) {
    // OpenSSH hashes names as it writes them; libssh2's check still recognises them.
    fs::create_directories(home.path() / ".ssh");
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    writeFile(userFile, lineFor(first, "[db01]:2222") + "\n");
    ASSERT_EQ(runProcess({"ssh-keygen", "-H", "-f", userFile.string()}).exitStatus, 0);
    ASSERT_EQ(readFile(userFile).front(), '|');

    const HostKeyStore withUser(std::nullopt, true);
    EXPECT_EQ(verify(withUser, at(first, 2222)), HostKeyStatus::trusted());
    EXPECT_EQ(verify(withUser, at(second, 2222)),
              HostKeyStatus::mismatch(first.fingerprint(), second.fingerprint(), userFile.string(), 1));
    EXPECT_EQ(verify(withUser, first), HostKeyStatus::unknown(first.fingerprint()));
    // A custom own file never reads the user's file.
    EXPECT_EQ(verify(store, at(first, 2222)), HostKeyStatus::unknown(first.fingerprint()));
}

TEST_F(HostKeyStoreTest, TrustKeepsOtherLinesAndDropsTheEndpointsWholeLines) {
    fs::create_directories(file.parent_path());
    const std::string other = lineFor(first, "other");
    const std::string authority = "@cert-authority " + lineFor(first, "*");
    const std::string hashed = lineFor(first, "|1|salt|hash");
    writeFile(file, "# comment\n" + lineFor(first, "db01,host2") + "\n" + authority + "\n" + hashed + "\n" +
                        lineFor(first, "[db01]:22") + "\r\n" + other + "\n  \n\n\n");
    store.trust(second);
    EXPECT_EQ(readFile(file), "# comment\n" + authority + "\n" + hashed + "\n" + lineFor(first, "[db01]:22") +
                                  "\r\n" + other + "\n  \n" + lineFor(second, "db01") + "\n");
    store.trust(at(first, 2222));
    const std::string text = readFile(file);
    EXPECT_NE(text.find(lineFor(second, "db01") + "\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(lineFor(first, "[db01]:2222") + "\n"));
}

TEST_F(HostKeyStoreTest, TrustRefusesForbiddenHostsAndUnreadableFiles) {
    HostKeyInfo bad = first;
    for (const std::string host : {"", "a b", "a,b", "a\n"}) {
        bad.host = host;
        try {
            store.trust(bad);
            FAIL() << "wrote " << host;
        } catch (const SSHError& error) {
            EXPECT_EQ(error.context(), "写入 known_hosts");
            EXPECT_EQ(error.message(), "主机名包含非法字符，已拒绝写入");
        }
    }
    EXPECT_FALSE(fs::exists(file.parent_path()));

    // A line that is not text is left out of the new file; the file as it was is kept whole first.
    fs::create_directories(file.parent_path());
    const std::string binary = "\xff\xfe not text\n" + lineFor(first, "keep") + "\n";
    writeFile(file, binary);
    EXPECT_NO_THROW(store.trust(second));
    EXPECT_EQ(readFile(file), lineFor(first, "keep") + "\n" + lineFor(second, "db01") + "\n");
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{binary});
    if (::geteuid() != 0) {
        // One we may not read at all is left as it is, and nothing is trusted without reading it.
        writeFile(file, lineFor(first, "keep") + "\n");
        fs::permissions(file, fs::perms::none);
        EXPECT_THROW(store.trust(second), SSHError);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(file), lineFor(first, "keep") + "\n");
    }
}

// A damaged file used to read as a verdict on the key: a binary one as a new server (whose trust
// then failed with the changed-key words), a cut record as a changed key.
TEST_F(HostKeyStoreTest, DamagedFilesAreReportedWithTheirPathAndLeftAlone) {
    const std::string whole = lineFor(first, "db01");
    const std::string other = lineFor(second, "other");
    struct Case {
        std::string own;
        std::string user;
        std::string reason;  // empty: the file is usable
    };
    const std::vector<Case> cases = {
        // As in OpenSSH, a damaged line of another host is skipped; one of this host is not.
        {"\x8f\x01\xff garbage\n" + whole + "\n", "", ""},
        {other + "\n" + whole.substr(0, whole.size() - 9) + "\n", "", "第 2 行已损坏"},
        {whole.substr(0, whole.size() - 8), "", "第 1 行已损坏"},
        {"db01\n", "", "第 1 行已损坏"},
        // The user's file counts only where it speaks of this endpoint.
        {"", "# mine\n" + whole.substr(0, 30) + "\n", "第 2 行已损坏"},
        {"", "other 1024 35 1234\n" + whole + "\n", ""},
        {"# only a comment\n\n" + whole + "\t \n", "", ""},
    };
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    fs::create_directories(userFile.parent_path());
    for (const Case& entry : cases) {
        const bool inUserFile = !entry.user.empty();
        const HostKeyStore checked = inUserFile ? HostKeyStore(std::nullopt, true) : store;
        const fs::path damaged = inUserFile ? userFile : file;
        fs::create_directories(fs::path(checked.knownHostsPath()).parent_path());
        writeFile(damaged, inUserFile ? entry.user : entry.own);
        const HostKeyStatus status = verify(checked, first);
        if (entry.reason.empty()) {
            EXPECT_NE(status.kind, HostKeyStatus::Kind::failure) << status.text;
        } else {
            EXPECT_EQ(status, HostKeyStatus::failure("known_hosts 文件无法读取：" + damaged.string() + "（" +
                                                     entry.reason + "）"));
        }
        EXPECT_EQ(readFile(damaged), inUserFile ? entry.user : entry.own);
        fs::remove(damaged);
    }
    if (::geteuid() != 0) {
        writeFile(file, whole + "\n");
        fs::permissions(file, fs::perms::none);
        EXPECT_EQ(verify(store, first),
                  HostKeyStatus::failure("known_hosts 文件无法读取：" + file.string() + "（权限不足）"));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    // What the user reads: the file and why, never the changed-key advice.
    const SSHGuidance guidance =
        SSHError(SSHError::Kind::hostKey, -1, "主机密钥校验",
                 "known_hosts 文件无法读取：/h/.velmora/known_hosts（第 2 行已损坏）", first)
            .guidance("db01", 22, "root");
    EXPECT_EQ(guidance.title, "无法使用 known_hosts");
    EXPECT_TRUE(
        guidance.detail.starts_with("known_hosts 文件无法读取：/h/.velmora/known_hosts（第 2 行已损坏）；"))
        << guidance.detail;
    EXPECT_EQ(guidance.detail.find("不一致"), std::string::npos) << guidance.detail;
}

// A record ending in CR LF was taken for a damaged one, one line of bytes that are not UTF-8
// anywhere in ~/.ssh/known_hosts made the whole file unusable, and a whole record of this host
// whose comment held a Latin-1 byte blocked the host; OpenSSH reads all three.
TEST_F(HostKeyStoreTest, LinesAreReadAsOpenSSHReadsThem) {
    const std::string whole = lineFor(first, "db01");
    const std::string changed = lineFor(second, "db01");
    const std::string other = lineFor(second, "other");
    struct Case {
        const char* name;
        std::string text;
        HostKeyStatus::Kind kind;
        std::string reason;  // failure: why; mismatch: where the other key is
    };
    const std::vector<Case> cases = {
        {"CR LF", whole + "\r\n", HostKeyStatus::Kind::trusted, ""},
        {"CR LF, no last line feed", "# c\r\n" + other + "\r\n" + whole + "\r", HostKeyStatus::Kind::trusted,
         ""},
        {"CR LF and blanks", whole + " \r\t\r\n", HostKeyStatus::Kind::trusted, ""},
        {"changed key, CR LF", "# c\r\n" + changed + "\r\n", HostKeyStatus::Kind::mismatch, "2"},
        {"cut record, CR LF", "# c\r\n" + whole.substr(0, whole.size() - 9) + "\r\n",
         HostKeyStatus::Kind::failure, "第 2 行已损坏"},
        {"latin-1 comment",
         "# Gr\xfc\xdf"
         "e\n" +
             whole + "\n",
         HostKeyStatus::Kind::trusted, ""},
        {"binary line of no host", "\x8f\x01\xff garbage\n" + whole + "\n", HostKeyStatus::Kind::trusted, ""},
        {"another host's line", "other\xff " + other.substr(6) + " caf\xe9\n" + whole + "\n",
         HostKeyStatus::Kind::trusted, ""},
        {"no record, latin-1 comment", "# caf\xe9\n" + other + "\n", HostKeyStatus::Kind::unknown, ""},
        {"this host's record, latin-1 comment", other + "\n" + whole + " caf\xe9\n",
         HostKeyStatus::Kind::trusted, ""},
        {"this host among others, latin-1 comment", "other,db01 " + whole.substr(5) + " \xff\r\n",
         HostKeyStatus::Kind::trusted, ""},
        {"this host's record, latin-1 comment, other key",
         changed + " Gr\xfc\xdf"
                   "e\n",
         HostKeyStatus::Kind::mismatch, "1"},
        {"this host's cut record, not text", whole.substr(0, 40) + "\xff\n", HostKeyStatus::Kind::failure,
         "第 1 行不是 UTF-8 文本"},
    };
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    fs::create_directories(userFile.parent_path());
    const HostKeyStore withUserFile(std::nullopt, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(userFile, c.text);
        const HostKeyStatus status = verify(withUserFile, first);
        EXPECT_EQ(status.kind, c.kind) << status.text;
        if (c.kind == HostKeyStatus::Kind::failure) {
            EXPECT_EQ(status.text, "known_hosts 文件无法读取：" + userFile.string() + "（" + c.reason + "）");
        }
        if (c.kind == HostKeyStatus::Kind::mismatch) {
            EXPECT_EQ(status.file + ":" + std::to_string(status.line), userFile.string() + ":" + c.reason);
        }
        EXPECT_EQ(readFile(userFile), c.text);
    }
    // The own reader alone (the library finds no record in a file it cannot parse) reads the same.
    writeFile(userFile, "\x8f\x01\xff\n" + whole + "\r\n");
    EXPECT_EQ(verify(withUserFile, first).kind, HostKeyStatus::Kind::trusted);
    writeFile(userFile, "\x8f\x01\xff\n@revoked " + whole + "\r\n");
    EXPECT_EQ(verify(withUserFile, first).kind, HostKeyStatus::Kind::revoked);

    // Our own file written with CR LF is read the same way, not set aside at start as damaged.
    fs::create_directories(file.parent_path());
    writeFile(file, "# c\r\n" + whole + "\r\n");
    const HostKeyStartupCheck check = store.checkOwnFileAtStart();
    EXPECT_FALSE(check.copy);
    EXPECT_TRUE(check.damagedLines.empty());
    EXPECT_EQ(verify(store, first).kind, HostKeyStatus::Kind::trusted);
    EXPECT_EQ(readFile(file), "# c\r\n" + whole + "\r\n");

    // Nor is a record of ours whose comment is Latin-1: no line is damaged, a rewrite keeps it.
    writeFile(file,
              "# Gr\xfc\xdf"
              "e\n" +
                  lineFor(second, "other") + " caf\xe9\n");
    const HostKeyStartupCheck latin = store.checkOwnFileAtStart();
    EXPECT_EQ(latin.damagedLines, std::vector<std::string>{});
    EXPECT_FALSE(latin.copy);
    store.trust(first);
    EXPECT_EQ(readFile(file),
              "# Gr\xfc\xdf"
              "e\n" +
                  lineFor(second, "other") + " caf\xe9\n" + lineFor(first, "db01") + "\n");
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{});
}

// An own file that cannot be read was skipped as if empty: a server whose key it revoked was
// offered as a first connection, and trusting it kept the key for the run. Nothing in it can be
// known, so every check fails with the reason and nothing is trusted, while the file stays as
// it is.
TEST_F(HostKeyStoreTest, UnreadableOwnFileRefusesEveryCheckWithTheReason) {
    const fs::path own = home.path() / ".velmora" / "known_hosts";
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    fs::create_directories(userFile.parent_path());
    writeFile(userFile, lineFor(second, "other") + "\n");
    const HostKeyInfo other{"other", 22, second.keyData, second.keyType};
    const std::string revoked = "@revoked db01 " + first.keyTypeName() + " " + Base64::encode(first.keyData);
    fs::create_directories(own);
    writeFile(own / "keep.txt", "inside");

    // What start-up and checks say of `store`'s own file at `path`; "ok" when all is as it should be.
    const auto refuses = [&](const HostKeyStore& store, const fs::path& path, const std::string& reason) {
        const HostKeyStartupCheck check = store.checkOwnFileAtStart();
        if (!check.leftAlone || check.leftAlone->reason != reason)
            return std::string("not told as left alone: ") + (check.leftAlone ? check.leftAlone->reason : "");
        const HostKeyStatus refused =
            HostKeyStatus::failure("known_hosts 文件无法读取：" + path.string() + "（" + reason + "）");
        // Never a first-connection question, nor a key another file trusts: the own file may
        // revoke it.
        LibrarySession session;
        for (const HostKeyInfo& key : {first, other}) {
            if (store.verify(key, session.handle) != refused)
                return "checked " + key.host + ": " + store.verify(key, session.handle).text;
        }
        try {
            store.trust(first);
            return std::string("trusted");
        } catch (const SSHError&) {
        }
        return std::string(fs::exists(path.string() + ".lock") ? "a lock file was made" : "ok");
    };
    const auto run = std::make_shared<HostKeysAcceptedThisRun>();
    EXPECT_EQ(refuses(HostKeyStore(std::nullopt, true, run), own, "这里是一个文件夹，不是文件"), "ok");
    EXPECT_EQ(readFile(own / "keep.txt"), "inside");
    EXPECT_EQ(readFile(userFile), lineFor(second, "other") + "\n");

    // A file left to root by a run with sudo.
    TemporaryDirectory shared;
    fs::permissions(shared.path(), fs::perms::all);
    const fs::path locked = shared.path() / "known_hosts";
    writeFile(locked, revoked + "\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runUnprivileged([&] { return refuses(HostKeyStore(locked.string()), locked, "权限不足"); }),
              "ok");
    EXPECT_EQ(readFile(locked), revoked + "\n");
}

TEST_F(HostKeyStoreTest, ForgetCountsHashedLinesAndRewritesOnlyOnRemoval) {
    EXPECT_EQ(store.forget("db01", 22), (HostKeyForgetResult{0, 0, false}));
    fs::create_directories(file.parent_path());
    const std::string hashedOnly =
        "|1|a|b ssh-ed25519 AAAA\n|1|c|d ssh-ed25519 AAAA\n  |1|e|f ssh-rsa AAAA\n";
    writeFile(file, hashedOnly);
    EXPECT_EQ(store.forget("db01", 22), (HostKeyForgetResult{0, 3, true}));
    EXPECT_EQ(readFile(file), hashedOnly);
    EXPECT_EQ(store.forget("", 22), (HostKeyForgetResult{0, 0, false}));

    writeFile(file, lineFor(first, "db01") + "\n" + lineFor(first, "[db01]:2222,x") + "\n# c\n" +
                        lineFor(first, "db01") + "\n");
    EXPECT_EQ(store.forget("db01", 2222), (HostKeyForgetResult{1, 0, true}));
    EXPECT_EQ(readFile(file), lineFor(first, "db01") + "\n# c\n" + lineFor(first, "db01") + "\n");
    writeFile(file, lineFor(first, "db01") + "\n# c");
    EXPECT_EQ(store.forget("db01", 22), (HostKeyForgetResult{1, 0, true}));
    EXPECT_EQ(readFile(file), "# c");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(HostKeyStoreTest, RevokedKeysAreRefusedAndNeverTrusted) {
    EXPECT_EQ(HostKeyStatus{}.kind, HostKeyStatus::Kind::failure) << "a status nobody set reads as trusted";

    fs::create_directories(file.parent_path());
    const std::string revokedFirst = " ssh-ed25519 " + Base64::encode(first.keyData);
    struct Case {
        std::string text;
        HostKeyStatus::Kind kind;
    };
    const std::vector<Case> cases = {
        // Revoked wins over a line that trusts the same key.
        {lineFor(first, "db01") + "\n@revoked db01" + revokedFirst + "\n", HostKeyStatus::Kind::revoked},
        {"@revoked *" + revokedFirst + "\n", HostKeyStatus::Kind::revoked},
        {"@revoked DB0?,other" + revokedFirst + "\n", HostKeyStatus::Kind::revoked},
        {"@revoked *,!db01" + revokedFirst + "\n" + lineFor(first, "db01") + "\n",
         HostKeyStatus::Kind::trusted},
        {"@revoked [db01]:2222" + revokedFirst + "\n" + lineFor(first, "db01") + "\n",
         HostKeyStatus::Kind::trusted},
        {"@revoked db01 ssh-ed25519 " + Base64::encode(second.keyData) + "\n" + lineFor(first, "db01") + "\n",
         HostKeyStatus::Kind::trusted},
    };
    for (const Case& entry : cases) {
        writeFile(file, entry.text);
        const HostKeyStatus status = verify(store, first);
        EXPECT_EQ(status.kind, entry.kind) << entry.text;
        // The file that revokes the key is named: the user has to look there, not at our records.
        EXPECT_EQ(status.file, entry.kind == HostKeyStatus::Kind::revoked ? file.string() : "") << entry.text;
    }

    // In the user's file, with the name hashed as OpenSSH hashes names.
    fs::create_directories(home.path() / ".ssh");
    const fs::path userFile = home.path() / ".ssh" / "known_hosts";
    writeFile(userFile, lineFor(second, "db01") + "\n");
    ASSERT_EQ(runProcess({"ssh-keygen", "-H", "-f", userFile.string()}).exitStatus, 0);
    const std::string hashed = readFile(userFile);
    ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
    writeFile(userFile, "@revoked " + hashed.substr(0, hashed.find(' ')) + revokedFirst + "\n");
    const HostKeyStore withUser(std::nullopt, true);
    EXPECT_EQ(verify(withUser, first), HostKeyStatus::revoked(first.fingerprint(), userFile.string()));
    EXPECT_EQ(verify(withUser, second), HostKeyStatus::unknown(second.fingerprint()));
    EXPECT_THROW(withUser.trust(first), SSHError);
    EXPECT_FALSE(fs::exists(withUser.knownHostsPath()) &&
                 readFile(withUser.knownHostsPath()).find(Base64::encode(first.keyData)) !=
                     std::string::npos);
}

TEST_F(HostKeyStoreTest, FieldsSplitAtRunsOfSpacesAndTabs) {
    fs::create_directories(file.parent_path());
    const std::string firstKey = Base64::encode(first.keyData);
    const std::string secondKey = Base64::encode(second.keyData);
    // A hashed name for db01, as OpenSSH writes it.
    const fs::path scratch = keys.path() / "hashed";
    writeFile(scratch, lineFor(first, "db01") + "\n");
    ASSERT_EQ(runProcess({"ssh-keygen", "-H", "-f", scratch.string()}).exitStatus, 0);
    const std::string hashedName = readFile(scratch).substr(0, readFile(scratch).find(' '));
    struct Case {
        std::string text;
        HostKeyStatus::Kind kind;
    };
    const std::vector<Case> cases = {
        {"@revoked\tdb01\tssh-ed25519\t" + firstKey + "\n", HostKeyStatus::Kind::revoked},
        {"\t@revoked \t db01,other\t\tssh-ed25519  " + firstKey + "\t# old key\n" + lineFor(first, "db01") +
             "\n",
         HostKeyStatus::Kind::revoked},
        {"@revoked\tDB0?\tssh-ed25519\t" + firstKey + "\n", HostKeyStatus::Kind::revoked},
        {"@revoked\t" + hashedName + "\tssh-ed25519\t" + firstKey + "\n", HostKeyStatus::Kind::revoked},
        {"@revoked\t*,!db01\tssh-ed25519\t" + firstKey + "\n" + lineFor(first, "db01") + "\n",
         HostKeyStatus::Kind::trusted},
        {"db01\tssh-ed25519\t" + firstKey + "\tcomment\n", HostKeyStatus::Kind::trusted},
        {"db01\tssh-ed25519\t" + secondKey + "\n", HostKeyStatus::Kind::mismatch},
        {hashedName + " \tssh-ed25519\t" + secondKey + "\n", HostKeyStatus::Kind::mismatch},
        {"@cert-authority\t*\tssh-ed25519\t" + secondKey + "\n", HostKeyStatus::Kind::unknown},
        {"db01\tssh-ed25519\tAAAA\n", HostKeyStatus::Kind::failure},  // a cut record
    };
    for (const Case& entry : cases) {
        writeFile(file, entry.text);
        EXPECT_EQ(verify(store, first).kind, entry.kind) << entry.text;
    }

    // trust and forget find the endpoint's tab-separated lines too.
    writeFile(file, "# keep\ndb01\tssh-ed25519\t" + secondKey + "\nother\tssh-ed25519\t" + secondKey + "\n");
    store.trust(first);
    EXPECT_EQ(readFile(file),
              "# keep\nother\tssh-ed25519\t" + secondKey + "\n" + lineFor(first, "db01") + "\n");
    writeFile(file, "db01\tssh-ed25519\t" + secondKey + "\n" + hashedName + "\tssh-ed25519\t" + secondKey);
    EXPECT_EQ(store.forget("db01", 22), (HostKeyForgetResult{1, 1, true}));
}

TEST_F(HostKeyStoreTest, ConcurrentTrustsAndForgetsLoseNoLine) {
    // Two tabs trusting two hosts at once, over and over; a third forgets a host that is not kept.
    constexpr int rounds = 40;
    std::latch start(3);
    const auto trusting = [&](const std::string& prefix) {
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
            HostKeyInfo key = first;
            key.host = prefix + std::to_string(i);
            store.trust(key);
        }
    };
    {
        std::jthread a(trusting, "a");
        std::jthread b(trusting, "b");
        std::jthread c([&] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i)
                (void)store.forget("gone", 22);
        });
    }
    const std::string text = readFile(file);
    for (const std::string prefix : {"a", "b"}) {
        for (int i = 0; i < rounds; ++i) {
            HostKeyInfo key = first;
            key.host = prefix + std::to_string(i);
            EXPECT_EQ(verify(store, key), HostKeyStatus::trusted()) << key.host << "\n" << text;
        }
    }
}

// One damaged line moved the whole file aside at start: every trusted key was asked about anew, and
// an @revoked line went with it, so the revoked server was offered as new and could be trusted.
TEST_F(HostKeyStoreTest, DamagedLinesAreSkippedAndRevocationsKeepActing) {
    fs::create_directories(file.parent_path());
    const HostKeyInfo other{"other", 22, second.keyData, second.keyType};
    const std::string original = "\xff\xfe not text\n@revoked " + lineFor(first, "db01") + "\n" +
                                 lineFor(second, "other") + "\n" + lineFor(first, "cut").substr(0, 30) + "\n";
    writeFile(file, original);

    const HostKeyStartupCheck check = store.checkOwnFileAtStart();
    EXPECT_FALSE(check.leftAlone);
    EXPECT_FALSE(check.unwritable);
    EXPECT_EQ(check.damagedLines, (std::vector<std::string>{"第 1 行不是 UTF-8 文本", "第 4 行已损坏"}));
    EXPECT_EQ(readFile(file), original) << "changed at start";
    // Kept at start, so that the notice can say where.
    ASSERT_TRUE(check.copy);
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{original});
    EXPECT_EQ(readFile(*check.copy), original);

    EXPECT_EQ(verify(store, first), HostKeyStatus::revoked(first.fingerprint(), file.string()));
    EXPECT_THROW(store.trust(first), SSHError);
    EXPECT_EQ(verify(store, other), HostKeyStatus::trusted());

    // The first write leaves the damaged lines out; the copy of start-up is the one copy.
    const HostKeyInfo added{"added", 22, first.keyData, first.keyType};
    store.trust(added);
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{original});
    EXPECT_EQ(readFile(file), "@revoked " + lineFor(first, "db01") + "\n" + lineFor(second, "other") + "\n" +
                                  lineFor(added, "added") + "\n");
    EXPECT_EQ(verify(store, first).kind, HostKeyStatus::Kind::revoked);
    EXPECT_EQ(verify(store, added), HostKeyStatus::trusted());
}

// While the own file held a damaged line, every trust or forget kept another whole copy beside it
// and carried the line on, so the copies only grew; past 100 within a second a trust failed.
TEST_F(HostKeyStoreTest, EachDamagedOriginalIsKeptOnceAndItsLinesLeaveTheFile) {
    fs::create_directories(file.parent_path());
    const std::string cut = lineFor(first, "cut").substr(0, 40);
    const std::string original = lineFor(second, "keep") + "\n" + cut + "\n";
    writeFile(file, original);
    // Damaged after start, without its check: the first write keeps it.
    for (int i = 0; i < 5; ++i) {
        HostKeyInfo key = first;
        key.host = "h" + std::to_string(i);
        store.trust(key);
    }
    EXPECT_EQ(store.forget("h0", 22), (HostKeyForgetResult{1, 0, true}));
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{original});
    EXPECT_EQ(readFile(file).find(cut), std::string::npos);

    // A start that finds the same damage again keeps no second copy, nor does the write after it.
    writeFile(file, original);
    const HostKeyStartupCheck again = store.checkOwnFileAtStart();
    ASSERT_TRUE(again.copy);
    EXPECT_EQ(readFile(*again.copy), original);
    store.trust(first);
    EXPECT_EQ(copiesBeside(file), std::vector<std::string>{original});
    // Other damage is another original, kept once more.
    writeFile(file, original + "@revoked db02 ssh-ed25519 AAAA\n");
    store.trust(second);
    EXPECT_EQ(copiesBeside(file).size(), 2u);
    EXPECT_EQ(readFile(file), lineFor(second, "keep") + "\n" + lineFor(second, "db01") + "\n");
}

// A known_hosts over 16 MB was moved aside whole at start, its @revoked line with it: the revoked
// server was then offered as a first connection. It is read line by line however large.
TEST_F(HostKeyStoreTest, AHugeOwnFileIsReadLineByLineAndItsRevocationsKeepActing) {
    fs::create_directories(file.parent_path());
    std::string text;
    const std::string otherKey = " " + second.keyTypeName() + " " + Base64::encode(second.keyData) + "\n";
    for (int i = 0; text.size() < 17u * 1024u * 1024u; ++i)
        text += "host" + std::to_string(i) + otherKey;
    const std::string tooLong(70 * 1024, 'x');
    text += tooLong + "\n@revoked db01 " + first.keyTypeName() + " " + Base64::encode(first.keyData) + "\n";
    writeFile(file, text);

    const HostKeyStartupCheck check = store.checkOwnFileAtStart();
    EXPECT_FALSE(check.leftAlone);
    EXPECT_FALSE(check.unwritable);
    ASSERT_EQ(check.damagedLines.size(), 1u);
    EXPECT_TRUE(check.damagedLines.front().ends_with("行过长（超过 64 KB）")) << check.damagedLines.front();
    ASSERT_TRUE(check.copy);
    EXPECT_EQ(fs::file_size(file), text.size()) << "changed at start";

    // Refused, never asked about as a first connection, and never trusted.
    EXPECT_EQ(verify(store, first), HostKeyStatus::revoked(first.fingerprint(), file.string()));
    EXPECT_THROW(store.trust(first), SSHError);
    const HostKeyInfo last{"host" + std::to_string(1000), 22, second.keyData, second.keyType};
    EXPECT_EQ(verify(store, last), HostKeyStatus::trusted());

    // A write keeps every whole line, the revocation included.
    store.trust(at(second, 2222));
    const std::string written = readFile(file);
    EXPECT_EQ(written.find(tooLong), std::string::npos);
    EXPECT_NE(written.find("@revoked db01 "), std::string::npos);
    EXPECT_EQ(verify(store, first).kind, HostKeyStatus::Kind::revoked);
    EXPECT_EQ(copiesBeside(file).size(), 1u);
}

// A damaged file whose lock file could not be made aborted the program at every start, and a
// known_hosts folder that is a file refused every connection with the system's English words.
// Whatever stands there, start-up says why the file cannot be written, and keys accepted are kept
// for the run while every record of the file keeps acting.
TEST(HostKeyStoreStart, UnwritableOwnFileKeepsKeysForTheRun) {
    TemporaryHome home;
    TemporaryDirectory keys;
    const HostKeyInfo key =
        keyFromPublicLine(generateKey(keys.path(), KeyType::ed25519).publicLine, "db01", 22);
    const HostKeyInfo known{"known", 22, key.keyData, key.keyType};
    struct Row {
        const char* name;
        bool damaged;
        // Makes the own file's surroundings unusable; the own file's path.
        std::function<fs::path(const fs::path&)> spoil;
        const char* reason;
        bool unprivileged = false;
    };
    const auto lockFolder = [](const fs::path& folder) {
        fs::create_directories(folder / "known_hosts.lock");
        return folder / "known_hosts";
    };
    const auto folderIsAFile = [](const fs::path& folder) {
        writeFile(folder / "velmora", "a file");
        return folder / "velmora" / "known_hosts";
    };
    const auto folderNotWritable = [](const fs::path& folder) {
        fs::create_directories(folder / "locked");
        fs::permissions(folder / "locked",
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        return folder / "locked" / "known_hosts";
    };
    // A folder on a drive that is not mounted: the notice said connections work, then trusting
    // any new server failed on known_hosts.lock ("文件或文件夹不存在").
    const auto danglingLink = [](const fs::path& folder) {
        fs::create_symlink(folder / "unmounted" / "velmora", folder / "velmora");
        return folder / "velmora" / "known_hosts";
    };
    const std::vector<Row> rows = {
        {"a link that leads nowhere", false, danglingLink, "链接指向的位置不存在"},
        {"damaged, a folder at the lock", true, lockFolder, "锁文件的位置是一个文件夹"},
        {"sound, a folder at the lock", false, lockFolder, "锁文件的位置是一个文件夹"},
        {"folder is a file", false, folderIsAFile, "这里是一个文件，不是文件夹"},
        {"damaged, folder not writable", true, folderNotWritable, "权限", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory folder;
        fs::permissions(folder.path(), fs::perms::all);
        const fs::path own = row.spoil(folder.path());
        const std::string original = "\xff garbage\n" + lineFor(known, "known") + "\n" +
                                     (row.damaged ? "db02 ssh-ed25519 AAAA\n" : "");
        if (fs::is_directory(own.parent_path()))
            writeFile(own, original);
        const auto run = [&]() -> std::string {
            const HostKeyStore store(own.string(), false, std::make_shared<HostKeysAcceptedThisRun>());
            const HostKeyStartupCheck check = store.checkOwnFileAtStart();
            if (!check.unwritable)
                return "not told";
            if (check.unwritable->reason.find(row.reason) == std::string::npos)
                return "reason: " + check.unwritable->reason;
            LibrarySession session;
            if (fs::exists(own) && store.verify(known, session.handle) != HostKeyStatus::trusted())
                return "the file's records no longer act";
            try {
                store.trust(key);
            } catch (const std::exception& error) {
                return std::string("trust failed: ") + error.what();
            }
            if (store.verify(key, session.handle) != HostKeyStatus::trusted())
                return "not kept for the run";
            return "ok";
        };
        EXPECT_EQ(row.unprivileged ? runUnprivileged(run) : run(), "ok");
        if (fs::is_directory(own.parent_path())) {
            EXPECT_EQ(readFile(own), original);
            EXPECT_EQ(copiesBeside(own), std::vector<std::string>{}) << "a copy that no write needs";
        }
    }
}

TEST(HostKeyStoreParse, EndpointTexts) {
    const std::vector<std::pair<std::string, std::optional<HostEndpoint>>> cases = {
        {"  host  ", HostEndpoint{"host", 22}},
        {"host:2222", HostEndpoint{"host", 2222}},
        {"[::1]:2222", HostEndpoint{"::1", 2222}},
        {"[::1]", HostEndpoint{"::1", 22}},
        {"fe80::1", HostEndpoint{"fe80::1", 22}},
        {"host:+22", HostEndpoint{"host", 22}},
        {"my host", HostEndpoint{"my host", 22}},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:", std::nullopt},
        {":22", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[]:22", std::nullopt},
        {"[::1", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(HostKeyStore::parseEndpoint(text), expected) << text;
}
