/*
 * Checks the find bar against a real terminal view filled with known text. Typing only restarts a
 * short timer; when that runs out, the search runs in the view's emulator and the counter shows
 * the current match and the total, or an error. Return steps through the matches, the option
 * toggles search again at once, and Escape drops both the pending search and the match. The timer
 * is fired by hand, so the tests need no real pause.
 */
#include "VelmoraApp/Shell/TerminalFindBar.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"

namespace velmora {
namespace {

// The bar points at the view, so the view is declared first and outlives it. The three lines fix
// the counts expected below: "alpha" occurs once on each in some case, and "(x" is literal text
// that is not a valid regular expression.
struct FindBarFixture {
    testing::TestThemes themes;
    TerminalView view{QRect(0, 0, 640, 240), testing::terminalFont()};
    TerminalFindBar bar{&view, nullptr, &themes.manager};
    int dismissed = 0;

    FindBarFixture() {
        view.feed(QByteArray("alpha beta\r\nALPHA gamma\r\nalphabet (x\r\n"));
        bar.onDismiss = [this] { ++dismissed; };
    }
    /// Types the text as the field's new value and lets the pause pass.
    void typeAndPause(const QString& text) {
        bar.field()->setText(text);
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
        ASSERT_TRUE(bar.searchDebounce()->isActive());
        testing::fire(bar.searchDebounce());
    }
    QString counter() const { return bar.counterLabel()->text(); }
    QColor counterColor() const { return bar.counterLabel()->palette().color(QPalette::WindowText); }
    // Delivers the key straight to the field and at once, so neither focus nor a shown window is
    // needed.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(bar.field(), &press);
    }
};

TEST(TerminalFindBar, TypingSearchesOnlyAfterThePause) {
    FindBarFixture f;
    EXPECT_EQ(f.bar.field()->placeholderText(), QStringLiteral("在终端中查找"));
    EXPECT_EQ(f.bar.height(), 30);
    // Three changes in a row, as in quick typing: each leaves only the timer running, with no
    // counter and no match until it fires.
    f.bar.field()->setText("al");
    f.bar.field()->setText("alp");
    f.bar.field()->setText("alpha");
    // Nothing is searched while typing goes on; one search follows a 150 ms pause.
    EXPECT_EQ(f.bar.searchDebounce()->interval(), 150);
    EXPECT_TRUE(f.bar.searchDebounce()->isSingleShot());
    EXPECT_TRUE(f.bar.searchDebounce()->isActive());
    EXPECT_EQ(f.counter(), QString());
    EXPECT_FALSE(f.view.emulator().search().currentMatch().has_value());
    testing::fire(f.bar.searchDebounce());
    EXPECT_EQ(f.counter(), QStringLiteral("1/3"));  // case-insensitive: alpha, ALPHA, alphabet
    EXPECT_EQ(f.counterColor(), toQColor(f.themes.manager.theme().textSecondary));

    f.key(Qt::Key_Return);
    EXPECT_EQ(f.counter(), QStringLiteral("2/3"));
    f.key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.counter(), QStringLiteral("1/3"));

    // Clearing the field empties the counter and the highlight.
    f.typeAndPause(QString());
    EXPECT_EQ(f.counter(), QString());
    EXPECT_FALSE(f.view.emulator().search().currentMatch().has_value());
}

TEST(TerminalFindBar, OptionsRerunTheSearchFromTheStart) {
    FindBarFixture f;
    f.typeAndPause("alpha");
    f.bar.toggleCaseSensitive();
    EXPECT_TRUE(f.bar.caseButton()->isActiveState());
    // No timer is fired here, so the toggle itself must have searched. Case leaves "alpha" and
    // "alphabet" but drops "ALPHA"; whole words then drop "alphabet", which makes 1/1.
    EXPECT_EQ(f.counter(), QStringLiteral("1/2"));
    f.bar.toggleWholeWord();
    EXPECT_EQ(f.counter(), QStringLiteral("1/1"));
    f.typeAndPause("nothing here");
    EXPECT_EQ(f.counter(), QStringLiteral("无结果"));
    EXPECT_EQ(f.counterColor(), toQColor(f.themes.manager.theme().danger));
}

TEST(TerminalFindBar, InvalidRegularExpression) {
    FindBarFixture f;
    f.bar.toggleRegex();
    // The group is never closed, so the pattern cannot compile; the counter's tooltip must then
    // hold some text.
    f.typeAndPause("(x");
    EXPECT_EQ(f.counter(), QStringLiteral("正则无效"));
    EXPECT_FALSE(f.bar.counterLabel()->toolTip().isEmpty());
    EXPECT_EQ(f.counterColor(), toQColor(f.themes.manager.theme().danger));
    // Stepping does nothing with a term that does not compile.
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.counter(), QStringLiteral("正则无效"));
    EXPECT_FALSE(f.view.emulator().search().currentMatch().has_value());
    // Without regular expressions the same text is searched literally.
    f.bar.toggleRegex();
    // Turning the option off searches again at once: "(x" stands once, on the third line, and the
    // error's tooltip goes.
    EXPECT_EQ(f.counter(), QStringLiteral("1/1"));
    EXPECT_TRUE(f.bar.counterLabel()->toolTip().isEmpty());
}

TEST(TerminalFindBar, EscapeDismissesAndClearsTheSearch) {
    FindBarFixture f;
    f.typeAndPause("gamma");
    ASSERT_TRUE(f.view.emulator().search().currentMatch().has_value());
    // A search still waiting when the bar is dismissed would bring a match back afterwards, so
    // Escape has to stop the timer too.
    f.bar.field()->setText("gamm");  // a search is pending
    f.key(Qt::Key_Escape);
    EXPECT_EQ(f.dismissed, 1);
    EXPECT_FALSE(f.bar.searchDebounce()->isActive());
    EXPECT_FALSE(f.view.emulator().search().currentMatch().has_value());
}

TEST(TerminalFindBar, CountsAtMostTheLimit) {
    testing::TestThemes themes;
    TerminalView view(QRect(0, 0, 640, 240), testing::terminalFont());
    QByteArray many;
    // 2100 matches, 100 more than the limit of 2000.
    for (int i = 0; i < 2100; ++i)
        many += "x\r\n";
    view.feed(many);
    TerminalFindBar bar(&view, nullptr, &themes.manager);
    bar.field()->setText("x");
    testing::fire(bar.searchDebounce());
    // Only the total is checked; which match is the current one is left open.
    EXPECT_TRUE(bar.counterLabel()->text().endsWith(QStringLiteral("/2000")))
        << bar.counterLabel()->text().toStdString();
}

}  // namespace
}  // namespace velmora
