/*
 * Renders buttons and a progress bar to images and compares sampled pixels with the colours of the
 * selected theme. A pixel test puts its button on a Canvas, drives it with the hover, mouse and
 * focus helpers, and takes a new image after each step, since an image keeps only the state in
 * which it was made. The canvas has a palette of its own, so a theme switch has to be followed by
 * recolour() before translucent paint is sampled. Sizes, labels and progress values are read
 * through the widgets' accessors.
 */
#include "VelmoraApp/Kit/ChromeButton.hpp"

#include <cmath>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Buttons sit on an opaque canvas so translucent backgrounds have a known colour below them.
struct Canvas {
    // The themes are held by reference, so the TestThemes must be declared before the canvas and
    // outlive it.
    explicit Canvas(TestThemes& themes) : themes(themes) {
        widget.setAutoFillBackground(true);
        widget.resize(200, 60);
        recolour();
    }
    // Nothing here listens for theme changes. After select() the backdrop keeps the old colour
    // until this runs again.
    void recolour() {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, toQColor(themes.manager.theme().canvas));
        widget.setPalette(palette);
    }
    // The canvas widget is the button's parent and deletes it, so the returned pointer is good
    // only while the canvas lives. Every button lands at (10, 10), and a second one has to be
    // moved or the two overlap.
    ChromeButton* add(ChromeButton::Variant variant, const QString& title,
                      std::optional<std::string> symbol = {}) {
        auto* button = new ChromeButton(variant, title, symbol, &widget, &themes.manager);
        button->move(10, 10);
        return button;
    }
    // The whole canvas is rendered and then cropped, so translucent paint is already blended with
    // the backdrop and coordinates count from the button's own top left corner.
    QImage buttonImage(ChromeButton& button) { return snapshot(widget).copy(button.geometry()); }

    TestThemes& themes;
    QWidget widget;
};

// A point inside the rounded shape, clear of borders and the centred title.
constexpr int fillX = 4;

}  // namespace

TEST(ChromeButton, PaintsEachStateInTheCurrentTheme) {
    TestThemes themes;
    Canvas canvas(themes);
    ChromeButton* button = canvas.add(ChromeButton::Variant::primary, "连接");
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    const int mid = button->height() / 2;
    const AppTheme& dark = ThemeCatalog::deepSignal();
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, mid, dark.accent));
    hover(*button, true);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, mid, dark.accentHover));
    // The pointer is still over the button, so the pressed colour has to win over the hover
    // colour. After the release the button goes back to hover, not to its resting accent.
    mouse(*button, QEvent::MouseButtonPress);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, mid, dark.accentPressed));
    mouse(*button, QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, mid, dark.accentHover));
    hover(*button, false);

    themes.manager.select(ThemeID::morningFog);
    canvas.recolour();
    const AppTheme& light = ThemeCatalog::morningFog();
    const QImage image = canvas.buttonImage(*button);
    EXPECT_TRUE(pixelIs(image, fillX, mid, light.accent));
    // Where the glyphs fall depends on the font, so the title is looked for in an area inset by 8
    // and 4 pixels and not at one point.
    EXPECT_TRUE(
        containsColor(image, image.rect().adjusted(8, 4, -8, -4), toQColor(light.accentForeground), 40))
        << "title drawn in accentForeground";
}

TEST(ChromeButton, DisabledFadesAndIgnoresTheMouse) {
    TestThemes themes;
    Canvas canvas(themes);
    ChromeButton* button = canvas.add(ChromeButton::Variant::primary, "确定");
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    button->setEnabled(false);
    const AppTheme& t = ThemeCatalog::deepSignal();
    // Disabled paint is the accent at alpha 0.4 blended over the canvas, so the expected value
    // depends on the backdrop as well as on the button.
    const QColor faded = over(t.accent.withAlpha(0.4), t.canvas);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, button->height() / 2, faded));
    // The same hover, press and release that count as a click on an enabled button must leave the
    // count, the paint and the pressing flag as they were.
    hover(*button, true);
    mouse(*button, QEvent::MouseButtonPress);
    mouse(*button, QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*button), fillX, button->height() / 2, faded));
    EXPECT_FALSE(button->styleState().pressing);
}

TEST(ChromeButton, FocusRingAndActiveState) {
    TestThemes themes;
    themes.manager.select(ThemeID::graphiteEmber);
    Canvas canvas(themes);
    ChromeButton* secondary = canvas.add(ChromeButton::Variant::secondary, "取消");
    const int mid = secondary->height() / 2;
    const AppTheme& t = ThemeCatalog::graphiteEmber();
    // Column 0 at mid height lies on the border, away from the rounded corners, while fillX is
    // already inside the fill.
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*secondary), 0, mid, t.border));
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*secondary), fillX, mid, t.raised));
    focus(*secondary, true);
    EXPECT_NE(secondary->graphicsEffect(), nullptr);
    QImage image = canvas.buttonImage(*secondary);
    // Focus turns both column 0 and column 1 to the accent, so the ring is at least two pixels
    // wide. The graphics effect exists only while the focus lasts.
    EXPECT_TRUE(pixelIs(image, 0, mid, t.accent, 40));
    EXPECT_TRUE(pixelIs(image, 1, mid, t.accent, 40));
    focus(*secondary, false);
    EXPECT_EQ(secondary->graphicsEffect(), nullptr);
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*secondary), 0, mid, t.border));

    ChromeButton* toggle = canvas.add(ChromeButton::Variant::toolbarIcon, "", "sidebar.left");
    // Moved away from (10, 10), where the secondary button still sits and would share the cropped
    // image.
    toggle->move(150, 10);
    toggle->setActiveState(true);
    // The active fill depends on the theme: the accent at alpha 0.26 over the canvas here, the
    // theme's own selection colour after the switch to paperInk.
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*toggle), 3, 12, over(t.accent.withAlpha(0.26), t.canvas)));
    themes.manager.select(ThemeID::paperInk);
    canvas.recolour();
    EXPECT_TRUE(pixelIs(canvas.buttonImage(*toggle), 3, 12, ThemeCatalog::paperInk().selection));
}

