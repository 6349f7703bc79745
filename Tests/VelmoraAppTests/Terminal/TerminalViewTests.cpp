#include "VelmoraApp/Terminal/TerminalView.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "VelmoraApp/Terminal/TerminalKeys.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"

namespace velmora {
namespace {

QFont testFont(int pointSize = 12) {
    QFont font("DejaVu Sans Mono", pointSize);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// A view with colours that are easy to tell apart.
struct Fixture {
    TerminalView view{QRect(0, 0, 640, 240), testFont()};
    QByteArray typed;
    QByteArray replies;

    Fixture() {
        TerminalPalette palette;
        palette.background = QColor(0x10, 0x20, 0x30);
        palette.foreground = QColor(0xe0, 0xe0, 0xe0);
        palette.caret = QColor(0x00, 0xff, 0x00);
        palette.selection = QColor(0x60, 0x50, 0x40);
        std::vector<TerminalColor> colors(16);
        colors[1] = {0xffff, 0, 0};  // red
        colors[2] = {0, 0x8080, 0};  // green
        palette.installColors(colors);
        view.setTerminalPalette(palette);
        QObject::connect(&view, &TerminalView::bytesTyped, [this](const QByteArray& b) { typed += b; });
        QObject::connect(&view, &TerminalView::hostReply, [this](const QByteArray& b) { replies += b; });
    }

    QColor colourAt(int row, int column, qreal dx = 0.5, qreal dy = 0.5) {
        const QImage image = view.grab().toImage();
        const QSizeF cell = view.cellSize();
        return image.pixelColor(static_cast<int>((column + dx) * cell.width()),
                                static_cast<int>((row + dy) * cell.height()));
    }

    bool cellContains(int row, int column, const QColor& colour) {
        const QImage image = view.grab().toImage();
        const QSizeF cell = view.cellSize();
        for (int y = static_cast<int>(row * cell.height()); y < static_cast<int>((row + 1) * cell.height());
             ++y)
            for (int x = static_cast<int>(column * cell.width());
                 x < static_cast<int>((column + 1) * cell.width()); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    }

    QPointF cellCentre(int row, int column) const {
        const QSizeF cell = view.cellSize();
        return {(column + 0.5) * cell.width(), (row + 0.5) * cell.height()};
    }

    void mouse(QEvent::Type type, QPointF position, Qt::KeyboardModifiers modifiers = {}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view.mapToGlobal(position), Qt::LeftButton, held, modifiers);
        QApplication::sendEvent(&view, &event);
    }

    void wheel(int delta, Qt::KeyboardModifiers modifiers = {}) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    }

    void key(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&view, &event);
    }
};

TEST(TerminalView, PaintsBackgroundsInTheirCells) {
    Fixture f;
    f.view.feed(QByteArray(
        "\x1b[?25l\x1b[41m   \x1b[0m \x1b[48;2;0;0;255m  \x1b[0m \x1b[48;5;46m  \x1b[0m\x1b[7m \x1b[0m"));
    EXPECT_EQ(f.colourAt(0, 0), QColor(0xff, 0, 0));
    EXPECT_EQ(f.colourAt(0, 2), QColor(0xff, 0, 0));
    EXPECT_EQ(f.colourAt(0, 3), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(f.colourAt(0, 4), QColor(0, 0, 0xff));        // 24-bit
    EXPECT_EQ(f.colourAt(0, 7), QColor(0, 0xff, 0));        // 256-colour cube
    EXPECT_EQ(f.colourAt(0, 9), QColor(0xe0, 0xe0, 0xe0));  // inverse
    EXPECT_EQ(f.colourAt(1, 0), QColor(0x10, 0x20, 0x30));

    // A new palette recolours what is already on the screen.
    std::vector<TerminalColor> colors(16);
    colors[1] = {0x8080, 0x8080, 0};
    TerminalPalette palette = f.view.terminalPalette();
    palette.installColors(colors);
    f.view.setTerminalPalette(palette);
    EXPECT_EQ(f.colourAt(0, 1), QColor(0x80, 0x80, 0));
    palette.background = QColor(0x01, 0x02, 0x03);
    f.view.setTerminalPalette(palette);
    EXPECT_EQ(f.colourAt(0, 3), QColor(0x01, 0x02, 0x03));
}

TEST(TerminalView, PaintsGlyphsInTheirForegroundColour) {
    Fixture f;
    // Full blocks fill their cell, so the middle of the cell shows the glyph's colour.
    f.view.feed(
        QByteArray("\x1b[?25l\x1b[32m\xe2\x96\x88\x1b[0m \xe2\x96\x88 "
                   "\x1b[38;2;200;100;50m\xe2\x96\x88\x1b[1m\xe2\x96\x88"));
    EXPECT_EQ(f.colourAt(0, 0), QColor(0, 0x80, 0));
    EXPECT_EQ(f.colourAt(0, 1), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(f.colourAt(0, 2), QColor(0xe0, 0xe0, 0xe0));
    EXPECT_EQ(f.colourAt(0, 4), QColor(200, 100, 50));
    EXPECT_EQ(f.colourAt(0, 5), QColor(200, 100, 50));  // bold keeps its colour
    f.view.feed(QByteArray("\x1b[0m\r\n\x1b[2m\xe2\x96\x88"));
    EXPECT_EQ(f.colourAt(1, 0), QColor(0x78, 0x80, 0x88));  // faint: halfway to the background
}

TEST(TerminalView, PaintsWhatIsLeftOfPartlyOverwrittenWideCharacters) {
    // libvterm 0.1.4 keeps a two-column width on an ASCII character or a blank written over the
    // left half of a wide character; painting such a line once never finished.
    Fixture f;
    f.view.feed(QByteArray("\x1b[?25l文\x1b[1G\x1b[32m█\x1b[0m\r\n文\x1b[1G\x1b[4m \x1b[0m\r\n文\x1b[2Gx"));
    EXPECT_EQ(f.colourAt(0, 0), QColor(0, 0x80, 0));
    EXPECT_EQ(f.view.emulator().lineText(2), "文x");
}

TEST(TerminalView, WideCharactersColourAndUnderlineBothCells) {
    Fixture f;
    f.view.feed(
        QByteArray("\x1b[?25l\x1b[41m\xe7\xba\xa2\xe5\xba\x95\x1b[0m\r\n"     // 红底 on red
                   "\x1b[48;2;128;0;128m\xe4\xb8\xad\xe6\x96\x87\x1b[0m\r\n"  // 中文, 24-bit
                   "\x1b[4;32m\xed\x95\x9c\xea\xb5\xad\x1b[0m"));             // 한국, underlined
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    // No pixel of either half shows the view's own background: the glyph is drawn over the
    // character's background, which covers both cells.
    const QColor viewBackground(0x10, 0x20, 0x30);
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 2; ++row) {
            int holes = 0;
            for (int y = static_cast<int>(row * cell.height());
                 y < static_cast<int>((row + 1) * cell.height()); ++y)
                for (int x = static_cast<int>(std::ceil(column * cell.width()));
                     x < static_cast<int>((column + 1) * cell.width()); ++x)
                    holes += image.pixelColor(x, y) == viewBackground ? 1 : 0;
            EXPECT_EQ(holes, 0) << "row " << row << ", column " << column;
        }
        // The underline runs under both halves.
        bool underlined = false;
        for (int y = static_cast<int>(2 * cell.height()); y < static_cast<int>(3 * cell.height()); ++y)
            underlined = underlined || image.pixelColor(static_cast<int>((column + 0.5) * cell.width()), y) ==
                                           QColor(0, 0x80, 0);
        EXPECT_TRUE(underlined) << "underline, column " << column;
    }
}

TEST(TerminalView, BlockElementsJoinWithoutGaps) {
    // Fonts whose sizes are not whole pixels leave seams between glyph outlines; shapes do not.
    for (const int size : {9, 11, 13}) {
        Fixture f;
        f.view.setFont(testFont(size));
        QByteArray row = "\x1b[?25l\x1b[32m";
        for (int i = 0; i < 30; ++i)
            row += "\xe2\x96\x88";  // █
        row += "\r\n";
        for (int i = 0; i < 30; ++i)
            row += "\xe2\x94\x80";  // ─
        f.view.feed(row);
        const QImage image = f.view.grab().toImage();
        const QSizeF cell = f.view.cellSize();
        const int right = static_cast<int>(30 * cell.width()) - 1;
        int gaps = 0;
        for (int y = 0; y < static_cast<int>(cell.height()); ++y)
            for (int x = 0; x < right; ++x)
                gaps += image.pixelColor(x, y) != QColor(0, 0x80, 0) ? 1 : 0;
        EXPECT_EQ(gaps, 0) << "full blocks at " << size << " pt";
        // The line crosses every column at one height.
        const int lineRow = [&] {
            for (int y = static_cast<int>(cell.height()); y < static_cast<int>(2 * cell.height()); ++y)
                if (image.pixelColor(0, y) == QColor(0, 0x80, 0))
                    return y;
            return -1;
        }();
        ASSERT_GE(lineRow, 0) << size << " pt";
        for (int x = 0; x < right; ++x)
            ASSERT_EQ(image.pixelColor(x, lineRow), QColor(0, 0x80, 0))
                << "line at x " << x << ", " << size << " pt";
    }
}

TEST(TerminalView, HidesConcealedTextAndStipplesTheCheckerboard) {
    Fixture f;
    const QColor ink(0xe0, 0xe0, 0xe0);
    const QColor paper(0x10, 0x20, 0x30);
    // A concealed full block, a shown one, then the checkerboard of the DEC line-drawing set.
    f.view.feed(QByteArray("\x1b[?25l\x1b[8m\xe2\x96\x88\x1b[0m\xe2\x96\x88\x1b(0a\x1b(B"));
    EXPECT_FALSE(f.cellContains(0, 0, ink));
    EXPECT_EQ(f.colourAt(0, 1), ink);
    // It was a solid tone: now neighbouring pixels alternate between ink and paper.
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const int y = static_cast<int>(cell.height() / 2);
    int alternations = 0;
    int pixels = 0;
    for (int x = static_cast<int>(2 * cell.width()) + 1; x < static_cast<int>(3 * cell.width()) - 2; ++x) {
        const QColor here = image.pixelColor(x, y);
        EXPECT_TRUE(here == ink || here == paper) << "x " << x;
        alternations += here != image.pixelColor(x + 1, y) ? 1 : 0;
        ++pixels;
    }
    EXPECT_EQ(alternations, pixels);
}

TEST(TerminalView, FallbackGlyphsStayInsideTheirCells) {
    Fixture f;
    // Chinese first, then Korean and Japanese, which come from the font the Chinese came from.
    f.view.feed(QByteArray("\x1b[?25l ") + QString::fromUtf8("你好，世界").toUtf8() + "\x1b[1m " +
                QString::fromUtf8("中文\x1b[0m 한국어かな").toUtf8());
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    // Ink of the wide characters (columns 1-10, 12-15 and 17-26) stays inside row 0 and those
    // columns; a pixel across the edge of a cell belongs to both columns.
    auto isWide = [](int column) {
        return (column >= 1 && column <= 10) || (column >= 12 && column <= 15) ||
               (column >= 17 && column <= 26);
    };
    int ink = 0;
    int laterInk = 0;  // of the Korean and Japanese
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < static_cast<int>(40 * cell.width()); ++x) {
            if (image.pixelColor(x, y) == background)
                continue;
            const int column = static_cast<int>(x / cell.width());
            EXPECT_LT(y, static_cast<int>(cell.height())) << "ink below the row at " << x << "," << y;
            EXPECT_TRUE(isWide(column) || isWide(static_cast<int>(std::ceil((x + 1) / cell.width())) - 1))
                << "ink outside the cells at " << x << "," << y;
            ++ink;
            laterInk += column >= 17 ? 1 : 0;
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(ink, 100);
    EXPECT_GT(laterInk, 100);
}

TEST(TerminalView, WideCharactersFillTheirCellsAndTheCursorCoversBoth) {
    // Chinese glyphs kept at their font's size, about 1.0 em in two cells of 1.2 em, left a gap
    // on each side (their ink spanned 78-83% of the cells), so a line of Chinese read
    // letter-spaced; the cursor covered half a character.
    Fixture f;
    const QString text = QString::fromUtf8("已重新连接");
    f.view.feed(text.toUtf8() + "\x1b[2D");
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    const QColor caret(0, 0xff, 0);
    for (int character = 0; character < static_cast<int>(text.size()); ++character) {
        // The ink of the character, without the cursor's outline around the last one.
        int left = image.width();
        int right = -1;
        for (int y = 1; y < static_cast<int>(cell.height()) - 1; ++y)
            for (int x = static_cast<int>(2 * character * cell.width());
                 x < static_cast<int>(2 * (character + 1) * cell.width()); ++x)
                if (const QColor here = image.pixelColor(x, y); here != background && here != caret) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GT((right - left + 1) / (2 * cell.width()), 0.86)
            << "character " << character << ": ink from " << left << " to " << right;
    }
    // The cursor on the last character outlines both its cells, also from its right half.
    EXPECT_EQ(f.view.cursorPosition(), (TerminalPosition{0, 8}));
    EXPECT_EQ(f.colourAt(0, 9, 0.5, 0), caret);
    f.view.feed(QByteArray("\x1b[C"));
    EXPECT_EQ(f.view.cursorPosition(), (TerminalPosition{0, 9}));
    EXPECT_EQ(f.colourAt(0, 8, 0.5, 0), caret);
    EXPECT_EQ(f.colourAt(0, 9, 0.5, 0), caret);
}

TEST(TerminalView, SymbolsFillTheirCellAndInvisibleMarksChangeNothing) {
    // Noto Sans Mono draws ◆ and ◇ two cells wide with the ink in the middle: scaled to one cell
    // by that advance, the diamonds (the line-drawing one too) came out as dots of half their size.
    // A character followed by U+FE0F or U+200B was laid out with the mark's advance or font, and
    // came out shrunk and a cell to the left.
    QFont font("Noto Sans Mono");
    font.setPixelSize(13);
    font.setStyleHint(QFont::Monospace);
    ASSERT_EQ(QFontInfo(font).family(), "Noto Sans Mono") << "scripts/setup installs fonts-noto-mono";
    Fixture f;
    f.view.setFont(font);
    f.view.feed(QString::fromUtf8("\x1b[?25l \u25c6 \u25c7 \x1b(0`\x1b(B\r\n"
                                  "IC\ufe0fU A\u200bB I\u2764\ufe0fU \u4e2d\ufe0e.\r\n"
                                  "ICU AB I\u2764U \u4e2d.")
                    .toUtf8());
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    for (const int column : {1, 3, 5}) {
        // The ink around the cell, a pixel either side for antialiasing.
        int left = image.width();
        int right = -1;
        int top = image.height();
        int bottom = -1;
        for (int y = 0; y < static_cast<int>(cell.height()); ++y)
            for (int x = static_cast<int>(column * cell.width()) - 1;
                 x <= static_cast<int>((column + 1) * cell.width()); ++x)
                if (image.pixelColor(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_GT((right - left + 1) / cell.width(), 0.85) << "column " << column;
        EXPECT_GT(bottom - top + 1, cell.width() * 0.85) << "column " << column;
    }
    // Each line with marks looks exactly like the same line without them.
    const int rowHeight = static_cast<int>(cell.height());
    const int width = static_cast<int>(20 * cell.width());
    int differing = 0;
    for (int y = 0; y < rowHeight; ++y)
        for (int x = 0; x < width; ++x)
            differing += image.pixel(x, rowHeight + y) != image.pixel(x, 2 * rowHeight + y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    f.view.emulator().selection().selectAll();
    EXPECT_NE(f.view.emulator().selection().text().find("\u2764\ufe0f"), std::string::npos)
        << "the marks are kept in the text";
}

TEST(TerminalView, RegularChineseIsDrawnAtItsOwnWeight) {
    // Qt darkens the stems of CFF fonts such as Noto Sans CJK: regular Chinese came out with 1.4
    // to 1.6 times the ink of its outline, nearly as heavy as bold. Its ink now matches the
    // outline's at the size drawn, and bold stays heavier.
    Fixture f;
    const QString text = QString::fromUtf8("\u4e2d\u6587\u5b57\u4f53\u6e32\u67d3");
    f.view.feed(QByteArray("\x1b[?25l") + text.toUtf8() + "\r\n\x1b[1m" + text.toUtf8());
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    const int span = static_cast<int>(2 * text.size() * cell.width());
    // Ink (how much lighter than the background, in units of the text's colour) and the height
    // of what is inked, over `rows` rows of `picture` from `top`.
    struct Ink {
        double amount = 0;
        int height = 0;
    };
    auto inkOf = [&](const QImage& picture, int top, int rows, QRgb paper, QRgb pen) {
        Ink ink;
        int first = -1;
        int last = -1;
        for (int y = top; y < top + rows; ++y)
            for (int x = 0; x < std::min(span, picture.width()); ++x)
                if (const int lighter = qGray(picture.pixel(x, y)) - qGray(paper); lighter > 0) {
                    ink.amount += static_cast<double>(lighter) / (qGray(pen) - qGray(paper));
                    first = first < 0 ? y : first;
                    last = y;
                }
        ink.height = last - first + 1;
        return ink;
    };
    const int height = static_cast<int>(cell.height());
    const Ink regular = inkOf(image, 0, height, background.rgb(), qRgb(0xe0, 0xe0, 0xe0));
    const Ink bold = inkOf(image, height, height, background.rgb(), qRgb(0xe0, 0xe0, 0xe0));

    // The same characters' outlines, filled by Qt's rasterizer at the font's size, then scaled
    // by area to the height drawn.
    const QRawFont font = QRawFont::fromFont(testFont(), QFontDatabase::SimplifiedChinese);
    ASSERT_TRUE(font.isValid());
    QImage outline(span * 2, height * 2, QImage::Format_RGB32);
    outline.fill(Qt::black);
    {
        QPainter painter(&outline);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        qreal x = 0;
        for (const quint32 glyph : font.glyphIndexesForString(text)) {
            path.addPath(font.pathForGlyph(glyph).translated(x, font.ascent()));
            x += font.advancesForGlyphIndexes(QList<quint32>{glyph}).front().x();
        }
        painter.fillPath(path, Qt::white);
    }
    const Ink reference = inkOf(outline, 0, outline.height(), qRgb(0, 0, 0), qRgb(0xff, 0xff, 0xff));
    const double scale = static_cast<double>(regular.height) / reference.height;
    const double expected = reference.amount * scale * scale;
    // The height, in whole pixels, gives the scale to a few percent only.
    EXPECT_LT(regular.amount, expected * 1.15)
        << "regular ink " << regular.amount << ", outline " << expected;
    EXPECT_GT(regular.amount, expected * 0.8) << "regular ink " << regular.amount << ", outline " << expected;
    EXPECT_GT(bold.amount, regular.amount * 1.2);
}

TEST(TerminalView, AWideCharacterDrawsItsCombiningMarkOverItself) {
    // "中" or "😀" followed by U+0301 showed the accent alone, its base left blank.
    Fixture f;
    f.view.feed(QString::fromUtf8("\x1b[?25l\u4e2d\u0301 \u4e2d\r\n\U0001F600\u0301 \U0001F600").toUtf8());
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    auto inked = [&](int row, int column, int x, int y) {
        return image.pixelColor(static_cast<int>(column * cell.width()) + x,
                                static_cast<int>(row * cell.height()) + y) != background;
    };
    for (const int row : {0, 1}) {
        // The marked character (columns 0-1) has about the ink of the plain one (columns 3-4),
        // shrunk to leave the mark room in its cells, and looks different.
        int plain = 0;
        int marked = 0;
        int differing = 0;
        for (int y = 0; y < static_cast<int>(cell.height()); ++y)
            for (int x = 0; x < static_cast<int>(2 * cell.width()); ++x) {
                plain += inked(row, 3, x, y) ? 1 : 0;
                marked += inked(row, 0, x, y) ? 1 : 0;
                differing += inked(row, 0, x, y) != inked(row, 3, x, y) ? 1 : 0;
            }
        EXPECT_GT(plain, 20) << "row " << row;
        EXPECT_GT(marked, plain / 2) << "row " << row << ", plain " << plain;
        EXPECT_GT(differing, 3) << "row " << row;
    }
}

TEST(TerminalView, ChineseDrawnAgainKeepsItsColourSizeAndPlace) {
    // Chinese filled from its outline is kept as an image once drawn: an image kept for one
    // colour, scale or place within a pixel must not stand in for another.
    Fixture f;
    // "中" in red and green by turns along the row, so that it starts at many places within a
    // pixel; green below the first, at the same place; red on a double-width line.
    QByteArray text("\x1b[?25l");
    for (int i = 0; i < 12; ++i)
        text += i % 2 == 0 ? "\x1b[31m\xe4\xb8\xad" : "\x1b[32m\xe4\xb8\xad";
    text += "\r\n\x1b[32m\xe4\xb8\xad\r\n\x1b#6\x1b[31m\xe4\xb8\xad";
    f.view.feed(text);
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const int height = static_cast<int>(cell.height());
    // Over `cells` cells from `column` on `row` (`scale` times as wide): the most red and green
    // above the background's, the red ink, and where across it lies from the cells' left edge.
    struct Ink {
        int red = 0;
        int green = 0;
        double amount = 0;
        double centre = 0;
    };
    auto inkOf = [&](int row, int column, int scale, int cells = 2) {
        Ink ink;
        double moment = 0;
        const int left = static_cast<int>(column * cell.width() * scale);
        for (int y = row * height; y < (row + 1) * height; ++y)
            for (int x = left; x < static_cast<int>((column + cells) * cell.width() * scale); ++x) {
                const QRgb pixel = image.pixel(x, y);
                ink.red = std::max(ink.red, qRed(pixel) - 0x10);
                ink.green = std::max(ink.green, qGreen(pixel) - 0x20);
                ink.amount += std::max(0, qRed(pixel) - 0x10);
                moment += std::max(0, qRed(pixel) - 0x10) * (x + 0.5 - column * cell.width() * scale);
            }
        ink.centre = ink.amount > 0 ? moment / ink.amount : 0;
        return ink;
    };
    const Ink first = inkOf(0, 0, 1);
    ASSERT_GT(first.red, 0x80);
    for (int i = 0; i < 13; ++i) {
        const Ink ink = i < 12 ? inkOf(0, 2 * i, 1) : inkOf(1, 0, 1);
        if (i % 2 == 0 && i < 12) {
            EXPECT_LE(ink.green, 0) << "red character " << i << " drawn green";
            EXPECT_NEAR(ink.centre, first.centre, 0.15) << "character " << i << " out of place";
        } else {
            EXPECT_LE(ink.red, 0) << "green character " << i << " drawn red";
            EXPECT_GT(ink.green, 0x30) << i;
        }
    }
    const Ink wide = inkOf(2, 0, 2, 8);
    EXPECT_NEAR(wide.amount / first.amount, 2.0, 0.3)
        << "the double-width line's character is not twice as wide";
}

TEST(TerminalView, BoldFallbackGlyphsStayHeavierThanRegularOnes) {
    // The fallback font's regular face drawn twice must still read as bold.
    Fixture f;
    f.view.feed(QByteArray("\x1b[?25l") + QString::fromUtf8("中한 \x1b[1m中한").toUtf8());
    const QImage image = f.view.grab().toImage();
    const QSizeF cell = f.view.cellSize();
    const QColor background(0x10, 0x20, 0x30);
    // How much lighter than the background the cells are, summed over their pixels.
    auto inkIn = [&](int firstColumn, int columns) {
        int ink = 0;
        for (int y = 0; y < static_cast<int>(cell.height()); ++y)
            for (int x = static_cast<int>(firstColumn * cell.width());
                 x < static_cast<int>((firstColumn + columns) * cell.width()); ++x)
                ink += std::max(0, qGray(image.pixel(x, y)) - qGray(background.rgb()));
        return ink;
    };
    for (const int column : {0, 2}) {
        const int regular = inkIn(column, 2);
        const int bold = inkIn(column + 5, 2);
        EXPECT_GT(regular, 2000) << column;
        EXPECT_GT(bold, regular + regular / 5) << column;
    }
}

TEST(TerminalView, DrawsEveryCharacterWhetherOrNotAFontHasIt) {
    // A character that no installed font draws (Devanagari on the test machine) came back from
    // Qt's fallback in a font object without a family; asking for its name ended the program.
    // Every code point of the first plane and of the emoji blocks, in the four styles, through a
    // frame: surrogates as the bytes of their three-byte forms, which no decoder may take.
    TerminalView view(QRect(0, 0, 1400, 1000), testFont());
    ASSERT_GE(view.terminalColumns(), 130);
    ASSERT_GE(view.terminalRows(), 40);
    const int lines = view.terminalRows() - 2;
    auto encode = [](QByteArray& out, char32_t c) {
        if (c < 0x800) {
            out.append(static_cast<char>(0xc0 | (c >> 6)));
        } else {
            if (c >= 0x10000) {
                out.append(static_cast<char>(0xf0 | (c >> 18)));
                out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            } else {
                out.append(static_cast<char>(0xe0 | (c >> 12)));
            }
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        }
        out.append(static_cast<char>(0x80 | (c & 0x3f)));
    };
    static constexpr std::array<const char*, 4> styles{"\x1b[0m", "\x1b[1m", "\x1b[3m", "\x1b[1;3m"};
    int frames = 0;
    for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0xa0, 0xffff}, {0x1f000, 0x1faff}}) {
        char32_t next = first;
        while (next <= last) {
            QByteArray frame("\x1b[0m\x1b[H\x1b[2J");
            // 64 characters of at most two cells each to a line, so no line wraps.
            for (int line = 0; line < lines && next <= last; ++line) {
                frame.append(styles[static_cast<std::size_t>(line) % styles.size()]);
                for (int i = 0; i < 64 && next <= last; ++i, ++next)
                    encode(frame, next);
                frame.append("\r\n");
            }
            view.feed(frame);
            (void)view.grab();
            ++frames;
        }
    }
    EXPECT_GT(frames, 20);

    // A missing glyph and a missing wide glyph keep their cells: what lies beside them is drawn
    // as beside blanks, and a box is drawn in them.
    const std::array<QString, 2> missing{QString::fromUtf8("\u0915"), QString::fromUtf8("\U0001F680")};
    for (const QString& character : missing) {
        view.feed(QByteArray("\x1b[0m\x1b[H\x1b[2J\x1b[?25lA") + character.toUtf8() + "B\r\nA" +
                  QByteArray(character == missing[0] ? 1 : 2, ' ') + "B");
        const QImage image = view.grab().toImage();
        const QSizeF cell = view.cellSize();
        const int height = static_cast<int>(cell.height());
        const int width = character == missing[0] ? 1 : 2;
        auto region = [&](int row, int column, int columns) {
            return image.copy(static_cast<int>(std::lround(column * cell.width())), row * height,
                              static_cast<int>(std::lround(columns * cell.width())), height);
        };
        EXPECT_EQ(region(0, 0, 1), region(1, 0, 1)) << character.toStdString();
        EXPECT_EQ(region(0, 1 + width, 2), region(1, 1 + width, 2)) << character.toStdString();
        EXPECT_NE(region(0, 1, width), region(1, 1, width)) << character.toStdString() << " draws nothing";
    }
}

TEST(TerminalView, BoldBasicColoursShowTheirBrightVariant) {
    Fixture f;
    std::vector<TerminalColor> colors(16);
    colors[0] = {0, 0, 0};
    colors[8] = {0x8080, 0x8080, 0x8080};
    colors[1] = {0x8080, 0, 0};
    colors[9] = {0xffff, 0, 0};
    TerminalPalette palette = f.view.terminalPalette();
    palette.installColors(colors);
    f.view.setTerminalPalette(palette);
    f.view.feed(
        QByteArray("\x1b[?25l\x1b[1;30m\xe2\x96\x88\x1b[0;31m\xe2\x96\x88\x1b[1m\xe2\x96\x88"
                   "\x1b[0;1;38;5;1m\xe2\x96\x88"));
    EXPECT_EQ(f.colourAt(0, 0), QColor(0x80, 0x80, 0x80));  // bold black: bright black
    EXPECT_EQ(f.colourAt(0, 1), QColor(0x80, 0, 0));        // plain red stays
    EXPECT_EQ(f.colourAt(0, 2), QColor(0xff, 0, 0));        // bold red: bright red
    EXPECT_EQ(f.colourAt(0, 3), QColor(0xff, 0, 0));        // 38;5;1 is the same basic red
}

TEST(TerminalView, PaintsSelectionMatchAndCursor) {
    Fixture f;
    f.view.feed(QByteArray("find the needle here"));
    f.view.emulator().selection().start({0, 0}, TerminalSelectionGranularity::character);
    f.view.emulator().selection().extend({0, 3});
    EXPECT_EQ(f.colourAt(0, 2, 0.5, 0.9), QColor(0x60, 0x50, 0x40));
    EXPECT_EQ(f.colourAt(0, 5, 0.5, 0.9), QColor(0x10, 0x20, 0x30));

    ASSERT_TRUE(f.view.findNext("needle", {}));
    EXPECT_EQ(f.colourAt(0, 9, 0.5, 0.95), QColor(0xff, 0xc8, 0x3d));
    f.view.clearSearch();
    EXPECT_EQ(f.colourAt(0, 9, 0.5, 0.95), QColor(0x10, 0x20, 0x30));

    // Without focus the cursor is an outline in the caret colour.
    const TerminalPosition cursor = f.view.cursorPosition();
    EXPECT_EQ(cursor, (TerminalPosition{0, 20}));
    EXPECT_TRUE(f.cellContains(cursor.row, cursor.column, QColor(0, 0xff, 0)));
    EXPECT_EQ(f.colourAt(cursor.row, cursor.column, 0.5, 0.5), QColor(0x10, 0x20, 0x30));
}

TEST(TerminalView, TheCursorStaysVisibleOnAReversedScreen) {
    // With the caret in the text's colour, as themes have it, the cursor vanished on a screen
    // reversed by DECSCNM: it now takes the colour the text has there.
    Fixture f;
    TerminalPalette palette = f.view.terminalPalette();
    palette.caret = QColor(0xe0, 0xe0, 0xe0);
    f.view.setTerminalPalette(palette);
    f.view.feed(QByteArray("\x1b[?5h"));
    EXPECT_EQ(f.colourAt(1, 1), QColor(0xe0, 0xe0, 0xe0));
    EXPECT_TRUE(f.cellContains(0, 0, QColor(0x10, 0x20, 0x30)));
    f.view.feed(QByteArray("\x1b[?5l"));
    EXPECT_TRUE(f.cellContains(0, 0, QColor(0xe0, 0xe0, 0xe0)));
}

TEST(TerminalView, BlinkingTextShowsAndHidesInTurn) {
    // It was drawn steadily.
    Fixture f;
    const QColor ink(0xe0, 0xe0, 0xe0);
    const QColor paper(0x10, 0x20, 0x30);
    f.view.feed(QByteArray("\x1b[?25l\x1b[5m\xe2\x96\x88\x1b[7m \x1b[0m\xe2\x96\x88"));
    EXPECT_EQ(f.colourAt(0, 0), ink);
    ASSERT_TRUE(testing::waitUntil([&] { return f.colourAt(0, 0) == paper; }));
    EXPECT_EQ(f.colourAt(0, 1), ink);  // a blinking reversed blank keeps its background
    EXPECT_EQ(f.colourAt(0, 2), ink);  // text that does not blink stays
    ASSERT_TRUE(testing::waitUntil([&] { return f.colourAt(0, 0) == ink; }));
}

TEST(TerminalView, FitsTheGridToItsSizeAndFont) {
    TerminalView view(QRect(0, 0, 900, 520), testFont());
    const QSizeF cell = view.cellSize();
    const int barWidth = view.scrollBar()->sizeHint().width();
    EXPECT_EQ(view.terminalColumns(), static_cast<int>((900 - barWidth) / cell.width()));
    EXPECT_EQ(view.terminalRows(), static_cast<int>(520 / cell.height()));

    view.show();  // a hidden widget gets its resize events only when shown
    std::vector<std::pair<int, int>> sizes;
    QObject::connect(&view, &TerminalView::sizeChanged, [&](int c, int r) { sizes.emplace_back(c, r); });
    view.resize(450, 260);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.back(), std::pair(view.terminalColumns(), view.terminalRows()));
    EXPECT_LT(view.terminalColumns(), 60);
    view.resize(450, 260);
    EXPECT_EQ(sizes.size(), 1u);  // no change, no signal
    view.setFont(testFont(24));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_LT(sizes.back().first, sizes.front().first);
    // A sliver of a window still reports what the terminal really has.
    view.resize(view.scrollBar()->sizeHint().width() + 3, 260);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes.back().first, 2);
    EXPECT_EQ(view.terminalColumns(), 2);
}

