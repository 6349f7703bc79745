/*
 * Checks the texts of the connection form, turns them into a draft, and derives from that draft
 * what the connect flow and the session store need. Validation trims everything but the secrets
 * and stops at the first problem. Key paths keep their "~" inside the draft; they are expanded for
 * the readability check and again when a credential or profile is built.
 */
#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "VelmoraCore/Stores/ProxyJumpHop.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

// Uses the reentrant lookup, whose strings live in `buffer`, so the folder is copied out before
// returning. An unknown user, a failed lookup and a buffer that is too small all give nothing.
std::optional<std::string> homeOfUser(const std::string& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size; 16 KiB is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16'384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// A directory is refused even when readable, while a symbolic link to a regular file passes. The
// error_code overload makes a failing file query answer false instead of throwing.
bool isReadableFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// For "~bob/.ssh/id" the slash is at 4, so `user` is the 3 characters "bob" and `rest` is
// "/.ssh/id". A bare "~" has no slash and leaves both empty, which gives the home folder itself. A
// name that homeOfUser cannot resolve leaves the path as it was.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path.front() != '~')
        return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (user.empty())
        return homeFolder().string() + rest;
    if (const auto home = homeOfUser(user))
        return *home + rest;
    return path;
}

std::string ConnectionDraft::sessionName() const {
    if (profileName) {
        std::string name = UnicodeText::trimmed(*profileName);
        if (!name.empty())
            return name;
    }
    return username + "@" + host;
}

std::string ConnectionDraft::endpointDescription() const {
    std::string text = username + "@" + host;
    if (port != 22)
        text += ":" + std::to_string(port);
    return text;
}

// In key mode `password` is not part of the credential; fallbackPassword() hands it out
// separately. Agent sign-in is the return after the switch.
SSHCredential ConnectionDraft::credential() const {
    switch (authMode) {
        case SessionAuthMode::password:
            return SSHCredential::fromPassword(password);
        case SessionAuthMode::privateKey:
            // An empty public key path or passphrase is passed as nothing, so "not given" stays
            // distinct from an empty value.
            return SSHCredential::fromPrivateKey(
                expandTilde(privateKeyPath),
                publicKeyPath.empty() ? std::nullopt : std::optional(expandTilde(publicKeyPath)),
                nonEmpty(passphrase));
        case SessionAuthMode::agent:
            break;
    }
    return SSHCredential::fromAgent();
}

std::optional<std::string> ConnectionDraft::fallbackPassword() const {
    if (authMode == SessionAuthMode::privateKey && !password.empty())
        return password;
    return std::nullopt;
}

// Paths are stored expanded, so a draft made from this profile later shows the full path and no
// longer the "~" the user typed. A name of blanks only is stored as no name.
SessionProfile ConnectionDraft::profile() const {
    std::optional<std::string> name;
    if (profileName)
        name = nonEmpty(UnicodeText::trimmed(*profileName));
    return SessionProfile(profileID, name, host, port, username, authMode,
                          privateKeyPath.empty() ? std::nullopt : std::optional(expandTilde(privateKeyPath)),
                          publicKeyPath.empty() ? std::nullopt : std::optional(expandTilde(publicKeyPath)),
                          trimmedProxyJump(proxyJump), std::nullopt);
}

std::optional<std::string> ConnectionDraft::trimmedProxyJump(std::string_view text) {
    return nonEmpty(UnicodeText::trimmed(text));
}

const std::string& ConnectionFormTexts::text(ConnectionFormText which) const {
    switch (which) {
        case ConnectionFormText::host:
            return host;
        case ConnectionFormText::port:
            return port;
        case ConnectionFormText::username:
            return username;
        case ConnectionFormText::name:
            return name;
        case ConnectionFormText::proxyJump:
            return proxyJump;
        case ConnectionFormText::privateKey:
            return privateKey;
        case ConnectionFormText::publicKey:
            return publicKey;
        case ConnectionFormText::password:
            return password;
        case ConnectionFormText::passphrase:
            break;
    }
    return passphrase;
}

std::string& ConnectionFormTexts::text(ConnectionFormText which) {
    // Reuses the const overload's choice of member; casting const away is well defined because
    // this overload runs only on a non-const object.
    return const_cast<std::string&>(std::as_const(*this).text(which));
}

