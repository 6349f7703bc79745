/*
 * Feeds raw terminal output into an emulator and checks what the screen, history, cursor,
 * selection, search and links hold afterwards. Lines are numbered with the history first and the
 * screen after it, so scrollbackCount() is also the index of the first screen row. Bytes meant for
 * the host leave through callbacks, which keep answers to queries apart from what the user typed.
 * Output may be cut anywhere between two feed calls, so several tests repeat the same bytes with
 * different cuts and expect the same state.
 */
#include "VelmoraCore/Terminal/TerminalEmulator.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraCore/Interface/LinkPolicy.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

// GoogleTest finds this overload through the namespace of its argument, so it stands in velmora
// itself and not in the unnamed namespace below.
void PrintTo(const TerminalPosition& position, std::ostream* out) {
    *out << "{row " << position.row << ", column " << position.column << "}";
}

namespace {

// An emulator whose callbacks write into plain fields.
struct Recorder {
    std::string typed;
    std::string replies;
    std::vector<std::string> directories;
    std::vector<std::string> clipboard;
    std::string title;
    int bells = 0;

    // The callbacks hold a pointer to this recorder, so it must stay at the same address while the
    // emulator is used. Typed bytes and replies add up over calls, whereas the title keeps only
    // the latest value.
    void attach(TerminalEmulator& emulator) {
        emulator.setCallbacks({
            .bytesTyped = [this](std::string_view b) { typed.append(b); },
            .hostReply = [this](std::string_view b) { replies.append(b); },
            .bell = [this] { ++bells; },
            .currentDirectoryReported = [this](std::string_view t) { directories.emplace_back(t); },
            .clipboardCopy = [this](std::string_view t) { clipboard.emplace_back(t); },
            .titleChanged = [this](std::string_view t) { title = t; },
        });
    }
};

TerminalCell cellAt(const TerminalEmulator& emulator, std::size_t line, int column) {
    TerminalLine cells;
    emulator.copyLine(line, cells);
    // at() throws when the column lies beyond the cells the line holds. That can happen in the
    // history, where a line may be shorter than the screen is wide.
    return cells.at(static_cast<std::size_t>(column));
}

// Scrolls the first screen line of a two-line emulator into the history and returns it from
// there, checking that every kept cell equals the cell the screen showed.
TerminalLine scrolledIntoHistory(TerminalEmulator& emulator) {
    TerminalLine shown;
    emulator.copyLine(0, shown);
    emulator.feed("\r\n\r\n");
    EXPECT_EQ(emulator.scrollbackCount(), 1u);
    TerminalLine kept;
    emulator.copyLine(0, kept);
    // The history may drop blank cells at the end of a line but may not add any, so the comparison
    // covers the shorter length.
    EXPECT_LE(kept.size(), shown.size());
    for (std::size_t column = 0; column < std::min(kept.size(), shown.size()); ++column)
        EXPECT_EQ(kept[column], shown[column]) << "column " << column;
    return kept;
}

void feedLines(TerminalEmulator& emulator, int first, int count) {
    // Every line ends in a line feed, so the cursor finishes on an empty row below the last text.
    // Count that row when working out how many lines have scrolled off.
    for (int i = first; i < first + count; ++i)
        emulator.feed("line " + std::to_string(i) + "\r\n");
}

TEST(TerminalEmulator, ShowsTextAndTracksTheCursor) {
    TerminalEmulator emulator(20, 5);
    // Sequences count rows and columns from 1 and positions here from 0: column 9 puts the x at
    // index 8, three blanks after the word, and the cursor then stands at 9.
    emulator.feed("hello\r\nwörld\x1b[2;9Hx");
    EXPECT_EQ(emulator.screenText(), "hello\nwörld   x");
    EXPECT_EQ(emulator.cursorPosition(), (TerminalPosition{1, 9}));
    emulator.feed("");
    EXPECT_EQ(emulator.cursorPosition(), (TerminalPosition{1, 9}));

    // Shapes and visibility as programs set them.
    EXPECT_EQ(emulator.cursorShape(), TerminalCursorShape::block);
    emulator.feed("\x1b[6 q");
    EXPECT_EQ(emulator.cursorShape(), TerminalCursorShape::bar);
    emulator.feed("\x1b[4 q");
    EXPECT_EQ(emulator.cursorShape(), TerminalCursorShape::underline);
    emulator.feed("\x1b[?25l");
    EXPECT_FALSE(emulator.cursorVisible());
    emulator.feed("\x1b[?25h");
    EXPECT_TRUE(emulator.cursorVisible());
}

TEST(TerminalEmulator, KeepsAttributesAndColoursPerCell) {
    TerminalEmulator emulator(20, 3);
    // The sequences build on each other until a 0 resets them. C therefore gets palette colour 200
    // on background 2, D replaces both with RGB values, and E is back to the defaults.
    emulator.feed("\x1b[1;3;4;7;9mA\x1b[0m\x1b[31mB\x1b[38;5;200;42mC\x1b[38;2;1;2;3;48;2;4;5;6mD\x1b[0mE");
    const TerminalCell a = cellAt(emulator, 0, 0);
    EXPECT_TRUE(a.bold && a.italic && a.inverse && a.strike);
    EXPECT_EQ(a.underline, 1);
    EXPECT_EQ(cellAt(emulator, 0, 1).foreground, TerminalCellColor::makeIndexed(1));
    EXPECT_EQ(cellAt(emulator, 0, 2).foreground, TerminalCellColor::makeIndexed(200));
    EXPECT_EQ(cellAt(emulator, 0, 2).background, TerminalCellColor::makeIndexed(2));
    EXPECT_EQ(cellAt(emulator, 0, 3).foreground, TerminalCellColor::makeRgb(1, 2, 3));
    EXPECT_EQ(cellAt(emulator, 0, 3).background, TerminalCellColor::makeRgb(4, 5, 6));
    const TerminalCell e = cellAt(emulator, 0, 4);
    EXPECT_EQ(e.character, U'E');
    EXPECT_EQ(e.foreground, TerminalCellColor{});
    EXPECT_FALSE(e.bold);
}

TEST(TerminalEmulator, KeepsFaintTextThatLibvtermIgnores) {
    TerminalEmulator emulator(60, 3);
    emulator.feed(
        "\x1b[2mab\x1b[22mc\x1b[1;2;38;5;2md\x1b[0me\x1b[38;5;2mf\x1b[38:2:1:2:3;48;2;2;2;2mg\x1b[2;mh");
    const std::string faint = "ab d";
    // A 2 means faint only where it is an attribute of its own. In 38;5;2 it is a palette index
    // and in 48;2;2;2;2 it belongs to an RGB colour, so f and g are not faint. Before the h, the
    // empty field after "2;" counts as 0 and resets the faint just set.
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(cellAt(emulator, 0, column).faint, column < 2 || column == 3) << column;
    EXPECT_EQ(cellAt(emulator, 0, 3).foreground, TerminalCellColor::makeIndexed(2));

    // The dim divider written after a reconnection stays dim when it scrolls into the history.
    emulator.feed("\r\n\x1b[2m──── 已重新连接 · 10:00:00 ────\x1b[0m\r\nnext\r\n\r\n\r\n");
    // Six rows were used on a screen of three, so the first three are in the history, and the
    // divider is the second of them.
    const std::size_t divider = 1;
    ASSERT_LT(divider, emulator.scrollbackCount());
    ASSERT_EQ(emulator.lineText(divider), "──── 已重新连接 · 10:00:00 ────");
    EXPECT_TRUE(cellAt(emulator, divider, 0).faint);
    EXPECT_TRUE(cellAt(emulator, divider, 7).faint);
    EXPECT_FALSE(cellAt(emulator, divider + 1, 0).faint);

    // A full reset ends faint text and an open link.
    emulator.feed(
        "\x1b[2m\x1b]8;;http://h/\x07\x1b"
        "cz");
    EXPECT_EQ(emulator.screenText(), "z");
    // The first screen row is addressed through the history's length, so the check does not depend
    // on whether the reset kept the history.
    EXPECT_FALSE(cellAt(emulator, emulator.scrollbackCount(), 0).faint);
    EXPECT_EQ(cellAt(emulator, emulator.scrollbackCount(), 0).link, 0u);
}

TEST(TerminalEmulator, LaysOutWideCharactersOverTwoCells) {
    TerminalEmulator emulator(10, 2);
    emulator.feed("中文a");
    // A wide character's first cell has width 2 and the cell to its right width 0. The second
    // character therefore starts at column 2, the letter at column 4, and the cursor stops at 5.
    EXPECT_EQ(cellAt(emulator, 0, 0).width, 2);
    EXPECT_EQ(cellAt(emulator, 0, 1).width, 0);
    EXPECT_EQ(cellAt(emulator, 0, 2).character, U'\u6587');
    EXPECT_EQ(cellAt(emulator, 0, 4).character, U'a');
    EXPECT_EQ(emulator.lineText(0), "中文a");
    EXPECT_EQ(emulator.cursorPosition().column, 5);
}

TEST(TerminalEmulator, EditsTheScreenAsXtermDoes) {
    struct Case {
        const char* name;
        int columns;
        int rows;
        const char* output;
        const char* screen;
        std::size_t history;
    };
    // A line enters the history only if it leaves through the top row of the screen. Two line
    // feeds at the bottom of rows 2 to 4 drop "2" and "3" for good, while one in rows 1 to 3 saves
    // "a". Scrolling down afterwards brings in a blank line, not the saved one. A wide character
    // with only one column left moves to the next row whole, and one whose right half is
    // overwritten keeps its character.
    const Case cases[] = {
        {"scroll region below the top", 10, 5, "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\n\n", "1\n4\n\n\n5",
         0},
        {"scroll region at the top", 10, 4, "a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[3;1H\n", "b\nc\n\nd", 1},
        {"insert line", 10, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[L", "a\n\nb\nc", 0},
        {"delete line", 10, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[M", "a\nc\nd", 0},
        {"scroll up and down", 10, 3, "a\r\nb\r\nc\x1b[S\x1b[T", "\nb\nc", 1},
        {"insert characters", 10, 1, "abcdef\x1b[1;2H\x1b[2@", "a  bcdef", 0},
        {"delete characters", 10, 1, "abcdef\x1b[1;2H\x1b[2P", "adef", 0},
        {"erase characters", 10, 1, "abcdef\x1b[1;2H\x1b[2X", "a  def", 0},
        {"insert mode", 10, 1, "abc\x1b[4h\x1b[1;1HX", "Xabc", 0},
        {"selective erase spares protected text", 10, 1, "ab\x1b[1\"qcd\x1b[0\"qef\x1b[?2K", "  cd", 0},
        {"wide character wraps whole", 5, 2, "abcd\u4e2d", "abcd\n\u4e2d", 0},
        {"overwritten right half", 5, 1, "\u4e2d\x1b[1;2Hx", "\u4e2dx", 0},
        {"erase to the end of the screen", 10, 3, "a\r\nb\r\nc\x1b[2;1H\x1b[J", "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator emulator(c.columns, c.rows);
        emulator.feed(c.output);
        EXPECT_EQ(emulator.screenText(), c.screen);
        EXPECT_EQ(emulator.scrollbackCount(), c.history);
    }

    // Erased cells take the background in use; a line scrolled into the history keeps its colours.
    TerminalEmulator emulator(10, 2);
    emulator.feed("\x1b[41mred\x1b[44m\x1b[K\r\n\r\n");
    EXPECT_EQ(emulator.scrollbackCount(), 1u);
    EXPECT_EQ(cellAt(emulator, 0, 0).background, TerminalCellColor::makeIndexed(1));
    EXPECT_EQ(cellAt(emulator, 0, 9).background, TerminalCellColor::makeIndexed(4));
    EXPECT_EQ(cellAt(emulator, 2, 0).background, TerminalCellColor::makeIndexed(4));
}

TEST(TerminalEmulator, MovesScrolledOffLinesIntoACappedScrollback) {
    // The third argument caps the history at ten lines. Seven lines and the empty cursor row make
    // eight rows, so on a screen of five, three have scrolled off.
    TerminalEmulator emulator(20, 5, 10);
    feedLines(emulator, 0, 7);
    EXPECT_EQ(emulator.scrollbackCount(), 3u);
    EXPECT_EQ(emulator.lineText(0), "line 0");
    EXPECT_EQ(emulator.lineText(3), "line 3");  // first screen row
    feedLines(emulator, 7, 100);
    EXPECT_EQ(emulator.scrollbackCount(), 10u);
    // After 107 lines and the cursor row, 103 lines have left the screen, and only the last ten of
    // them, 93 to 102, are kept.
    EXPECT_EQ(emulator.lineText(0), "line 93");
    EXPECT_EQ(emulator.lineText(emulator.lineCount() - 2), "line 106");

    // The full-size history holds ten thousand lines.
    TerminalEmulator large(20, 5);
    feedLines(large, 0, 10'100);
    EXPECT_EQ(large.scrollbackCount(), 10'000u);
}

TEST(TerminalEmulator, HistoryKeepsEveryCellAsTheScreenShowedIt) {
    // Neighbours that differ in one thing each, so that every difference must start a new style.
    const std::string line =
        "a\x1b[1mb\x1b[0;3mc\x1b[0;4md\x1b[0;4:3me\x1b[0;7mf\x1b[0;9mg\x1b[0;5mh\x1b[0;2mi\x1b[0m"
        "\x1b[31mj\x1b[38;5;1mk\x1b[38;2;0;0;1ml\x1b[38;2;0;1;0mm\x1b[41mn\x1b[48;5;1mo\x1b[0m"
        "\x1b]8;;http://a/\x07p\x1b]8;;http://b/\x07q\x1b]8;;\x07r"
        "\x1b[42m中\x1b[0m文e\xcc\x81s\x1b[44m  \x1b[0m";
    TerminalEmulator emulator(40, 2);
    emulator.feed(line);
    // A wide character whose right half is overwritten becomes narrow.
    emulator.feed("\x1b[1;22Hx");
    // The helper compares every kept cell with the screen, which covers all the styles in the
    // line. The checks after it name only the cells where something special happened.
    const TerminalLine kept = scrolledIntoHistory(emulator);
    // The history ends after the last cell with a background.
    ASSERT_EQ(kept.size(), 26u);
    // The x was written at one-based column 22, the right half of the second wide character. That
    // character's remaining cell at 20 must report width 1, and the combining accent stays with
    // the letter at 22.
    EXPECT_EQ(kept[21].character, U'x');
    EXPECT_EQ(kept[20].width, 1);
    EXPECT_EQ(kept[22].combining, U'\u0301');
}

TEST(TerminalEmulator, HistoryKeepsEveryKindOfCharacter) {
    // ASCII, narrow and wide characters in and beyond the basic plane, cells never written (the
    // cursor jumped over them), the last ASCII character and the first one past it.
    const std::string line = "a~\x7f\u00e9\u2500\uffe5\u4e2d\uac00\U00020000\U0001d400\x1b[3Cz\uff01\u00a0";
    TerminalEmulator emulator(40, 2);
    emulator.feed(line);
    const TerminalLine kept = scrolledIntoHistory(emulator);
    // The DEL byte takes no cell. Five wide characters take ten cells, the seven narrow ones take
    // seven, and the cursor jump leaves three unwritten cells, 20 in all.
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept[10].character, U'\U00020000');
    EXPECT_EQ(kept[10].width, 2);
    EXPECT_EQ(kept[12].character, U'\U0001d400');
}

TEST(TerminalEmulator, AlternateScreenLeavesTheHistoryAlone) {
    TerminalEmulator emulator(20, 3);
    feedLines(emulator, 0, 5);
    const std::size_t history = emulator.scrollbackCount();
    const std::string primary = emulator.screenText();
    // Mode 1049 switches to the alternate screen. The ten lines fed there overflow its three rows,
    // yet none of them may reach the history.
    emulator.feed("\x1b[?1049h");
    EXPECT_TRUE(emulator.isAlternateScreen());
    feedLines(emulator, 100, 10);
    EXPECT_EQ(emulator.scrollbackCount(), history);
    emulator.feed("\x1b[?1049l");
    EXPECT_FALSE(emulator.isAlternateScreen());
    EXPECT_EQ(emulator.screenText(), primary);
}

TEST(TerminalEmulator, ClearSequenceErasesScreenAndScrollbackWhereverItIsSplit) {
    const std::string clear = "\x1b[2J\x1b[3J\x1b[H";
    // The cut runs from 0 to the full length, so the sequence also arrives whole in the second
    // call and whole in the first.
    for (std::size_t cut = 0; cut <= clear.size(); ++cut) {
        TerminalEmulator emulator(20, 4);
        feedLines(emulator, 0, 10);
        // The view is scrolled back on purpose: once the history is gone, an offset left at 3
        // would point at lines that no longer exist.
        emulator.scrollBy(3);
        ASSERT_GT(emulator.scrollbackCount(), 0u);
        emulator.feed(clear.substr(0, cut));
        emulator.feed(clear.substr(cut));
        EXPECT_EQ(emulator.scrollbackCount(), 0u) << cut;
        EXPECT_EQ(emulator.scrollOffset(), 0u);
        EXPECT_EQ(emulator.screenText(), "");
        EXPECT_EQ(emulator.cursorPosition(), (TerminalPosition{0, 0}));
        emulator.feed("next");
        EXPECT_EQ(emulator.screenText(), "next");
    }
}

TEST(TerminalEmulator, HandlesStringsSplitAtEveryOffset) {
    const std::string output =
        "A\x1b]2;标题\x1b\\"              // title, ST-terminated
        "B\x1b]7;file://host/home/u\x07"  // current directory
        "C\x1b]52;c;aGVsbG8=\x1b\\"       // clipboard copy of "hello"
        "D\x1b]52;c;?\x07"                // clipboard read: no answer
        "E\x1bP$qr\x1b\\F";               // DECRQSS for the scroll region: answered by libvterm
    // Some cuts fall inside an escape sequence, between ESC and the backslash that ends a string,
    // or within a multi-byte character of the title. Only the six letters may show on the screen,
    // and each string must be reported once.
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
        TerminalEmulator emulator(40, 3);
        Recorder recorder;
        recorder.attach(emulator);
        emulator.feed(output.substr(0, cut));
        emulator.feed(output.substr(cut));
        EXPECT_EQ(emulator.screenText(), "ABCDEF") << cut;
        EXPECT_EQ(recorder.title, "标题") << cut;
        EXPECT_EQ(recorder.directories, std::vector<std::string>{"file://host/home/u"}) << cut;
        EXPECT_EQ(recorder.clipboard, std::vector<std::string>{"hello"}) << cut;
        // The only reply is the one for the scroll region, rows 1 to 3 on this three-row screen.
        // The clipboard read adds nothing to it.
        EXPECT_EQ(recorder.replies, "\x1bP1$r1;3r\x1b\\") << cut;
        EXPECT_TRUE(recorder.typed.empty());
    }
}

// Everything a screen shows: each line's cells, the cursor and the history.
std::vector<TerminalLine> snapshot(const TerminalEmulator& emulator) {
    std::vector<TerminalLine> lines(emulator.lineCount());
    for (std::size_t i = 0; i < lines.size(); ++i)
        emulator.copyLine(i, lines[i]);
    // The cursor is packed into one extra cell so that a single comparison of vectors covers it
    // too: row 2, column 5 becomes 2005. This stays unambiguous while columns are below 1000.
    const TerminalPosition cursor = emulator.cursorPosition();
    TerminalCell marker;
    marker.character = static_cast<char32_t>(cursor.row * 1000 + cursor.column);
    lines.push_back({marker});
    return lines;
}

TEST(TerminalEmulator, MixedOutputGivesTheSameScreenHoweverItIsChunked) {
    std::string output;
    for (int i = 0; i < 40; ++i) {
        // The remainders make the colour and the target row differ from line to line, so text,
        // titles, links, cursor jumps and queries overlap on the small screen and overwrite each
        // other.
        output += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " 中文\x1b[0m";
        output += "\x1b]2;title " + std::to_string(i) + "\x1b\\";
        output += "\x1b]8;;http://h/" + std::to_string(i) + "\x07link\x1b]8;;\x07";
        output +=
            "\x1b[38;2;10;20;" + std::to_string(i) + "m rgb\x1b[K\x1b[" + std::to_string(i % 5 + 1) + ";3H";
        output += "\x1bP$qm\x1b\\\r\n";
    }
    TerminalEmulator whole(30, 6, 50);
    whole.feed(output);
    // A fixed pseudo-random series of chunk sizes, from 1 byte up.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 20; ++round) {
        TerminalEmulator chunked(30, 6, 50);
        std::size_t start = 0;
        while (start < output.size()) {
            // Unsigned arithmetic wraps round by definition, so the series is the same on every
            // machine. The seed carries on from round to round, which gives each round other cuts.
            seed = seed * 1103515245u + 12345u;
            // Sizes run from 1 to 23 bytes, short enough to cut through most of the longer
            // sequences. A size of 0 would never move the loop forward.
            const std::size_t size = 1 + (seed >> 16) % 23;
            // substr shortens the last piece to what is left, so start may step past the end,
            // which ends the loop.
            chunked.feed(std::string_view(output).substr(start, size));
            start += size;
        }
        ASSERT_EQ(snapshot(chunked), snapshot(whole)) << "round " << round;
        EXPECT_EQ(chunked.title(), "title 39");
    }
}

TEST(TerminalEmulator, KeepsARestoredCursorOnAScreenThatShrank) {
    // libvterm 0.1.4 restored a cursor saved on a taller screen below the bottom of the new one and
    // wrote the following text outside its buffer.
    for (const std::string_view restore : {"\x1b"
                                           "8",
                                           "\x1b[u", "\x1b[?1049l"}) {
        TerminalEmulator emulator(40, 20);
        // The cursor is saved at row 19, column 30, outside the later 20 by 5 screen. For mode
        // 1049 the save happens on entering the alternate screen. Otherwise both forms of save are
        // sent, so each form of restore finds one.
        emulator.feed(restore == "\x1b[?1049l" ? "\x1b[19;30H\x1b[?1049h"
                                               : "\x1b[19;30H\x1b"
                                                 "7\x1b[s");
        emulator.resize(20, 5);
        emulator.feed(std::string(restore) + "x");
        EXPECT_LT(emulator.cursorPosition().row, 5) << restore;
        EXPECT_LT(emulator.cursorPosition().column, 20) << restore;
        // The letter must also be visible: a cursor inside the screen would not show that the text
        // was written there.
        EXPECT_NE(emulator.screenText().find('x'), std::string::npos) << restore;
    }
}

TEST(TerminalEmulator, SurvivesArbitraryOutputWhileTheUserWorks) {
    // Whatever a server sends: bytes drawn mostly from the alphabet of escape sequences, in random
    // chunks, mixed with resizes, selection and search. Nothing may crash (the sanitizer build
    // runs this too) and the model must stay consistent.
    static constexpr std::string_view alphabet =
        "\x1b\x1b\x1b[[]]P^_X\\;;:0123456789?>!$\" mJHKqcl@\x07\x18\r\n\b\t"
        "\xe4\xb8\xad\xf0\x9f\x98\x80\xc3\xa9\x9d\xff~";
    // The fixed seed makes a failure repeatable. A change in the number or order of the next()
    // calls changes the whole run.
    std::uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper 16 bits are used because the low bits of such a generator repeat after short
        // periods.
        return seed >> 16;
    };
    TerminalEmulator emulator(40, 10, 200);
    Recorder recorder;
    recorder.attach(emulator);
    for (int round = 0; round < 4000; ++round) {
        std::string chunk;
        const std::size_t size = next() % 64;
        // About a quarter of the bytes are arbitrary and the rest come from the alphabet, where
        // ESC and the opening bracket stand more than once, so that many sequences come close to
        // being complete.
        for (std::size_t i = 0; i < size; ++i)
            chunk.push_back(next() % 4 == 0 ? static_cast<char>(next() % 256)
                                            : alphabet[next() % alphabet.size()]);
        emulator.feed(chunk);
        // Four of the 40 values trigger an action, so about nine rounds in ten only feed output.
        switch (next() % 40) {
            case 0:
                emulator.resize(static_cast<int>(next() % 60) + 1, static_cast<int>(next() % 20) + 1);
                break;
            case 1:
                // Start columns run from -10 to 69 and can miss the line on either side, as a drag
                // beyond the window's edge would.
                emulator.selection().start(
                    {next() % emulator.lineCount(), static_cast<int>(next() % 80) - 10},
                    static_cast<TerminalSelectionGranularity>(next() % 3));
                emulator.selection().extend({next() % emulator.lineCount(), static_cast<int>(next() % 80)});
                (void)emulator.selection().text();
                break;
            case 2:
                (void)emulator.search().findNext(chunk.substr(0, 2), {.regularExpression = next() % 2 == 0});
                (void)emulator.search().summary("[0-9]", {.regularExpression = true}, 50);
                break;
            case 3:
                emulator.scrollBy(static_cast<long>(next() % 50) - 25);
                (void)emulator.linkAt({next() % emulator.lineCount(), static_cast<int>(next() % 40)});
                break;
            default:
                break;
        }
        // These rules must hold after each round, whatever was fed: the cursor's row is on the
        // screen, the view does not reach past the history, and the history stays within its cap
        // of 200.
        const TerminalPosition cursor = emulator.cursorPosition();
        ASSERT_GE(cursor.row, 0);
        ASSERT_LT(cursor.row, emulator.rows());
        ASSERT_LE(emulator.scrollOffset(), emulator.scrollbackCount());
        ASSERT_LE(emulator.scrollbackCount(), 200u);
    }
    // Reading every line at the end also visits history lines that were stored while the screen
    // had other widths.
    for (std::size_t line = 0; line < emulator.lineCount(); ++line)
        (void)emulator.lineText(line);
}

TEST(TerminalEmulator, AnswersQueriesAsRepliesNotAsTyping) {
    TerminalEmulator emulator(20, 5);
    Recorder recorder;
    recorder.attach(emulator);
    emulator.feed("ab\x1b[6n\x1b[c");
    // The cursor stands at column index 2 after "ab" and is reported as column 3, since reports
    // count from 1.
    EXPECT_EQ(recorder.replies, "\x1b[1;3R\x1b[?1;2c");
    EXPECT_TRUE(recorder.typed.empty());
    emulator.feed("\x07a\x07\x07");  // a burst rings once
    EXPECT_EQ(recorder.bells, 1);
    emulator.feed("\x07");
    EXPECT_EQ(recorder.bells, 2);
}

TEST(TerminalEmulator, TellsAProgramItsDefaultColoursOnceItKnowsThem) {
    TerminalEmulator emulator(20, 5);
    Recorder recorder;
    recorder.attach(emulator);
    emulator.feed("\x1b]11;?\x07");
    // Until the default colours have been set there is nothing true to answer, so the query stays
    // without a reply.
    EXPECT_EQ(recorder.replies, "");
    emulator.setDefaultColors({0xd0d0, 0xd0d0, 0xd0d0}, {0x1e1e, 0x2020, 0xabcd});
    emulator.feed("\x1b]11;?\x07\x1b]10;?\x1b\\");
    // Each channel is written as four hex digits, so the full 16-bit values come back. Both
    // answers end in BEL, although the second question ended with ESC and a backslash.
    const std::string answers = "\x1b]11;rgb:1e1e/2020/abcd\x07\x1b]10;rgb:d0d0/d0d0/d0d0\x07";
    EXPECT_EQ(recorder.replies, answers);
    // Setting a colour is not a question: nothing is answered, nothing shows.
    emulator.feed("\x1b]11;#000000\x07");
    EXPECT_EQ(recorder.replies, answers);
    EXPECT_EQ(emulator.screenText(), "");
}

TEST(TerminalEmulator, EncodesKeys) {
    struct Case {
        TerminalKey key;
        TerminalModifiers modifiers;
        std::string_view expected;
    };
    // A held modifier is sent as a number, 1 plus 4 for Control, hence the 5 in the sequence for
    // Control and the left arrow. Shift and Tab have a sequence of their own.
    const Case cases[] = {
        {TerminalKey::enter, {}, "\r"},
        {TerminalKey::backspace, {}, "\x7f"},
        {TerminalKey::tab, {}, "\t"},
        {TerminalKey::tab, {.shift = true}, "\x1b[Z"},
        {TerminalKey::escape, {}, "\x1b"},
        {TerminalKey::up, {}, "\x1b[A"},
        {TerminalKey::left, {.control = true}, "\x1b[1;5D"},
        {TerminalKey::home, {}, "\x1b[H"},
        {TerminalKey::deleteForward, {}, "\x1b[3~"},
        {TerminalKey::pageDown, {}, "\x1b[6~"},
        {TerminalKey::f1, {}, "\x1bOP"},
        {TerminalKey::f5, {}, "\x1b[15~"},
        {TerminalKey::f12, {}, "\x1b[24~"},
    };
    for (const auto& c : cases) {
        // A fresh emulator for each key keeps modes and recorded bytes of one case out of the
        // next.
        TerminalEmulator emulator(20, 5);
        Recorder recorder;
        recorder.attach(emulator);
        emulator.keyPress(c.key, c.modifiers);
        EXPECT_EQ(recorder.typed, c.expected) << static_cast<int>(c.key);
        EXPECT_TRUE(recorder.replies.empty());
    }
    // Application cursor keys, as full-screen programs ask for them.
    TerminalEmulator emulator(20, 5);
    Recorder recorder;
    recorder.attach(emulator);
    // In application mode the arrows start with ESC O instead of ESC and a bracket, so the same
    // key gives other bytes than in the table above.
    emulator.feed("\x1b[?1h");
    emulator.keyPress(TerminalKey::up);
    EXPECT_EQ(recorder.typed, "\x1bOA");
}

TEST(TerminalEmulator, EncodesCharactersWithControlAndAlt) {
    struct Case {
        char32_t character;
        TerminalModifiers modifiers;
        std::string_view expected;
    };
    // Control keeps the low five bits of a character: c is 0x63 and gives 0x03, and m gives the
    // carriage return. The slash is an exception and sends 0x1f like the underscore. Alt puts an
    // ESC in front. The NUL for Control and space needs its length spelled out, because a plain
    // literal would be read as empty text.
    const Case cases[] = {
        {U'c', {.control = true}, "\x03"},
        {U'D', {.control = true}, "\x04"},
        {U'm', {.control = true}, "\r"},
        {U'[', {.control = true}, "\x1b"},
        {U'\\', {.control = true}, "\x1c"},
        {U']', {.control = true}, "\x1d"},
        {U'_', {.control = true}, "\x1f"},
        {U' ', {.control = true}, std::string_view("\0", 1)},
        {U'/', {.control = true}, "\x1f"},
        {U'x', {.alt = true}, "\x1bx"},
        {U'c', {.alt = true, .control = true}, "\x1b\x03"},
        {U'\u4e2d', {}, "中"},
        {U'A', {.shift = true}, "A"},
    };
    for (const auto& c : cases) {
        TerminalEmulator emulator(20, 5);
        Recorder recorder;
        recorder.attach(emulator);
        emulator.typeCharacter(c.character, c.modifiers);
        EXPECT_EQ(recorder.typed, c.expected) << static_cast<std::uint32_t>(c.character);
    }
}

TEST(TerminalEmulator, PastesSafelyAndBracketsWhenAsked) {
    TerminalEmulator emulator(20, 5);
    Recorder recorder;
    recorder.attach(emulator);
    emulator.paste("ls\r\ncd /\n");
    // A line break is sent as the one carriage return that the Enter key sends, whether it was
    // pasted as CR LF or as LF alone.
    EXPECT_EQ(recorder.typed, "ls\rcd /\r");
    recorder.typed.clear();
    emulator.feed("\x1b[?2004h");
    // The pasted text contains the sequence that closes a bracketed paste. Its ESC is removed, so
    // the rest arrives as ordinary characters and only the emulator's own closing sequence ends
    // the paste.
    emulator.paste("a\x1b[201~rm -rf x\n");
    EXPECT_EQ(recorder.typed, "\x1b[200~a[201~rm -rf x\r\x1b[201~");
}

// A shell switches bracketed paste on each time it is back at its prompt; how often it did tells
// its owner that the shell reads a new line, wherever the sequence was split.
TEST(TerminalEmulator, CountsEachTimeBracketedPasteIsSwitchedOn) {
    // The first switch stands alone and the second is in a list with mode 1, and both count. ESC
    // and the final "c" are separate literals because a hex escape would take the "c" as another
    // digit.
    const std::string output =
        "\x1b[?2004hready> \x1b[?2004l\rdone\r\n\x1b[?1;2004hready> \x1b"
        "c";
    for (std::size_t split = 0; split <= output.size(); ++split) {
        TerminalEmulator emulator(20, 5);
        EXPECT_FALSE(emulator.bracketedPaste());
        emulator.feed(output.substr(0, split));
        emulator.feed(output.substr(split));
        EXPECT_EQ(emulator.bracketedPasteSwitchOns(), 2u) << "split at " << split;
        EXPECT_FALSE(emulator.bracketedPaste()) << "a reset switches it off";
    }
    TerminalEmulator emulator(20, 5);
    emulator.feed("\x1b[?2004h");
    EXPECT_TRUE(emulator.bracketedPaste());
}

TEST(TerminalEmulator, ReportsTheMouseOnlyWhenTheProgramAsks) {
    TerminalEmulator emulator(20, 5);
    Recorder recorder;
    recorder.attach(emulator);
    emulator.mouseButton(1, true, {2, 3});
    EXPECT_TRUE(recorder.typed.empty());
    emulator.feed("\x1b[?1000h\x1b[?1006h");
    EXPECT_EQ(emulator.mouseMode(), TerminalMouseMode::click);
    emulator.mouseButton(1, true, {2, 3});
    emulator.mouseButton(1, false, {2, 3});
    // The cell at row 2, column 3 is reported as column 4, row 3, counted from 1 with the column
    // first. The first button has code 0, a capital M marks the press and a small m the release.
    EXPECT_EQ(recorder.typed, "\x1b[<0;4;3M\x1b[<0;4;3m");
}

TEST(TerminalEmulator, SelectsByCharacterWordAndLine) {
    TerminalEmulator emulator(30, 4);
    emulator.feed("echo /tmp/some-file.txt done\r\n中文 ok\r\nthird");
    emulator.selection().start({0, 5}, TerminalSelectionGranularity::character);
    EXPECT_FALSE(emulator.selection().range().has_value());  // a click alone selects nothing
    // The end cell is part of the selection: columns 5 to 8 give the four characters of "/tmp".
    emulator.selection().extend({0, 8});
    EXPECT_EQ(emulator.selection().text(), "/tmp");
    EXPECT_TRUE(emulator.selection().isSelected(0, 8));
    EXPECT_FALSE(emulator.selection().isSelected(0, 9));

    // Slash, hyphen and dot belong to a word here, so a double click takes a whole path.
    emulator.selection().start({0, 12}, TerminalSelectionGranularity::word);
    EXPECT_EQ(emulator.selection().text(), "/tmp/some-file.txt");
    emulator.selection().start({1, 1}, TerminalSelectionGranularity::word);  // right half of a wide char
    EXPECT_EQ(emulator.selection().text(), "中文");

    // By line, the columns do not matter: starting in the middle of one line and extending to the
    // first cell of the next takes both in full.
    emulator.selection().start({0, 3}, TerminalSelectionGranularity::line);
    emulator.selection().extend({1, 0});
    EXPECT_EQ(emulator.selection().text(), "echo /tmp/some-file.txt done\n中文 ok");

    emulator.selection().selectAll();
    EXPECT_EQ(emulator.selection().text(), "echo /tmp/some-file.txt done\n中文 ok\nthird");
    emulator.selection().clear();
    EXPECT_EQ(emulator.selection().text(), "");
}

TEST(TerminalEmulator, SelectionStaysOnItsTextWhileTheHistoryMoves) {
    TerminalEmulator emulator(20, 3, 5);
    feedLines(emulator, 0, 4);  // "line 2" on the first screen row now
    const std::size_t line = emulator.scrollbackCount();
    ASSERT_EQ(emulator.lineText(line), "line 2");
    emulator.selection().start({line, 0}, TerminalSelectionGranularity::line);
    feedLines(emulator, 4, 4);  // still within the history cap
    EXPECT_EQ(emulator.selection().text(), "line 2");
    feedLines(emulator, 8, 10);  // "line 2" leaves the history
    EXPECT_FALSE(emulator.selection().range().has_value());
}

TEST(TerminalEmulator, SelectionEndsWhenTheTextUnderItChanges) {
    // "seq 1 8" with "2", "3" and "4" selected from the first cell of "2" to the "4"; then the
    // program writes. The selection is the text the user chose or nothing, never what came later.
    struct Case {
        const char* what;
        const char* bytes;
        bool kept;
    };
    // A selection over several lines includes the blank ends of all but its last line, so an X at
    // column 9 of "2" ends it, while one after the "4" does not. Scrolling keeps it only if the
    // lines that leave go into the history. Then the screen moves up by as many rows as the
    // history grows, and each selected line keeps its index. Other scrolling would put different
    // text under the selection.
    const Case cases[] = {
        {"a character over a selected one", "\x1b[3;1HX", false},
        {"a character on a selected line's blank end", "\x1b[2;9HX", false},
        {"a wide character over the last selected cell", "\x1b[4;1H\xe4\xb8\xad", false},
        {"erase in line over the selection", "\x1b[2;1H\x1b[K", false},
        {"erase below from a selected line", "\x1b[4;1H\x1b[J", false},
        {"erase the screen", "\x1b[2J", false},
        {"what the clear command sends", "\x1b[H\x1b[2J\x1b[3J", false},
        {"the alternate screen and back", "\x1b[?1049h\x1b[?1049l", false},
        {"the alternate screen, then the same text", "\x1b[?1047h2\r\n3\r\n4\x1b[?1047l", false},
        {"a reset",
         "\x1b"
         "c",
         false},
        {"lines inserted above", "\x1b[1;1H\x1b[L", false},
        {"the top line deleted, which goes into the history", "\x1b[1;1H\x1b[M", true},
        {"a scroll region below the first row scrolled", "\x1b[2;6r\x1b[6;1H\n", false},
        {"a region from the top ending inside the selection", "\x1b[1;3r\x1b[3;1H\n", false},
        {"scrolled down by a reverse index", "\x1b[1;1H\x1bM", false},
        {"characters inserted in a selected line", "\x1b[2;1H\x1b[@", false},
        {"output below", "\x1b[9;1Hnext line", true},
        {"a character after the selection's end", "\x1b[4;3HX", true},
        {"erase from past the selection's end", "\x1b[4;2H\x1b[K", true},
        {"erase below the selection", "\x1b[5;1H\x1b[J", true},
        {"cursor moves and attributes", "\x1b[2;1H\x1b[1;31m\x1b[9;1H", true},
        {"the screen scrolling the text up", "\x1b[9;1H\r\n\r\n\r\n", true},
        {"a region from the top scrolling the text up", "\x1b[1;6r\x1b[6;1H\n\n", true},
        {"a region below the selection scrolled", "\x1b[6;9r\x1b[9;1H\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalEmulator emulator(20, 9);
        emulator.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
        emulator.selection().start({1, 0}, TerminalSelectionGranularity::character);
        emulator.selection().extend({3, 0});
        ASSERT_EQ(emulator.selection().text(), "2\n3\n4");
        emulator.feed(c.bytes);
        EXPECT_EQ(emulator.selection().text(), c.kept ? "2\n3\n4" : "");
        // The range is checked as well, since an empty text alone could also come from a selection
        // left on blank cells.
        EXPECT_EQ(emulator.selection().range().has_value(), c.kept);
    }
}

TEST(TerminalEmulator, SelectionByWordOrLineKeepsWhatWasChosen) {
    TerminalEmulator emulator(20, 4);
    emulator.feed("alpha beta\r\nsecond");
    emulator.selection().start({0, 1}, TerminalSelectionGranularity::word);
    // A word written right after the selected one does not make the selection grow.
    emulator.feed("\x1b[1;6H-x");
    EXPECT_EQ(emulator.selection().text(), "alpha");
    // This A replaces the p within the selected word, which ends the selection even though the
    // rest of the word is unchanged.
    emulator.feed("\x1b[1;3HA");
    EXPECT_EQ(emulator.selection().text(), "");

    emulator.selection().start({1, 0}, TerminalSelectionGranularity::line);
    emulator.feed("\x1b[1;1Hfirst row");  // another line
    EXPECT_EQ(emulator.selection().text(), "second");
    emulator.feed("\x1b[2;15Hend");  // the line's blank end belongs to a line selection
    EXPECT_EQ(emulator.selection().text(), "");

    // A selection in the history outlives what happens on the screen, not the history's erasure.
    feedLines(emulator, 0, 6);
    emulator.selection().start({0, 0}, TerminalSelectionGranularity::line);
    const std::string history = emulator.selection().text();
    ASSERT_FALSE(history.empty());
    emulator.feed("\x1b[H\x1b[2Jnew text");
    EXPECT_EQ(emulator.selection().text(), history);
    emulator.feed("\x1b[3J");
    EXPECT_EQ(emulator.selection().text(), "");
}

TEST(TerminalEmulator, ViewportStaysOnTheHistoryWhileOutputArrives) {
    TerminalEmulator emulator(20, 3);
    feedLines(emulator, 0, 10);
    emulator.scrollBy(4);
    const std::string top = emulator.lineText(emulator.viewportTop());
    feedLines(emulator, 10, 5);
    // The five new lines push five more into the history, so the offset must have grown from 4 to
    // 9 for the same text to stay at the top.
    EXPECT_EQ(emulator.lineText(emulator.viewportTop()), top);
    // Both ends are clamped: a large negative step stops at the live screen and a large positive
    // one at the oldest line.
    emulator.scrollBy(-1000);
    EXPECT_EQ(emulator.scrollOffset(), 0u);
    emulator.scrollBy(1000);
    EXPECT_EQ(emulator.viewportTop(), 0u);
    emulator.typeText("x");
    EXPECT_EQ(emulator.scrollOffset(), 0u);  // typing returns to the live screen
}

TEST(TerminalEmulator, FindsForwardAndBackwardWithWrapAround) {
    TerminalEmulator emulator(30, 3);
    emulator.feed("alpha Beta\r\nbeta gamma\r\nalphabeta beta");
    const TerminalSearchOptions plain;
    ASSERT_TRUE(emulator.search().findNext("beta", plain));
    // A match is a line, its first column and the column after its last: "Beta" after "alpha "
    // takes 6 to 10. Without options, letter case is ignored.
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{0, 6, 10}));
    ASSERT_TRUE(emulator.search().findNext("beta", plain));
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{1, 0, 4}));
    ASSERT_TRUE(emulator.search().findNext("beta", plain));
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{2, 5, 9}));  // inside "alphabeta"
    ASSERT_TRUE(emulator.search().findNext("beta", plain));
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{2, 10, 14}));
    ASSERT_TRUE(emulator.search().findNext("beta", plain));
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{0, 6, 10}));  // wrapped
    ASSERT_TRUE(emulator.search().findPrevious("beta", plain));
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{2, 10, 14}));
    // The summary holds the position of the current match, counted from 1, and the number of
    // matches. The last of four is current here.
    EXPECT_EQ(emulator.search().summary("beta", plain, 2000), (TerminalSearchSummary{4, 4}));

    emulator.search().clear();
    EXPECT_FALSE(emulator.search().currentMatch().has_value());
    ASSERT_TRUE(emulator.search().findPrevious("beta", plain));  // from the bottom of the viewport
    EXPECT_EQ(emulator.search().currentMatch(), (TerminalMatch{2, 10, 14}));
    EXPECT_FALSE(emulator.search().findNext("delta", plain));
    // A failed search also drops the match that was current before it.
    EXPECT_FALSE(emulator.search().currentMatch().has_value());
}