TEST(TerminalView, ReportsWhatTheProgramSends) {
    Fixture f;
    QStringList directories;
    QList<QByteArray> clipboard;
    int bells = 0;
    QObject::connect(&f.view, &TerminalView::currentDirectoryReported,
                     [&](const QString& t) { directories << t; });
    QObject::connect(&f.view, &TerminalView::clipboardCopy, [&](const QByteArray& b) { clipboard << b; });
    QObject::connect(&f.view, &TerminalView::bell, [&] { ++bells; });
    f.view.feed(QByteArray("\x1b]7;file://host/srv/\xe6\x95\xb0\xe6\x8d\xae"));
    f.view.feed(QByteArray("\x1b\\\x1b]52;c;5Lit5paH\x07\x07\x1b]52;c;?\x07\x1b[6n"));
    EXPECT_EQ(directories, QStringList{QString::fromUtf8("file://host/srv/数据")});
    EXPECT_EQ(clipboard, QList<QByteArray>{QByteArray("中文")});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(f.replies, QByteArray("\x1b[1;1R"));
    EXPECT_TRUE(f.typed.isEmpty());
}

TEST(TerminalView, TurnsKeysIntoTerminalInput) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QByteArray expected;
    };
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_D, Qt::ControlModifier, "\x04", "\x04"},
        {Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "\x1b"},
        {Qt::Key_M, Qt::ControlModifier, "\r", "\r"},
        {Qt::Key_Return, {}, "\r", "\r"},
        {Qt::Key_Up, {}, {}, "\x1b[A"},
        {Qt::Key_Tab, {}, "\t", "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, {}, "\x1b[Z"},
        {Qt::Key_F2, {}, {}, "\x1bOQ"},
        {Qt::Key_X, Qt::AltModifier, "x", "\x1bx"},
        {Qt::Key_A, {}, "a", "a"},
        {0, {}, QString::fromUtf8("é"), "\xc3\xa9"},
        // Chords the menus own never reach the program, even while their command is disabled.
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", ""},
        {Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, "\r", ""},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "\x03", ""},
        {Qt::Key_PageDown, Qt::ControlModifier, {}, ""},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.key(c.key, c.modifiers, c.text);
        EXPECT_EQ(f.typed, c.expected) << c.key;
    }

    Fixture f;
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("你好"));
    QApplication::sendEvent(&f.view, &commit);
    EXPECT_EQ(f.typed, QByteArray("你好"));
}

