#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"

#include <cstddef>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace velmora {

namespace {

constexpr std::string_view kExample3 = "8080:localhost:80";
constexpr std::string_view kExample4 = "127.0.0.1:8080:localhost:80";
constexpr std::string_view kLoopback = "127.0.0.1";

// One decoded character and where its bytes lie; bytes that are not UTF-8 decode as U+FFFD so
// they count as text, never as white space.
struct Character {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

std::vector<Character> decode(std::string_view text) {
    std::vector<Character> characters;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t value = lead;
        if (lead >= 0x80) {
            // The lead byte gives the length; 0 marks a continuation byte without a lead. `0x7F >>
            // length` keeps the lead's own value bits. For E3 80 80 the length is 3, the lead
            // leaves 3, and two shifts by 6 make 0x3000, the ideographic space.
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            value = length == 0 ? 0 : lead & (0x7F >> length);
            // A sequence cut short by the end of the text is refused here, before the loop could
            // read past it.
            bool valid = length != 0 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                value = (value << 6) | (next & 0x3F);
            }
            // One byte is consumed instead of the claimed length, so a good character right after
            // the bad byte is still decoded.
            if (!valid) {
                length = 1;
                value = 0xFFFD;
            }
        }
        characters.push_back({value, i, length});
        i += length;
    }
    return characters;
}

// Unicode space separators (category Zs).
bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isSpaceOrTab(char32_t c) {
    return c == 0x09 || isSpaceSeparator(c);
}

// Used on the whole line, where a line break may hang on after pasting. Single fields are trimmed
// with `isSpaceOrTab`, which leaves line breaks in place.
bool isWhitespaceOrNewline(char32_t c) {
    return isSpaceOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Works on characters because some spaces take several bytes. For U+3000 followed by "80" the
// offsets are 0, 3 and 4, so `first` is 1, `begin` 3 and `end` 5, and "80" remains. The result
// points into `text` and must not outlive it.
template <typename Predicate>
std::string_view trim(std::string_view text, Predicate isTrimmed) {
    const auto characters = decode(text);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && isTrimmed(characters[first].value))
        ++first;
    while (last > first && isTrimmed(characters[last - 1].value))
        --last;
    // Empty or all-blank text ends here; below, `characters[first]` would lie past the end.
    if (first == last)
        return {};
    const std::size_t begin = characters[first].offset;
    const std::size_t end = characters[last - 1].offset + characters[last - 1].length;
    return text.substr(begin, end - begin);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Trimmed of spaces and tabs; "localhost" in any case becomes 127.0.0.1.
std::string normalizedHost(std::string_view field) {
    // Names other than localhost keep their case, so two spellings of such a name make two
    // different rules.
    const std::string_view host = trim(field, isSpaceOrTab);
    if (equalsIgnoringAsciiCase(host, "localhost"))
        return std::string(kLoopback);
    return std::string(host);
}

// There is one field more than there are colons, empty ones included, so the result has at least
// one. "8080::80" gives "8080", "" and "80", and `parse` then refuses the empty host. Colons
// inside an IPv6 address split as well: "[::1]:8080:localhost:80" gives six fields, which `parse`
// rejects as too many.
std::vector<std::string_view> splitAtColons(std::string_view body) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = body.find(':', start);
        if (colon == std::string_view::npos) {
            fields.push_back(body.substr(start));
            return fields;
        }
        fields.push_back(body.substr(start, colon - start));
        start = colon + 1;
    }
}

std::optional<PortForwardKind> prefixKind(char letter) {
    switch (letter) {
        case 'l':
        case 'L':
            return PortForwardKind::local;
        case 'd':
        case 'D':
            return PortForwardKind::dynamic;
        case 'r':
        case 'R':
            return PortForwardKind::remote;
        default:
            return std::nullopt;
    }
}

std::uint16_t portOrThrow(std::string_view field, std::string_view message) {
    const auto port = PortForwardSpec::parsePort(field);
    if (!port)
        throw PortForwardSpecError(std::string(message));
    return *port;
}

