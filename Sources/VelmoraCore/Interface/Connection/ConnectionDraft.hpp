#pragma once

// A connection request as it travels from the form (or a bookmark, a duplicated tab, a reconnect)
// to the connect flow, the values derived from it, and the check that turns the form's texts into
// one. Plain values; any thread. `ConnectionCancellation` is shared and locked.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VelmoraCore/SSH/SSHCredential.hpp"
#include "VelmoraCore/Stores/SessionProfile.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

struct ConnectionDraft {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    SessionAuthMode authMode = SessionAuthMode::password;
    /// Never trimmed. In key mode a non-empty value is the fallback password.
    std::string password;
    /// As entered: trimmed, a leading "~" kept.
    std::string privateKeyPath;
    std::string publicKeyPath;
    /// Never trimmed.
    std::string passphrase;
    std::string proxyJump;
    Uuid profileID;
    std::optional<std::string> profileName;

    /// The trimmed name, else "user@host".
    [[nodiscard]] std::string sessionName() const;
    /// "user@host", with ":port" when the port is not 22. Also the key of the saved queue and rules.
    [[nodiscard]] std::string endpointDescription() const;
    /// Holds secrets: never log it.
    [[nodiscard]] SSHCredential credential() const;
    /// The password in key mode when one was given.
    [[nodiscard]] std::optional<std::string> fallbackPassword() const;
    /// What the session store keeps; never a password or passphrase.
    [[nodiscard]] SessionProfile profile() const;

    /// Trimmed; nothing when that leaves "".
    [[nodiscard]] static std::optional<std::string> trimmedProxyJump(std::string_view text);
};

/// "~" and "~/…" become the home folder, "~name…" that user's home; anything else is unchanged.
[[nodiscard]] std::string expandTilde(const std::string& path);

struct ConnectionFormOutcome {
    ConnectionDraft draft;
    bool rememberCredentials = false;
};

struct ConnectionFailure {
    std::string title;
    std::string detail;
    /// The key's passphrase was missing or wrong: a form asks for it.
    bool asksPassphrase = false;
    bool operator==(const ConnectionFailure&) const = default;
};

/// Shared by whoever starts an attempt and the attempt; the flag only ever goes to true.
class ConnectionCancellation final {
public:
    /// Sets the flag, then runs the interrupts registered so far on this thread, outside the lock.
    void cancel() {
        std::vector<std::function<void()>> running;
        {
            const std::lock_guard guard(lock);
            if (cancelled)
                return;
            cancelled = true;
            for (auto& [id, interrupt] : interrupts)
                running.push_back(interrupt);
        }
        for (const auto& interrupt : running)
            interrupt();
    }
    [[nodiscard]] bool isCancelled() const {
        const std::lock_guard guard(lock);
        return cancelled;
    }
    /// What stops a wait of the attempt at once (a session's `interrupt`); it runs at cancel, or
    /// here when the flag is already set. The answer unregisters it.
    [[nodiscard]] std::uint64_t addInterrupt(std::function<void()> interrupt) {
        {
            const std::lock_guard guard(lock);
            if (!cancelled) {
                interrupts.emplace(++lastInterrupt, std::move(interrupt));
                return lastInterrupt;
            }
        }
        interrupt();
        return 0;
    }
    void removeInterrupt(std::uint64_t id) {
        const std::lock_guard guard(lock);
        interrupts.erase(id);
    }

private:
    mutable std::mutex lock;
    bool cancelled = false;
    std::map<std::uint64_t, std::function<void()>> interrupts;
    std::uint64_t lastInterrupt = 0;
};

/// One text entry of the connection form.
enum class ConnectionFormText {
    host,
    port,
    username,
    name,
    proxyJump,
    privateKey,
    publicKey,
    password,
    passphrase
};

/// The texts of the connection form, as typed.
struct ConnectionFormTexts {
    std::string host;
    std::string port;
    std::string username;
    std::string name;
    std::string proxyJump;
    std::string privateKey;
    std::string publicKey;
    std::string password;
    std::string passphrase;
    SessionAuthMode authMode = SessionAuthMode::password;
    /// The selected bookmark's identifier, if one is selected.
    std::optional<Uuid> bookmarkID;

    [[nodiscard]] const std::string& text(ConnectionFormText which) const;
    [[nodiscard]] std::string& text(ConnectionFormText which);
};

/// A draft's entries as the form shows them: the port in digits, the name trimmed, no bookmark.
[[nodiscard]] ConnectionFormTexts formTexts(const ConnectionDraft& draft);

enum class ConnectionFormField { host, port, username, proxyJump, password, privateKey, publicKey };

struct ConnectionFormProblem {
    std::string message;
    ConnectionFormField field = ConnectionFormField::host;
    bool operator==(const ConnectionFormProblem&) const = default;
};

/// The first failing check's message and field, else the draft. `requireSecret` is set for connect
/// and clear for saving a bookmark. Never throws.
[[nodiscard]] std::variant<ConnectionDraft, ConnectionFormProblem> validatedDraft(
    const ConnectionFormTexts& texts, bool requireSecret);

}  // namespace velmora