TEST(TerminalView, ClaimsPlainControlChordsBeforeApplicationShortcuts) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool claimed;
    };
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, true},
        {Qt::Key_W, Qt::ControlModifier, true},
        {Qt::Key_BracketLeft, Qt::ControlModifier, true},
        {Qt::Key_Space, Qt::ControlModifier, true},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_1, Qt::ControlModifier, false},
        {Qt::Key_Comma, Qt::ControlModifier, false},
        {Qt::Key_PageDown, Qt::ControlModifier, false},
        {Qt::Key_C, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalKeys::claimsShortcut(c.key, c.modifiers), c.claimed) << c.key << " " << c.modifiers;
        Fixture f;
        QKeyEvent overrideEvent(QEvent::ShortcutOverride, c.key, c.modifiers);
        overrideEvent.ignore();
        QApplication::sendEvent(&f.view, &overrideEvent);
        EXPECT_EQ(overrideEvent.isAccepted(), c.claimed) << c.key;
    }
}

TEST(TerminalView, CopiesAndPastesThroughTheClipboard) {
    Fixture f;
    f.view.feed(QByteArray("first line\r\nsecond"));
    f.view.selectAll();
    f.view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond");
    f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.typed.isEmpty());

    // A paste comes as its text; its owner types it bracketed or not when it sends it.
    QByteArray pasted;
    QObject::connect(&f.view, &TerminalView::textPasted, [&](const QByteArray& t) { pasted += t; });
    QApplication::clipboard()->setText("echo hi\n");
    f.view.feed(QByteArray("\x1b[?2004h"));
    f.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pasted, QByteArray("echo hi\r"));
    EXPECT_TRUE(f.typed.isEmpty());
}

