#pragma once

// The update feed: a small JSON document ({"build": 140, "displayVersion": "1.4", "url": "https://…"})
// signed with Ed25519 over its exact bytes; the detached signature is Base64 text. The program only
// tells the user about a newer build and opens its page: it never downloads or runs code. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::UpdateFeed {

struct Item {
    std::uint64_t build = 0;
    std::string displayVersion;
    /// An https page for the user to open.
    std::string url;
};

/// Whether `signatureBase64` is a valid Ed25519 signature of `feed` under the raw 32-byte public
/// key given as Base64.
[[nodiscard]] bool verify(std::string_view feed, std::string_view signatureBase64,
                          std::string_view publicKeyBase64);

/// Whether the Base64 text holds a raw 32-byte Ed25519 public key.
[[nodiscard]] bool isPublicKey(std::string_view publicKeyBase64);

/// The feed's item; nothing for anything else (also for a page that is not https).
[[nodiscard]] std::optional<Item> parse(std::string_view feed);

}  // namespace velmora::UpdateFeed
