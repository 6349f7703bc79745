#pragma once

// The desktop keyring through libsecret (the Secret Service over the session D-Bus). Items carry
// the attributes "service" and "account"; lookups match on them alone, whatever schema stored
// the item. It never prompts: a locked item or keyring answers interactionNotAllowed, and an
// unreachable keyring notAvailable; nothing is ever kept anywhere else. Any thread; the calls
// are serialised, and each blocks for one or two D-Bus round trips.

#include <memory>

#include "VelmoraCore/Stores/SecretBackend.hpp"

namespace velmora {

class SecretServiceBackend final : public SecretBackend {
public:
    /// The process's one keyring connection.
    [[nodiscard]] static std::shared_ptr<SecretServiceBackend> shared();

    std::int32_t update(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> data) override;
    std::int32_t add(const std::string& service, const std::string& account,
                     std::span<const std::uint8_t> data) override;
    DataResult copyData(const std::string& service, const std::string& account) override;
    std::int32_t copyAttributes(const std::string& service, const std::string& account) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

    /// Drops the cached connection so that the next call connects to the session bus that
    /// DBUS_SESSION_BUS_ADDRESS names then (tests start a private bus per suite).
    static void disconnect();
};

}  // namespace velmora
