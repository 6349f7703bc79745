/*
 * Checks a panel header's colours, its layout to the pixel and what gives way as room runs out.
 * Each test declares its TestThemes first, so the manager outlives the widgets that are given its
 * address, and selecting a theme there recolours a header already on screen. The path bar and the
 * subtitle share one place: setPath with a path shows the bar, and an empty path brings the
 * subtitle back.
 */
#include "VelmoraApp/Kit/PanelHeaderView.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The icon's square in header coordinates: 12 in from the left and, in a header 40 high, centred
// by (40 - 16) / 2 = 12.
QRect iconArea() {
    return QRect(12, 12, 16, 16);
}

}  // namespace

TEST(PanelHeaderView, RepaintsInTheNewTheme) {
    TestThemes themes;
    PanelHeaderView header("server.rack", "远程文件", nullptr, &themes.manager);
    header.resize(500, 40);
    header.show();
    EXPECT_EQ(header.height(), 40);
    ASSERT_TRUE(header.hasIcon());
    // One header goes through all three themes, so a colour kept from the previous theme would
    // fail on the next round.
    for (const ThemeID id : {ThemeID::deepSignal, ThemeID::paperInk, ThemeID::duskViolet}) {
        themes.manager.select(id);
        const AppTheme& t = ThemeCatalog::theme(id);
        const QImage image = snapshot(header);
        EXPECT_TRUE(pixelIs(image, 300, 10, t.raised)) << toString(id);
        // Row 39 is the last of the 40 rows, where the bottom border lies; row 10 above is plain
        // background, clear of icon and text.
        EXPECT_TRUE(pixelIs(image, 300, 39, t.border)) << toString(id);
        EXPECT_TRUE(containsColor(image, iconArea(), toQColor(t.accent), 20)) << toString(id);
        EXPECT_TRUE(containsColor(image, header.titleLabel()->geometry(), toQColor(t.textPrimary), 40))
            << toString(id);
    }
    // The title starts at 35: the left margin of 12, the icon's 16 and a gap of 7.
    EXPECT_EQ(header.titleLabel()->geometry().left(), 12 + 16 + 7);
}

TEST(PanelHeaderView, IconTintOverrideOutlastsThemeChanges) {
    TestThemes themes;
    PanelHeaderView header("terminal", "终端", nullptr, &themes.manager);
    header.resize(300, 40);
    header.show();
    header.setIconTint(QColor(255, 0, 0));
    themes.manager.select(ThemeID::morningFog);
    EXPECT_TRUE(containsColor(snapshot(header), iconArea(), QColor(255, 0, 0), 20));
    // Without an override the icon takes the accent of the theme selected now, and the next theme
    // change shows that it follows again.
    header.setIconTint(std::nullopt);
    EXPECT_TRUE(containsColor(snapshot(header), iconArea(), toQColor(ThemeCatalog::morningFog().accent), 20));
    themes.manager.select(ThemeID::graphiteEmber);
    EXPECT_TRUE(
        containsColor(snapshot(header), iconArea(), toQColor(ThemeCatalog::graphiteEmber().accent), 20));

    // A symbol name that is not found leaves the header without an icon.
    PanelHeaderView unknown("no.such.symbol", "标题", nullptr, &themes.manager);
    EXPECT_FALSE(unknown.hasIcon());
}

TEST(PanelHeaderView, ShowsEitherTheSubtitleOrThePathBar) {
    TestThemes themes;
    PanelHeaderView header("folder", "本地文件", nullptr, &themes.manager);
    auto* refresh =
        new ChromeButton(ChromeButton::Variant::icon, "", "arrow.clockwise", nullptr, &themes.manager);
    header.addActionButton(refresh);
    header.resize(500, 40);
    header.show();
    // The button's geometry is relative to the actions container, so it is moved into header
    // coordinates first. QRect::right() is the last pixel inside, hence 500 - 8 - 1 = 491 for a
    // margin of 8.
    EXPECT_EQ(refresh->geometry().translated(header.actions()->pos()).right(), 500 - 8 - 1);

    std::vector<std::string> chosen;
    header.setPath("/usr", [&](const BreadcrumbSegment& segment) { chosen.push_back(segment.fullPath); });
    EXPECT_TRUE(header.subtitleLabel()->isHidden());
    EXPECT_FALSE(header.pathView()->isHidden());
    EXPECT_EQ(header.pathView()->path(), "/usr");
    // "/usr" gives two cells, the root and "usr". The count is asserted because the press below
    // uses index 1.
    ASSERT_EQ(header.pathView()->cells().size(), 2u);
    header.pathView()->pressCell(1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"/usr"}));
    // The path bar runs from 9 after the title to 8 before the actions.
    EXPECT_EQ(header.pathView()->geometry().left(), header.titleLabel()->geometry().right() + 1 + 9);
    // Adding 1 to right() gives the first pixel past the bar; 8 more must land on the first pixel
    // of the actions.
    EXPECT_EQ(header.pathView()->geometry().right() + 1 + 8, header.actions()->geometry().left());

    // A stale tooltip is planted so that the check below proves setPath clears it, not merely that
    // there never was one.
    header.subtitleLabel()->setToolTip("旧提示");
    header.setPath("");
    EXPECT_TRUE(header.pathView()->isHidden());
    EXPECT_FALSE(header.subtitleLabel()->isHidden());
    EXPECT_TRUE(header.subtitleLabel()->text().isEmpty());
    EXPECT_TRUE(header.subtitleLabel()->toolTip().isEmpty());
}

