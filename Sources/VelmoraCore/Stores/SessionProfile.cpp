/*
 * Builds saved connections, describes their endpoints and decides when two of them match. Texts
 * are compared through UnicodeText, so an accented letter stored in composed and in decomposed
 * form counts as equal. isSameEndpoint looks at port, host and user name alone, while the equality
 * operator also weighs id, name, sign-in mode, paths, jump chain and time of use.
 */
#include "VelmoraCore/Stores/SessionProfile.hpp"

#include <utility>

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

// Members initialise in declaration order, so the default name is built while the username and
// host parameters still hold their text. Moving the name field below host or username would build
// it from moved-from strings.
SessionProfile::SessionProfile(Uuid id, std::optional<std::string> name, std::string host, std::uint16_t port,
                               std::string username, SessionAuthMode authMode,
                               std::optional<std::string> privateKeyPath,
                               std::optional<std::string> publicKeyPath, std::optional<std::string> proxyJump,
                               std::optional<Time> lastUsedAt)
    : id(id),
      name(name ? std::move(*name) : username + "@" + host),
      host(std::move(host)),
      port(port),
      username(std::move(username)),
      authMode(authMode),
      privateKeyPath(std::move(privateKeyPath)),
      publicKeyPath(std::move(publicKeyPath)),
      proxyJump(std::move(proxyJump)),
      lastUsedAt(lastUsedAt) {}

std::string SessionProfile::endpointDescription() const {
    std::string text = username + "@" + host;
    // Port 22 stays implicit: root@db for 22, but root@db:2222 for 2222.
    if (port != 22)
        text += ":" + std::to_string(port);
    return text;
}

std::vector<ProxyJumpHop> SessionProfile::proxyHops() const {
    if (!proxyJump)
        return {};
    return ProxyJumpHop::parseChain(*proxyJump).value_or(std::vector<ProxyJumpHop>{});
}

// Tells a chain that fails to parse from an absent one; proxyHops gives an empty list for both.
bool SessionProfile::hasInvalidProxyJump() const {
    return proxyJump && !ProxyJumpHop::parseChain(*proxyJump);
}

bool SessionProfile::isSameEndpoint(const SessionProfile& other) const {
    return port == other.port && UnicodeText::equivalent(host, other.host) &&
           UnicodeText::equivalent(username, other.username);
}

namespace {

bool equivalentOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // An absent text differs from one that is present but empty.
    if (a.has_value() != b.has_value())
        return false;
    return !a || UnicodeText::equivalent(*a, *b);
}

}  // namespace

bool operator==(const SessionProfile& a, const SessionProfile& b) {
    return a.id == b.id && a.port == b.port && a.authMode == b.authMode && a.lastUsedAt == b.lastUsedAt &&
           UnicodeText::equivalent(a.name, b.name) && UnicodeText::equivalent(a.host, b.host) &&
           UnicodeText::equivalent(a.username, b.username) &&
           equivalentOptional(a.privateKeyPath, b.privateKeyPath) &&
           equivalentOptional(a.publicKeyPath, b.publicKeyPath) &&
           equivalentOptional(a.proxyJump, b.proxyJump);
}

}  // namespace velmora
