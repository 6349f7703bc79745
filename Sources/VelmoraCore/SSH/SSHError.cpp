/*
 * Builds the failures of the SSH engine and turns them into the text a user sees. The factories
 * fix kind, code and message, and some add an explanation; guidance later picks a title and advice
 * from the kind, then from the problem or code, and ends with the technical description. The host
 * key helpers supply the fingerprint and host spelling that those messages quote. How a code is
 * read depends on the kind: an errno for socket failures, a libssh2 error for channel failures.
 */
#include "VelmoraCore/SSH/SSHError.hpp"

#include <cerrno>

#include <libssh2.h>
#include <openssl/evp.h>

#include "VelmoraCore/Support/Base64.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"
#include "VelmoraCore/Support/ShellWord.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

// "打开转发通道 127.0.0.1:22" and "读取 PTY" need a space before the Chinese that follows.
bool endsInLatin(const std::string& text) {
    // In UTF-8 each byte of a non-ASCII character is 0x80 or above, so the last byte alone tells
    // whether the text ends in Chinese. The cast matters where char is signed.
    return !text.empty() && static_cast<unsigned char>(text.back()) < 0x80 && text.back() != ' ';
}

// Display form only: port 22 is left out and other ports follow a colon, without the brackets that
// knownHostsHost adds.
std::string targetText(const std::string& host, std::uint16_t port) {
    return port == 22 ? host : host + ":" + std::to_string(port);
}

// libssh2's codes for a connection the server ended: a send or receive on a socket it closed.
bool connectionEnded(int code) {
    return code == LIBSSH2_ERROR_SOCKET_SEND || code == LIBSSH2_ERROR_SOCKET_RECV ||
           code == LIBSSH2_ERROR_SOCKET_DISCONNECT;
}

}  // namespace

std::string systemErrorText(int code) {
    return SystemErrorText::describe(code);
}

std::string HostKeyInfo::fingerprint() const {
    return fingerprint(keyData);
}