TEST(TerminalView, CopyNeverReturnsTextWrittenOverTheSelection) {
    Fixture f;
    f.view.feed(QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n$ "));
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(2, 0));
    f.mouse(QEvent::MouseMove, f.cellCentre(5, 0));
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(5, 0));
    ASSERT_EQ(f.view.emulator().selection().text(), "3\n4\n5\n6");
    ASSERT_TRUE(f.cellContains(3, 5, QColor(0x60, 0x50, 0x40)));
    QApplication::clipboard()->setText("before");

    // What "clear; echo ccc; echo ddd" shows on the rows that were selected.
    f.view.feed(QByteArray("\x1b[H\x1b[2J\x1b[3Jccc\r\nddd\r\neee\r\nfff\r\nggg\r\nhhh\r\n$ "));
    f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_FALSE(f.cellContains(3, 5, QColor(0x60, 0x50, 0x40)));
}

TEST(TerminalView, WheelScrollsTheHistoryAndTheBarFollows) {
    Fixture f;
    for (int i = 0; i < 100; ++i)
        f.view.feed(QByteArray::number(i) + "\r\n");
    const auto history = static_cast<int>(f.view.emulator().scrollbackCount());
    EXPECT_EQ(f.view.scrollBar()->maximum(), history);
    EXPECT_EQ(f.view.scrollBar()->value(), history);
    f.wheel(120);
    EXPECT_EQ(f.view.emulator().scrollOffset(), 3u);
    // A touchpad's small steps add up to a notch.
    for (int i = 0; i < 7; ++i)
        f.wheel(15);
    EXPECT_EQ(f.view.emulator().scrollOffset(), 3u);
    f.wheel(15);
    EXPECT_EQ(f.view.emulator().scrollOffset(), 6u);
    f.key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(f.view.emulator().scrollOffset(), 0u);
    f.key(Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(f.view.emulator().scrollOffset(), static_cast<std::size_t>(f.view.terminalRows() - 1));
    EXPECT_TRUE(f.typed.isEmpty());  // paging the history sends nothing
    f.wheel(-120 * 100);
    EXPECT_EQ(f.view.emulator().scrollOffset(), 0u);
    f.wheel(120);
    EXPECT_EQ(f.view.scrollBar()->value(), history - 3);
    f.view.scrollBar()->setValue(0);
    EXPECT_EQ(f.view.emulator().viewportTop(), 0u);
    f.key(Qt::Key_A, {}, "a");
    EXPECT_EQ(f.view.scrollBar()->value(), history);
}

TEST(TerminalView, SelectsWithTheMouseAndOpensLinksOnControlClick) {
    Fixture f;
    f.view.feed(QByteArray("cat /etc/hosts.txt now\r\nsee https://example.test/a for more"));
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(0, 4));
    f.mouse(QEvent::MouseMove, f.cellCentre(0, 7));
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(0, 7));
    EXPECT_EQ(f.view.emulator().selection().text(), "/etc");

    f.mouse(QEvent::MouseButtonPress, f.cellCentre(0, 8));
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(0, 8));
    f.mouse(QEvent::MouseButtonDblClick, f.cellCentre(0, 8));
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(0, 8));
    EXPECT_EQ(f.view.emulator().selection().text(), "/etc/hosts.txt");
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(0, 8));  // third click
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(0, 8));
    EXPECT_EQ(f.view.emulator().selection().text(), "cat /etc/hosts.txt now");

    QStringList links;
    QObject::connect(&f.view, &TerminalView::linkRequested,
                     [&](const QString& link, const QString&) { links << link; });
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(1, 10));
    EXPECT_TRUE(links.isEmpty());  // a plain click selects
    f.mouse(QEvent::MouseButtonRelease, f.cellCentre(1, 10));
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(1, 10), Qt::ControlModifier);
    EXPECT_EQ(links, QStringList{"https://example.test/a"});

    // A program that asks for the mouse gets the clicks; Shift keeps selection with the user.
    f.view.feed(QByteArray("\x1b[?1000h\x1b[?1006h"));
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(1, 2));
    EXPECT_EQ(f.typed, QByteArray("\x1b[<0;3;2M"));
    f.typed.clear();
    f.mouse(QEvent::MouseButtonPress, f.cellCentre(1, 0), Qt::ShiftModifier);
    f.mouse(QEvent::MouseMove, f.cellCentre(1, 2), Qt::ShiftModifier);
    EXPECT_TRUE(f.typed.isEmpty());
    EXPECT_EQ(f.view.emulator().selection().text(), "see");
}

