/*
 * Pins down the connection form's geometry and its cancel keys with exact expected numbers. The
 * layout tests pass a sign-in mode, an optional message height and measured text widths to the
 * layout function, then compare the returned rectangles, which run from the top of the form to the
 * footer. Message clamping, button widths and key presses are checked separately through small
 * tables of cases. No state is shared between the tests, so they can run in any order.
 */
#include "VelmoraCore/Interface/Connection/ConnectionFormLayout.hpp"

#include <gtest/gtest.h>

using namespace velmora;
namespace Layout = ConnectionFormLayout;
using Row = ConnectionFormRow;

namespace {

// Returns a reference into the given frames, so the frames must outlive it. A missing row throws,
// which fails the test instead of reading a wrong rectangle.
const Layout::PlacedRow& placed(const Layout::Frames& frames, Row row) {
    for (const auto& candidate : frames.rows) {
        if (candidate.row == row)
            return candidate;
    }
    throw std::runtime_error("row not shown");
}

TEST(ConnectionFormLayout, RowsAndHeightsFollowTheSignInMode) {
    struct Case {
        SessionAuthMode mode;
        std::size_t rows;
        double height;
    };
    // Each row adds 40 to the height: going from 8 to 9 rows takes 463 to 503, and 11 rows give
    // 583.
    for (const Case& c : std::vector<Case>{{SessionAuthMode::password, 9, 503},
                                           {SessionAuthMode::privateKey, 11, 583},
                                           {SessionAuthMode::agent, 8, 463}}) {
        const auto rows = Layout::visibleRows(c.mode);
        EXPECT_EQ(rows.size(), c.rows);
        const Layout::Frames frames = Layout::layout({c.mode, std::nullopt, 24, 24, 24});
        EXPECT_EQ(frames.height, c.height);
        EXPECT_EQ(frames.rows.size(), c.rows);
        EXPECT_FALSE(frames.message);
        // Buttons sit on the 18-point bottom padding.
        EXPECT_EQ(frames.connectButton.bottom(), c.height - 18);
    }
    // The comparison covers order as well as membership, so moving a row fails here even if the
    // count still matches.
    EXPECT_EQ(Layout::visibleRows(SessionAuthMode::agent),
              (std::vector<Row>{Row::bookmark, Row::recent, Row::name, Row::host, Row::username,
                                Row::authMode, Row::proxyJump, Row::remember}));
}

TEST(ConnectionFormLayout, AMessageReservesItsClampedHeightPlusItsGap) {
    struct Case {
        std::optional<double> measured;
        double reserved;
    };
    // The measured height is rounded up and kept within 18 to 240, so 18.2 becomes 19 and 240.5
    // stops at 240. No message reserves 0, while an empty measurement of 0 still reserves 18.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 0}, {0, 18}, {5, 18}, {18.2, 19}, {100, 100}, {240.5, 240}, {9000, 240}}) {
        EXPECT_EQ(Layout::messageHeight(c.measured), c.reserved);
    }
    const Layout::Frames frames = Layout::layout({SessionAuthMode::password, 40, 24, 24, 24});
    EXPECT_EQ(frames.height, 503 + 40 + 12);
    ASSERT_TRUE(frames.message);
    // The ninth row starts at 80 + 8 * 40 = 400 and ends at 430, so the message starts at 442 and
    // ends at 482, and the separator lands on 496.
    const FormRect lastRow = frames.rows.back().controls.front().frame;
    EXPECT_EQ(*frames.message, (FormRect{24, lastRow.bottom() + 12, 572, 40}));
    EXPECT_EQ(frames.separator.y, frames.message->bottom() + 14);
}

