#include "VelmoraCore/Terminal/TerminalFramer.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Writes what the framer delivers as one string, so that two feeds can be compared: pass-through
// bytes as they are (adjacent runs merge), the rest as bracketed markers.
class RecordingSink final : public TerminalFramer::Sink {
public:
    std::string record;

    void passThrough(std::span<const std::uint8_t> bytes) override {
        EXPECT_FALSE(bytes.empty());
        // Each run holds whole UTF-8 characters: it neither starts nor ends inside one.
        EXPECT_NE(bytes.front() & 0xc0, 0x80);
        std::size_t continuation = 0;
        while (continuation < bytes.size() && (bytes[bytes.size() - 1 - continuation] & 0xc0) == 0x80)
            ++continuation;
        if (continuation < bytes.size()) {
            const std::uint8_t lead = bytes[bytes.size() - 1 - continuation];
            const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
            EXPECT_TRUE(lead < 0x80 || continuation + 1 == length);
        }
        record.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void operatingSystemCommand(std::string_view payload) override {
        record.append("<OSC ").append(payload).append(">");
    }
    void deviceControlString(std::span<const std::uint8_t> sequence) override {
        record.append("<DCS ")
            .append(reinterpret_cast<const char*>(sequence.data()), sequence.size())
            .append(">");
    }
    void eraseScrollback() override { record.append("<3J>"); }
    void cursorRestored() override { record.append("<RC>"); }
    void cursorSaved() override { record.append("<SC>"); }
    void characterSetDesignated(int set, std::uint8_t final) override {
        record.append("<G")
            .append(std::to_string(set))
            .append(1, ' ')
            .append(1, static_cast<char>(final))
            .append(">");
    }
    void controlSequence(std::string_view parameters, std::uint8_t final) override {
        record.append("<CSI ").append(parameters).append(1, static_cast<char>(final)).append(">");
    }
    void terminalReset() override { record.append("<RIS>"); }
    void selectGraphicRendition(std::string_view parameters) override {
        record.append("<SGR ").append(parameters).append(">");
    }
};

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string frameWhole(std::string_view input, std::size_t cap = TerminalFramer::defaultStringCapBytes) {
    TerminalFramer framer(cap);
    RecordingSink sink;
    framer.feed(bytes(input), sink);
    return sink.record;
}

std::string frameInPieces(std::string_view input, const std::vector<std::size_t>& cuts) {
    TerminalFramer framer;
    RecordingSink sink;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        framer.feed(bytes(input.substr(start, cut - start)), sink);
        start = cut;
    }
    framer.feed(bytes(input.substr(start)), sink);
    return sink.record;
}

constexpr std::string_view mixedOutput =
    "a\x1b]7;file://host/tmp\x07"
    "b\x1b]52;c;aGVsbG8=\x1b\\"
    "c\x1bP$qm\x1b\\"
    "d\x1b[3J"
    "e\x1b[31mf\x1b_private\x1b\\"
    "g\x1b]0;标题\x1b\\"
    "\x1b[?25l中\xf0\x9f\x98\x80ö"
    "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"
    "\x1b(B\x1b\x1b[0m"
    "\x1b)0\x1b(%5\x1b"
    "7\x1b G\x1b F\x1b[5;20r\x1b[6n";

TEST(TerminalFramer, SeparatesStringsAndPassesTheRestThrough) {
    EXPECT_EQ(frameWhole(mixedOutput),
              "a<OSC 7;file://host/tmp>"
              "b<OSC 52;c;aGVsbG8=>"
              "c<DCS \x1bP$qm\x1b\\>"
              "d\x1b[3J<3J>"
              "e\x1b[31m<SGR 31>f"
              "g<OSC 0;标题>"
              "\x1b[?25l<CSI ?25l>中\xf0\x9f\x98\x80ö"
              "<OSC 8;;http://x>link<OSC 8;;>"
              "\x1b(B<G0 B>\x1b\x1b[0m<SGR 0>"
              "\x1b)0<G1 0>\x1b(%5\x1b"
              "7<SC>\x1b F\x1b[5;20r<CSI 5;20r>\x1b[6n<CSI 6n>");
}

TEST(TerminalFramer, GivesTheSameResultWhereverTheInputIsSplit) {
    const std::string whole = frameWhole(mixedOutput);
    for (std::size_t first = 0; first <= mixedOutput.size(); ++first) {
        ASSERT_EQ(frameInPieces(mixedOutput, {first}), whole) << "split at " << first;
        for (std::size_t second = first; second <= mixedOutput.size(); ++second)
            ASSERT_EQ(frameInPieces(mixedOutput, {first, second}), whole)
                << "split at " << first << ", " << second;
    }
    // One byte per feed.
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < mixedOutput.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(frameInPieces(mixedOutput, everyByte), whole);
}

TEST(TerminalFramer, HandlesTerminatorsAndAbortsLikeATerminal) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        // ESC followed by something other than "\" ends the string and starts a new sequence.
        {"\x1b]2;t\x1b[1mX", "<OSC 2;t>\x1b[1m<SGR 1>X"},
        // SGR with its parameters; private CSIs ending in "m" are not SGR.
        {"\x1b[m\x1b[2;38:2::1:2:3m\x1b[>4;1m",
         "\x1b[m<SGR >\x1b[2;38:2::1:2:3m<SGR 2;38:2::1:2:3>\x1b[>4;1m"},
        // CAN and SUB cancel a string; nothing of it is delivered.
        {"\x1b]2;lost\x18X\x1b]2;gone\x1aY", "XY"},
        // BEL ends an OSC but is content inside a DCS.
        {"\x1bPq\x07z\x1b\\", "<DCS \x1bPq\x07z\x1b\\>"},
        // Only plain "CSI 3 J" erases the scrollback.
        {"\x1b[?3J\x1b[2J\x1b[03J\x1b[3;1J", "\x1b[?3J\x1b[2J\x1b[03J<3J>\x1b[3;1J"},
        // A full reset is reported after its bytes.
        {"x\x1b"
         "cy",
         "x\x1b"
         "c<RIS>y"},
        // Sequences that save or restore a cursor or change a mode are reported after their bytes.
        {"a\x1b"
         "8b\x1b[u\x1b[1u\x1b[?1049l\x1b#8\x1b"
         "7",
         "a\x1b"
         "8<RC>b\x1b[u<RC>\x1b[1u\x1b[?1049l<CSI ?1049l>\x1b#8\x1b"
         "7<SC>"},
        // 8-bit controls (S8C1T) are not switched on; the other "ESC SP" sequences pass.
        {"a\x1b Gb\x1b F\x1b \x1b]2;t\x07", "ab\x1b F\x1b <OSC 2;t>"},
        // C1 bytes are UTF-8 continuation bytes here, not introducers.
        {"\xc3\x9d\x9d]x", "\xc3\x9d\x9d]x"},
        // Controls inside a CSI do not end it.
        {"\x1b[3\rJ", "\x1b[3\rJ<3J>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameWhole(c.input), c.expected) << c.input;
}

TEST(TerminalFramer, DropsAnOverlongStringButConsumesItsBytes) {
    const std::string longTitle = "\x1b]2;" + std::string(100, 'x') + "\x07";
    EXPECT_EQ(frameWhole(longTitle + "after", 64), "after");
    EXPECT_EQ(frameWhole("\x1b]2;short\x07" + longTitle + "\x1b]2;ok\x07", 64), "<OSC 2;short><OSC 2;ok>");
}

}  // namespace
}  // namespace velmora
