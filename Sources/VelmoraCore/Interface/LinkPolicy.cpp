/*
 * Decides whether a text may be opened as a link. isAllowed asks scheme for the lower-cased scheme
 * and looks it up in a fixed set. On the way, scheme refuses blanks and control bytes, checks the
 * characters of the name and, when "//" follows the colon, has the authority checked too. A text
 * that fails one of these steps yields no scheme and is therefore not allowed. Nothing is decoded
 * or repaired, so the answer is about the text exactly as given.
 */
#include "VelmoraCore/Interface/LinkPolicy.hpp"

#include <algorithm>

namespace velmora::LinkPolicy {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Characters no URL may hold even after lenient escaping: controls, blanks and DEL. A link the
// terminal recognises never contains them, and refusing them keeps what we check and what the
// opener sees the same text.
bool hasForbiddenCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xE4 would be negative
        // and count as a control character.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

// "//" authority: optional userinfo "@", a host (bracketed for IPv6) and an optional all-digit port.
bool isValidAuthority(std::string_view authority) {
    // The last "@" ends the userinfo, so for "a@b@host:80" what gets checked is "host:80".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view portPart;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        portPart = authority.substr(close + 1);
        // After the closing bracket comes either nothing or a port: "[::1]" and "[::1]:80" pass,
        // "[::1]x" does not.
        if (!portPart.empty() && portPart.front() != ':')
            return false;
    } else {
        if (authority.find_first_of("[]") != std::string_view::npos)
            return false;
        // The first colon starts the port, so an unbracketed "::1" leaves ":1" to the digit check
        // and fails there.
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos)
            portPart = authority.substr(colon);
    }
    if (!portPart.empty()) {
        portPart.remove_prefix(1);
        // An empty range satisfies all_of, so "host:" with no digits is accepted.
        if (!std::all_of(portPart.begin(), portPart.end(), isDigit))
            return false;
    }
    return true;
}

}  // namespace

const std::set<std::string, std::less<>>& allowedSchemes() {
    static const std::set<std::string, std::less<>> schemes{"http", "https", "mailto"};
    return schemes;
}

std::optional<std::string> scheme(std::string_view text) {
    if (text.empty() || hasForbiddenCharacter(text))
        return std::nullopt;
    // The colon ends a scheme only when it comes before "/", "?" and "#"; in "docs/a:b" it belongs
    // to a path.
    const std::size_t colon = text.find(':');
    const std::size_t firstDelimiter = text.find_first_of("/?#");
    if (colon == std::string_view::npos || colon == 0 ||
        (firstDelimiter != std::string_view::npos && firstDelimiter < colon))
        return std::nullopt;
    const std::string_view name = text.substr(0, colon);
    if (!isAlpha(name.front()))
        return std::nullopt;
    for (const char c : name) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    const std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        const std::string_view afterSlashes = rest.substr(2);
        // With no delimiter find_first_of gives npos, and substr then takes the whole remainder as
        // the authority.
        if (!isValidAuthority(afterSlashes.substr(0, afterSlashes.find_first_of("/?#"))))
            return std::nullopt;
    }
    std::string lowered(name);
    // The set holds lower-case names and compares exactly, so "HTTPS" has to become "https" here;
    // the conversion is ASCII only and ignores the locale.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

bool isAllowed(std::string_view text) {
    const std::optional<std::string> found = scheme(text);
    return found && allowedSchemes().contains(*found);
}

}  // namespace velmora::LinkPolicy
