// A long failure in a tab header was cut mid-address ("连接被 127.0…绝"), and then inside a word
// ("第 1 次重…"): the shortened line ends where a phrase ends, or where a word, number or address
// ends when the phrase would leave out most of what fits; a line that fits stays whole.

#include "VelmoraCore/Interface/TextShortening.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Counts characters as the width.
std::function<bool(std::string_view)> atMost(std::size_t characters) {
    return [characters](std::string_view text) {
        std::size_t count = 0;
        for (const char c : text)
            count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return count <= characters;
    };
}

TEST(TextShortening, CutsWhereAPhraseOrWordEnds) {
    const std::string failure = "第 1 次重连失败：连接被 127.0.0.1:2259 拒绝（本次尝试 0.0s，4 秒后重试）";
    struct Case {
        std::size_t width;
        std::string shown;
    };
    const std::vector<Case> cases{
        {200, failure},
        {30, "第 1 次重连失败：连接被 127.0.0.1:2259…"},
        {24, "第 1 次重连失败…"},
        {13, "第 1 次重连失败…"},
        // Two ideographs side by side may be one word ("重连"): never cut between them.
        {7, "第 1…"},
        {1, "第…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(TextShortening::atBoundary(failure, atMost(c.width)), c.shown);
    }
    const std::string dropped =
        "连接中断：与服务器的连接意外断开。历史输出已保留，正在自动重连…（Ctrl+Alt+R 立即重试）";
    EXPECT_EQ(TextShortening::atBoundary(dropped, atMost(26)),
              "连接中断：与服务器的连接意外断开。历史输出已保留…");
    EXPECT_EQ(TextShortening::atBoundary(dropped, atMost(20)), "连接中断：与服务器的连接意外断开…");
    // One word longer than the room is cut inside rather than left out.
    EXPECT_EQ(TextShortening::atBoundary("ops@db.example.com · 3 秒后重连", atMost(12)), "ops@db.exam…");
}

// A header's sentence of ideographs was cut in its middle ("无法…目录"); cut at its end, between
// the words a dictionary finds, it reads as the start of the sentence.
TEST(TextShortening, AtWordEndCutsARunOfIdeographsBetweenItsWords) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"无法打开远端目录", 8, "无法打开远端目录"},
        {"无法打开远端目录", 7, "无法打开远端…"},
        {"无法打开远端目录", 6, "无法打开…"},
        {"无法打开远端目录", 3, "无法…"},
        {"无法打开远端目录", 2, "无…"},  // no word fits: as atBoundary
        {"正在连接…", 3, "正在…"},
        // Outside runs of ideographs the cuts are atBoundary's.
        {"ops@db.example.com · 3 秒后重连", 12, "ops@db.exam…"},
        {"第 1 次重连失败：连接被 127.0.0.1:2259 拒绝", 30, "第 1 次重连失败：连接被 127.0.0.1:2259…"},
        {"第 1 次重连失败：连接被 127.0.0.1:2259 拒绝", 13, "第 1 次重连失败：连接…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        EXPECT_EQ(TextShortening::atWordEnd(c.text, atMost(c.width)), c.shown);
    }
}

}  // namespace
}  // namespace velmora