TEST(TerminalEmulator, SearchOptionsChangeWhatMatches) {
    TerminalEmulator emulator(40, 3);
    emulator.feed("Beta beta alphabeta a.c abc 中文beta");
    struct Case {
        std::string_view term;
        TerminalSearchOptions options;
        std::size_t count;
    };
    // Ignoring case, the line has four matches for "beta", and the capital at its start accounts
    // for the difference to three. As plain text the dot matches only itself, while as an
    // expression "a.c" also finds "abc". An invalid expression and an empty term both count zero.
    const Case cases[] = {
        {"beta", {}, 4},
        {"beta", {.caseSensitive = true}, 3},
        {"beta", {.wholeWord = true}, 2},  // not inside "alphabeta", nor after the CJK letters
        {"a.c", {}, 1},
        {"a.c", {.regularExpression = true}, 2},
        {"b[e]ta$", {.regularExpression = true}, 1},
        {"(", {.regularExpression = true}, 0},  // invalid: finds nothing
        {"中文", {}, 1},
        {"", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emulator.search().summary(c.term, c.options, 2000).count, c.count) << c.term;
    EXPECT_FALSE(emulator.search().findNext("(", {.regularExpression = true}));
    EXPECT_TRUE(TerminalSearch::regularExpressionError("(").has_value());
    EXPECT_TRUE(TerminalSearch::regularExpressionError("[a-").has_value());
    EXPECT_FALSE(TerminalSearch::regularExpressionError("b[e]ta$").has_value());
}

TEST(TerminalEmulator, SearchCountsUpToTheLimitAndRevealsMatchesInTheHistory) {
    TerminalEmulator emulator(20, 4);
    for (int i = 0; i < 30; ++i)
        emulator.feed("x x x x x\r\n");
    emulator.feed("needle");
    TerminalSearchOptions options;
    // Thirty lines with five matches each make 150, but counting stops at the limit of 100.
    // Position 0 means that there is no current match among those counted.
    EXPECT_EQ(emulator.search().summary("x", options, 100), (TerminalSearchSummary{0, 100}));
    ASSERT_TRUE(emulator.search().findPrevious("x", options));  // last x, beyond the first 100 counted
    EXPECT_EQ(emulator.search().summary("x", options, 100).position, 0u);
    EXPECT_EQ(emulator.search().summary("x", options, 2000), (TerminalSearchSummary{150, 150}));

    emulator.search().clear();
    // The line feeds push all the text with matches into the history. The title is an x too, and
    // it must not be found, because it is not text on the screen.
    emulator.feed("\r\n\r\n\r\n\r\n\x1b]2;x\x07");
    ASSERT_TRUE(emulator.search().findNext("needle", options));
    emulator.scrollBy(1000);
    ASSERT_EQ(emulator.viewportTop(), 0u);
    // The search goes on from the match on "needle", below every x, and so wraps to the first
    // line.
    ASSERT_TRUE(emulator.search().findNext("x", options));  // the first x, already in view
    EXPECT_EQ(emulator.search().currentMatch()->line, 0u);
    emulator.scrollBy(-1000);
    // From the first x this step goes to the second and the next one back to the first, so that
    // the last step has to wrap backwards.
    ASSERT_TRUE(emulator.search().findNext("x", options));
    ASSERT_TRUE(emulator.search().findPrevious("x", options));
    ASSERT_TRUE(
        emulator.search().findPrevious("x", options));  // wraps to the last x, which is in the history
    const std::size_t line = emulator.search().currentMatch()->line;
    EXPECT_LT(line, emulator.scrollbackCount());
    // Finding a match must also scroll the view: its line has to lie within the four rows shown.
    EXPECT_GE(line, emulator.viewportTop());
    EXPECT_LT(line, emulator.viewportTop() + 4);
}

TEST(TerminalEmulator, FindsLinksFromHyperlinksAndText) {
    TerminalEmulator emulator(60, 3);
    emulator.feed(
        "see \x1b]8;id=1;https://example.test/doc\x1b\\the docs\x1b]8;;\x1b\\ or (https://a.test/x).");
    const auto hyperlink = emulator.linkAt({0, 6});
    ASSERT_TRUE(hyperlink.has_value());
    EXPECT_EQ(hyperlink->uri, "https://example.test/doc");
    EXPECT_EQ(hyperlink->parameters, "id=1");
    EXPECT_FALSE(emulator.linkAt({0, 13}).has_value());  // " or", after the link ended
    // The address was written as plain text and starts at column 17. The closing bracket and the
    // full stop after it are not part of the link.
    const auto written = emulator.linkAt({0, 20});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->uri, "https://a.test/x");
    EXPECT_FALSE(emulator.linkAt({0, 0}).has_value());
}

