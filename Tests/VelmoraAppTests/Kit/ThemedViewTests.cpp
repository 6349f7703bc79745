/*
 * Checks that themed views follow their provider, paint in its colours and lay out their content
 * as expected. Views are built on a test manager, the theme is switched there, and the result is
 * read from a call counter, from geometry or from snapshot pixels. No test asks a view to refresh,
 * so each new colour has to arrive through the manager's change signal or the next show.
 */
#include "VelmoraApp/Kit/ThemedView.hpp"

#include <QCoreApplication>
#include <QResizeEvent>

#include <gtest/gtest.h>

#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

TEST(ThemedView, ShareTheSharedManagerByDefault) {
    HairlineView line;
    EXPECT_EQ(line.themeProvider(), &ThemeManager::shared());
}

TEST(ThemedView, FollowsEveryThemeChangeAndEveryShow) {
    TestThemes themes;
    // Counts calls to the override. Virtual calls made in a base constructor do not reach it, so
    // the count is 0 until the first theme change.
    struct Probe final : ThemedView {
        using ThemedView::ThemedView;
        int applied = 0;
        void applyTheme() override { ++applied; }
    };
    Probe probe(nullptr, &themes.manager);
    themes.manager.select(ThemeID::paperInk);
    EXPECT_EQ(probe.applied, 1);
    EXPECT_EQ(probe.theme().id, ThemeID::paperInk);
    probe.show();
    EXPECT_EQ(probe.applied, 2);  // a view built earlier is right when it appears
}

TEST(ThemedView, HairlineAndSurfaceRepaintInTheNewColours) {
    TestThemes themes;
    HairlineView line(nullptr, &themes.manager);
    // A line fixes only its thickness, here 1. The -1 means no preference along its length, and
    // turning the line swaps the two.
    EXPECT_EQ(line.sizeHint().height(), 1);
    EXPECT_EQ(line.sizeHint().width(), -1);
    line.setVertical(true);
    EXPECT_EQ(line.sizeHint().width(), 1);
    EXPECT_EQ(line.sizeHint().height(), -1);
    line.resize(1, 20);

    QWidget behind;  // what the rounded corners leave visible
    behind.setAutoFillBackground(true);
    QPalette magenta = behind.palette();
    magenta.setColor(QPalette::Window, Qt::magenta);
    behind.setPalette(magenta);
    behind.resize(120, 80);
    // The surface covers its parent exactly, so magenta can only show where the surface paints
    // nothing.
    auto* surface = new ThemeSurfaceView(&behind, &themes.manager);
    surface->resize(120, 80);
    for (const ThemeID id : {ThemeID::morningFog, ThemeID::graphiteEmber}) {
        themes.manager.select(id);
        const AppTheme& t = ThemeCatalog::theme(id);
        EXPECT_TRUE(pixelIs(snapshot(line), 0, 10, t.border));
        const QImage image = snapshot(behind);
        EXPECT_TRUE(pixelIs(image, 60, 40, t.panel));
        EXPECT_TRUE(pixelIs(image, 60, 0, t.border));            // border along the top edge
        EXPECT_TRUE(pixelIs(image, 0, 40, t.border));            // and the left edge
        EXPECT_TRUE(pixelIs(image, 0, 0, QColor(Qt::magenta)));  // rounded corner left open
    }
}

TEST(ThemedView, CardFramesItsContentWithAMargin) {
    TestThemes themes;
    auto* content = new QWidget;
    PanelCardView card(content, nullptr, &themes.manager);
    card.resize(200, 100);
    card.show();
    // A margin of 5 on each side turns 200 by 100 into 190 by 90. The content fills the surface
    // inside that margin.
    EXPECT_EQ(content->parentWidget()->geometry(), QRect(5, 5, 190, 90));
    EXPECT_EQ(content->geometry(), QRect(0, 0, 190, 90));
    EXPECT_EQ(card.content(), content);

    // Opaque content still shows the surface's border drawn above it.
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    content->setPalette(palette);
    themes.manager.select(ThemeID::paperInk);
    const QImage image = snapshot(card);
    EXPECT_TRUE(pixelIs(image, 100, 50, QColor(Qt::magenta)));
    // Row 5 is the surface's top edge, where the opaque content would hide a border painted
    // beneath it.
    EXPECT_TRUE(pixelIs(image, 100, 5, ThemeCatalog::paperInk().border));
}

TEST(ThemedView, DeferredLayoutRunsOnceAtTheFirstRealSize) {
    DeferredLayoutView view;
    int calls = 0;
    view.onFirstLayout = [&] { ++calls; };
    for (const QSize size : {QSize(0, 0), QSize(1, 300), QSize(2, 2), QSize(400, 300)}) {
        view.resize(size);
        // The view is never shown, and a hidden widget gets its resize event late, so the event is
        // sent by hand for each size.
        QResizeEvent event(size, QSize());
        QCoreApplication::sendEvent(&view, &event);
        // A width of 1 does not count as a real size even with a height of 300, so the callback
        // must still be waiting.
        if (size == QSize(1, 300)) {
            EXPECT_EQ(calls, 0);
        }
    }
    EXPECT_EQ(calls, 1);
}
