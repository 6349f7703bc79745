/*
 * Pins the user-visible wording of SSH failures, the naming of host keys and the Base64 codec used
 * to read them. Errors are built directly or through the host-key and timeout factories, then read
 * as a one-line description or as guidance, whose detail ends with that same description.
 * Fingerprints are checked against what ssh-keygen prints for the same key. Texts are compared
 * literally, so a change of wording has to be made here too. No connection is opened.
 */
#include "VelmoraCore/SSH/SSHError.hpp"

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraCore/Support/Base64.hpp"

using namespace velmora;
using namespace velmora::test;
using Kind = SSHError::Kind;

namespace {

// Splits a public key line on whitespace and drops the trailing comment. The blob must be valid
// Base64, since the decoded optional is dereferenced unchecked. Any type other than ssh-ed25519
// becomes 1, the number of ssh-rsa, so pass only those two types.
HostKeyInfo keyFromPublicLine(const std::string& line, std::string host = "db01", std::uint16_t port = 22) {
    std::istringstream fields(line);
    std::string type, blob;
    fields >> type >> blob;
    return HostKeyInfo{std::move(host), port, *Base64::decode(blob), type == "ssh-ed25519" ? 6 : 1};
}

}  // namespace

TEST(SSHError, DescriptionAndFactories) {
    const SSHError error(Kind::socket, -1, "等待 socket", "连接已关闭");
    EXPECT_STREQ(error.what(), "等待 socket 失败（-1）：连接已关闭");
    // An address ends the context as often as a word; Chinese follows Chinese without a space.
    EXPECT_STREQ(SSHError(Kind::channel, -22, "打开转发通道 127.0.0.1:2259", "拒绝").what(),
                 "打开转发通道 127.0.0.1:2259 失败（-22）：拒绝");
    EXPECT_STREQ(SSHError(Kind::channel, -1, "键盘交互认证", "已取消验证").what(),
                 "键盘交互认证失败（-1）：已取消验证");
    // An error built without a host-key problem leaves it empty, which tells it apart from both
    // unknown and mismatch.
    EXPECT_FALSE(error.hostKeyProblem());

    const HostKeyInfo key{"db01", 22, {1, 2, 3}, 6};
    const SSHError unknown = SSHError::hostKeyUnknown(key);
    EXPECT_EQ(unknown.kind(), Kind::hostKey);
    EXPECT_EQ(unknown.message(), "首次连接，known_hosts 中没有该主机的记录");
    EXPECT_EQ(unknown.hostKeyProblem(), SSHError::HostKeyProblem::unknown);
    EXPECT_EQ(unknown.hostKey(), key);

    // A changed key names the old record's file and line where it was found.
    struct MismatchCase {
        std::string file;
        int line;
        // Empty when the message should end right after the actual fingerprint.
        std::string messageEnd;
        std::string detailStart;
    };
    const std::vector<MismatchCase> mismatches = {
        {"/home/u/.ssh/known_hosts", 3, "（旧记录在 /home/u/.ssh/known_hosts 第 3 行）",
         "服务器指纹与 /home/u/.ssh/known_hosts 第 3 行的记录不一致。连接已被阻断；"},
        {"", 0, "", "服务器指纹与 known_hosts 中的记录不一致。连接已被阻断；"},
        {"/home/u/.velmora/known_hosts", 0, "", "服务器指纹与 known_hosts 中的记录不一致。"},
    };
    for (const MismatchCase& c : mismatches) {
        const SSHError mismatch = SSHError::hostKeyMismatch(key, "SHA256:old", c.file, c.line);
        EXPECT_EQ(mismatch.message(), "服务器密钥与 known_hosts 记录不一致，期望 SHA256:old，实际 " +
                                          key.fingerprint() + c.messageEnd);
        EXPECT_EQ(mismatch.hostKeyProblem(), SSHError::HostKeyProblem::mismatch);
        const SSHGuidance guidance = mismatch.guidance("db01", 22, "root");
        EXPECT_EQ(guidance.title, "主机密钥校验未通过");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(guidance.detail.rfind(c.detailStart, 0), 0U) << guidance.detail;
        // Expected even for /home/u/.ssh/known_hosts; the ssh-keygen advice is tested below with a
        // file under the current home.
        EXPECT_NE(guidance.detail.find("清除主机密钥记录…」中删除旧记录后重连"), std::string::npos);
    }
    EXPECT_EQ(SSHError::timeout("SSH 握手").description(), "SSH 握手失败（-1）：操作超时");
}