std::string HostKeyInfo::fingerprint(std::span<const std::uint8_t> keyBlob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to 32 for SHA-256; the buffer has room for the largest digest OpenSSL makes.
    EVP_Digest(keyBlob.data(), keyBlob.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text = Base64::encode(std::span<const std::uint8_t>(digest, length));
    // 32 bytes encode to 44 Base64 characters, the last one "=", so 43 remain.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

std::string HostKeyInfo::knownHostsHost() const {
    // The spelling known_hosts uses for other ports: "example" on port 2222 becomes
    // "[example]:2222". A lookup or removal by the bare name would miss such a record.
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::string HostKeyInfo::keyTypeName() const {
    // The numbers are libssh2's host key types; 0, the field's initial value, ends up as
    // "unknown".
    switch (keyType) {
        case 1:
            return "ssh-rsa";
        case 2:
            return "ssh-dss";
        case 3:
            return "ecdsa-sha2-nistp256";
        case 4:
            return "ecdsa-sha2-nistp384";
        case 5:
            return "ecdsa-sha2-nistp521";
        case 6:
            return "ssh-ed25519";
        default:
            return "unknown";
    }
}

bool HostKeyInfo::isValidHostNameForKnownHosts() const {
    if (host.empty())
        return false;
    std::size_t i = 0;
    while (i < host.size()) {
        // Decodes one character and moves i past it; the loop has no other step. The comma is
        // refused below because it separates host names within a known_hosts line.
        const std::optional<char32_t> c = Utf8::nextScalar(host, i);
        // A malformed byte sequence cannot be a host name a line may carry either.
        if (!c || UnicodeText::isWhiteSpace(*c) || *c <= 0x1F || (*c >= 0x7F && *c <= 0x9F) || *c == U',')
            return false;
    }
    return true;
}

// Members are initialised in declaration order and description_ is declared last. It must read the
// members, not the parameters, which have been moved from by then. A context of "读取 PTY" with code
// -1 starts the description "读取 PTY 失败（-1）：".
SSHError::SSHError(Kind kind, std::int32_t code, std::string context, std::string message,
                   std::optional<HostKeyInfo> hostKey, std::optional<HostKeyProblem> hostKeyProblem)
    : kind_(kind),
      code_(code),
      context_(std::move(context)),
      message_(std::move(message)),
      hostKey_(std::move(hostKey)),
      hostKeyProblem_(hostKeyProblem),
      description_(context_ + (endsInLatin(context_) ? " " : "") + "失败（" + std::to_string(code_) + "）：" +
                   message_) {}

SSHError SSHError::hostKeyUnknown(const HostKeyInfo& key) {
    return {Kind::hostKey,          -1, "主机密钥校验", "首次连接，known_hosts 中没有该主机的记录", key,
            HostKeyProblem::unknown};
}

namespace {

/// What a changed key means and what to do; `record` ("file 第 N 行") names the old record if known.
/// A record in OpenSSH's own file is removed there: the program's command never touches that file.
std::string mismatchExplanation(const std::string& record, const std::string& file = {},
                                const HostKeyInfo* key = nullptr) {
    const std::string start = "服务器指纹与 " +
                              (record.empty() ? "known_hosts 中的记录" : record + "的记录") +
                              "不一致。连接已被阻断；如果服务器确实重装过，";
    // Both key and file are needed to spell out the command. The host goes in as known_hosts
    // writes it and is quoted, since the brackets of "[host]:2222" are pattern characters to a
    // shell.
    if (key != nullptr && !file.empty() && file == (homeFolder() / ".ssh" / "known_hosts").string())
        return start +
               "旧记录在 OpenSSH 的 known_hosts 里，「清除主机密钥记录…」不会改动这个文件：请在终端运行 "
               "ssh-keygen -R " +
               shellWord(key->knownHostsHost()) + " -f " + shellWord(file) + " 删除旧记录后重连。";
    return start + "可在「会话 → 清除主机密钥记录…」中删除旧记录后重连（不会改动 ~/.ssh/known_hosts）。";
}

}  // namespace

SSHError SSHError::hostKeyMismatch(const HostKeyInfo& key, const std::string& expected,
                                   const std::string& file, int line) {
    // The user has to find the old record to judge or remove it: name it where it is known.
    const std::string record = file.empty() || line < 1 ? "" : file + " 第 " + std::to_string(line) + " 行";
    // The explanation is set after construction because the constructor takes none; it therefore
    // stays out of description_ and what().
    SSHError error(Kind::hostKey, -1, "主机密钥校验",
                   "服务器密钥与 known_hosts 记录不一致，期望 " + expected + "，实际 " + key.fingerprint() +
                       (record.empty() ? "" : "（旧记录在 " + record + "）"),
                   key, HostKeyProblem::mismatch);
    // The file is passed beside the record, so the ssh-keygen advice still appears when the line
    // number is unknown and record is empty.
    error.explanation_ = mismatchExplanation(record, file, &key);
    return error;
}

SSHError SSHError::hostKeyRevoked(const HostKeyInfo& key, const std::string& file) {
    SSHError error(
        Kind::hostKey, -1, "主机密钥校验",
        "服务器密钥 " + key.fingerprint() + " 在 " + file + " 中被标记为吊销（@revoked），已拒绝连接", key,
        HostKeyProblem::revoked);
    // guidance shows this text for a revoked key with no stock text to fall back on, so it must be
    // set here.
    error.explanation_ =
        "服务器 " + targetText(key.host, key.port) + " 出示的主机密钥在 " + file +
        " 中被标记为吊销（@revoked），连接已被阻断。吊销标记要在该文件里移除，「清除主机密钥记录…」"
        "只删除普通记录，帮不上忙；请先向服务器管理员确认这把密钥是否已泄露或更换。";
    return error;
}

SSHError SSHError::authentication(AuthenticationProblem problem, std::int32_t code, std::string context,
                                  std::string message, std::string explanation) {
    // problem and explanation are separate from the description: logs that use what() see only
    // context, code and message.
    SSHError error(Kind::authentication, code, std::move(context), std::move(message));
    error.authenticationProblem_ = problem;
    error.explanation_ = std::move(explanation);
    return error;
}

SSHError SSHError::timeout(std::string context) {
    return {Kind::timeout, -1, std::move(context), "操作超时"};
}

SSHGuidance SSHError::guidance(const std::string& host, std::uint16_t port,
                               const std::optional<std::string>& username) const {
    // host and port come from the caller, not from hostKey_, which most kinds of failure leave
    // empty.
    const std::string target = targetText(host, port);
    const std::string technical = "技术细节：" + description_;
    // Appends the technical line to each explanation, so no branch below can lose the code and the
    // original message.
    const auto make = [&](std::string title, const std::string& explanation) {
        return SSHGuidance{std::move(title), explanation + "\n" + technical};
    };
    switch (kind_) {
        case Kind::dns:
            return make("无法解析主机名 " + host,
                        "请检查主机名拼写、DNS 设置，或在 /etc/hosts 中补一条记录。");
        case Kind::socket:
            // Socket failures are split further by errno, so the technical line is handed on to
            // end those texts the same way.
            return socketGuidance(target, technical);
        case Kind::timeout:
            return make("连接 " + target + " 超时",
                        "主机没有在超时时间内响应。请检查网络或 VPN "
                        "是否连通、防火墙是否放行该端口，以及是否需要在跳板机上中转。");
        case Kind::handshake:
            return make("SSH 握手失败",
                        "目标端口可能不是 SSH 服务，或连接被中间设备重置。确认端口号无误后再试。");
        case Kind::hostKey:
            // Without a problem the check never compared keys: a file could not be read or written.
            if (!hostKeyProblem_)
                return make(
                    "无法使用 known_hosts",
                    message_ +
                        "；连接未建立，没有改动任何 known_hosts 文件。请修复或移走该文件、修正权限后重连。");
            if (*hostKeyProblem_ == HostKeyProblem::revoked)
                return make("主机密钥已被吊销", explanation_);
            return make("主机密钥校验未通过", explanation_.empty() ? mismatchExplanation("") : explanation_);
        case Kind::authentication: {
            // An empty optional equals neither problem, so a failure without a known cause passes
            // both tests and gets the general advice below.
            if (authenticationProblem_ == AuthenticationProblem::keyPassphrase)
                return make("私钥口令错误或未填写", explanation_);
            if (authenticationProblem_ == AuthenticationProblem::tooManyAttempts)
                return make("认证尝试次数超过服务器上限", explanation_);
            // The space belongs to the name: "账号 root 未能通过认证", but "账号未能通过认证" when no user name is
            // known.
            const std::string prefix = username ? "账号 " + *username + " " : "账号";
            return make(
                "认证失败",
                prefix +
                    "未能通过认证：请确认用户名、密码或私钥是否正确，私钥口令是否填写，以及公钥是否已加入服"
                    "务器 authorized_keys。");
        }
        case Kind::channel:
            // A closed connection is no refusal: saying "refused" sends the user to the wrong place.
            if (connectionEnded(code_))
                return make(
                    "服务器关闭了连接",
                    "SSH 已连接，但服务器随后关闭了连接，终端会话没有打开。可以重新连接；如果每次都这样，"
                    "请查看服务器日志。");
            return make("无法打开终端会话",
                        "SSH 已连接，但申请 PTY 被服务器拒绝。可能是服务器限制了会话数或 shell 配置异常。");
        case Kind::notReady:
            return make("会话状态异常", "当前连接没有处于可用状态，请重新连接。");
        case Kind::protocolViolation:
            return make("SSH 协议错误", "收发数据不符合 SSH 协议，可能由网络中间设备或服务器端异常导致。");
    }
    // Only a kind outside the enumerators gets here. With no default label in the switch,
    // compilers can warn when a new kind has no case.
    return make("SSH 协议错误", "收发数据不符合 SSH 协议，可能由网络中间设备或服务器端异常导致。");
}

SSHGuidance SSHError::socketGuidance(const std::string& target, const std::string& technical) const {
    const auto make = [&](std::string title, const std::string& explanation) {
        return SSHGuidance{std::move(title), explanation + "\n" + technical};
    };
    // code_ is compared with errno values here. A socket failure made with code -1 matches none of
    // them and takes the default text.
    switch (code_) {
        case ENETUNREACH:
        case EHOSTUNREACH:
            return make("无法到达 " + target,
                        "网络不可达。请检查 IP 是否可路由、是否连上 VPN，以及防火墙规则。");
        // The system's own connect time-out arrives as a socket failure with this errno; it shares
        // its title with Kind::timeout but keeps advice about the TCP connection.
        case ETIMEDOUT:
            return make("连接 " + target + " 超时",
                        "建立 TCP 连接超时。请检查网络连通性、防火墙与端口是否被拦截。");
        case ECONNREFUSED:
            return make("连接被 " + target + " 拒绝",
                        "端口上没有服务在监听。请确认 SSH 已启动、端口号正确，或服务器是否限制了来源地址。");
        default:
            return make("无法连接到 " + target, "建立 TCP 连接失败。请检查主机名、端口、网络与防火墙设置。");
    }
}

}  // namespace velmora
