/*
 * Checks which links LinkOpener passes on, with a recording function in place of the real opener.
 */
#include "VelmoraApp/Kit/LinkOpener.hpp"

#include <vector>

#include <gtest/gtest.h>

using namespace velmora;

TEST(LinkOpener, HandsOnlyAllowedLinksToTheOpener) {
    std::vector<QUrl> opened;
    const LinkOpener::Opener record = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    EXPECT_TRUE(LinkOpener::open("https://example.com/路径?q=1", record));
    EXPECT_TRUE(LinkOpener::open("MAILTO:ops@example.com", record));
    // Other schemes, a missing scheme, empty text and malformed hosts or ports are refused. The
    // count of two below proves that the opener was not called for them.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "example.com", "",
                                "https://[::1/x", "http://host:port/"})
        EXPECT_FALSE(LinkOpener::open(QString::fromUtf8(refused), record)) << refused;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0].host(), "example.com");
    EXPECT_EQ(opened[1].scheme(), "mailto");
}