// The remote panel's "无法打开远端目录" read "无法…目录": cut in the middle of its sentence. It ends
// at a word now, with the whole sentence in the tooltip.
TEST(PanelHeaderView, ASubtitleIsCutAtTheEndOfAWordWithTheWholeInTheTooltip) {
    TestThemes themes;
    PanelHeaderView header("server.rack", "远程文件", nullptr, &themes.manager);
    for (int i = 0; i < 4; ++i)
        header.addActionButton(
            new ChromeButton(ChromeButton::Variant::icon, "", "arrow.clockwise", nullptr, &themes.manager));
    header.show();
    const QString whole = QStringLiteral("无法打开远端目录");
    header.setSubtitle(whole);
    EXPECT_EQ(header.subtitleLabel()->toolTip(), whole);
    const QStringList words{QStringLiteral("无法"), QStringLiteral("无法打开"),
                            QStringLiteral("无法打开远端")};
    // Every width from all of it to half: the whole, or a start ending at a word, and "…".
    const int natural = header.subtitleLabel()->fontMetrics().horizontalAdvance(whole);
    // Guards against an empty pass: if every width showed the whole text, the loop would check
    // nothing.
    bool cut = false;
    // For a natural width of 96 the widths run 100, 97, 94 and so on down to 49, so the text is
    // tried both whole and cut.
    for (int room = natural + 4; room >= natural / 2; room -= 3) {
        header.subtitleLabel()->resize(room, header.subtitleLabel()->height());
        const QString shown = header.subtitleLabel()->shownText();
        SCOPED_TRACE(room);
        if (shown == whole)
            continue;
        cut = true;
        ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
        // chopped(1) takes off the ellipsis, which is one QChar; what is left must be one of the
        // starts that end at a word.
        EXPECT_TRUE(words.contains(shown.chopped(1))) << shown.toStdString();
    }
    EXPECT_TRUE(cut);
}

// A narrow remote panel showed no path at all: the title and the buttons kept their room and the
// bar got none. The title, then the icon, give way; the current folder shows shortened.
TEST(PanelHeaderView, ANarrowHeaderStillShowsTheCurrentFolderShortened) {
    TestThemes themes;
    // In its panel, as in a card the window narrows below what the header asks for.
    QWidget card;
    card.resize(420, 200);
    // Declared after the card so that it is destroyed first. A parent deletes the children it
    // still has, and this one lives on the stack.
    PanelHeaderView header("server.rack", "远端", &card, &themes.manager);
    for (int i = 0; i < 6; ++i)
        header.addActionButton(
            new ChromeButton(ChromeButton::Variant::icon, "", "arrow.clockwise", nullptr, &themes.manager));
    card.show();
    header.setPath("/home/tester/projects/velmora/Sources", [](const BreadcrumbSegment&) {});
    // The title is expected only at the full 420; at each narrower width it has made room for the
    // path bar.
    const struct {
        int width;
        bool title;
    } cases[] = {{420, true}, {280, false}, {240, false}, {200, false}, {160, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        header.setGeometry(0, 0, c.width, PanelHeaderView::headerHeight);
        // No event loop runs here, so posted layout requests are delivered by hand and the layout
        // is activated before any geometry is read.
        QCoreApplication::sendPostedEvents();
        header.layout()->activate();
        const PathBreadcrumbView& bar = *header.pathView();
        EXPECT_GE(bar.width(), bar.minimumSizeHint().width());
        EXPECT_LE(bar.geometry().right(), header.width());
        ASSERT_FALSE(bar.cells().empty());
        // The last cell is the current folder. The assertion above keeps size() - 1 from wrapping
        // round on an empty bar.
        const QString current = bar.shownTitle(bar.cells().size() - 1);
        EXPECT_TRUE(current == QStringLiteral("Sources") ||
                    (current.startsWith(QStringLiteral("So")) && current.contains(QStringLiteral("…"))))
            << current.toStdString();
        EXPECT_EQ(header.titleLabel()->isVisible(), c.title);
    }
    // Without a path, the subtitle's header keeps its title however narrow.
    header.setPath("");
    // The header is still 160 wide from the last case, and no events are delivered in between, so
    // the title must be back when setPath returns.
    EXPECT_TRUE(header.titleLabel()->isVisible());
}
