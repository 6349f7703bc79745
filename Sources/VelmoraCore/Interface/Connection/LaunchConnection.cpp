/*
 * Builds a connection draft from environment variables while keeping the two secrets out of the
 * environment. Secrets are first moved into a mutex-guarded map that lives as long as the process,
 * then swapped out by the first call that builds a draft from the process environment, and the
 * temporary map is wiped afterwards. The parsing itself goes through a lookup function, so it
 * works on any source of variables.
 */
#include "VelmoraCore/Interface/Connection/LaunchConnection.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "VelmoraCore/Support/SecretMemory.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

std::uint16_t LaunchConnection::port(const std::optional<std::string>& text) {
    constexpr std::uint16_t fallback = 22;
    if (!text || text->empty())
        return fallback;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // At most 16 digits keeps the sum below 10^16, which a 64-bit unsigned long holds without
    // wrapping, so the range check after the loop sees the true value. Leading zeros count towards
    // the limit.
    if (digits.empty() || digits.size() > 16)
        return fallback;
    unsigned long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return fallback;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // "-0" passes and gives 0, while "-22" and "70000" both give the fallback 22.
    if (value > 65535 || (negative && value != 0))
        return fallback;
    return static_cast<std::uint16_t>(value);
}

std::optional<LaunchConnection> LaunchConnection::fromEnvironment(
    const std::function<std::optional<std::string>(const char*)>& variable) {
    const std::string host = UnicodeText::trimmed(variable("VELMORA_HOST").value_or(""));
    const std::string user = UnicodeText::trimmed(variable("VELMORA_USER").value_or(""));
    if (host.empty() || user.empty())
        return std::nullopt;
    LaunchConnection launch;
    ConnectionDraft& draft = launch.draft;
    draft.host = host;
    draft.username = user;
    draft.port = port(variable("VELMORA_PORT"));
    draft.privateKeyPath = variable("VELMORA_KEY_PATH").value_or("");
    draft.publicKeyPath = variable("VELMORA_PUBKEY_PATH").value_or("");
    draft.password = variable("VELMORA_PASSWORD").value_or("");
    draft.passphrase = variable("VELMORA_KEY_PASSPHRASE").value_or("");
    // A key path wins over a password: with both set the mode is privateKey, though the draft
    // still carries the password.
    draft.authMode = draft.privateKeyPath.empty() ? SessionAuthMode::password : SessionAuthMode::privateKey;
    draft.profileID = Uuid::random();
    launch.connectsAtOnce = !draft.privateKeyPath.empty() || !draft.password.empty();
    if (!launch.connectsAtOnce)
        draft.password.clear();
    return launch;
}

namespace {

using Secrets = std::map<std::string, std::string, std::less<>>;

void wipe(Secrets& secrets) {
    // Each value is overwritten before clear, because clear frees the strings without erasing
    // their text.
    for (auto& [name, value] : secrets)
        SecretMemory::wipe(value);
    secrets.clear();
}

struct TakenSecrets {
    std::mutex mutex;
    Secrets values;
};

TakenSecrets& takenSecrets() {
    static TakenSecrets secrets;
    return secrets;
}

constexpr const char* secretVariables[] = {"VELMORA_PASSWORD", "VELMORA_KEY_PASSPHRASE"};

}  // namespace

void LaunchConnection::takeSecretsFromEnvironment() {
    TakenSecrets& taken = takenSecrets();
    const std::lock_guard lock(taken.mutex);
    for (const char* name : secretVariables) {
        if (char* value = std::getenv(name)) {
            // The copy has to come before the wipe, which destroys the text that value points to.
            taken.values[name] = value;
            // unsetenv only drops the pointer: the text stays in the block the process started
            // with, which /proc/<pid>/environ shows to every process of the user for the whole run.
            SecretMemory::wipe(value, std::strlen(value));
            ::unsetenv(name);
        }
    }
}

std::optional<LaunchConnection> LaunchConnection::fromProcessEnvironment() {
    takeSecretsFromEnvironment();
    Secrets secrets;
    {
        TakenSecrets& taken = takenSecrets();
        const std::lock_guard lock(taken.mutex);
        // The swap leaves the kept map empty, so a second call finds no secrets unless the
        // variables were set again in between. It also keeps the lock short, as the parsing below
        // runs on the local map.
        secrets.swap(taken.values);
    }
    auto launch = fromEnvironment([&secrets](const char* name) -> std::optional<std::string> {
        if (const auto found = secrets.find(std::string_view(name)); found != secrets.end())
            return found->second;
        // A secret that is not in the map is reported as unset and never looked up in the
        // environment, so the map is the one source for both names.
        if (std::ranges::any_of(secretVariables,
                                [&](const char* secret) { return std::string_view(secret) == name; }))
            return std::nullopt;
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
    // The draft holds the only copy from here on.
    wipe(secrets);
    return launch;
}

void LaunchConnection::wipeSecrets() {
    SecretMemory::wipe(draft.password);
    SecretMemory::wipe(draft.passphrase);
}

}  // namespace velmora