TEST(TerminalEmulator, FindsMailLinksWrittenAsText) {
    // Only "scheme://" was taken for a link, so a mail address written out never opened.
    struct Case {
        const char* line;
        int column;
        const char* link;  // nullptr: no link there
    };
    // The scheme is recognised in either case and the link keeps its spelling. Brackets and a full
    // stop around it are left out. "mailto:" with a space after it has no address, and a word
    // followed by a colon is not enough for a link.
    const Case cases[] = {
        {"mail mailto:ops@example.test now", 8, "mailto:ops@example.test"},
        {"(MAILTO:a@b.test?subject=x).", 3, "MAILTO:a@b.test?subject=x"},
        {"mailto: nobody", 2, nullptr},
        {"see:also this", 1, nullptr},
    };
    for (const Case& c : cases) {
        TerminalEmulator emulator(60, 2);
        emulator.feed(c.line);
        const auto link = emulator.linkAt({0, c.column});
        if (c.link == nullptr) {
            EXPECT_FALSE(link.has_value()) << c.line;
        } else {
            ASSERT_TRUE(link.has_value()) << c.line;
            EXPECT_EQ(link->uri, c.link);
            // The text found must also pass the policy for opening links, or it would be marked as
            // a link and then refused.
            EXPECT_TRUE(LinkPolicy::isAllowed(link->uri)) << c.line;
        }
    }
}