TEST(ConnectionFormLayout, RowsAndControlsArePlacedFromTheTop) {
    // A fractional width shows that the caption is rounded up before the host width is worked out;
    // otherwise the host and port edges would be off by 0.6.
    const double caption = 23.4;  // ceil 24
    const Layout::Frames frames = Layout::layout({SessionAuthMode::password, std::nullopt, caption, 40, 40});
    const auto& first = placed(frames, Row::bookmark);
    EXPECT_EQ(first.controls[0].frame, (FormRect{112, 80, 484, 30}));
    // The 15-high label is centred on the 30-high control: 80 + (30 - 15) / 2 = 87.5.
    EXPECT_EQ(*first.label, (FormRect{24, 87.5, 76, 15}));
    EXPECT_EQ(placed(frames, Row::recent).controls[0].frame.y, 120);

    // The host takes what the port, its caption and the gaps leave.
    const auto& host = placed(frames, Row::host);
    // Stops the test here on a wrong count, because the lines below index the second control.
    ASSERT_EQ(host.controls.size(), 2u);
    // 484 - 10 - 30 - 76 leaves 368, so the port caption starts at 490 and the port field runs
    // from 520 to 596, the same right edge as the full-width rows.
    const double hostWidth = 484 - 10 - (24 + 6) - 76;
    EXPECT_EQ(host.controls[0].frame, (FormRect{112, 200, hostWidth, 30}));
    EXPECT_EQ(*host.controls[1].caption, (FormRect{112 + hostWidth + 10, 207.5, 24, 15}));
    EXPECT_EQ(host.controls[1].frame, (FormRect{112 + hostWidth + 10 + 30, 200, 76, 30}));
    EXPECT_EQ(placed(frames, Row::authMode).controls[0].frame.width, 168);
    EXPECT_FALSE(placed(frames, Row::remember).label);

    // Footer: connect at the right padding, cancel 10 to its left, the spinner 26 left of that.
    EXPECT_EQ(frames.connectButton, (FormRect{596 - 78, 503 - 48, 78, 30}));
    EXPECT_EQ(frames.cancelButton, (FormRect{596 - 78 - 10 - 78, 503 - 48, 78, 30}));
    EXPECT_EQ(frames.spinner, (FormRect{frames.cancelButton.x - 26, 503 - 48 + 7, 16, 16}));
    EXPECT_EQ(frames.hint.width, frames.spinner.x - 51);
    EXPECT_EQ(frames.separator, (FormRect{0, 503 - 58 - 1, 620, 1}));
    EXPECT_EQ(frames.header, (FormRect{24, 18, 572, 46}));
    EXPECT_EQ(frames.closeButton, (FormRect{550, 2, 22, 22}));
    EXPECT_EQ(frames.headerTitle, (FormRect{42, 4, 500, 22}));
}

TEST(ConnectionFormLayout, ButtonsAreTheirTitlePlus30AndAtLeast78) {
    // The title width plus 30 is rounded up, with 78 as the floor: 48 gives exactly 78, while 48.1
    // gives 78.1 and so 79.
    for (const auto& [title, width] :
         std::vector<std::pair<double, double>>{{0, 78}, {48, 78}, {48.1, 79}, {70, 100}})
        EXPECT_EQ(Layout::buttonWidth(title), width) << title;
}

TEST(ConnectionFormKeys, CtrlWCtrlShiftWCtrlDotAndEscapeCancel) {
    using Press = ConnectionFormKeys::Press;
    struct Case {
        Press press;
        bool cancels;
    };
    // Alt or Meta turns the shortcut off, and so does the shifted dot, which arrives as ">". While
    // text is being composed Escape does not cancel, but Ctrl+W still does.
    for (const Case& c : std::vector<Case>{
             {{.text = "w", .control = true}, true},
             {{.text = "W", .control = true, .shift = true}, true},
             {{.text = ".", .control = true}, true},
             {{.text = ">", .control = true, .shift = true}, false},
             {{.text = "w", .control = true, .alt = true}, false},
             {{.text = "w", .control = true, .meta = true}, false},
             {{.text = "w"}, false},
             {{.text = "q", .control = true}, false},
             {{.text = "", .escape = true}, true},
             {{.text = "", .escape = true, .composing = true}, false},
             {{.text = "w", .control = true, .composing = true}, true},
         }) {
        EXPECT_EQ(ConnectionFormKeys::cancels(c.press), c.cancels)
            << c.press.text << " ctrl " << c.press.control << " shift " << c.press.shift << " alt "
            << c.press.alt << " esc " << c.press.escape << " composing " << c.press.composing;
    }
}

}  // namespace
