/*
 * Feeds jump chain texts to ProxyJumpHop::parseChain and compares the whole optional result. The
 * table thus separates an empty chain, which is a valid answer, from malformed text, which gives
 * nullopt. Single hops are then turned back into display text.
 */
#include "VelmoraCore/Stores/ProxyJumpHop.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(ProxyJumpHop, ParsesChainsAndRejectsMalformedOnes) {
    using Hops = std::vector<ProxyJumpHop>;
    // One bad hop spoils the whole chain: "a,,b" gives nullopt, not two hops. An IPv6 address
    // needs brackets, because its colons could not be told from the one before a port.
    const std::vector<std::pair<std::string, std::optional<Hops>>> cases = {
        {"", Hops{}},
        {" \n", Hops{}},
        {"NoNe", Hops{}},
        {"ops@bastion:22,ops@inner:22", Hops{{"ops", "bastion", 22}, {"ops", "inner", 22}}},
        {" a@b@host:+2200 ,\thost2 ", Hops{{"a@b", "host", 2200}, {std::nullopt, "host2", 22}}},
        {"[fe80::1]:2222", Hops{{std::nullopt, "fe80::1", 2222}}},
        {"u@[::1]", Hops{{"u", "::1", 22}}},
        {"none,a", Hops{{std::nullopt, "none", 22}, {std::nullopt, "a", 22}}},
        {" a , b ", Hops{{std::nullopt, "a", 22}, {std::nullopt, "b", 22}}},
        {"a,,b", std::nullopt},
        {"a,", std::nullopt},
        {",a", std::nullopt},
        {"host:22x", std::nullopt},
        {"[::1]:", std::nullopt},
        {"@host", std::nullopt},
        {"user@", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:", std::nullopt},
        {"host:-1", std::nullopt},
        {"host: 22", std::nullopt},
        {"fe80::1", std::nullopt},
        {"[fe80::1", std::nullopt},
        {"[fe80::1]x", std::nullopt},
        {"[]:22", std::nullopt},
        {":22", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ProxyJumpHop::parseChain(text), expected);
    }
    // Port 22 is left out, and an IPv6 address gets no brackets here, unlike in the text
    // parseChain accepts.
    EXPECT_EQ((ProxyJumpHop{"u", "h", 2200}).endpointDescription(), "u@h:2200");
    EXPECT_EQ((ProxyJumpHop{std::nullopt, "::1", 22}).endpointDescription(), "::1");
    EXPECT_EQ((ProxyJumpHop{"ops", "fe80::1", 2222}).endpointDescription(), "ops@fe80::1:2222");
}