// No name is resolved: a host name other than localhost is not taken as loopback, and the rule
// counts as exposed.
bool isLoopbackAddress(const std::string& host) {
    if (equalsIgnoringAsciiCase(host, "localhost"))
        return true;
    in_addr v4{};
    // `s_addr` is in network byte order. After `ntohl` the top byte is the first number of the
    // address, so the whole 127.x.x.x block is loopback.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

std::string toString(PortForwardKind kind) {
    switch (kind) {
        case PortForwardKind::local:
            return "local";
        case PortForwardKind::dynamic:
            return "dynamic";
        case PortForwardKind::remote:
            return "remote";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer.
    return "local";
}

std::optional<PortForwardKind> portForwardKindFromString(std::string_view text) {
    // Compares with the names `toString` gives, so "Local" does not match "local". A new kind is
    // found here once it is also listed in `allPortForwardKinds`.
    for (const auto kind : allPortForwardKinds)
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

std::string displayName(PortForwardKind kind) {
    switch (kind) {
        case PortForwardKind::local:
            return "本地转发";
        case PortForwardKind::dynamic:
            return "动态 SOCKS";
        case PortForwardKind::remote:
            return "远端转发";
    }
    return "本地转发";
}

// Blanks around the number and leading zeros are accepted: " +0080 " gives 80. "+" alone, "80a",
// "0" and "65536" give nothing.
std::optional<std::uint16_t> PortForwardSpec::parsePort(std::string_view text) {
    std::string_view digits = trim(text, isSpaceOrTab);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Worked out in 64 bits so that it cannot wrap before the check. In 32 bits "4294967376"
        // would wrap to 80 and pass as a port.
        const std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint32_t>(c - '0');
        if (next > 0xFFFF'FFFFu)
            return std::nullopt;
        value = static_cast<std::uint32_t>(next);
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

PortForwardSpec PortForwardSpec::parse(std::string_view text, PortForwardKind defaultKind) {
    const std::string_view trimmed = trim(text, isWhitespaceOrNewline);
    if (trimmed.empty())
        throw PortForwardSpecError("规则为空，示例：" + std::string(kExample3));

    PortForwardKind kind = defaultKind;
    std::string_view body = trimmed;
    // A letter is a prefix only with a space or colon right after it, so "db:1080" keeps its host
    // name. "8:localhost:80" passes this test too, but '8' is no kind letter and the body stays
    // whole.
    if (trimmed.size() >= 2 && (trimmed[1] == ' ' || trimmed[1] == ':')) {
        if (const auto prefixed = prefixKind(trimmed[0])) {
            kind = *prefixed;
            body = trimmed.substr(1);
            // Several separators may follow the letter: "D: 1080" leaves "1080".
            while (!body.empty() && (body.front() == ' ' || body.front() == ':'))
                body.remove_prefix(1);
        }
    }

    const auto fields = splitAtColons(body);
    PortForwardSpec spec;
    spec.kind = kind;
    spec.bindHost = std::string(kLoopback);
    // One field is a port, two are bind host and port, three are bind port, target host and target
    // port, and four put a bind host in front of those three. The forms without a bind host keep
    // the loopback address set above.
    switch (fields.size()) {
        case 1: {
            const auto port = parsePort(fields[0]);
            if (!port)
                throw PortForwardSpecError(
                    "端口不合法：" + (fields[0].empty() ? std::string("(空)") : std::string(fields[0])));
            // A bare port is a SOCKS listener whatever the prefix says.
            spec.kind = PortForwardKind::dynamic;
            spec.bindPort = *port;
            return spec;
        }
        case 2: {
            if (kind != PortForwardKind::dynamic)
                throw PortForwardSpecError("本地/远端转发缺少目标，示例：" + std::string(kExample3));
            spec.bindPort = portOrThrow(fields[1], "端口不合法：" + std::string(fields[1]));
            spec.bindHost = normalizedHost(fields[0]);
            return spec;
        }
        case 3: {
            const std::string portError = "端口不合法，示例：" + std::string(kExample3);
            spec.bindPort = portOrThrow(fields[0], portError);
            spec.targetPort = portOrThrow(fields[2], portError);
            spec.targetHost = normalizedHost(fields[1]);
            if (spec.targetHost->empty())
                throw PortForwardSpecError("目标主机不能为空，示例：" + std::string(kExample3));
            return spec;
        }
        // This is the form `displayText` writes for local and remote rules, so lines saved by the
        // store come back through here.
        case 4: {
            spec.bindHost = normalizedHost(fields[0]);
            if (spec.bindHost.empty())
                throw PortForwardSpecError("监听地址不能为空，示例：" + std::string(kExample4));
            const std::string portError = "端口不合法，示例：" + std::string(kExample4);
            spec.bindPort = portOrThrow(fields[1], portError);
            spec.targetPort = portOrThrow(fields[3], portError);
            spec.targetHost = normalizedHost(fields[2]);
            if (spec.targetHost->empty())
                throw PortForwardSpecError("目标主机不能为空");
            return spec;
        }
        default:
            throw PortForwardSpecError("字段过多，示例：" + std::string(kExample4) + "（IPv6 请改用主机名）");
    }
}

std::string PortForwardSpec::displayText() const {
    const std::string bind = bindHost + ":" + std::to_string(bindPort);
    if (kind == PortForwardKind::dynamic)
        return "D " + bind;
    const std::string local = bind + ":" + targetHost.value_or("") + ":" +
                              (targetPort ? std::to_string(*targetPort) : std::string());
    return kind == PortForwardKind::remote ? "R " + local : local;
}

// Not the opposite of `isNetworkExposed`: a further 127.x.x.x address is neither in this list nor
// exposed.
bool PortForwardSpec::isLoopbackOnly() const {
    return bindHost == "127.0.0.1" || bindHost == "localhost" || bindHost == "::1";
}

bool PortForwardSpec::bindsAllInterfaces() const {
    return bindHost.empty() || bindHost == "*" || bindHost == "0.0.0.0";
}

bool PortForwardSpec::isNetworkExposed() const {
    return bindsAllInterfaces() || !isLoopbackAddress(bindHost);
}

std::optional<std::string> PortForwardSpec::networkExposureWarning() const {
    if (!isNetworkExposed())
        return std::nullopt;
    const std::string where = (bindsAllInterfaces() ? "所有网络接口（" : "网络地址（") + bindHost + ":" +
                              std::to_string(bindPort) + "）";
    // The risk depends on the kind: a local rule opens one target to the neighbours, a dynamic
    // rule lets them choose their own targets, and a remote rule lets the server's network reach a
    // target from this side.
    switch (kind) {
        case PortForwardKind::local:
            return "这条规则监听" + where +
                   "：同一网络（同一 Wi-Fi / 办公室网段）里的其它设备可以直接连接这个端口，并经由此 SSH "
                   "连接到达 " +
                   targetHost.value_or("目标") + ":" +
                   (targetPort ? std::to_string(*targetPort) : std::string()) +
                   "。\n仅在可信网络中启用；用完后请及时停止该规则。";
        case PortForwardKind::dynamic:
            return "这个 SOCKS5 代理监听" + where +
                   "：同一网络里任何设备都能把流量借道这条 SSH "
                   "连接。仅在可信网络中启用；用完后请及时停止该规则。";
        case PortForwardKind::remote:
            return "服务器侧监听" + where + "：服务器所在网络里的其它主机都能访问该端口，并落到你本机的 " +
                   targetHost.value_or("目标") + "。确认这是预期行为再继续。";
    }
    return std::nullopt;
}

std::optional<std::string> PortForwardSpec::networkExposureSummary() const {
    if (!isNetworkExposed())
        return std::nullopt;
    // All interfaces name the port alone; a specific address is named with it.
    const std::string port = std::to_string(bindPort);
    const std::string what = bindsAllInterfaces() ? port : bindHost + ":" + port;
    // A remote rule listens on the server, so the network that sees it is the server's and not the
    // local one.
    if (kind == PortForwardKind::remote)
        return (bindsAllInterfaces() ? "服务器侧所有接口可见（" : "服务器侧网络可见（") + what + "）";
    return "局域网可见（" + what + "）";
}

}  // namespace velmora
