/*
 * Turns the text of a jump-host chain into hops, and a hop back into display text. parseChain
 * trims the text, cuts it at commas and hands each piece to parseHop, which splits off the user,
 * then the host and port, and leaves the number to parsePort. One bad piece rejects the whole
 * chain, so a caller gets either all hops in written order or nullopt.
 */
#include "VelmoraCore/Stores/ProxyJumpHop.hpp"

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only, after at most one '+', within 1…65535.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The limit is checked after each digit, so value is at most 65535 * 10 + 9 = 655359 here
        // and a long run of digits cannot overflow 32 bits.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<ProxyJumpHop> parseHop(std::string_view piece) {
    ProxyJumpHop hop;
    std::string_view rest = piece;
    // The last '@' ends the user, so "a@b@host" gives user "a@b" and host "host". A leading '@'
    // would leave an empty user and is refused.
    if (const auto at = piece.rfind('@'); at != std::string_view::npos) {
        if (at == 0)
            return std::nullopt;
        hop.user = std::string(piece.substr(0, at));
        rest = piece.substr(at + 1);
    }
    if (rest.empty())
        return std::nullopt;

    if (rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        hop.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            const auto port = parsePort(after.substr(1));
            if (!port)
                return std::nullopt;
            hop.port = *port;
        }
    } else if (const auto colon = rest.rfind(':'); colon == std::string_view::npos) {
        hop.host = std::string(rest);
    } else {
        // The last colon starts the port. A bare "fe80::1" therefore splits into host "fe80:" and
        // port 1, and the colon left in the host rejects it below.
        const auto port = parsePort(rest.substr(colon + 1));
        if (!port)
            return std::nullopt;
        hop.port = *port;
        hop.host = std::string(rest.substr(0, colon));
        // An address with colons must be bracketed.
        if (hop.host.find(':') != std::string::npos)
            return std::nullopt;
    }
    if (hop.host.empty())
        return std::nullopt;
    return hop;
}

bool isNone(std::string_view text) {
    if (text.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != "none"[i])
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<ProxyJumpHop>> ProxyJumpHop::parseChain(std::string_view text) {
    const std::string trimmed = UnicodeText::trimmed(text);
    std::vector<ProxyJumpHop> hops;
    if (trimmed.empty() || isNone(trimmed))
        return hops;
    // rest and piece are views into trimmed, which must outlive the loop; the hops copy what they
    // keep.
    std::string_view rest = trimmed;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = trimSpacesAndTabs(rest.substr(0, comma));
        // Catches "a,,b" and also "a,": after a final comma rest is empty, but the loop still runs
        // once more on it.
        if (piece.empty())
            return std::nullopt;
        auto hop = parseHop(piece);
        if (!hop)
            return std::nullopt;
        hops.push_back(std::move(*hop));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return hops;
}

std::string ProxyJumpHop::endpointDescription() const {
    std::string text = user ? *user + "@" + host : host;
    if (port != 22)
        text += ":" + std::to_string(port);
    return text;
}

}  // namespace velmora
