/*
 * Pins down the text format of port forward rules: which lines parse, what each bad line reports,
 * how ports are read, and how a rule is written back. Parsing normalises a line into a spec,
 * displayText() turns the spec into one canonical line, and id() equals that line. The later tests
 * cover the warnings for rules that other machines can reach, which depend on the bind host and
 * the kind. Messages are compared word for word, so any change of wording has to be made here too.
 */
#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The canonical text is listed apart from the spec because it can hold less: a dynamic spec may
// keep a target that its text omits.
struct Accepted {
    std::string input;
    PortForwardSpec expected;
    std::string canonical;
};

// Leaving out the target gives a bare listener, the usual shape of a dynamic rule.
PortForwardSpec spec(PortForwardKind kind, std::string bindHost, std::uint16_t bindPort,
                     std::optional<std::string> targetHost = std::nullopt,
                     std::optional<std::uint16_t> targetPort = std::nullopt) {
    return {kind, std::move(bindHost), bindPort, std::move(targetHost), targetPort};
}

// A line that parses by mistake comes back as "accepted as ...", so the failed comparison shows
// what it was taken for.
std::string parseError(std::string_view text) {
    try {
        const auto parsed = PortForwardSpec::parse(text, PortForwardKind::local);
        return "accepted as " + parsed.displayText();
    } catch (const PortForwardSpecError& error) {
        return error.message;
    }
}

}  // namespace

TEST(PortForwardSpec, ParsesAcceptedLinesIntoCanonicalForm) {
    using K = PortForwardKind;
    const std::vector<Accepted> cases = {
        {"8080:localhost:80", spec(K::local, "127.0.0.1", 8080, "127.0.0.1", 80),
         "127.0.0.1:8080:127.0.0.1:80"},
        {"  L 8080 : nas : 22  ", spec(K::local, "127.0.0.1", 8080, "nas", 22), "127.0.0.1:8080:nas:22"},
        {"0.0.0.0:8080:10.0.0.5:80", spec(K::local, "0.0.0.0", 8080, "10.0.0.5", 80),
         "0.0.0.0:8080:10.0.0.5:80"},
        {"R 9000:LocalHost:3000", spec(K::remote, "127.0.0.1", 9000, "127.0.0.1", 3000),
         "R 127.0.0.1:9000:127.0.0.1:3000"},
        {"r:::2222:nas:22", spec(K::remote, "127.0.0.1", 2222, "nas", 22), "R 127.0.0.1:2222:nas:22"},
        {"1080", spec(K::dynamic, "127.0.0.1", 1080), "D 127.0.0.1:1080"},
        {"L 1080", spec(K::dynamic, "127.0.0.1", 1080), "D 127.0.0.1:1080"},
        {"d:*:1080", spec(K::dynamic, "*", 1080), "D *:1080"},
        {"D 8080:localhost:80", spec(K::dynamic, "127.0.0.1", 8080, "127.0.0.1", 80), "D 127.0.0.1:8080"},
        {"+8080:localhost:0080", spec(K::local, "127.0.0.1", 8080, "127.0.0.1", 80),
         "127.0.0.1:8080:127.0.0.1:80"},
        {"D:8080:nas:22", spec(K::dynamic, "127.0.0.1", 8080, "nas", 22), "D 127.0.0.1:8080"},
        {"l:8080:nas:22", spec(K::local, "127.0.0.1", 8080, "nas", 22), "127.0.0.1:8080:nas:22"},
        {"8080:NAS:22", spec(K::local, "127.0.0.1", 8080, "NAS", 22), "127.0.0.1:8080:NAS:22"},
        {"\u3000\t8080:nas:22\u2028\n", spec(K::local, "127.0.0.1", 8080, "nas", 22),
         "127.0.0.1:8080:nas:22"},
        {"LOCALHOST:1:Localhost:65535", spec(K::local, "127.0.0.1", 1, "127.0.0.1", 65535),
         "127.0.0.1:1:127.0.0.1:65535"},
        {"192.168.1.20:8080:db:5432", spec(K::local, "192.168.1.20", 8080, "db", 5432),
         "192.168.1.20:8080:db:5432"},
    };
    for (const auto& [input, expected, canonical] : cases) {
        SCOPED_TRACE(input);
        // Declared outside the assertion because a variable declared inside the macro's statement
        // would not be visible to the checks below.
        PortForwardSpec parsed;
        ASSERT_NO_THROW(parsed = PortForwardSpec::parse(input, PortForwardKind::local));
        EXPECT_EQ(parsed, expected);
        EXPECT_EQ(parsed.displayText(), canonical);
        EXPECT_EQ(parsed.id(), canonical);
    }
}

