/*
 * Checks how the path bar turns a path into cells, folds them to fit its width and reports the
 * chosen folder. Tests drive a Bar, which holds the view and records the full path of each choice,
 * whether it came from the mouse, the keyboard or an accessible action. A resize recomputes the
 * cells, so cell indexes hold only for the current width. Expected widths are measured in the
 * view's own font, which keeps the tests independent of the installed fonts.
 */
#include "VelmoraApp/Kit/PathBreadcrumbView.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Collects the cells' own titles, which stay whole even when the bar shortens a name on display;
// shownTitle gives the shortened form.
std::vector<std::string> titles(const PathBreadcrumbView& bar) {
    std::vector<std::string> result;
    for (const BreadcrumbCell& cell : bar.cells())
        result.push_back(cell.title);
    return result;
}

// Sends the press straight to the widget and returns once it is handled, so callers can check the
// result on the next line. No release follows.
void key(QWidget& widget, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
}

// A shown view of 600 by 20 with its choices recorded in order. The callback captures this, so the
// object has to stay where it was built.
struct Bar {
    explicit Bar(TestThemes& themes) : view(nullptr, &themes.manager) {
        // Records the full path instead of the title, since a collapsed cell's "…" does not tell
        // which folder it opens.
        view.onSelect = [this](const BreadcrumbSegment& segment) { chosen.push_back(segment.fullPath); };
        view.resize(600, 20);
        view.show();  // a hidden widget gets its resize events only when shown
    }
    // The width is fractional, so tests round it down or up before resizing to whole pixels.
    double width(const QString& text) const { return QFontMetricsF(view.textFont()).horizontalAdvance(text); }

    PathBreadcrumbView view;
    std::vector<std::string> chosen;
};

}  // namespace

TEST(PathBreadcrumbView, CollapsesToFitAndExpandsAgain) {
    TestThemes themes;
    Bar bar(themes);
    bar.view.setPath("/home/用户/projects/velmora");
    using T = std::vector<std::string>;
    EXPECT_EQ(titles(bar.view), (T{"/", "home", "用户", "projects", "velmora"}));
    const double sep = PathBreadcrumbView::separatorWidth;
    // Five titles but three separators: none follows the root, whose "/" already divides it from
    // "home".
    const double full = bar.width("/") + bar.width("home") + bar.width("用户") + sep + bar.width("projects") +
                        sep + bar.width("velmora") + sep;
    // Folding "home" swaps its title for "…" and leaves the separators alone. Folding "用户" as well
    // removes a title and one separator.
    const double hideOne = full - bar.width("home") + bar.width("…");
    const double hideTwo = hideOne - bar.width("用户") - sep;
    // Just under the full width, so one folder has to be folded.
    bar.view.resize(static_cast<int>(std::floor(full)) - 1, 20);
    EXPECT_EQ(titles(bar.view), (T{"/", "…", "用户", "projects", "velmora"}));
    // Too narrow even with two folders folded, so "projects" goes behind the "…" too.
    bar.view.resize(static_cast<int>(std::floor(hideTwo)) - 1, 20);
    EXPECT_EQ(titles(bar.view), (T{"/", "…", "velmora"}));
    bar.view.resize(10, 20);  // overflows: the current folder alone
    EXPECT_EQ(titles(bar.view), (T{"velmora"}));
    // Back to three cells, so that index 1 is the "…" again for the click below.
    bar.view.resize(static_cast<int>(std::floor(hideTwo)) - 1, 20);

    // "…" chooses the first folder below the root.
    mouse(bar.view, QEvent::MouseButtonPress, bar.view.titleRect(1).center());
    EXPECT_EQ(bar.chosen, (T{"/home"}));

    // With no cell focused, Right starts at the root.
    key(bar.view, Qt::Key_Right);
    EXPECT_EQ(bar.view.focusedIndex(), 0u);
    bar.view.resize(600, 20);  // wider: expanded again, focus kept
    EXPECT_EQ(titles(bar.view).size(), 5u);
    EXPECT_EQ(bar.view.focusedIndex(), 0u);

    bar.view.setPath("/averyveryveryverylongfoldername");
    bar.view.resize(20, 20);
    EXPECT_EQ(titles(bar.view), (T{"averyveryveryverylongfoldername"}));
}

