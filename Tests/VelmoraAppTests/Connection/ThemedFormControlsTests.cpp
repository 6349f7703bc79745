/*
 * Paints the themed form controls into images and compares single pixels or small rectangles with
 * the colours of the selected theme. Each control is built with the manager of the test's own
 * TestThemes, so a select call made before it decides its colours; the painting tests repeat this
 * under both themes. The last test leaves colours aside and types into a password row, whose
 * masked and plain fields hold the same text while one of them is visible.
 */
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "../ThemeTestSupport.hpp"
#include "VelmoraApp/Connection/SecureInputRow.hpp"
#include "VelmoraApp/Connection/ThemedCheckbox.hpp"
#include "VelmoraApp/Connection/ThemedPopUpButton.hpp"
#include "VelmoraApp/Connection/ThemedTextField.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// A dark and a light theme.
const std::array<ThemeID, 2> themes{ThemeID::deepSignal, ThemeID::paperInk};

TEST(ThemedTextField, FillsWithRaisedOrInADarkThemeTheCanvasWhenDisabled) {
    TestThemes themes_;
    for (const ThemeID id : themes) {
        themes_.manager.select(id);
        // Taken again in each round, after select, so that the checks compare with the theme just
        // chosen.
        const AppTheme& theme = themes_.manager.theme();
        for (const bool secure : {false, true}) {
            std::unique_ptr<ThemedTextField> field =
                secure ? std::make_unique<ThemedSecureTextField>(nullptr, &themes_.manager)
                       : std::make_unique<ThemedTextField>(nullptr, &themes_.manager);
            field->resize(200, 30);
            EXPECT_TRUE(pixelIs(snapshot(*field), 5, 15, theme.raised));
            EXPECT_EQ(field->palette().color(QPalette::Text), toQColor(theme.textPrimary));
            field->setEnabled(false);
            EXPECT_TRUE(pixelIs(snapshot(*field), 5, 15, theme.isDark ? theme.canvas : theme.raised))
                << toString(id);
            EXPECT_EQ(field->palette().color(QPalette::Disabled, QPalette::Text),
                      toQColor(theme.textTertiary));
            // 34 is the plain 10 plus 24, the width the reveal button has in the last test.
            EXPECT_EQ(field->contentInsets().right, secure ? 34 : 10);
        }
    }
}

TEST(ThemedPopUpButton, HoverTintsOnlyWhileEnabledAndTheChevronFollowsTheState) {
    TestThemes themes_;
    for (const ThemeID id : themes) {
        themes_.manager.select(id);
        const AppTheme& theme = themes_.manager.theme();
        ThemedPopUpButton menu(nullptr, &themes_.manager);
        menu.addItem("密码");
        menu.resize(160, 30);
        EXPECT_TRUE(pixelIs(snapshot(menu), 5, 15, theme.raised));
        hover(menu, true);
        EXPECT_TRUE(menu.isHovering());
        EXPECT_TRUE(pixelIs(snapshot(menu), 5, 15, theme.hover));
        // The chevron's middle point, in the secondary text colour.
        EXPECT_TRUE(containsColor(snapshot(menu), QRect(140, 15, 5, 3), toQColor(theme.textSecondary), 40));
        // The hover is still on, so the disabled picture also shows that the tint is dropped.
        menu.setEnabled(false);
        const QImage disabled = snapshot(menu);
        EXPECT_TRUE(pixelIs(disabled, 5, 15, theme.isDark ? theme.canvas : theme.raised)) << toString(id);
        EXPECT_TRUE(containsColor(disabled, QRect(140, 15, 5, 3), toQColor(theme.textTertiary), 40));

        // Narrower than 36: no title, still a chevron.
        ThemedPopUpButton narrow(nullptr, &themes_.manager);
        narrow.addItem("一个很长的标题");
        narrow.resize(30, 30);
        EXPECT_TRUE(containsColor(snapshot(narrow), QRect(10, 15, 5, 3), toQColor(theme.textSecondary), 40));
    }
}

TEST(ThemedCheckbox, AnAccentBoxWhenOnAndEnabledElseRaisedWithATertiaryMark) {
    TestThemes themes_;
    for (const ThemeID id : themes) {
        themes_.manager.select(id);
        const AppTheme& theme = themes_.manager.theme();
        ThemedCheckbox box("把密码存入密钥环", nullptr, &themes_.manager);
        box.resize(200, 30);
        // (8, 10) lies inside the box, clear of the check mark.
        EXPECT_TRUE(pixelIs(snapshot(box), 8, 10, theme.raised));
        box.setChecked(true);
        EXPECT_TRUE(pixelIs(snapshot(box), 8, 10, theme.accent));
        EXPECT_TRUE(containsColor(snapshot(box), QRect(5, 17, 4, 4), toQColor(theme.accentForeground), 40));
        // It stays checked, so the mark must remain while the accent fill goes.
        box.setEnabled(false);
        EXPECT_TRUE(pixelIs(snapshot(box), 8, 10, theme.raised)) << toString(id);
        EXPECT_TRUE(containsColor(snapshot(box), QRect(5, 17, 4, 4), toQColor(theme.textTertiary), 40));
        // The whole width takes the click.
        box.setEnabled(true);
        box.setChecked(false);
        // x = 150 is far right of the box, whose mark the probes above find around x 5 to 8.
        mouse(box, QEvent::MouseButtonPress, QPointF(150, 15));
        mouse(box, QEvent::MouseButtonRelease, QPointF(150, 15));
        EXPECT_TRUE(box.isChecked());
    }
}

TEST(SecureInputRow, RevealingKeepsTheTextAndSwapsTheFieldAndTheButton) {
    TestThemes themes_;
    SecureInputRow row("登录密码", nullptr, &themes_.manager);
    row.resize(300, 30);
    row.show();
    QStringList edits;
    QObject::connect(&row, &SecureInputRow::textEdited, [&](const QString& text) { edits << text; });
    row.secureField()->setFocus();
    QTest::keyClicks(row.secureField(), "s3cret");
    EXPECT_EQ(row.text(), "s3cret");
    // The plain field follows while hidden, which is why revealing can swap the fields without
    // losing text.
    EXPECT_EQ(row.plainField()->text(), "s3cret");
    EXPECT_EQ(row.visibleField()->echoMode(), QLineEdit::Password);
    row.revealButton()->click();
    EXPECT_TRUE(row.isRevealed());
    EXPECT_EQ(row.visibleField(), row.plainField());
    EXPECT_EQ(row.visibleField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(row.text(), "s3cret");
    EXPECT_EQ(row.revealButton()->toolTip(), "隐藏明文");
    // A 24-pixel square at the right end: 300 - 24 = 276, and centred in height, (30 - 24) / 2 =
    // 3.
    EXPECT_EQ(row.revealButton()->geometry(), QRect(276, 3, 24, 24));
    row.revealButton()->click();
    EXPECT_EQ(row.revealButton()->toolTip(), "显示明文");
    // One signal per typed letter. Copying the text to the other field and the two reveal clicks
    // must add none. Stopping here on a mismatch also keeps last() off an empty list.
    ASSERT_EQ(edits.size(), 6);
    EXPECT_EQ(edits.last(), "s3cret");
}

}  // namespace