TEST(PortForwardSpec, RejectsLinesWithTheirOwnMessages) {
    // The message depends on the field count and on the first thing found wrong. "L8080" has no
    // separator after the letter, so it is read as a port and fails. 4294967376 is 2^32 + 80 and
    // would pass as port 80 if it wrapped at 32 bits. "::1:8080:localhost:80" splits into six
    // fields, which is why an IPv6 address cannot be written in a rule. ":8080:localhost:80" has
    // four fields with an empty first one, since colons are only dropped after a kind letter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "规则为空，示例：8080:localhost:80"},
        {" \t\r\n ", "规则为空，示例：8080:localhost:80"},
        {"D:", "端口不合法：(空)"},
        {"localhost", "端口不合法：localhost"},
        {"8080:80", "本地/远端转发缺少目标，示例：8080:localhost:80"},
        {"R 127.0.0.1:9000", "本地/远端转发缺少目标，示例：8080:localhost:80"},
        {"D 127.0.0.1:abc", "端口不合法：abc"},
        {"D 127.0.0.1:", "端口不合法："},
        {"L8080:localhost:80", "端口不合法，示例：8080:localhost:80"},
        {"70000:localhost:80", "端口不合法，示例：8080:localhost:80"},
        {"8080:localhost:0", "端口不合法，示例：8080:localhost:80"},
        {"4294967376:localhost:80", "端口不合法，示例：8080:localhost:80"},
        {"8080: :80", "目标主机不能为空，示例：8080:localhost:80"},
        {":8080:localhost:80", "监听地址不能为空，示例：127.0.0.1:8080:localhost:80"},
        {"127.0.0.1:-1:localhost:80", "端口不合法，示例：127.0.0.1:8080:localhost:80"},
        {"127.0.0.1:8080:localhost:", "端口不合法，示例：127.0.0.1:8080:localhost:80"},
        {"127.0.0.1:8080::80", "目标主机不能为空"},
        {"::1:8080:localhost:80", "字段过多，示例：127.0.0.1:8080:localhost:80（IPv6 请改用主机名）"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(parseError(input), message);
    }
}

TEST(PortForwardSpec, ParsesPortFields) {
    // Surrounding white space, including U+00A0, one plus sign and leading zeros are allowed, and
    // the value must lie in 1 to 65535. Only ASCII digits count, so full-width digits fail.
    // 4294967297 is 2^32 + 1 and must not wrap round to port 1.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"1", 1},
        {" \t65535 ", 65535},
        {"+22", 22},
        {"00080", 80},
        {"\u00a0443", 443},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"4294967297", std::nullopt},
        {"\uff18\uff10", std::nullopt},
        {"8 0", std::nullopt},
        {"0x50", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PortForwardSpec::parsePort(text), port);
    }
}

TEST(PortForwardSpec, CanonicalLineParsesBackExceptTheKnownCases) {
    for (const std::string line :
         {"8080:nas:22", "R 0.0.0.0:9000:web:80", "d:*:1080", "10.0.0.1:1:db:5432"}) {
        // The first parse normalises the line, so the round trip compares two specs and not the
        // original spelling.
        const auto first = PortForwardSpec::parse(line, PortForwardKind::local);
        EXPECT_EQ(PortForwardSpec::parse(first.displayText(), PortForwardKind::local), first) << line;
    }
    // An empty bind host written "D :1080" comes back as a bare port on loopback.
    PortForwardSpec empty = spec(PortForwardKind::dynamic, "", 1080);
    EXPECT_EQ(empty.displayText(), "D :1080");
    // The colon after "D " is dropped like any other that follows a kind letter, leaving 1080 with
    // the default host. The text therefore cannot stand in for a spec with an empty bind host.
    EXPECT_EQ(PortForwardSpec::parse(empty.displayText(), PortForwardKind::local).bindHost, "127.0.0.1");
    // A dynamic spec carrying a target differs from the same spec without one.
    EXPECT_NE(PortForwardSpec::parse("D 8080:nas:22", PortForwardKind::local),
              PortForwardSpec::parse("D 127.0.0.1:8080", PortForwardKind::local));
}

TEST(PortForwardSpec, KindsHaveStoredNamesAndLabels) {
    EXPECT_EQ(toString(PortForwardKind::dynamic), "dynamic");
    EXPECT_EQ(portForwardKindFromString("remote"), PortForwardKind::remote);
    // Stored names match by exact case, unlike the kind letters in a rule line.
    EXPECT_EQ(portForwardKindFromString("Remote"), std::nullopt);
    EXPECT_EQ(displayName(PortForwardKind::local), "本地转发");
    EXPECT_EQ(displayName(PortForwardKind::dynamic), "动态 SOCKS");
    EXPECT_EQ(displayName(PortForwardKind::remote), "远端转发");
}

