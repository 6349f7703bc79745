/*
 * Exercises the logic behind menu commands without a window: the calls take paths, a log and a
 * time, and return the texts to show. Forgetting a host key edits a known_hosts file, reports what
 * was removed or had to stay, and records the outcome in the operation log. The log commands
 * switch, clear and create that same log. Tests work on files in a temporary folder and read them
 * back, so both the wording and the effect on disk are checked.
 */
#include "VelmoraCore/Interface/MenuCommands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Support/Subprocess.hpp"

namespace velmora {
namespace {

// A file that cannot be opened reads as an empty string, so a log not yet written can be compared
// like one that exists.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces existing content. The temporary stream closes at the end of the statement, so the text
// is on disk before the next call reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The folder must stay declared before the log: members are built in order and the log's path
// comes from the folder. Destruction runs in reverse, so the folder outlives the log.
struct LogFixture {
    test::TemporaryDirectory folder;
    OperationLog log{folder.path() / "operations.log", OperationLogConfiguration{}, true};
    const OperationLog::Time now = std::chrono::system_clock::now();
    std::string logText() const { return readFile(folder.path() / "operations.log"); }
};

TEST(ForgetHostKey, RemovesPlainRecordsAndNamesWhatStays) {
    LogFixture f;
    const auto path = (f.folder.path() / "known_hosts").string();
    const std::string other =
        "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    // Three records: the endpoint to forget in bracketed form with its port, an unrelated host,
    // and a hashed name that cannot be compared with typed text. Only the first may go, and the
    // hashed one is counted in the message.
    writeFile(path,
              "[db.example]:2222 ssh-ed25519 "
              "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n" +
                  other +
                  "|1|c2FsdA==|aGFzaA== ssh-ed25519 "
                  "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
    // The typed text has spaces and a newline around it, yet the message and the log show the
    // trimmed endpoint.
    const MenuAlert removed = ForgetHostKey::run("  db.example:2222 \n", path, f.log, f.now);
    EXPECT_EQ(removed.title, "已清除主机密钥记录");
    EXPECT_EQ(removed.message, "已从 " + path +
                                   " 删除 db.example:2222 的 1 条记录。下次连接会重新询问指纹。\n\n另有 1 "
                                   "条哈希主机名记录无法按名称匹配，"
                                   "如仍被阻断可用 `ssh-keygen -R '[db.example]:2222'` 清理。");
    EXPECT_EQ(readFile(path).find("db.example"), std::string::npos);
    EXPECT_NE(readFile(path).find(other), std::string::npos);

    // Nothing left to remove: still recorded, with the count 0.
    const MenuAlert none = ForgetHostKey::run("db.example:2222", path, f.log, f.now);
    EXPECT_EQ(none.title, "没有匹配的记录");
    EXPECT_EQ(
        none.message,
        "Velmora 的 known_hosts 里没有找到 db.example:2222 的记录。\n\n如果连接仍被阻断，记录可能来自 "
        "~/.ssh/known_hosts（由系统 OpenSSH 管理，本应用不改动），可用 `ssh-keygen -R '[db.example]:2222'` "
        "清理。\n另有 1 "
        "条哈希记录无法按名称匹配。");
    EXPECT_NE(f.logText().find("清除主机密钥记录 | db.example:2222｜删除 1 条"), std::string::npos)
        << f.logText();
    EXPECT_NE(f.logText().find("清除主机密钥记录 | db.example:2222｜删除 0 条"), std::string::npos)
        << f.logText();
}

// The advice named the bare host for every port, and ssh-keygen answered "Host 127.0.0.1 not found"
// for an entry of port 2295. The command, pasted into a shell, must remove the entry OpenSSH wrote.
TEST(ForgetHostKey, TheSuggestedCommandRemovesTheEntryWithSshKeygen) {
    // The app's own file is never created here, so each run ends in the advice about the user's
    // file, which is the text under test.
    LogFixture f;
    const std::string key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    const std::string keep = "keep.example " + key + "\n";
    struct Case {
        std::string typed;  // what the user types into the dialog
        std::string entry;  // the line OpenSSH wrote for that endpoint
    };
    // OpenSSH writes a host on port 22 bare and any other port as [host]:port. The bare ::1 must
    // be read as an address, not as a host with a port.
    const std::vector<Case> cases = {
        {"db.example", "db.example " + key + "\n"},
        {"127.0.0.1:2295", "[127.0.0.1]:2295 " + key + "\n"},
        {"[::1]:2222", "[::1]:2222 " + key + "\n"},
        {"::1", "::1 " + key + "\n"},
    };
    const auto ownFile = (f.folder.path() / "own_known_hosts").string();
    const auto userFile = f.folder.path() / "known_hosts";
    for (const Case& c : cases) {
        writeFile(userFile, c.entry + keep);
        const std::string message = ForgetHostKey::run(c.typed, ownFile, f.log, f.now).message;
        const std::string opening = "`ssh-keygen -R ";
        const auto start = message.find(opening);
        ASSERT_NE(start, std::string::npos) << message;
        const auto end = message.find('`', start + 1);
        // Any shell quotes around the host stay in the argument, so the shell below handles them
        // as it would in a pasted command.
        const std::string argument = message.substr(start + opening.size(), end - start - opening.size());
        // With sh -c, the first word after the script becomes $0, which hands over the file path
        // without quoting it inside the script.
        const test::ProcessResult result =
            test::runProcess({"sh", "-c", "ssh-keygen -R " + argument + " -f \"$0\"", userFile.string()});
        EXPECT_EQ(result.exitStatus, 0) << c.typed << ": " << result.output;
        // An exact match shows that the entry went and the neighbouring record survived.
        EXPECT_EQ(readFile(userFile), keep) << c.typed << ": ssh-keygen -R " << argument;
    }
}

TEST(ForgetHostKey, MissingFileAndBadInput) {
    LogFixture f;
    const auto path = (f.folder.path() / "absent" / "known_hosts").string();
    const MenuAlert missing = ForgetHostKey::run("db.example", path, f.log, f.now);
    EXPECT_EQ(missing.title, "没有匹配的记录");
    EXPECT_TRUE(missing.message.starts_with("Velmora 还没有自己的 known_hosts（" + path + "）。\n\n"))
        << missing.message;
    // Forgetting a host must not create the file or its folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(path));

    // Ports 0 and 65536 lie just outside the accepted range of 1 to 65535; blank input is refused
    // the same way.
    for (const char* bad : {"bad:0", "", "   ", "host:65536"}) {
        const std::string before = f.logText();
        const MenuAlert alert = ForgetHostKey::run(bad, path, f.log, f.now);
        EXPECT_EQ(alert.title, "主机格式不正确") << bad;
        EXPECT_EQ(alert.message,
                  "示例：server.example.com、server.example.com:2222、[::1]:2222。端口必须是 1–65535。");
        EXPECT_EQ(f.logText(), before) << "bad input records nothing";
    }
}

TEST(ForgetHostKey, PathAndPrefill) {
    const std::map<std::string, std::string> empty{{"VELMORA_KNOWN_HOSTS", ""}};
    const std::map<std::string, std::string> set{{"VELMORA_KNOWN_HOSTS", " /tmp/kh "}};
    // The returned lookup holds the map by reference. A temporary map, as in from({}), therefore
    // lasts only for the statement that makes it.
    const auto from = [](const std::map<std::string, std::string>& env) {
        return [&env](const char* name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    };
    // A variable set to an empty value counts as unset and falls back to the default path, while a
    // non-empty value is used verbatim, spaces included.
    EXPECT_EQ(ForgetHostKey::knownHostsPath(from(empty)), HostKeyStore::defaultAppKnownHostsPath());
    EXPECT_EQ(ForgetHostKey::knownHostsPath(from({})), HostKeyStore::defaultAppKnownHostsPath());
    EXPECT_EQ(ForgetHostKey::knownHostsPath(from(set)), " /tmp/kh ");

    EXPECT_EQ(ForgetHostKey::prefill(std::nullopt), "");
    // The default port 22 is left out of the prefilled text; another port is appended.
    EXPECT_EQ(ForgetHostKey::prefill(std::pair<std::string, std::uint16_t>{"db.example", 22}), "db.example");
    EXPECT_EQ(ForgetHostKey::prefill(std::pair<std::string, std::uint16_t>{"db.example", 2222}),
              "db.example:2222");
}

TEST(OperationLogCommands, TogglingTwiceRecordsTheStartOnceAndClearingRecordsItself) {
    LogFixture f;
    // The fixture starts with the log on, so it is switched off first to make the first toggle an
    // opening.
    f.log.setEnabled(false);
    EXPECT_EQ(OperationLogCommands::toggle(f.log, f.now),
              "操作日志已开启，记录到 " + (f.folder.path() / "operations.log").string() + "。");
    EXPECT_TRUE(f.log.isEnabled());
    EXPECT_EQ(OperationLogCommands::toggle(f.log, f.now), "操作日志已关闭。");
    EXPECT_FALSE(f.log.isEnabled());
    std::string text = f.logText();
    std::size_t count = 0;
    for (auto at = text.find("开启操作日志"); at != std::string::npos; at = text.find("开启操作日志", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;

    // The second toggle left the log off; it has to be on again for the clearing to be recorded.
    f.log.setEnabled(true);
    EXPECT_EQ(OperationLogCommands::clearQuestion(f.log),
              "将删除 operations.log 及其全部归档（仅当天记录）。此操作不可撤销。");
    EXPECT_EQ(OperationLogCommands::clear(f.log, f.now), "操作日志已清理。");
    text = f.logText();
    // The earlier entry is gone but the clearing's own entry is there, so it must be written after
    // the files are deleted.
    EXPECT_EQ(text.find("开启操作日志"), std::string::npos);
    EXPECT_NE(text.find("手动清理操作日志"), std::string::npos);
}

TEST(OperationLogCommands, OpeningCreatesAMissingLogPrivateAndKeepsAnExistingOne) {
    LogFixture f;
    // With no mask bits set, the 0600 below can only come from the mode the code asks for, not
    // from the environment's umask.
    const test::ScopedUmask umask(0);
    const auto path = f.folder.path() / "operations.log";
    ASSERT_TRUE(OperationLogCommands::ensureFile(f.log));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    f.log.record(OperationCategory::app, "留下", "", f.now);
    // A second call on an existing log must succeed without truncating it.
    ASSERT_TRUE(OperationLogCommands::ensureFile(f.log));
    EXPECT_NE(f.logText().find("留下"), std::string::npos);

    // The folder is not made.
    const OperationLog elsewhere(f.folder.path() / "none" / "operations.log", OperationLogConfiguration{},
                                 true);
    EXPECT_FALSE(OperationLogCommands::ensureFile(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(f.folder.path() / "none"));
}

TEST(DisconnectTexts, NameTheLinuxKeys) {
    EXPECT_EQ(DisconnectTexts::nothingToDisconnect(), "当前标签没有活动会话。Ctrl+0 可回到本地终端。");
    EXPECT_EQ(DisconnectTexts::disconnected("root@db.example:2222"),
              "已断开 root@db.example:2222。Ctrl+Alt+C 可重新连接。");
}

}  // namespace
}  // namespace velmora
