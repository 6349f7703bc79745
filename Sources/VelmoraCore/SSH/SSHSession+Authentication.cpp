// Signing in: password, key files, the ssh-agent and keyboard-interactive, with the fallbacks
// between them. Runs under the operation lock from the state test to the end.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "VelmoraCore/SSH/PrivateKeyFile.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"
#include "VelmoraCore/Support/BlankFields.hpp"
#include "VelmoraCore/Support/HomeFolder.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/VisibleText.hpp"

namespace velmora {

namespace {

using Kind = SSHError::Kind;

// Only a lone `~` and paths starting with `~/` are resolved: `~/.ssh/id` becomes the home folder
// joined with `.ssh/id`, while `~bob/key` and relative paths come back as given. Cutting two
// characters drops the slash too; joined with a leading slash, the rest would count as absolute
// and replace the home folder.
std::string expandTilde(const std::string& path) {
    if (path == "~")
        return homeFolder().string();
    if (path.starts_with("~/"))
        return (homeFolder() / path.substr(2)).string();
    return path;
}

// Cuts white space at both ends and keeps what is inside. Text made of white space alone gives an
// empty string, which the agent sign-in treats like a missing socket path.
std::string trimmedWhiteSpace(std::string_view text) {
    // A fixed list, so the result does not depend on the locale and a negative char needs no cast.
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The kind set here is what `authenticate` tests before it tries keyboard-interactive. Errors
// built in `agentAuthenticateLocked`, even a failed connection to the agent, therefore reach that
// fallback; those of the key file checks do not, because the checks run outside the inner try.
SSHError authenticationError(const std::string& context, const std::string& message, int code = -1) {
    return SSHError(Kind::authentication, code, context, message);
}

// Key files are a few KiB, and the library reads them whole by path: a pipe there would hold
// sign-in for good, a device or a huge file would fill memory.
constexpr std::uintmax_t keyFileMaxBytes = 1024u * 1024u;

// Throws unless the path leads to a regular file within the size limit, and returns its status so
// that the private key check can read the mode bits without a second stat. Links are followed, so
// the target is what counts.
struct stat keyFileStatus(const char* context, const std::string& expanded) {
    std::error_code error;
    // With an error code these calls do not throw; a lookup that fails counts as a file that does
    // not exist. Directories get the same message.
    if (!std::filesystem::exists(expanded, error) || std::filesystem::is_directory(expanded, error))
        throw authenticationError(context, "文件不存在或不是普通文件：" + expanded);
    struct stat info {};
    if (::stat(expanded.c_str(), &info) != 0)
        throw authenticationError(context, "无法读取 " + expanded + "：" + systemErrorText(errno));
    // Pipes, sockets and devices pass the existence test above and stop here. Neither test opens
    // the file, so a pipe cannot block.
    if (!S_ISREG(info.st_mode))
        throw authenticationError(context, "不是普通文件：" + expanded);
    // A file of exactly 1,048,576 bytes still passes; one byte more is refused.
    if (static_cast<std::uintmax_t>(info.st_size) > keyFileMaxBytes)
        throw authenticationError(
            context,
            tooLargeText(static_cast<std::uintmax_t>(info.st_size), keyFileMaxBytes) + "：" + expanded);
    return info;
}

// libssh2 reports a key it could not decrypt as a file error, or, when it read the public half
// from a file of its own, as a failed signature; with an encrypted key file either means the
// passphrase was missing or wrong, not that the server refused the account.
bool failedToDecrypt(const SSHError& error) {
    // The last code alone does not settle it, so the text is compared as well, whole and exactly.
    // Any other wording leaves the error as it is, and the caller passes it on unchanged.
    return error.code() == LIBSSH2_ERROR_FILE || error.code() == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED ||
           (error.code() == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED &&
            error.message() == "Callback returned error");
}

// Keeps the code and context of the library's error but replaces its text with one about the
// passphrase. An empty passphrase counts as missing, not as wrong. The result becomes the
// `original` of `interactiveFallbackLocked`, so it is what the user sees when no fallback applies.
SSHError passphraseFailure(const SSHError& error, const std::string& path,
                           const std::optional<std::string>& passphrase) {
    const bool missing = !passphrase || passphrase->empty();
    return SSHError::authentication(
        SSHError::AuthenticationProblem::keyPassphrase, error.code(), error.context(),
        std::string(missing ? "没有填写私钥口令" : "私钥口令不对") + "，无法解开 " + path + "：" +
            error.message(),
        "私钥 " + path + " 设有口令，" + (missing ? "但没有填写口令" : "填写的口令不对") +
            "，私钥没能解开，也就没有出示给服务器。请在连接表单的「口令」中填写这把私钥的口令后重新连接。");
}

// libssh2 calls this with the server's SSH_MSG_DISCONNECT; the session's context keeps it.
void keepServerDisconnect(LIBSSH2_SESSION*, int reason, const char* message, int messageLength, const char*,
                          int, void** abstract) {
    // `abstract` points at the session's user pointer, which must be an `SSHSessionContext` for
    // the cast below to hold. Without one the notice is dropped.
    if (!abstract || !*abstract)
        return;
    auto* context = static_cast<SSHSessionContext*>(*abstract);
    // The server's text comes with a length and need not end in a zero byte, so it is read by
    // length alone. The string is ready before the lock is taken, which keeps the locked part to
    // one assignment.
    const std::string words =
        message && messageLength > 0
            ? VisibleText::marked(std::string_view(message, static_cast<std::size_t>(messageLength)))
            : std::string();
    const std::lock_guard lock(context->lock);
    context->serverDisconnect = std::pair{reason, words};
}

// Returns a copy made under the context's lock. An empty result means that no disconnect was
// recorded, and callers use it as the test for whether the server hung up.
std::optional<std::pair<int, std::string>> serverDisconnect(SSHSessionContext* context) {
    if (!context)
        return std::nullopt;
    const std::lock_guard lock(context->lock);
    return context->serverDisconnect;
}

// OpenSSH hangs up with these words once a client used up MaxAuthTries; others say so by the code.
bool endsTooManyAttempts(const std::pair<int, std::string>& disconnect) {
    constexpr int noMoreAuthMethods = 14;  // SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE
    std::string words = disconnect.second;
    // Lower case lets "Too many authentication failures" match the phrase below. The cast matters
    // because `tolower` is undefined for negative values, which bytes above 127 can be.
    for (char& c : words)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Either sign is enough: reason 2 with "Too many authentication failures" matches by its
    // words, reason 14 matches with no words at all.
    return disconnect.first == noMoreAuthMethods ||
           words.find("too many authentication") != std::string::npos;
}

// The agent's identities, counted without asking the server anything.
int agentIdentityCount(LIBSSH2_AGENT* agent) {
    // Walks the list that `libssh2_agent_list_identities` fetched, so it must run after that call.
    // The limit ends the walk in any case; a longer list is reported as 10,000.
    constexpr int countLimit = 10'000;
    int count = 0;
    libssh2_agent_publickey* previous = nullptr;
    while (count < countLimit) {
        libssh2_agent_publickey* identity = nullptr;
        if (libssh2_agent_get_identity(agent, &identity, previous) != 0 || !identity)
            break;
        ++count;
        previous = identity;
    }
    return count;
}

// An offer that failed other than by the server's "no". When the server hung up after its limit of
// attempts, say so with the counts: an agent holding more identities than the server allows
// never gets to the later ones.
SSHError agentOfferFailure(SSHSessionContext* sessionContext, LIBSSH2_AGENT* agent, int code, int tried) {
    // Three outcomes: no recorded disconnect gives the bare code, a disconnect for another reason
    // adds the server's words, and one for too many attempts adds an explanation with counts.
    const char* context = "ssh-agent 认证";
    std::string message = "agent 签名或认证未通过（" + std::to_string(code) + "）";
    const std::optional<std::pair<int, std::string>> disconnect = serverDisconnect(sessionContext);
    if (!disconnect)
        return authenticationError(context, message, code);
    const std::string words = disconnect->second.empty() ? "没有说明原因" : disconnect->second;
    message += "：服务器断开了连接（" + words + "）";
    if (!endsTooManyAttempts(*disconnect))
        return authenticationError(context, message, code);
    const int identities = agentIdentityCount(agent);
    std::string explanation = "ssh-agent 出示了 " + std::to_string(tried) +
                              " 个身份后，服务器因尝试次数达到上限断开了连接（" + words + "）。";
    // With 9 identities and 6 tried, the text says that the later ones had no chance. With 3 and 3
    // every identity was offered, so it points to the server's authorized_keys instead.
    if (identities > tried)
        explanation += "ssh-agent 中有 " + std::to_string(identities) +
                       " 个身份，多于服务器允许的尝试次数（OpenSSH 服务器的 MaxAuthTries，默认 6），"
                       "排在后面的身份没有机会被尝试：请用 ssh-add -d 移走用不到的身份，"
                       "或改用「私钥」方式直接指定要用的私钥。";
    else
        explanation += "ssh-agent 中的身份都没有通过认证，确认对应公钥已在服务器 authorized_keys 里。";
    return SSHError::authentication(SSHError::AuthenticationProblem::tooManyAttempts, code, context, message,
                                    explanation);
}

// Lets a `unique_ptr` own the agent, so each return and throw in `agentAuthenticateLocked`
// releases it. The agent belongs to a session and has to go before that session is freed.
struct AgentDeleter {
    void operator()(LIBSSH2_AGENT* agent) const {
        (void)libssh2_agent_disconnect(agent);
        // Must come second, since the disconnect still uses the handle.
        libssh2_agent_free(agent);
    }
};

}  // namespace

void SSHSession::authenticate(const std::string& password) {
    authenticate(SSHCredential::fromPassword(password));
}

// Moves the state from connected through authenticating to ready. Whatever is thrown on the way
// sets it back to connected and goes on to the caller, so a later call passes the state test
// again. The credential is kept only after success.
void SSHSession::authenticate(const SSHCredential& credential) {
    const auto guard = operation();
    // Tested under the operation lock, so of two concurrent calls the second sees what the first
    // left behind: after a success it is refused here.
    if (state() != SessionState::connected || !session)
        throw SSHError(Kind::notReady, -1, "认证", "SSH 会话尚未完成主机校验");
    LIBSSH2_SESSION* const handle = session;
    setState(SessionState::authenticating);
    // A server that hangs up says why; the failure then passes its words on.
    libssh2_session_callback_set2(handle, LIBSSH2_CALLBACK_DISCONNECT,
                                  reinterpret_cast<libssh2_cb_generic*>(&keepServerDisconnect));
    try {
        switch (credential.kind) {
            case SSHCredential::Kind::password:
                authenticateWithPasswordLocked(handle, credential.password);
                break;
            case SSHCredential::Kind::privateKey: {
                // A failed file check is the answer: no library call, no fallback.
                const std::string privateKey = validatePrivateKeyFile(credential.privateKeyPath);
                const std::optional<std::string> publicKey = validatePublicKeyFile(credential.publicKeyPath);
                try {
                    retryAuthenticationLocked("密钥认证", [&] {
                        return publicKeyAuthenticationResult(handle, privateKey, publicKey,
                                                             credential.passphrase);
                    });
                } catch (const SSHError& error) {
                    // Only a failed authentication may lead to another method. Errors of other
                    // kinds go straight to the caller.
                    if (error.kind() != Kind::authentication)
                        throw;
                    // Both tests are needed: the same codes can come from a key that has no
                    // passphrase, and then the library's own error is the one to report. The file
                    // is examined only after a failure.
                    if (failedToDecrypt(error) && PrivateKeyFile::isEncrypted(privateKey))
                        interactiveFallbackLocked(
                            handle, passphraseFailure(error, privateKey, credential.passphrase));
                    else
                        interactiveFallbackLocked(handle, error);
                }
                break;
            }
            case SSHCredential::Kind::agent:
                try {
                    agentAuthenticateLocked(handle);
                } catch (const SSHError& error) {
                    if (error.kind() != Kind::authentication)
                        throw;
                    interactiveFallbackLocked(handle, error);
                }
                break;
        }
    } catch (...) {
        // Comes before the rethrow and catches every exception type, so the state does not stay at
        // authenticating.
        setState(SessionState::connected);
        throw;
    }
    forgetSignInCredential();
    {
        // `mutex_` guards the stored credential separately from the operation lock already held.
        // The block ends before `setState`, so the credential is in place when the state becomes
        // ready.
        const std::lock_guard lock(mutex_);
        signInCredential_ = credential;
    }
    setState(SessionState::ready);
    // libssh2 gives up on an answer that does not come (a channel open, a channel request) after
    // this long, and only then is its state ready for the next request: the waits for answers
    // never end before it.
    if (session)
        libssh2_session_set_read_timeout(session, answerSeconds());
    startKeepaliveLocked();
}

// The server's method list decides the route. With only keyboard-interactive of the two, the
// password answers its prompts directly. With both, password goes first and keyboard-interactive
// follows a refusal. With an empty list, password is tried and its failure is final.
void SSHSession::authenticateWithPasswordLocked(LIBSSH2_SESSION* handle, const std::string& password) {
    // libssh2 would fail the send with a bare "invalid argument"; a cut password is no answer either.
    if (password.size() > SSHCredential::longestPassword)
        throw authenticationError("密码认证", SSHCredential::tooLongPasswordText(password.size()));
    const std::set<std::string> methods = serverAuthMethodsLocked(handle);
    const bool offersInteractive = methods.contains("keyboard-interactive");
    if (!methods.contains("password") && offersInteractive) {
        keyboardInteractiveLocked(handle, password, std::nullopt);
        return;
    }
    try {
        retryAuthenticationLocked("密码认证", [&] {
            return libssh2_userauth_password_ex(handle, username_.c_str(),
                                                static_cast<unsigned>(username_.size()), password.c_str(),
                                                static_cast<unsigned>(password.size()), nullptr);
        });
    } catch (const SSHError& error) {
        // The refusal travels along as `original`, so that a cancelled prompt can still show why
        // the password step failed.
        if (error.kind() != Kind::authentication || !offersInteractive)
            throw;
        keyboardInteractiveLocked(handle, password, error);
    }
}

// Returns normally only when keyboard-interactive signed in; otherwise it throws, and `original`
// is the error unless the interactive attempt itself fails.
void SSHSession::interactiveFallbackLocked(LIBSSH2_SESSION* handle, const SSHError& original) {
    // The server hung up: nothing more can be asked on this connection.
    if (serverDisconnect(context.get()))
        throw original;
    std::set<std::string> methods;
    try {
        methods = serverAuthMethodsLocked(handle);
    } catch (const SSHError&) {
        // No list: no fallback; the original failure stands.
    }
    // A server that also offers password gets no interactive attempt here. No automatic answer is
    // passed on, so a key's passphrase is never sent as a reply to a prompt.
    if (methods.contains("keyboard-interactive") && !methods.contains("password")) {
        keyboardInteractiveLocked(handle, std::nullopt, original);
        return;
    }
    throw original;
}

// Asks the server once and then answers from `authMethods`. A failed request returns an empty set
// without storing it, so the next call asks again.
std::set<std::string> SSHSession::serverAuthMethodsLocked(LIBSSH2_SESSION* handle) {
    if (authMethods)
        return *authMethods;
    while (true) {
        const char* list =
            libssh2_userauth_list(handle, username_.c_str(), static_cast<unsigned>(username_.size()));
        if (list) {
            std::set<std::string> methods;
            std::string_view rest(list);
            while (!rest.empty()) {
                // For "publickey, password," the pieces are "publickey", "password" after
                // trimming, and an empty one that is dropped. Without a comma, `substr` takes the
                // whole rest and the loop ends below.
                const std::size_t comma = rest.find(',');
                const std::string piece(BlankFields::trimmed(rest.substr(0, comma)));
                if (!piece.empty())
                    methods.insert(piece);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
            authMethods = methods;
            return methods;
        }
        // EAGAIN means that the answer is still on its way: the loop waits and repeats the same
        // call, as a non-blocking libssh2 session requires.
        if (libssh2_session_last_errno(handle) != LIBSSH2_ERROR_EAGAIN)
            return {};
        waitLocked();
    }
}

// `autoPassword` is what the bridge may answer with by itself; without it the prompts depend on
// `keyboardResponder`. The bridge is placed in the session's context, since the C callback takes
// no argument of ours.
void SSHSession::keyboardInteractiveLocked(LIBSSH2_SESSION* handle,
                                           const std::optional<std::string>& autoPassword,
                                           const std::optional<SSHError>& original) {
    // This local reference keeps the bridge alive after `uninstall`, when the error path still
    // asks it about cancellation and prompts.
    const auto bridge = std::make_shared<KeyboardInteractiveBridge>(keyboardResponder, autoPassword);
    SSHSessionContext* const callbackContext = context.get();
    if (callbackContext) {
        const std::lock_guard lock(callbackContext->lock);
        callbackContext->bridge = bridge;
    }
    const auto uninstall = [&] {
        if (callbackContext) {
            const std::lock_guard lock(callbackContext->lock);
            callbackContext->bridge.reset();
        }
    };
    try {
        retryAuthenticationLocked("键盘交互认证", [&] {
            return libssh2_userauth_keyboard_interactive_ex(handle, username_.c_str(),
                                                            static_cast<unsigned>(username_.size()),
                                                            &KeyboardInteractiveBridge::callback);
        });
    } catch (const SSHError&) {
        uninstall();
        // When the bridge did not cancel, the failure is the library's own and passes through
        // unchanged. Only a cancellation gets the new text below.
        if (!bridge->cancelled())
            throw;
        // A prompt that nobody could answer is named in the message; without one the text says
        // that verification was cancelled.
        const std::optional<std::string> prompt = bridge->unansweredPrompt();
        std::string message =
            prompt ? "服务器要求键盘交互输入（" + *prompt + "），当前环境无法应答" : "已取消验证";
        if (original)
            message += "。\n此前的错误：" + original->message();
        throw authenticationError("键盘交互认证", message);
    }
    uninstall();
}

// `operation` may run several times, because EAGAIN repeats it, so it has to pass the same
// arguments on each run. The error is read right after the failure, before another library call
// can replace it.
void SSHSession::retryAuthenticationLocked(const std::string& context,
                                           const std::function<int()>& operation) {
    const int rc = retryingEAGAINLocked(operation);
    if (rc != 0)
        throw lastError(context, Kind::authentication);
}

// Without a public key path, libssh2 gets null and derives the public half from the private key.
// The raw code is returned so that the retry helper can see EAGAIN.
int SSHSession::publicKeyAuthenticationResult(LIBSSH2_SESSION* handle, const std::string& privateKeyPath,
                                              const std::optional<std::string>& publicKeyPath,
                                              const std::optional<std::string>& passphrase) const {
    return libssh2_userauth_publickey_fromfile_ex(
        handle, username_.c_str(), static_cast<unsigned>(username_.size()),
        publicKeyPath ? publicKeyPath->c_str() : nullptr, privateKeyPath.c_str(),
        passphrase ? passphrase->c_str() : nullptr);
}

// Offers the agent's identities one after another until the server accepts one. A plain refusal
// moves on to the next; any other failure ends the loop, because the connection may be gone.
void SSHSession::agentAuthenticateLocked(LIBSSH2_SESSION* handle) {
    const char* context = "ssh-agent 认证";
    const char* variable = std::getenv("SSH_AUTH_SOCK");
    const std::optional<std::string> socketPath =
        variable ? std::optional<std::string>(trimmedWhiteSpace(variable)) : std::nullopt;

    const std::unique_ptr<LIBSSH2_AGENT, AgentDeleter> agent(libssh2_agent_init(handle));
    if (!agent)
        throw authenticationError(context, "libssh2_agent_init 失败，无法初始化 agent 客户端");
    // Must precede the connect. When the variable is unset or blank no path is set, and libssh2
    // looks for the socket itself.
    if (socketPath && !socketPath->empty())
        libssh2_agent_set_identity_path(agent.get(), socketPath->c_str());

    int rc = retryingEAGAINLocked([&] { return libssh2_agent_connect(agent.get()); });
    if (rc != 0) {
        throw authenticationError(context,
                                  socketPath ? "无法连接 ssh-agent（SSH_AUTH_SOCK=" + *socketPath + "）"
                                             : "无法连接 ssh-agent：环境变量 SSH_AUTH_SOCK 未设置",
                                  rc);
    }
    // Fetches the list into the agent object; the loop below and `agentIdentityCount` only step
    // through it.
    rc = retryingEAGAINLocked([&] { return libssh2_agent_list_identities(agent.get()); });
    if (rc != 0)
        throw authenticationError(context, "无法读取 ssh-agent 的身份列表", rc);

    // The cursor of the walk: null asks for the first identity, and later the last one offered
    // asks for its successor. The entries belong to the agent and are not freed here.
    libssh2_agent_publickey* previous = nullptr;
    int tried = 0;
    while (true) {
        libssh2_agent_publickey* identity = nullptr;
        rc = retryingEAGAINLocked(
            [&] { return libssh2_agent_get_identity(agent.get(), &identity, previous); });
        // A result of 1 marks the end of the list and is not an error; negative values are.
        if (rc == 1 || (rc == 0 && !identity))
            break;
        if (rc < 0)
            throw authenticationError(context, "遍历 ssh-agent 身份时出错（" + std::to_string(rc) + "）", rc);
        // Counted before the offer, so the one that fails is included: five refusals and a hang-up
        // on the next give 6.
        ++tried;
        rc = retryingEAGAINLocked(
            [&] { return libssh2_agent_userauth(agent.get(), username_.c_str(), identity); });
        if (rc == 0)
            return;
        if (rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED)
            throw agentOfferFailure(this->context.get(), agent.get(), rc, tried);
        previous = identity;
    }
    // An unset and a blank variable look the same in the messages below.
    const std::string shown = socketPath && !socketPath->empty() ? *socketPath : "未设置";
    // Separates identities that were all refused, where the server lacks the public key, from an
    // agent that holds none.
    if (tried > 0) {
        throw authenticationError(context, "ssh-agent 中的 " + std::to_string(tried) +
                                               " 个身份都被服务器拒绝（SSH_AUTH_SOCK=" + shown +
                                               "）。确认对应公钥已在服务器 authorized_keys 里。");
    }
    throw authenticationError(context, "ssh-agent 里没有身份（SSH_AUTH_SOCK=" + shown +
                                           "）。先执行 ssh-add -l 确认，为空则用 ssh-add 添加私钥。");
}

// Returns the expanded path, since libssh2 opens it as written and does not resolve `~`.
std::string SSHSession::validatePrivateKeyFile(const std::string& path) {
    const std::string expanded = expandTilde(path);
    const struct stat info = keyFileStatus("读取私钥", expanded);
    const unsigned permissions = info.st_mode & 07777;
    // Any right for group or others is refused: 0644 & 077 leaves 044, and the message shows 644.
    // Modes such as 0600 and 0400 leave 0 and pass.
    if ((permissions & 077) != 0) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", permissions);
        throw authenticationError("读取私钥", std::string("私钥权限为 0o") + octal + "，请收紧到 600");
    }
    return expanded;
}

// A missing or empty path is allowed and becomes a null pointer for libssh2. The mode bits are not
// tested, because a public key may be readable by others.
std::optional<std::string> SSHSession::validatePublicKeyFile(const std::optional<std::string>& path) {
    if (!path || path->empty())
        return std::nullopt;
    const std::string expanded = expandTilde(*path);
    (void)keyFileStatus("读取公钥", expanded);
    return expanded;
}

}  // namespace velmora
