#pragma once

// Where the credential store keeps its secrets: generic-password items named by a service and an
// account. Every operation answers a status in the keyring's numbering (0 success, -25300 no such
// item, …) so that callers and texts tell the same cases apart whatever stores the items.
// `SecretServiceBackend` is the desktop keyring; `InMemorySecretBackend` serves unit tests.
// Implementations are safe to call from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t userCanceled = -128;
inline constexpr std::int32_t param = -50;
inline constexpr std::int32_t internalComponent = -2070;
inline constexpr std::int32_t noAccessForItem = -25243;
inline constexpr std::int32_t notAvailable = -25291;
inline constexpr std::int32_t authFailed = -25293;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t decode = -26275;
inline constexpr std::int32_t missingEntitlement = -34018;

/// This system's text for a status, or nullopt when it has none.
[[nodiscard]] std::optional<std::string> text(std::int32_t status);
}  // namespace KeychainStatus

class SecretBackend {
public:
    struct DataResult {
        std::int32_t status = KeychainStatus::success;
        std::vector<std::uint8_t> data;
    };

    virtual ~SecretBackend() = default;

    /// Replaces the data of an existing item; itemNotFound when there is none.
    [[nodiscard]] virtual std::int32_t update(const std::string& service, const std::string& account,
                                              std::span<const std::uint8_t> data) = 0;
    /// Creates the item.
    [[nodiscard]] virtual std::int32_t add(const std::string& service, const std::string& account,
                                           std::span<const std::uint8_t> data) = 0;
    /// The item's data.
    [[nodiscard]] virtual DataResult copyData(const std::string& service, const std::string& account) = 0;
    /// Whether the item exists, without fetching its data.
    [[nodiscard]] virtual std::int32_t copyAttributes(const std::string& service,
                                                      const std::string& account) = 0;
    /// Deletes the item; itemNotFound when there is none.
    [[nodiscard]] virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
};

/// Items in a map, for unit tests. `setFailure` makes every operation answer that status.
class InMemorySecretBackend final : public SecretBackend {
public:
    std::int32_t update(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> data) override;
    std::int32_t add(const std::string& service, const std::string& account,
                     std::span<const std::uint8_t> data) override;
    DataResult copyData(const std::string& service, const std::string& account) override;
    std::int32_t copyAttributes(const std::string& service, const std::string& account) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

    void setFailure(std::optional<std::int32_t> status);
    /// Accounts of the service's items, sorted.
    [[nodiscard]] std::vector<std::string> accounts(const std::string& service) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
    std::optional<std::int32_t> failure_;
};

}  // namespace velmora