TEST(SSHError, GuidanceTitlesAndDetails) {
    struct Case {
        Kind kind;
        // Compared with errno values for the socket kind, where it selects the title; an errno
        // without its own text, such as EPIPE, gets the general one.
        int code;
        std::uint16_t port;
        // No user and an empty user differ: nullopt drops the name with its spaces, while an empty
        // string leaves two spaces in a row.
        std::optional<std::string> user;
        std::string title;
        std::string explanationStart;
    };
    // Port 22 is left out of the titles, so a timeout reads db01 there but db01:2222 on the other
    // port.
    const std::vector<Case> cases = {
        {Kind::dns, -2, 2222, "root", "无法解析主机名 db01", "请检查主机名拼写"},
        {Kind::timeout, -1, 2222, "root", "连接 db01:2222 超时", "主机没有在超时时间内响应。"},
        {Kind::timeout, -1, 22, "root", "连接 db01 超时", "主机没有在超时时间内响应。"},
        {Kind::socket, ECONNREFUSED, 22, "root", "连接被 db01 拒绝", "端口上没有服务在监听。"},
        {Kind::socket, EHOSTUNREACH, 22, "root", "无法到达 db01", "网络不可达。"},
        {Kind::socket, ENETUNREACH, 22, "root", "无法到达 db01", "网络不可达。"},
        {Kind::socket, ETIMEDOUT, 2222, "root", "连接 db01:2222 超时", "建立 TCP 连接超时。"},
        {Kind::socket, EPIPE, 2222, "root", "无法连接到 db01:2222", "建立 TCP 连接失败。"},
        {Kind::handshake, -1, 22, "root", "SSH 握手失败", "目标端口可能不是 SSH 服务"},
        // A host-key error that is no changed key is a file that could not be used.
        {Kind::hostKey, -1, 22, "root", "无法使用 known_hosts",
         "消息；连接未建立，没有改动任何 known_hosts 文件。"},
        {Kind::authentication, -18, 22, "root", "认证失败", "账号 root 未能通过认证："},
        {Kind::authentication, -18, 22, std::nullopt, "认证失败", "账号未能通过认证："},
        {Kind::authentication, -18, 22, "", "认证失败", "账号  未能通过认证："},
        {Kind::channel, -1, 22, "root", "无法打开终端会话", "SSH 已连接，但申请 PTY 被服务器拒绝。"},
        {Kind::channel, -21, 22, "root", "无法打开终端会话", "SSH 已连接，但申请 PTY 被服务器拒绝。"},
        // The server ended the connection: the send, the receive, or its disconnect message.
        {Kind::channel, -7, 22, "root", "服务器关闭了连接", "SSH 已连接，但服务器随后关闭了连接"},
        {Kind::channel, -43, 22, "root", "服务器关闭了连接", "SSH 已连接，但服务器随后关闭了连接"},
        {Kind::channel, -13, 22, "root", "服务器关闭了连接", "SSH 已连接，但服务器随后关闭了连接"},
        {Kind::notReady, -1, 22, "root", "会话状态异常", "当前连接没有处于可用状态，请重新连接。"},
        {Kind::protocolViolation, -1, 22, "root", "SSH 协议错误", "收发数据不符合 SSH 协议"},
    };
    for (const Case& c : cases) {
        // Fixed context and message make the technical line predictable; the hostKey row also
        // expects the message at the start of its explanation.
        const SSHError error(c.kind, c.code, "上下文", "消息");
        const SSHGuidance guidance = error.guidance("db01", c.port, c.user);
        SCOPED_TRACE(guidance.title);
        EXPECT_EQ(guidance.title, c.title);
        EXPECT_TRUE(guidance.detail.starts_with(c.explanationStart)) << guidance.detail;
        const std::string technical = "\n技术细节：上下文失败（" + std::to_string(c.code) + "）：消息";
        EXPECT_TRUE(guidance.detail.ends_with(technical)) << guidance.detail;
        // The first newline must be the one that opens the technical line, so the explanation
        // itself stays on a single line.
        EXPECT_EQ(guidance.detail.find('\n'), guidance.detail.size() - technical.size());
    }
    // The full texts of two kinds, byte for byte.
    EXPECT_EQ(
        SSHError(Kind::hostKey, -1, "主机密钥校验", "x", std::nullopt, SSHError::HostKeyProblem::mismatch)
            .guidance("h", 22, std::nullopt)
            .detail,
        "服务器指纹与 known_hosts 中的记录不一致。连接已被阻断；如果服务器确实重装过，可在「会话 → "
        "清除主机密钥记录…」中删除旧记录后重连（不会改动 "
        "~/.ssh/known_hosts）。\n技术细节：主机密钥校验失败（-1）：x");
    EXPECT_EQ(SSHError(Kind::authentication, 1, "c", "m").guidance("h", 22, "root").detail,
              "账号 root "
              "未能通过认证：请确认用户名、密码或私钥是否正确，私钥口令是否填写，以及公钥是否已加入服务器 "
              "authorized_keys。\n技术细节：c 失败（1）：m");
}

