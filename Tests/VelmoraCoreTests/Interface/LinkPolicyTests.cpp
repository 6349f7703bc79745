/*
 * Runs a table of link texts through the policy and compares each verdict with the expected one.
 * Acceptance needs both an allowed scheme in any letter case and a well-formed address, so https
 * with an unclosed bracket or a space in the host is refused.
 */
#include "VelmoraCore/Interface/LinkPolicy.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(LinkPolicy, AllowsOnlyWebAndMailLinks) {
    struct Case {
        const char* text;
        bool allowed;
    };
    // Surrounding whitespace is not trimmed: a leading space or a trailing newline refuses an
    // otherwise good link.
    const Case cases[] = {
        {"https://example.com/a/b?q=1#x", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"HtTp://x", true},
        {"mailto:someone@example.com", true},
        {"https://[::1]:443/path", true},
        {"https://例子.测试/路径", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {"ssh://host", false},
        {"javascript:alert(1)", false},
        {"example.com", false},
        {"/usr/local", false},
        {"www.example.com/https:", false},
        {"", false},
        {":foo", false},
        {"1http://x", false},
        {"https://[::1/x", false},
        {"http://host:port/", false},
        {"https://exa mple.com", false},
        {" https://example.com", false},
        {"https://example.com\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkPolicy::isAllowed(c.text), c.allowed) << c.text;
    EXPECT_EQ(LinkPolicy::allowedSchemes().size(), 3u);
    // The scheme comes back in lower case.
    EXPECT_EQ(LinkPolicy::scheme("MailTo:x"), "mailto");
}