TEST(ChromeButton, SizesAndAccessibleLabels) {
    TestThemes themes;
    ChromeButton primary(ChromeButton::Variant::primary, "新建连接", "plus", nullptr, &themes.manager);
    ASSERT_TRUE(primary.hasImage());
    const double titleWidth = QFontMetricsF(primary.font()).horizontalAdvance("新建连接");
    // The title width is rounded up before the fixed parts are added: a title 52.3 wide gives 53 +
    // 17 + 26 = 96. The ghost button below has no symbol and would get 53 + 20 = 73.
    EXPECT_EQ(primary.width(), static_cast<int>(std::ceil(titleWidth)) + 17 + 26);
    EXPECT_EQ(primary.height(), 30);
    ChromeButton ghost(ChromeButton::Variant::ghost, "新建连接", std::nullopt, nullptr, &themes.manager);
    EXPECT_EQ(ghost.width(),
              static_cast<int>(std::ceil(QFontMetricsF(ghost.font()).horizontalAdvance("新建连接"))) + 20);
    EXPECT_EQ(ghost.height(), 24);
    ChromeButton icon(ChromeButton::Variant::icon, "很长很长的标题", "xmark", nullptr, &themes.manager);
    EXPECT_EQ(icon.size(), QSize(24, 24));
    EXPECT_EQ(primary.font().weight(), QFont::DemiBold);
    EXPECT_EQ(ghost.font().weight(), QFont::Medium);

    // A symbol that cannot be found leaves a button without an image. With an empty title as well,
    // the tooltip becomes its label.
    ChromeButton unknown(ChromeButton::Variant::icon, "", "no.such.symbol", nullptr, &themes.manager);
    EXPECT_FALSE(unknown.hasImage());
    unknown.setToolTip("关闭标签页");
    EXPECT_EQ(unknown.accessibilityLabel(), "关闭标签页");
    EXPECT_EQ(unknown.accessibleName(), "关闭标签页");
    // The title serves as the label until an accessible name is set, which then takes precedence.
    EXPECT_EQ(primary.accessibilityLabel(), "新建连接");
    primary.setAccessibleName("新建一个 SSH 连接");
    EXPECT_EQ(primary.accessibilityLabel(), "新建一个 SSH 连接");
}

TEST(ChromeButton, IconIsTintedByState) {
    TestThemes themes;
    Canvas canvas(themes);
    ChromeButton* danger = canvas.add(ChromeButton::Variant::dangerIcon, "", "xmark");
    ASSERT_TRUE(danger->hasImage());
    const AppTheme& t = ThemeCatalog::deepSignal();
    // The middle 12 by 12 of a 24 by 24 button (6 + 12 + 6). The background sample at (2, 12)
    // further down lies outside it.
    const QRect iconArea(6, 6, 12, 12);
    EXPECT_TRUE(containsColor(canvas.buttonImage(*danger), iconArea, toQColor(t.textSecondary)));
    EXPECT_FALSE(containsColor(canvas.buttonImage(*danger), iconArea, toQColor(t.danger)));
    hover(*danger, true);
    const QImage hot = canvas.buttonImage(*danger);
    EXPECT_TRUE(containsColor(hot, iconArea, toQColor(t.danger)));
    EXPECT_TRUE(pixelIs(hot, 2, 12, t.hover));
}

TEST(ChromeProgressBar, ShowsTheFractionOrSlides) {
    TestThemes themes;
    QWidget holder;
    holder.setAutoFillBackground(true);
    QPalette palette = holder.palette();
    palette.setColor(QPalette::Window, toQColor(ThemeCatalog::deepSignal().canvas));
    holder.setPalette(palette);
    holder.resize(200, 3);
    auto* bar = new ChromeProgressBar(&holder, &themes.manager);
    bar->setGeometry(0, 0, 200, 3);
    EXPECT_EQ(bar->sizeHint().height(), 3);

    // Out of range fractions are clamped: 1.7 becomes 1.0 and fills all 200 pixels, -0.2 fills
    // none.
    bar->setProgress(1.7);
    EXPECT_EQ(bar->progress(), 1.0);
    EXPECT_EQ(bar->fillRect().width(), 200);
    bar->setProgress(-0.2);
    EXPECT_EQ(bar->fillRect().width(), 0);

    bar->setIndeterminate(true);
    EXPECT_TRUE(bar->isSliding());
    // The sliding piece takes 30 percent of the width, 0.3 × 200 = 60.
    EXPECT_EQ(bar->fillRect().width(), 60);
    // A resize while sliding must not stop the animation.
    bar->resize(300, 3);
    bar->resize(200, 3);
    EXPECT_TRUE(bar->isSliding());

    // Setting a fraction ends the indeterminate state by itself. 0.5 of 200 gives a fill of 100,
    // so x = 50 samples the fill and x = 150 the track.
    bar->setProgress(0.5);
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_FALSE(bar->isSliding());
    EXPECT_EQ(bar->fillRect(), QRectF(0, 0, 100, 3));
    const AppTheme& t = ThemeCatalog::deepSignal();
    const QImage image = snapshot(holder);
    EXPECT_TRUE(pixelIs(image, 50, 1, t.accent));
    EXPECT_TRUE(pixelIs(image, 150, 1, over(t.border.withAlpha(0.6), t.canvas)));
}