ConnectionFormTexts formTexts(const ConnectionDraft& draft) {
    ConnectionFormTexts texts;
    texts.host = draft.host;
    texts.port = std::to_string(draft.port);
    texts.username = draft.username;
    texts.name = draft.profileName ? UnicodeText::trimmed(*draft.profileName) : "";
    texts.authMode = draft.authMode;
    texts.password = draft.password;
    texts.privateKey = draft.privateKeyPath;
    texts.publicKey = draft.publicKeyPath;
    texts.passphrase = draft.passphrase;
    texts.proxyJump = draft.proxyJump;
    return texts;
}

// Checks run in a fixed order: host, port, username, jump hosts, then the entries of the chosen
// method. Entries of the other methods are neither checked nor copied, so a password left in the
// form while key sign-in is chosen does not reach the draft.
std::variant<ConnectionDraft, ConnectionFormProblem> validatedDraft(const ConnectionFormTexts& texts,
                                                                    bool requireSecret) {
    using Field = ConnectionFormField;
    const std::string host = UnicodeText::trimmed(texts.host);
    if (host.empty())
        return ConnectionFormProblem{"请填写主机地址", Field::host};

    // Digits only after an optional "+": from_chars alone would also take a "-".
    const std::string portText = UnicodeText::trimmed(texts.port);
    // A view into `portText`, which therefore has to stay alive as long as `digits`. "+2222"
    // leaves "2222"; a lone "+" leaves nothing and fails the next test.
    const std::string_view digits =
        portText.starts_with('+') ? std::string_view(portText).substr(1) : portText;
    const bool allDigits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto port = allDigits ? NumberParsing::parseInteger<std::uint16_t>(digits) : std::nullopt;
    // "0" passes the digit test and parses, so zero needs its own refusal.
    if (!port || *port == 0)
        return ConnectionFormProblem{"端口需为 1–65535 的整数", Field::port};

    const std::string username = UnicodeText::trimmed(texts.username);
    if (username.empty())
        return ConnectionFormProblem{"请填写用户名", Field::username};

    ConnectionDraft draft;
    draft.host = host;
    draft.port = *port;
    draft.username = username;
    draft.authMode = texts.authMode;
    draft.profileName = nonEmpty(UnicodeText::trimmed(texts.name));
    // A bound bookmark keeps its identifier; without one, each call makes a new identifier, so two
    // validations of the same texts differ here.
    draft.profileID = texts.bookmarkID ? *texts.bookmarkID : Uuid::random();

    draft.proxyJump = UnicodeText::trimmed(texts.proxyJump);
    // An empty chain means a direct connection and is not parsed.
    if (!draft.proxyJump.empty() && !ProxyJumpHop::parseChain(draft.proxyJump))
        return ConnectionFormProblem{"跳板机写法不正确，示例：user@jump:22（多跳用逗号分隔）",
                                     Field::proxyJump};

    switch (texts.authMode) {
        case SessionAuthMode::password:
            // Only the password check depends on `requireSecret`. An empty passphrase is accepted
            // in either case, since a key may have none.
            if (requireSecret && texts.password.empty())
                return ConnectionFormProblem{"请填写密码", Field::password};
            // The size is in bytes, so a character outside ASCII counts more than once. The limit
            // also applies when only a bookmark is saved.
            if (texts.password.size() > SSHCredential::longestPassword)
                return ConnectionFormProblem{SSHCredential::tooLongPasswordText(texts.password.size()),
                                             Field::password};
            draft.password = texts.password;
            break;
        case SessionAuthMode::privateKey: {
            const std::string privateKey = UnicodeText::trimmed(texts.privateKey);
            if (privateKey.empty())
                return ConnectionFormProblem{"请选择私钥文件", Field::privateKey};
            if (const std::string expanded = expandTilde(privateKey); !isReadableFile(expanded))
                return ConnectionFormProblem{"私钥文件不存在或不可读：" + expanded, Field::privateKey};
            const std::string publicKey = UnicodeText::trimmed(texts.publicKey);
            if (!publicKey.empty()) {
                if (const std::string expanded = expandTilde(publicKey); !isReadableFile(expanded))
                    return ConnectionFormProblem{"公钥文件不存在或不可读：" + expanded, Field::publicKey};
            }
            // The trimmed text is kept, not the expanded path that was just checked, so the form
            // can show the path as the user wrote it.
            draft.privateKeyPath = privateKey;
            draft.publicKeyPath = publicKey;
            draft.passphrase = texts.passphrase;
            break;
        }
        case SessionAuthMode::agent:
            break;
    }
    return draft;
}

}  // namespace velmora