TEST(TerminalView, DrawsDoubleWidthAndHeightLinesScaled) {
    // They were drawn at normal size, and the two halves of a double-height line as two lines.
    Fixture f;
    const QColor ink(0xe0, 0xe0, 0xe0);
    f.view.feed(QByteArray("\x1b#6\xe2\x96\x88\r\n\x1b#3\xe2\x96\x88\r\n\x1b#4\xe2\x96\x88\r\n\xe2\x96\x88"));
    for (const int row : {0, 1, 2, 3}) {
        EXPECT_EQ(f.colourAt(row, 0), ink) << row;
        EXPECT_EQ(f.colourAt(row, 1), row < 3 ? ink : QColor(0x10, 0x20, 0x30)) << row;
    }
}

TEST(TerminalView, KeepsCellsPastTheEdgeOutOfSightUntilItWidensAgain) {
    Fixture f;
    f.view.show();
    const int columns = f.view.terminalColumns();
    f.view.feedText(QString(columns - 1, u'-') + "\r\n");
    f.view.resize(f.view.width() / 2, f.view.height());
    const int narrow = f.view.terminalColumns();
    EXPECT_EQ(f.view.emulator().lineText(0).size(), static_cast<std::size_t>(columns - 1));
    // Nothing drawn over the scroll bar or past the last column.
    EXPECT_EQ(f.colourAt(0, narrow), QColor(0x10, 0x20, 0x30));
    f.view.resize(f.view.width() * 2, f.view.height());
    EXPECT_EQ(f.view.terminalColumns(), columns);
    EXPECT_EQ(f.view.emulator().lineText(0), std::string(static_cast<std::size_t>(columns - 1), '-'));
}