TEST(PortForwardSpec, LoopbackRulesAreNotExposed) {
    for (const std::string host : {"127.0.0.1", "127.0.0.2", "::1", "localhost", "LOCALHOST"}) {
        const auto rule = spec(PortForwardKind::local, host, 8080, "db", 5432);
        EXPECT_FALSE(rule.isNetworkExposed()) << host;
        EXPECT_EQ(rule.networkExposureWarning(), std::nullopt) << host;
        EXPECT_EQ(rule.networkExposureSummary(), std::nullopt) << host;
    }
    EXPECT_TRUE(spec(PortForwardKind::local, "127.0.0.1", 1).isLoopbackOnly());
    EXPECT_TRUE(spec(PortForwardKind::local, "::1", 1).isLoopbackOnly());
    // Only the exact spellings count as loopback-only.
    EXPECT_FALSE(spec(PortForwardKind::local, "LOCALHOST", 1).isLoopbackOnly());
    EXPECT_FALSE(spec(PortForwardKind::local, "127.0.0.2", 1).isLoopbackOnly());
}

TEST(PortForwardSpec, AllInterfaceRulesWarnByKind) {
    const auto local = PortForwardSpec::parse("0.0.0.0:8080:10.0.0.5:80", PortForwardKind::local);
    EXPECT_TRUE(local.bindsAllInterfaces());
    EXPECT_EQ(local.networkExposureWarning(),
              "这条规则监听所有网络接口（0.0.0.0:8080）：同一网络（同一 Wi-Fi / "
              "办公室网段）里的其它设备可以直接连接"
              "这个端口，并经由此 SSH 连接到达 10.0.0.5:80。\n仅在可信网络中启用；用完后请及时停止该规则。");
    EXPECT_EQ(local.networkExposureSummary(), "局域网可见（8080）");

    // A local rule without a target still gets a full warning, with the word 目标 in place of the
    // host and nothing after the colon. Building the text must therefore cope with both target
    // fields being unset.
    const auto noTarget = spec(PortForwardKind::local, "", 8080);
    EXPECT_EQ(noTarget.networkExposureWarning(),
              "这条规则监听所有网络接口（:8080）：同一网络（同一 Wi-Fi / 办公室网段）里的其它设备可以直接连接"
              "这个端口，并经由此 SSH 连接到达 目标:。\n仅在可信网络中启用；用完后请及时停止该规则。");

    const auto dynamic = PortForwardSpec::parse("d:*:1080", PortForwardKind::local);
    EXPECT_EQ(dynamic.networkExposureWarning(),
              "这个 SOCKS5 代理监听所有网络接口（*:1080）：同一网络里任何设备都能把流量借道这条 SSH 连接。"
              "仅在可信网络中启用；用完后请及时停止该规则。");
    EXPECT_EQ(dynamic.networkExposureSummary(), "局域网可见（1080）");

    const auto remote = PortForwardSpec::parse("R 0.0.0.0:9000:localhost:3000", PortForwardKind::local);
    EXPECT_EQ(
        remote.networkExposureWarning(),
        "服务器侧监听所有网络接口（0.0.0.0:9000）：服务器所在网络里的其它主机都能访问该端口，并落到你本机的 "
        "127.0.0.1。确认这是预期行为再继续。");
    EXPECT_EQ(remote.networkExposureSummary(), "服务器侧所有接口可见（9000）");
}

TEST(PortForwardSpec, SpecificNetworkAddressesAreExposedToo) {
    const auto local = PortForwardSpec::parse("192.168.1.20:8080:db:5432", PortForwardKind::local);
    // One concrete address is not all interfaces but can still be reached from outside, so
    // isNetworkExposed() must not be reduced to bindsAllInterfaces(). Here the summary includes
    // the address along with the port, as it tells which network sees the rule.
    EXPECT_FALSE(local.bindsAllInterfaces());
    EXPECT_TRUE(local.isNetworkExposed());
    EXPECT_EQ(local.networkExposureWarning(),
              "这条规则监听网络地址（192.168.1.20:8080）：同一网络（同一 Wi-Fi / "
              "办公室网段）里的其它设备可以直接连接"
              "这个端口，并经由此 SSH 连接到达 db:5432。\n仅在可信网络中启用；用完后请及时停止该规则。");
    EXPECT_EQ(local.networkExposureSummary(), "局域网可见（192.168.1.20:8080）");

    const auto socks = PortForwardSpec::parse("D 10.0.0.7:1080", PortForwardKind::local);
    EXPECT_EQ(socks.networkExposureWarning(),
              "这个 SOCKS5 代理监听网络地址（10.0.0.7:1080）：同一网络里任何设备都能把流量借道这条 SSH 连接。"
              "仅在可信网络中启用；用完后请及时停止该规则。");
    EXPECT_EQ(socks.networkExposureSummary(), "局域网可见（10.0.0.7:1080）");

    const auto remote = PortForwardSpec::parse("R 10.1.2.3:9000:localhost:3000", PortForwardKind::local);
    EXPECT_EQ(
        remote.networkExposureWarning(),
        "服务器侧监听网络地址（10.1.2.3:9000）：服务器所在网络里的其它主机都能访问该端口，并落到你本机的 "
        "127.0.0.1。确认这是预期行为再继续。");
    EXPECT_EQ(remote.networkExposureSummary(), "服务器侧网络可见（10.1.2.3:9000）");
}
