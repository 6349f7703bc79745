#pragma once

// One hop of a jump-host chain and the parser of the chain text the user writes
// ("ops@bastion:22,ops@[fe80::1]:2222"). A plain value; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct ProxyJumpHop {
    /// Absent when the hop names no user; the connection's own user name is used then.
    std::optional<std::string> user;
    /// Never empty; a bracketed address is stored without its brackets.
    std::string host;
    /// 1…65535; 22 when the hop names none.
    std::uint16_t port = 22;

    /// The hops of the chain text, possibly none ("" or "none"), or nullopt when the text is not a
    /// valid chain. Never throws.
    [[nodiscard]] static std::optional<std::vector<ProxyJumpHop>> parseChain(std::string_view text);

    /// "user@host:port", the user only when present and the port only when it is not 22.
    [[nodiscard]] std::string endpointDescription() const;

    bool operator==(const ProxyJumpHop&) const = default;
};

}  // namespace velmora