TEST(PathBreadcrumbView, ACurrentFolderWiderThanTheBarIsShortenedAtItsEdge) {
    TestThemes themes;
    Bar bar(themes);
    using T = std::vector<std::string>;
    // A panel header's bar at the default window size used to show "so…st" with "/…/" whole.
    bar.view.setPath("/home/velmoratest/sorttest");
    bar.view.resize(static_cast<int>(std::ceil(bar.width("sorttest"))) + 1, 20);
    ASSERT_EQ(titles(bar.view), (T{"sorttest"}));
    EXPECT_EQ(bar.view.shownTitle(0), "sorttest");
    // Room for "…", one separator and the name, but not for the root as well: the root is dropped
    // before the "…".
    bar.view.resize(static_cast<int>(std::ceil(bar.width("…sorttest") + PathBreadcrumbView::separatorWidth)),
                    20);
    EXPECT_EQ(titles(bar.view), (T{"…", "sorttest"}));

    const QString name = QStringLiteral("velmoratest-with-a-long-account-name");
    bar.view.setPath("/home/" + name);
    // Far narrower than the long name, so the current folder is left alone and must itself be
    // shortened.
    bar.view.resize(static_cast<int>(bar.width("/…/velmora")), 20);
    ASSERT_EQ(titles(bar.view), (T{name.toStdString()}));
    const QRectF last = bar.view.titleRect(0);
    EXPECT_LE(last.right(), bar.view.width());
    const QString shown = bar.view.shownTitle(0);
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    // The shortened text, ellipsis included, has to fit the cell's rectangle, which itself ends
    // inside the bar.
    EXPECT_LE(QFontMetricsF(bar.view.textFont()).horizontalAdvance(shown), last.width());
    // The accessible name and the tooltip keep the whole name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&bar.view)->child(0)->text(QAccessible::Name), name);
    EXPECT_EQ(bar.view.toolTip(), "/home/" + name);

    bar.view.resize(600, 20);  // room again: whole
    // With room again the cells are "/", "home" and the name, so the name has moved from index 0
    // to 2.
    EXPECT_EQ(bar.view.shownTitle(2), name);
    EXPECT_EQ(bar.view.shownTitle(0), "/");
}

TEST(PathBreadcrumbView, ClicksHoverAndSeparators) {
    TestThemes themes;
    Bar bar(themes);
    bar.view.setPath("/usr/local/bin");
    EXPECT_EQ(bar.view.toolTip(), "/usr/local/bin");
    mouse(bar.view, QEvent::MouseButtonPress, bar.view.titleRect(2).center());
    mouse(bar.view, QEvent::MouseButtonPress, bar.view.titleRect(0).center());
    // Four pixels left of "bin" lies in the separator between "local" and "bin", outside both
    // titles.
    const QPointF gap(bar.view.titleRect(3).left() - 4, 10);
    mouse(bar.view, QEvent::MouseButtonPress, gap);  // over a separator: nothing
    EXPECT_EQ(bar.chosen, (std::vector<std::string>{"/usr/local", "/"}));

    mouse(bar.view, QEvent::MouseMove, bar.view.titleRect(1).center());
    EXPECT_EQ(bar.view.hoveredIndex(), 1u);
    EXPECT_EQ(bar.view.cursor().shape(), Qt::PointingHandCursor);
    const AppTheme& t = ThemeCatalog::deepSignal();
    // toAlignedRect rounds outwards, so no edge pixel of the fractional title rectangle is missed.
    const QRect usr = bar.view.titleRect(1).toAlignedRect();
    const QRect bin = bar.view.titleRect(3).toAlignedRect();
    QImage image = snapshot(bar.view);
    // The hovered folder takes the accent, while the current one keeps the primary text colour.
    EXPECT_TRUE(containsColor(image, usr, toQColor(t.accent), 30));
    EXPECT_TRUE(containsColor(image, bin, toQColor(t.textPrimary), 30));
    EXPECT_FALSE(containsColor(image, bin, toQColor(t.accent), 30));

    mouse(bar.view, QEvent::MouseMove, gap);
    EXPECT_FALSE(bar.view.hoveredIndex());
    EXPECT_EQ(bar.view.cursor().shape(), Qt::ArrowCursor);

    themes.manager.select(ThemeID::paperInk);
    image = snapshot(bar.view);
    EXPECT_TRUE(containsColor(image, bin, toQColor(ThemeCatalog::paperInk().textPrimary), 30));
    // The hover ended before the theme changed, so "usr" is back in the secondary colour of
    // folders that are not current.
    EXPECT_TRUE(containsColor(image, usr, toQColor(ThemeCatalog::paperInk().textSecondary), 30));
}