// A changed key recorded in ~/.ssh/known_hosts was answered with the program's own command, which
// never touches that file: the guidance names the record and the command that removes it there.
TEST(SSHError, AChangedKeyNamesTheCommandThatRemovesItsRecord) {
    // Has to exist before the paths are built, because the advice depends on whether the record
    // lies in this home's .ssh folder.
    TemporaryHome home;
    // 51 bytes is the length of a real ssh-ed25519 blob: 4 + 11 for the type name and 4 + 32 for
    // the key.
    const HostKeyInfo key{"db01", 2222, std::vector<std::uint8_t>(51, 7), 6};
    const std::string user = (home.path() / ".ssh" / "known_hosts").string();
    const std::string own = (home.path() / ".velmora" / "known_hosts").string();
    const std::string inUser =
        SSHError::hostKeyMismatch(key, "SHA256:old", user, 3).guidance("db01", 2222, "root").detail;
    EXPECT_NE(inUser.find(user + " 第 3 行的记录"), std::string::npos) << inUser;
    // A port other than 22 needs the bracketed form, and the quotes keep a shell from expanding
    // the brackets as a pattern.
    EXPECT_NE(inUser.find("ssh-keygen -R '[db01]:2222' -f " + user), std::string::npos) << inUser;
    // The two kinds of advice exclude each other; the program's own command would leave this
    // record in place.
    EXPECT_EQ(inUser.find("中删除旧记录"), std::string::npos) << inUser;
    const std::string inOwn =
        SSHError::hostKeyMismatch(key, "SHA256:old", own, 1).guidance("db01", 2222, "root").detail;
    EXPECT_NE(inOwn.find(own + " 第 1 行的记录"), std::string::npos) << inOwn;
    EXPECT_NE(inOwn.find("「会话 → 清除主机密钥记录…」中删除旧记录"), std::string::npos) << inOwn;
    EXPECT_EQ(inOwn.find("ssh-keygen"), std::string::npos) << inOwn;
}

// Uses ssh-keygen as an independent reference, so an error shared by the fingerprint code and a
// hand-written expectation cannot hide.
TEST(HostKeyInfo, FingerprintMatchesSshKeygen) {
    TemporaryDirectory folder;
    for (const KeyType type : {KeyType::ed25519, KeyType::rsa}) {
        const SSHKeyPair pair = generateKey(folder.path(), type);
        const HostKeyInfo key = keyFromPublicLine(pair.publicLine);
        const ProcessResult listed =
            runProcess({"ssh-keygen", "-l", "-E", "sha256", "-f", pair.publicKey.string()});
        ASSERT_EQ(listed.exitStatus, 0) << listed.output;
        // The surrounding spaces make the fingerprint match as a whole field, not as part of a
        // longer one.
        EXPECT_NE(listed.output.find(" " + key.fingerprint() + " "), std::string::npos) << listed.output;
        // "SHA256:" is 7 characters; a 32-byte digest takes 44 in Base64, or 43 without its
        // padding.
        EXPECT_EQ(key.fingerprint().size(), 7u + 43u);
        EXPECT_EQ(key.fingerprint().find('='), std::string::npos);
    }
}

TEST(HostKeyInfo, KnownHostsNamesTypesAndHostValidity) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((HostKeyInfo{"db01", 22, {}, 6}).knownHostsHost(), "db01");
    EXPECT_EQ((HostKeyInfo{"db01", 2222, {}, 6}).knownHostsHost(), "[db01]:2222");
    // Numbers on both sides of the range 1 to 6 fall back to "unknown".
    const std::vector<std::pair<int, std::string>> names = {{1, "ssh-rsa"},
                                                            {2, "ssh-dss"},
                                                            {3, "ecdsa-sha2-nistp256"},
                                                            {4, "ecdsa-sha2-nistp384"},
                                                            {5, "ecdsa-sha2-nistp521"},
                                                            {6, "ssh-ed25519"},
                                                            {0, "unknown"},
                                                            {7, "unknown"}};
    for (const auto& [type, name] : names)
        EXPECT_EQ((HostKeyInfo{"h", 22, {}, type}).keyTypeName(), name);

    // known_hosts separates fields by blanks and names by commas, so a host holding either would
    // corrupt its line. Unicode blanks, control characters and invalid UTF-8 are refused too,
    // while colons, brackets and Chinese text pass.
    const std::vector<std::pair<std::string, bool>> hosts = {
        {"", false},         {"a,b", false},      {"a b", false},    {"host\n", false},   {"host\t", false},
        {"a\u00A0b", false}, {"a\u0085b", false}, {"a\x7f", false},  {"a\u3000b", false}, {"::1", true},
        {"db01", true},      {"数据库1", true},   {"[db]:22", true}, {"\xff", false}};
    for (const auto& [host, valid] : hosts)
        EXPECT_EQ((HostKeyInfo{host, 22, {}, 6}).isValidHostNameForKnownHosts(), valid) << host;
}

TEST(Base64, RoundTripsAndRejectsMalformedText) {
    // Lengths 0 to 7 cover the empty input and each remainder modulo 3, hence each amount of
    // padding.
    for (std::size_t length = 0; length < 8; ++length) {
        std::vector<std::uint8_t> bytes(length);
        // The values wrap past 255 from the fourth byte on (0xF0 + 21 becomes 0x05), so both high
        // and low bytes are covered.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
    }
    EXPECT_EQ(Base64::encode(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
    // In order: missing padding, padding before data, a single data character, a foreign
    // character, padding alone, and data after padding.
    for (const char* bad : {"TWE", "TW=E", "T===", "TWE*", "====", "TWE=TWE="})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}