TEST(TerminalView, AHiddenTabKeepsItsTerminalSizeUntilShown) {
    // Tabs as the window holds them: every page takes the host's whole area, one page shows.
    QWidget host;
    host.resize(900, 400);
    QWidget first(&host);
    QWidget second(&host);
    TerminalView view(QRect(0, 0, 900, 400), testFont(), &first);
    auto layOut = [&] {
        first.setGeometry(host.rect());
        second.setGeometry(host.rect());
        view.setGeometry(first.rect());
    };
    layOut();
    host.show();
    second.hide();
    const int columns = view.terminalColumns();
    std::vector<int> told;
    QObject::connect(&view, &TerminalView::sizeChanged, [&](int width, int) { told.push_back(width); });

    // The second tab shows while the window narrows.
    first.hide();
    second.show();
    host.resize(450, 400);
    layOut();
    // A picture of the hidden tab, or the relayout a tab sends its view when the scroll bar folds
    // away, lays the view out at its new width; its terminal keeps the old one.
    (void)first.grab();
    QResizeEvent relayout(view.size(), view.size());
    QApplication::sendEvent(&view, &relayout);
    EXPECT_EQ(view.terminalColumns(), columns);
    EXPECT_TRUE(told.empty());

    // Shown again, it takes the new size, once.
    second.hide();
    first.show();
    EXPECT_LT(view.terminalColumns(), columns / 2 + 1);
    EXPECT_EQ(told, std::vector<int>{view.terminalColumns()});
}
}  // namespace
}  // namespace velmora
