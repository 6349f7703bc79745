#pragma once

// Passwords and key passphrases in the desktop keyring: one generic-password item per kind, user
// name, host and port, under one service. Holds only the service name and the backend; each
// operation goes straight to the keyring. A value; any thread (the backend serialises).

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VelmoraCore/Stores/SecretBackend.hpp"
#include "VelmoraCore/Stores/SessionProfile.hpp"
#include "VelmoraCore/Support/StoreError.hpp"

namespace velmora {

enum class CredentialKind { password, passphrase };

inline constexpr std::array<CredentialKind, 2> allCredentialKinds{CredentialKind::password,
                                                                  CredentialKind::passphrase};

[[nodiscard]] std::string_view toString(CredentialKind kind);
[[nodiscard]] std::optional<CredentialKind> credentialKindFromString(std::string_view text);
/// "登录密码" or "私钥口令".
[[nodiscard]] std::string_view title(CredentialKind kind);

class CredentialReadResult final {
public:
    [[nodiscard]] static CredentialReadResult found(std::string secret) {
        return CredentialReadResult(std::move(secret));
    }
    [[nodiscard]] static CredentialReadResult failure(std::int32_t status) {
        return CredentialReadResult(status);
    }
    [[nodiscard]] static CredentialReadResult notFound() { return CredentialReadResult(); }

    [[nodiscard]] bool isFound() const { return std::holds_alternative<std::string>(value_); }
    [[nodiscard]] bool isNotFound() const { return std::holds_alternative<std::monostate>(value_); }
    /// The text when found.
    [[nodiscard]] std::optional<std::string> secret() const;
    /// The keyring's status when it failed.
    [[nodiscard]] std::optional<std::int32_t> status() const;
    /// A failure whose status says the item exists but may not be read.
    [[nodiscard]] bool isAuthorizationDenied() const;

    bool operator==(const CredentialReadResult&) const = default;

private:
    CredentialReadResult() = default;
    explicit CredentialReadResult(std::string secret) : value_(std::move(secret)) {}
    explicit CredentialReadResult(std::int32_t status) : value_(status) {}

    std::variant<std::monostate, std::string, std::int32_t> value_;
};

class CredentialStoreError final : public StoreError {
public:
    /// `operation` is "保存", "更新" or "删除" followed by the kind's title.
    CredentialStoreError(std::string operation, std::int32_t status);
    [[nodiscard]] const std::string& operation() const { return operation_; }
    [[nodiscard]] std::int32_t status() const { return status_; }

private:
    std::string operation_;
    std::int32_t status_;
};

class CredentialStore final {
public:
    static constexpr std::string_view defaultService = "com.velmora.credentials";

    /// A store on the desktop keyring unless another backend is given.
    explicit CredentialStore(std::string service, std::shared_ptr<SecretBackend> backend = nullptr);

    [[nodiscard]] const std::string& service() const { return service_; }

    /// Writes the current-form item (created when missing), then drops the legacy-form item.
    void save(const std::string& secret, const SessionProfile& profile, CredentialKind kind) const;
    /// The current-form item, or the legacy-form item when the current one does not exist.
    [[nodiscard]] CredentialReadResult read(const SessionProfile& profile, CredentialKind kind) const;
    [[nodiscard]] std::optional<std::string> secret(const SessionProfile& profile, CredentialKind kind) const;
    /// Whether an item of either form exists, without fetching its data.
    [[nodiscard]] bool hasSecret(const SessionProfile& profile, CredentialKind kind) const;
    void remove(const SessionProfile& profile, CredentialKind kind) const;
    /// Both forms of both kinds; stops at the first failure.
    void deleteAll(const SessionProfile& profile) const;

    /// What the status says, in words ("桌面密钥环已锁定，需要先解锁"); a status without words is
    /// "密钥环错误" and its number.
    [[nodiscard]] static std::string message(std::int32_t status);
    /// The statuses of an item that exists but may not be read.
    [[nodiscard]] static bool isAuthorizationFailure(std::int32_t status);

    /// "v2|kind|len:user|len:host|port", host lower-cased, lengths in UTF-8 bytes.
    [[nodiscard]] static std::string account(const SessionProfile& profile, CredentialKind kind);
    /// "kind:user@host:port", host lower-cased.
    [[nodiscard]] static std::string legacyAccount(const SessionProfile& profile, CredentialKind kind);

private:
    [[nodiscard]] CredentialReadResult readAccount(const std::string& account) const;
    void deleteAccount(const std::string& account, CredentialKind kind) const;

    std::string service_;
    std::shared_ptr<SecretBackend> backend_;
};

}  // namespace velmora