TEST(PathBreadcrumbView, KeyboardMovesFocusAndChooses) {
    TestThemes themes;
    Bar bar(themes);
    bar.view.setPath("/a/b");
    key(bar.view, Qt::Key_Return);  // no focus: the current folder
    // Return chose the current folder without focusing it, so Left starts from the last of the
    // three cells, index 2.
    key(bar.view, Qt::Key_Left);
    EXPECT_EQ(bar.view.focusedIndex(), 2u);
    // Keyboard focus is reported as hover too.
    EXPECT_EQ(bar.view.hoveredIndex(), 2u);
    key(bar.view, Qt::Key_Left);
    key(bar.view, Qt::Key_Left);
    key(bar.view, Qt::Key_Left);  // stops at the root
    EXPECT_EQ(bar.view.focusedIndex(), 0u);
    // Focus is on the root, so Space chooses "/"; Right then moves to index 1 and Enter, the
    // keypad's key, chooses "/a".
    key(bar.view, Qt::Key_Space);
    key(bar.view, Qt::Key_Right);
    key(bar.view, Qt::Key_Enter);
    EXPECT_EQ(bar.chosen, (std::vector<std::string>{"/a/b", "/", "/a"}));

    bar.view.setPath("/a/b/c");  // a new path clears focus
    EXPECT_FALSE(bar.view.focusedIndex());
    key(bar.view, Qt::Key_Right);
    EXPECT_EQ(bar.view.focusedIndex(), 0u);
}

TEST(PathBreadcrumbView, EmptyRelativeAndRootPaths) {
    TestThemes themes;
    Bar bar(themes);
    bar.view.setPath("");
    EXPECT_TRUE(bar.view.cells().empty());
    EXPECT_TRUE(bar.view.toolTip().isEmpty());
    // With no cells there is no current folder to fall back on, so Return chooses nothing.
    key(bar.view, Qt::Key_Return);
    bar.view.setPath("relative/dir");
    EXPECT_TRUE(bar.view.cells().empty());
    // A relative path gives no cells, yet its text still reaches the tooltip.
    EXPECT_EQ(bar.view.toolTip(), "relative/dir");
    EXPECT_TRUE(bar.chosen.empty());

    // A server-chosen folder name that looks like markup is shown literally.
    bar.view.setPath("/tmp/<img src=/etc/x>");
    // Qt renders a tooltip that looks like rich text as markup, so the angle brackets have to be
    // escaped.
    EXPECT_FALSE(bar.view.toolTip().contains("<img"));
    EXPECT_TRUE(bar.view.toolTip().contains("&lt;img src=/etc/x&gt;"));

    bar.view.setPath("/");
    // The root alone is a single cell and counts as the current folder.
    ASSERT_EQ(bar.view.cells().size(), 1u);
    EXPECT_TRUE(bar.view.cells()[0].isCurrent);
    EXPECT_TRUE(containsColor(snapshot(bar.view), bar.view.titleRect(0).toAlignedRect(),
                              toQColor(ThemeCatalog::deepSignal().textPrimary), 30));
}

TEST(PathBreadcrumbView, OneAccessibleButtonPerCell) {
    TestThemes themes;
    Bar bar(themes);
    bar.view.setPath("/srv/数据/logs/2026");
    // Slashes approximate the separators here and 20 pixels are added as slack. "srv" and "数据" do
    // not fit and share one "…".
    bar.view.resize(static_cast<int>(bar.width("/…/logs/2026") + 20), 20);
    ASSERT_EQ(titles(bar.view), (std::vector<std::string>{"/", "…", "logs", "2026"}));
    QAccessibleInterface* container = QAccessible::queryAccessibleInterface(&bar.view);
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->childCount(), 4);
    QAccessibleInterface* collapsed = container->child(1);
    ASSERT_NE(collapsed, nullptr);
    EXPECT_EQ(collapsed->role(), QAccessible::Button);
    // The collapsed cell is announced by a spoken description instead of its bare "…".
    EXPECT_EQ(collapsed->text(QAccessible::Name), "折叠的目录");
    EXPECT_EQ(container->child(3)->text(QAccessible::Name), "2026");
    EXPECT_EQ(container->indexOfChild(collapsed), 1);
    // The accessible press reaches the same callback as a click and chooses the first folder below
    // the root.
    collapsed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(bar.chosen, (std::vector<std::string>{"/srv"}));

    bar.view.setPath("/x");
    // The container interface stays valid across setPath and follows the new cells; children are
    // fetched anew because the old cells are gone.
    EXPECT_EQ(container->childCount(), 2);
    EXPECT_EQ(container->child(1)->text(QAccessible::Name), "x");
}