TEST(TerminalEmulator, KeepsHyperlinksWithinTheirBudget) {
    // A million links, ten to a line, with a long target now and then: the links kept never cost
    // more than the budget, the newest still work, and those whose text has gone are reclaimed.
    TerminalEmulator emulator(80, 5, 1'000);
    const std::string longTarget = "https://example.test/" + std::string(7'000, 'x');
    std::size_t mostKept = 0;
    std::string chunk;
    constexpr int links = 1'000'000;
    for (int i = 0; i < links; ++i) {
        chunk += "\x1b]8;;";
        // Every thousandth target is about 7,000 bytes long, and the rest are short and all
        // different, so none can share a stored entry.
        chunk += i % 1'000 == 999 ? longTarget : "https://example.test/" + std::to_string(i);
        chunk += "\x1b\\L\x1b]8;;\x1b\\ ";
        if (i % 10 == 9)
            chunk += "\r\n";
        // Output is fed in pieces of about 64 KB. The second condition sends the last piece, which
        // may be smaller.
        if (chunk.size() >= 65'536 || i == links - 1) {
            emulator.feed(chunk);
            chunk.clear();
            // The size is sampled after every piece and not just at the end, so a peak between two
            // pieces shows up.
            mostKept = std::max(mostKept, emulator.hyperlinks().bytes());
        }
    }
    EXPECT_LE(mostKept, TerminalHyperlinks::budgetBytes);
    EXPECT_GT(mostKept, TerminalHyperlinks::budgetBytes / 2);  // long targets did fill it
    // The last full line shows the newest links.
    const std::size_t last = emulator.lineCount() - 2;
    ASSERT_EQ(emulator.lineText(last).substr(0, 4), "L L ");
    const auto newest = emulator.linkAt({last, 16});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->uri, "https://example.test/999998");
    EXPECT_NE(emulator.hyperlinks().find(cellAt(emulator, last, 0).link), nullptr);
    EXPECT_TRUE(emulator.linkAt({0, 0}).has_value());  // the oldest line kept still links

    // A target longer than the cap is no link; erasing the history and a full reset give back
    // what the gone text held.
    emulator.feed("\x1b]8;;https://example.test/" + std::string(TerminalHyperlinks::targetMaxBytes, 'y') +
                  "\x1b\\long\x1b]8;;\x1b\\");
    // Link 0 means that the cell has no link. The text itself is still written.
    EXPECT_EQ(cellAt(emulator, emulator.lineCount() - 1, 0).link, 0u);
    emulator.feed("\x1b[3J");
    EXPECT_LT(emulator.hyperlinks().bytes(), 64u * 1'024u);
    emulator.feed("\033c");  // full reset
    EXPECT_EQ(emulator.hyperlinks().bytes(), 0u);
}

TEST(TerminalEmulator, ResizingKeepsTextBetweenScreenAndHistory) {
    TerminalEmulator emulator(20, 6);
    feedLines(emulator, 0, 6);  // six lines; the cursor on the last, empty row
    // Six lines and the cursor row no longer fit on three rows, so lines from the top move into
    // the history instead of being lost.
    emulator.resize(20, 3);
    EXPECT_EQ(emulator.rows(), 3);
    const std::size_t history = emulator.scrollbackCount();
    EXPECT_GT(history, 0u);
    emulator.resize(20, 6);
    EXPECT_LT(emulator.scrollbackCount(), history);
    EXPECT_EQ(emulator.lineText(0), "line 0");
    // Sizes that make no sense are raised to the smallest allowed, two columns and one row.
    emulator.resize(0, -4);
    EXPECT_EQ(emulator.columns(), 2);
    EXPECT_EQ(emulator.rows(), 1);
}

TEST(TerminalEmulator, NeverGoesBelowTwoColumns) {
    // libvterm 0.1.4 wrote a wide character past the end of a one-column screen and crashed.
    TerminalEmulator emulator(1, 7);
    EXPECT_EQ(emulator.columns(), 2);
    for (int i = 0; i < 50; ++i)
        emulator.feed("a中😀b\r\n中中");
    // With two columns a wide character fills a row, so the two at the end of the output stand on
    // separate rows and the last row holds one.
    EXPECT_EQ(emulator.lineText(emulator.lineCount() - 1), "中");
}

// Every line up to the last one with text.
std::vector<std::string> allText(const TerminalEmulator& emulator) {
    std::vector<std::string> lines;
    for (std::size_t line = 0; line < emulator.lineCount(); ++line)
        lines.push_back(emulator.lineText(line));
    // Empty lines at the end are dropped because they depend on the cursor and the screen's
    // height, not on the text. Empty lines in between stay.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

TEST(TerminalEmulator, NarrowingKeepsEveryCharacterForWideningToShowAgain) {
    // Narrowing cut every line of the screen and of the history at the new width for good.
    const std::string output =
        "Last login: Tue Dec 15 06:58:03 2026 from 127.0.0.1\r\n"                           // unwrapped
        "L1-abcdefghijklmnopqrstuvwxyz-0123456789-ABCDE-L1-abcdefghijklmnopqrstuvwxyz\r\n"  // wraps
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6"
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6 end\r\n"  // wide characters over every edge
        "\x1b[41mred\x1b[m\r\n";
    // The lists with several widths narrow the screen step by step or widen it halfway, so that
    // cells kept from an earlier narrowing must also survive the next change.
    for (const std::vector<int>& widths :
         std::vector<std::vector<int>>{{50}, {36}, {25}, {13}, {7}, {2}, {25, 7, 40}, {7, 2, 13}}) {
        TerminalEmulator emulator(60, 4);
        emulator.feed(output);
        const std::vector<std::string> before = allText(emulator);
        ASSERT_GT(emulator.scrollbackCount(), 0u);
        for (const int width : widths)
            emulator.resize(width, 4);
        // The address takes columns 42 to 50 of its line, so none of these widths shows it whole.
        // Search must therefore also look at the cells that were cut from view.
        EXPECT_TRUE(emulator.search().findNext("127.0.0.1", {})) << widths.front();
        // Lines that leave the narrow screen keep their cells in the history too.
        emulator.feed("\r\n\r\n\r\n");
        emulator.resize(60, 4);
        std::vector<std::string> after = allText(emulator);
        // Only extra lines at the end are cut off. A lost line still leaves the two lists with
        // different lengths.
        after.resize(std::min(after.size(), before.size()));
        EXPECT_EQ(after, before) << "narrowed to " << widths.back();
    }
}

TEST(TerminalEmulator, NewOutputOnANarrowedScreenLeavesNoOldCellsBehind) {
    TerminalEmulator emulator(30, 3);
    emulator.feed("0123456789abcdefghijklmnopqrst\r\nsecond line that is long enough");
    // Cells beyond column 10 are now hidden but kept. The erase sequences that follow have to
    // clear them too, or widening would bring the old text back behind the new.
    emulator.resize(10, 3);
    emulator.feed(
        "\x1b[H\x1b[2J"
        "fresh\r\n\x1b[Knew");
    emulator.resize(30, 3);
    EXPECT_EQ(emulator.screenText(), "fresh\nnew");
}

// The characters of the screen that are written concealed (SGR 8), in reading order.
std::string concealedText(const TerminalEmulator& emulator) {
    std::string text;
    TerminalLine cells;
    for (std::size_t line = emulator.scrollbackCount(); line < emulator.lineCount(); ++line) {
        emulator.copyLine(line, cells);
        for (const TerminalCell& cell : cells) {
            // Cells with character 0 hold nothing to print and are skipped. Concealed text on
            // different parts of the screen runs together: "secret" and a later "c" give
            // "secretc".
            if (cell.concealed && cell.character != 0)
                TerminalText::appendUtf8(text, cell.character);
        }
    }
    return text;
}

TEST(TerminalEmulator, BehavesAsXtermWhereVttestLooks) {
    struct Case {
        std::string_view name;
        std::string_view output;
        std::string_view screen;
        // Counted from 0, and from the top of the screen even in origin mode. With margins from
        // row 5, a move to row 3 lands on row 7, index 6, while the reply says 3 because it counts
        // from the margin.
        TerminalPosition cursor;
        // All answers of a case in one text. Of the three parameter requests only those with 0 and
        // 1 are answered, with 2 and 3, and the third adds nothing.
        std::string_view replies;
        std::string_view concealed;
        // Tells whether reverse video is on at the end. A mode that does nothing, such as column
        // mode without permission, must not keep a later mode in the same list from being set.
        bool reversed = false;
        // Empty when no mouse mode is on. In the older form each value is one byte with 32 added:
        // the first button is a space, column 4 a dollar sign and row 3 a hash. A release has
        // button code 3, hence a second hash.
        std::string_view click = "";  // what a left click at row 3, column 4 sends
    };
    // Fields left out at the end of a case take their defaults: no reverse video and no mouse
    // report. A repeat count adds to what is there, so "ab" with a count of 3 gives "abbbb", and a
    // second repeat does nothing because it no longer follows a character. Scrolling sideways by
    // two removes two columns on the left and leaves the cursor alone.
    const Case cases[] = {
        // Save and restore cursor bring back the character set.
        {"DECSC charset",
         "\x1b(0\x1b"
         "7\x1b(B\x1b"
         "8qqqq\x1b(B\r\nqq",
         "\u2500\u2500\u2500\u2500\nqq",
         {1, 2},
         "",
         ""},
        {"DECRC default charset",
         "\x1b(0\x1b"
         "8qq",
         "qq",
         {0, 2},
         "",
         ""},
        // The cursor position report counts from the margins in origin mode.
        {"CPR origin", "\x1b[5;20r\x1b[?6h\x1b[3;1H\x1b[6n", "", {6, 0}, "\x1b[3;1R", ""},
        {"CPR no origin", "\x1b[5;20r\x1b[3;4H\x1b[6n", "", {2, 3}, "\x1b[3;4R", ""},
        {"CPR origin off again", "\x1b[5;20r\x1b[?6h\x1b[?6l\x1b[3;1H\x1b[6n", "", {2, 0}, "\x1b[3;1R", ""},
        {"CPR after reset",
         "\x1b[5;20r\x1b[?6h\x1b"
         "c\x1b[3;1H\x1b[6n",
         "",
         {2, 0},
         "\x1b[3;1R",
         ""},
        // Column mode clears, homes and resets the margins when allowed, though the width stays.
        {"DECCOLM",
         "text\x1b[2;5r\x1b[?40h\x1b[?3hA\x1b[5;1Hx\n\x1b[6n",
         "A\n\n\n\nx",
         {5, 1},
         "\x1b[6;2R",
         ""},
        {"DECCOLM reset", "text\x1b[?40h\x1b[?3h\x1b[?3lB", "B", {0, 1}, "", ""},
        {"DECCOLM not allowed", "text\x1b[?3hB", "textB", {0, 5}, "", ""},
        // Terminal parameters, as a VT100 answers them.
        {"DECREQTPARM",
         "\x1b[x\x1b[1x\x1b[2x",
         "",
         {0, 0},
         "\x1b[2;1;1;128;128;1;0x\x1b[3;1;1;128;128;1;0x",
         ""},
        // Mode 47 switches screens and nothing else: the cursor stays where it is, the alternate
        // screen keeps its text, and each screen keeps its own saved cursor (vttest 11.8.7.3).
        {"47 brings the screen back", "MAIN\x1b[?47h\x1b[2J\x1b[HALT\x1b[?47l", "MAIN", {0, 3}, "", ""},
        {"47 keeps its text", "\x1b[?47hALT\x1b[?47lMAIN\x1b[?47h", "ALT", {0, 7}, "", ""},
        {"47 saved cursor per screen",
         "\x1b[7;5H\x1b"
         "7\x1b[?47h\x1b[15;7H\x1b"
         "7\x1b[?47l\x1b"
         "8\x1b[6n",
         "",
         {6, 4},
         "\x1b[7;5R",
         ""},
        {"47 unsaved alternate cursor",
         "\x1b[5;5H\x1b"
         "7\x1b[?47h\x1b[9;9H\x1b"
         "8",
         "",
         {0, 0},
         "",
         ""},
        {"1047 saved cursor per screen",
         "\x1b[7;5H\x1b"
         "7\x1b[9;7H\x1b[?1048h\x1b[?1047hX\x1b[15;7H\x1b"
         "7\x1b[?1047l\x1b"
         "8\x1b[?1048l\x1b[6n",
         "",
         {8, 6},
         "\x1b[9;7R",
         ""},
        {"1047 clears on leaving", "\x1b[?1047hX\x1b[?1047l\x1b[?47h", "", {0, 1}, "", ""},
        {"1049 clears on entering", "\x1b[?47hOLD\x1b[?47l\x1b[?1049h", "", {0, 3}, "", ""},
        {"1049 restores the main screen's save",
         "\x1b[5;5H\x1b[?1049h\x1b[8;8H\x1b"
         "7\x1b[?1049lA\x1b[H\x1b"
         "8",
         "\n\n\n\n    A",
         {4, 4},
         "",
         ""},
        // Concealed text is kept (copy takes it) but marked; SGR 28 and 0 reveal.
        {"SGR 8", "a\x1b[8msecret\x1b[28mb\x1b[8mc\x1b[0md", "asecretbcd", {0, 10}, "", "secretc"},
        // IL and DL move the cursor to the first column, unless it is outside the margins.
        {"IL", "abc\r\ndef\x1b[2;3H\x1b[L", "abc\n\ndef", {1, 0}, "", ""},
        {"DL", "abc\r\ndef\x1b[1;3H\x1b[M", "def", {0, 0}, "", ""},
        {"IL outside the margins", "\x1b[3;5r\x1b[1;5H\x1b[L", "", {0, 4}, "", ""},
        // REP repeats a graphic character only straight after it (vttest 11.7.2).
        {"REP after a control", "Q\r\x1b[2b", "Q", {0, 0}, "", ""},
        {"REP once", "ab\x1b[3b\x1b[2b", "abbbb", {0, 5}, "", ""},
        {"REP of a blank", " \x1b[3b+", "    +", {0, 5}, "", ""},
        // SL and SR scroll the margins sideways without moving the cursor.
        {"SL", "abcdef\r\nghijkl\x1b[1;4H\x1b[2 @", "cdef\nijkl", {0, 3}, "", ""},
        {"SR", "abcdef\r\nghijkl\x1b[1;4H\x1b[2 A", "  abcdef\n  ghijkl", {0, 3}, "", ""},
        {"SL outside the margins", "\x1b[2;3rabc\r\ndef\x1b[1;2H\x1b[2 @", "abc\ndef", {0, 1}, "", ""},
        // Every mode of a list is set or reset, as ncurses turns the mouse on (vttest 9 F).
        {"mouse modes listed, SGR first",
         "\x1b[?1006;1000h",
         "",
         {0, 0},
         "",
         "",
         false,
         "\x1b[<0;4;3M\x1b[<0;4;3m"},
        {"mouse modes listed, SGR last",
         "\x1b[?1000;1006h",
         "",
         {0, 0},
         "",
         "",
         false,
         "\x1b[<0;4;3M\x1b[<0;4;3m"},
        {"mouse off in a list", "\x1b[?1000h\x1b[?1006;1000l", "", {0, 0}, "", ""},
        {"reverse video set in a list", "\x1b[?3;5h", "", {0, 0}, "", "", true},
        {"reverse video reset in a list", "\x1b[?5h\x1b[5;9H\x1b[?6;5l", "", {0, 0}, "", ""},
        {"ANSI modes listed", "ab\x1b[20;4h\x1b[1GX", "Xab", {0, 1}, "", ""},
        {"empty field in a list", "\x1b[?;5h", "", {0, 0}, "", "", true},
        // A full reset resets what libvterm leaves (vttest 10).
        {"full reset ends reverse video",
         "\x1b[?5h\x1b"
         "c",
         "",
         {0, 0},
         "",
         ""},
        {"full reset ends mouse reports",
         "\x1b[?1000h\x1b[?1006h\x1b"
         "c",
         "",
         {0, 0},
         "",
         ""},
        {"full reset leaves the alternate screen",
         "main\x1b[?1049halt\x1b"
         "cX\x1b[?1049$p\x1b[?1047l",
         "X",
         {0, 1},
         "\x1b[?1049;2$y",
         ""},
        // A VT100 has no 8-bit controls: replies stay 7-bit (and UTF-8).
        {"8-bit controls ignored", "\x1b G\x1b[6n\x1b[?6$p", "", {0, 0}, "\x1b[1;1R\x1b[?6;2$y", ""},
        // Mode queries tell the modes kept here (vttest 11.8.2.2).
        {"DECRQM reset",
         "\x1b[?3$p\x1b[?4$p\x1b[?8$p\x1b[?9$p\x1b[?40$p\x1b[?47$p\x1b[?1047$p\x1b[?1048$p\x1b[?1049$p",
         "",
         {0, 0},
         "\x1b[?3;2$y\x1b[?4;2$y\x1b[?8;3$y\x1b[?9;2$y\x1b[?40;2$y\x1b[?47;2$y\x1b[?1047;2$y"
         "\x1b[?1048;1$y\x1b[?1049;2$y",
         ""},
        {"DECRQM set",
         "\x1b[?40h\x1b[?3h\x1b[?4;9h\x1b[?47h"
         "\x1b[?3$p\x1b[?4$p\x1b[?9$p\x1b[?40$p\x1b[?47$p\x1b[?1047$p\x1b[?1049$p\x1b[?1000$p",
         "",
         {0, 0},
         "\x1b[?3;1$y\x1b[?4;1$y\x1b[?9;1$y\x1b[?40;1$y\x1b[?47;1$y\x1b[?1047;1$y\x1b[?1049;1$y"
         "\x1b[?1000;2$y",
         "",
         false,
         "\x1b[M $#"},  // X10: the press alone
        {"X10 mouse replaced",
         "\x1b[?9h\x1b[?1000h\x1b[?9$p\x1b[?1000$p",
         "",
         {0, 0},
         "\x1b[?9;2$y\x1b[?1000;1$y",
         "",
         false,
         "\x1b[M $#\x1b[M#$#"},
    };
    for (const Case& c : cases) {
        // Whole, and one byte per read as a slow line delivers it.
        for (const bool byByte : {false, true}) {
            // The screen is 80 by 24, which the cases rely on: their cursor moves and margins
            // reach down to row 20.
            TerminalEmulator emulator(80, 24);
            Recorder recorder;
            recorder.attach(emulator);
            if (byByte) {
                // A view of one byte is built from the loop variable, so each byte is its own call
                // and every sequence is cut at all its places.
                for (const char byte : c.output)
                    emulator.feed(std::string_view(&byte, 1));
            } else {
                emulator.feed(c.output);
            }
            const std::string name = std::string(c.name) + (byByte ? " (byte by byte)" : "");
            EXPECT_EQ(emulator.screenText(), c.screen) << name;
            EXPECT_EQ(emulator.cursorPosition(), c.cursor) << name;
            EXPECT_EQ(recorder.replies, c.replies) << name;
            EXPECT_EQ(concealedText(emulator), c.concealed) << name;
            EXPECT_EQ(emulator.isReverseVideo(), c.reversed) << name;
            // The click comes last, so whatever it sends shows the mouse mode that the output left
            // behind. Nothing else in this test types, so the recorded bytes are those of the
            // click alone.
            emulator.mouseButton(1, true, {2, 3});
            emulator.mouseButton(1, false, {2, 3});
            EXPECT_EQ(recorder.typed, c.click) << name;
        }
    }
}

TEST(TerminalEmulator, TellsDoubleWidthAndHeightLines) {
    TerminalEmulator emulator(20, 5);
    emulator.feed("\x1b#6wide\r\n\x1b#3tall\r\n\x1b#4tall\r\nplain");
    // Double size is a property of the whole line, kept apart from its cells: the text reads the
    // same at any size. A double-height line is written twice, once for the top and once for the
    // bottom half, so the text "tall" appears on two rows.
    EXPECT_EQ(emulator.lineSize(0), TerminalLineSize::doubleWidth);
    EXPECT_EQ(emulator.lineSize(1), TerminalLineSize::doubleHeightTop);
    EXPECT_EQ(emulator.lineSize(2), TerminalLineSize::doubleHeightBottom);
    EXPECT_EQ(emulator.lineSize(3), TerminalLineSize::normal);
    EXPECT_EQ(emulator.screenText(), "wide\ntall\ntall\nplain");
}

}  // namespace
}  // namespace velmora
