/*
 * Turns a profile and a credential kind into keyring account names, and backend status numbers
 * into results or exceptions. Items can exist under two name forms: saving writes the current one,
 * while reading, checking and removing also look at the legacy one. Reads return a failure as a
 * value, so the caller can tell it from a missing item; saving and removing throw
 * `CredentialStoreError` instead.
 */
#include "VelmoraCore/Stores/CredentialStore.hpp"

#include "VelmoraCore/Stores/SecretServiceBackend.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

// These words are part of both account name forms, so changing one would make items already stored
// under it unreachable.
std::string_view toString(CredentialKind kind) {
    return kind == CredentialKind::password ? "password" : "passphrase";
}

// The match is exact and case-sensitive: "Password" gives nothing.
std::optional<CredentialKind> credentialKindFromString(std::string_view text) {
    if (text == "password")
        return CredentialKind::password;
    if (text == "passphrase")
        return CredentialKind::passphrase;
    return std::nullopt;
}

std::string_view title(CredentialKind kind) {
    return kind == CredentialKind::password ? "登录密码" : "私钥口令";
}

std::optional<std::string> CredentialReadResult::secret() const {
    if (const auto* text = std::get_if<std::string>(&value_))
        return *text;
    return std::nullopt;
}

std::optional<std::int32_t> CredentialReadResult::status() const {
    if (const auto* status = std::get_if<std::int32_t>(&value_))
        return *status;
    return std::nullopt;
}

// A found or missing item has no status, so both give false.
bool CredentialReadResult::isAuthorizationDenied() const {
    const auto failed = status();
    return failed && CredentialStore::isAuthorizationFailure(*failed);
}

namespace {

// What went wrong, in words: the statuses are the other platform's numbers, which name nothing
// a user here could look up, so a known one is said without its number.
std::string statusText(std::int32_t status) {
    return KeychainStatus::text(status).value_or("密钥环错误 " + std::to_string(status));
}

// A view, not a copy: the string must outlive the backend call that uses it.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The base is built first, so the message reads `operation` before the member initialiser moves it
// away.
CredentialStoreError::CredentialStoreError(std::string operation, std::int32_t status)
    : StoreError("密钥环" + operation + "失败：" + statusText(status)),
      operation_(std::move(operation)),
      status_(status) {}

CredentialStore::CredentialStore(std::string service, std::shared_ptr<SecretBackend> backend)
    : service_(std::move(service)), backend_(backend ? std::move(backend) : SecretServiceBackend::shared()) {}

std::string CredentialStore::account(const SessionProfile& profile, CredentialKind kind) {
    const std::string host = UnicodeText::lowercased(profile.host);
    // The byte lengths keep names unambiguous when a part contains a separator: user "a|b" on
    // "Example.com" port 22 gives "v2|password|3:a|b|11:example.com|22". The host is lower-cased
    // before it is measured, so its spelling in capitals does not create a second item.
    return "v2|" + std::string(toString(kind)) + "|" + std::to_string(profile.username.size()) + ":" +
           profile.username + "|" + std::to_string(host.size()) + ":" + host + "|" +
           std::to_string(profile.port);
}

std::string CredentialStore::legacyAccount(const SessionProfile& profile, CredentialKind kind) {
    // Without lengths, different profiles can share a name: user "a@b" on host "c" and user "a" on
    // host "b@c" both give "password:a@b@c:22". The format has to stay as it is for older items to
    // be found.
    return std::string(toString(kind)) + ":" + profile.username + "@" +
           UnicodeText::lowercased(profile.host) + ":" + std::to_string(profile.port);
}

void CredentialStore::save(const std::string& secret, const SessionProfile& profile,
                           CredentialKind kind) const {
    const std::string current = account(profile, kind);
    const std::int32_t updated = backend_->update(service_, current, bytesOf(secret));
    // Only a missing item leads to an add; any other failure of the update is thrown as it is.
    // Either throw leaves before the legacy item is removed, so a failed save does not cost the
    // user the old secret.
    if (updated == KeychainStatus::itemNotFound) {
        const std::int32_t added = backend_->add(service_, current, bytesOf(secret));
        if (added != KeychainStatus::success)
            throw CredentialStoreError("保存" + std::string(title(kind)), added);
    } else if (updated != KeychainStatus::success) {
        throw CredentialStoreError("更新" + std::string(title(kind)), updated);
    }
    // The secret is safe in its current form; a legacy item that will not go away is harmless,
    // since reads prefer the current form.
    (void)backend_->remove(service_, legacyAccount(profile, kind));
}

CredentialReadResult CredentialStore::readAccount(const std::string& account) const {
    const SecretBackend::DataResult result = backend_->copyData(service_, account);
    if (result.status == KeychainStatus::itemNotFound)
        return CredentialReadResult::notFound();
    if (result.status != KeychainStatus::success)
        return CredentialReadResult::failure(result.status);
    std::string text(result.data.begin(), result.data.end());
    // Bytes that are not UTF-8 count as a failure, not as a missing item, so `read` does not go on
    // to the legacy form.
    if (!UnicodeText::isValidUTF8(text))
        return CredentialReadResult::failure(KeychainStatus::decode);
    return CredentialReadResult::found(std::move(text));
}

CredentialReadResult CredentialStore::read(const SessionProfile& profile, CredentialKind kind) const {
    CredentialReadResult current = readAccount(account(profile, kind));
    // A failure ends the search too: falling back then could hand out an outdated legacy secret
    // while the current item merely cannot be read.
    if (!current.isNotFound())
        return current;
    return readAccount(legacyAccount(profile, kind));
}

// A missing item and a failed read both come back empty; use `read` where the difference matters.
std::optional<std::string> CredentialStore::secret(const SessionProfile& profile, CredentialKind kind) const {
    return read(profile, kind).secret();
}

// Any status other than success counts as absent, so false can also mean that the keyring could
// not answer.
bool CredentialStore::hasSecret(const SessionProfile& profile, CredentialKind kind) const {
    if (backend_->copyAttributes(service_, account(profile, kind)) == KeychainStatus::success)
        return true;
    return backend_->copyAttributes(service_, legacyAccount(profile, kind)) == KeychainStatus::success;
}

void CredentialStore::deleteAccount(const std::string& account, CredentialKind kind) const {
    const std::int32_t status = backend_->remove(service_, account);
    // An item that is already gone counts as removed, which lets `remove` try both forms without
    // knowing which exists.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        throw CredentialStoreError("删除" + std::string(title(kind)), status);
}

void CredentialStore::remove(const SessionProfile& profile, CredentialKind kind) const {
    deleteAccount(account(profile, kind), kind);
    deleteAccount(legacyAccount(profile, kind), kind);
}

void CredentialStore::deleteAll(const SessionProfile& profile) const {
    for (const CredentialKind kind : allCredentialKinds)
        remove(profile, kind);
}

std::string CredentialStore::message(std::int32_t status) {
    return statusText(status);
}

bool CredentialStore::isAuthorizationFailure(std::int32_t status) {
    // A cancelled prompt counts as a denial, while a missing item or undecodable data does not.
    switch (status) {
        case KeychainStatus::missingEntitlement:
        case KeychainStatus::interactionNotAllowed:
        case KeychainStatus::authFailed:
        case KeychainStatus::noAccessForItem:
        case KeychainStatus::userCanceled:
            return true;
        default:
            return false;
    }
}

}  // namespace velmora
