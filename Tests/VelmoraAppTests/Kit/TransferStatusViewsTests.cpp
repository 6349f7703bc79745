/*
 * Feeds transfer notices to a strip and to a compact badge, then reads back their labels, icon,
 * tooltip, colours and geometry. Each test hands the widget the manager of its own TestThemes, so
 * selecting another theme there must recolour what is already displayed. Expected colours are
 * taken from ThemeCatalog, starting with deepSignal, the theme in force until a test selects
 * another. The layout tests make the strip visible, give it a notice and then resize it, because
 * the width decides which text is shortened or dropped.
 */
#include "VelmoraApp/Kit/TransferStatusViews.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QLabel>

#include <gtest/gtest.h>

#include "VelmoraAppTests/ThemeTestSupport.hpp"

using namespace velmora;
using namespace velmora::testing;
using Kind = TransferNotice::Kind;

namespace {

QColor textColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Percent and file are optional so that a test can tell "absent" from "present but zero or empty";
// the default detail has two parts, which shows how they are joined.
TransferNotice upload(std::optional<int> percent, std::optional<std::string> file,
                      std::vector<std::string> detail = {"3/10", "1.2 MB/s"}) {
    return {Kind::running, TransferDirection::upload, "上传中", percent, std::move(detail), std::move(file)};
}

}  // namespace

TEST(FilePanelStatusView, StartsWaitingForTheSessionWithoutAnIcon) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    ASSERT_TRUE(strip.notice());
    EXPECT_EQ(strip.notice()->kind, Kind::message);
    EXPECT_EQ(strip.headlineLabel()->text(), "等待 SSH 会话就绪");
    EXPECT_EQ(strip.toolTip(), "等待 SSH 会话就绪");
    // isHidden() reports the child's own hidden flag, so these checks work although the strip is
    // never shown; isVisible() would be false for all children here.
    EXPECT_TRUE(strip.iconView()->isHidden());
    EXPECT_TRUE(strip.percentLabel()->isHidden());
    EXPECT_TRUE(strip.fileLabel()->isHidden());
    EXPECT_TRUE(strip.fileSeparator()->isHidden());
    EXPECT_TRUE(strip.metricsLabel()->isHidden());
    EXPECT_EQ(textColor(strip.headlineLabel()), toQColor(ThemeCatalog::deepSignal().textTertiary));
}

TEST(FilePanelStatusView, ShowsARunningUploadInTheThemeColours) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    strip.resize(600, 16);
    strip.show();
    // Zero is a real percentage, not a missing one: the label has to read "0%" and stay in view.
    strip.show(upload(0, "a.txt"));
    EXPECT_EQ(strip.iconSymbol(), "arrow.up");
    EXPECT_FALSE(strip.iconView()->isHidden());
    EXPECT_EQ(strip.percentLabel()->text(), "0%");
    EXPECT_FALSE(strip.percentLabel()->isHidden());
    EXPECT_EQ(strip.fileLabel()->text(), "a.txt");
    EXPECT_FALSE(strip.fileSeparator()->isHidden());
    EXPECT_EQ(strip.metricsLabel()->text(), "3/10 · 1.2 MB/s");
    // The tooltip joins headline, file and details with " · " but leaves the percentage out.
    EXPECT_EQ(strip.toolTip(), "上传中 · a.txt · 3/10 · 1.2 MB/s");
    // QRect::right() is left + width - 1, so the last pixel of a 600 wide strip is 599.
    EXPECT_EQ(strip.metricsLabel()->geometry().right(), 599);  // pushed to the right end

    const AppTheme& dark = ThemeCatalog::deepSignal();
    // The icon is painted, not coloured through a palette, so its colour is looked for in the
    // rendered pixels of its own rectangle.
    EXPECT_TRUE(containsColor(snapshot(strip), strip.iconView()->geometry(), toQColor(dark.accent), 20));
    EXPECT_EQ(textColor(strip.headlineLabel()), toQColor(dark.textSecondary));
    EXPECT_EQ(textColor(strip.percentLabel()), toQColor(dark.accent));
    EXPECT_EQ(textColor(strip.fileLabel()), toQColor(dark.textSecondary));
    EXPECT_EQ(textColor(strip.metricsLabel()), toQColor(dark.textTertiary));

    themes.manager.select(ThemeID::morningFog);  // re-coloured from the notice it holds
    const AppTheme& light = ThemeCatalog::morningFog();
    EXPECT_EQ(textColor(strip.headlineLabel()), toQColor(light.textSecondary));
    EXPECT_TRUE(containsColor(snapshot(strip), strip.iconView()->geometry(), toQColor(light.accent), 20));

    // An empty file name counts as no file. The strip still holds "0%", "a.txt" and the metrics of
    // the notice before, so this also proves that old content is cleared away.
    strip.show(upload(std::nullopt, "", {}));
    EXPECT_TRUE(strip.percentLabel()->isHidden());
    EXPECT_TRUE(strip.fileLabel()->isHidden());
    EXPECT_TRUE(strip.fileSeparator()->isHidden());
    EXPECT_TRUE(strip.metricsLabel()->isHidden());

    // Failure takes precedence over direction: a download would otherwise show an arrow. The
    // percentage reached, 40, stays and turns to the danger colour with the headline.
    strip.show({Kind::failed, TransferDirection::download, "下载失败", 40, {}, "b.bin"});
    EXPECT_EQ(strip.iconSymbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(textColor(strip.headlineLabel()), toQColor(light.danger));
    EXPECT_EQ(textColor(strip.percentLabel()), toQColor(light.danger));
}

TEST(FilePanelStatusView, FileNameShrinksBeforeTheHeadline) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    strip.show();
    strip.show(upload(12, "a-very-long-file-name-that-does-not-fit-anywhere.tar.gz", {"1/1"}));
    // The notice is already set, so the resize alone must shorten the name again. The cut falls in
    // the middle, which keeps both the start and the extension readable.
    strip.resize(260, 16);
    EXPECT_EQ(strip.headlineLabel()->text(), "上传中");
    EXPECT_TRUE(strip.fileLabel()->text().contains(QChar(0x2026))) << strip.fileLabel()->text().toStdString();
    EXPECT_TRUE(strip.fileLabel()->text().startsWith("a-"));
    EXPECT_TRUE(strip.fileLabel()->text().endsWith(".gz"));
    strip.resize(80, 16);  // no room for the file at all: the headline shortens next
    EXPECT_TRUE(strip.fileLabel()->text().isEmpty());
    EXPECT_LE(strip.headlineLabel()->width(), 80);
}

TEST(FilePanelStatusView, AFileNameWithoutRoomTakesItsSeparatorAlongAndLeavesTheHeadlineWhole) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    strip.show();
    strip.show(upload(4, "ubuntu-24.04.iso", {"66.1 MB/s", "剩余 44 秒"}));
    // Rounded up because widths are whole pixels: a text 40.2 wide needs 41, and 40 would cut it.
    const auto natural = [](const QLabel* label) {
        return static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text())));
    };
    // Icon, headline, percent, spacer and metrics with their spacings, and nothing for the file.
    const int headline = natural(strip.headlineLabel());
    // Computed before the resize, since natural() measures the text a label holds at that moment
    // and a shortened one would give too small a sum. The text widths follow the machine's font;
    // the plain numbers have to match the strip's icon size and spacings.
    const int justEnough =
        12 + 6 + headline + 4 + natural(strip.percentLabel()) + 5 + 6 + natural(strip.metricsLabel());
    strip.resize(justEnough, 16);
    EXPECT_EQ(strip.headlineLabel()->text(), "上传中");
    EXPECT_TRUE(strip.fileSeparator()->isHidden());
    EXPECT_TRUE(strip.fileLabel()->isHidden());
    EXPECT_EQ(strip.metricsLabel()->geometry().right(), justEnough - 1);
    // Guards against overlap: the percentage must end before the metrics begin, even with no slack
    // left.
    EXPECT_LE(strip.percentLabel()->geometry().right(), strip.metricsLabel()->geometry().left());

    strip.resize(justEnough + 200, 16);  // room again: the name and its separator come back
    EXPECT_FALSE(strip.fileSeparator()->isHidden());
    // The full name returns, so the strip must rebuild it from the notice and not from the emptied
    // label.
    EXPECT_EQ(strip.fileLabel()->text(), "ubuntu-24.04.iso");
}

// A long detail (why a file was begun over) once pushed the headline out of a narrow strip:
// "传输完成" was gone and the detail ran past the edge. The detail now shrinks first.
TEST(FilePanelStatusView, LongMetricsShrinkBeforeTheHeadline) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    strip.show();
    // The remaining fields keep their defaults, leaving the headline and the details to compete
    // for the width.
    TransferNotice done;
    done.kind = TransferNotice::Kind::finished;
    done.headline = "传输完成";
    done.detail = {"1 个文件", "300.0 MB", "已从头重传：本地文件在上次传输之后有过改动"};
    strip.show(done);
    strip.resize(300, 16);
    EXPECT_EQ(strip.headlineLabel()->text(), "传输完成");
    // The details are joined first and cut at the tail, so the earliest one survives longest.
    EXPECT_TRUE(strip.metricsLabel()->text().endsWith(QChar(0x2026)))
        << strip.metricsLabel()->text().toStdString();
    EXPECT_TRUE(strip.metricsLabel()->text().startsWith("1 个文件"));
    EXPECT_LE(strip.metricsLabel()->geometry().right(), 299);
    EXPECT_LE(strip.headlineLabel()->geometry().right(), strip.metricsLabel()->geometry().left());
}

TEST(FilePanelStatusView, NamesThatLookLikeMarkupStayPlainText) {
    TestThemes themes;
    FilePanelStatusView strip(nullptr, &themes.manager);
    strip.show(upload(5, "<img src=x>.png"));
    EXPECT_EQ(strip.fileLabel()->textFormat(), Qt::PlainText);
    // Qt tooltips switch to rich text when the content looks like markup, so the name is escaped
    // there. The label is set to plain text and needs no escaping.
    EXPECT_FALSE(strip.toolTip().contains("<img"));
    EXPECT_TRUE(strip.toolTip().contains("&lt;img src=x&gt;.png"));
}

TEST(TransferBadge, OneLineWithTheFirstDetail) {
    TestThemes themes;
    TransferBadge badge(nullptr, &themes.manager);
    badge.show();
    // Unlike the strip, a new badge holds no notice and has no text.
    EXPECT_FALSE(badge.notice());
    EXPECT_TRUE(badge.labelText().isEmpty());
    EXPECT_EQ(textColor(badge.label()), toQColor(ThemeCatalog::deepSignal().textTertiary));

    badge.show({Kind::running, TransferDirection::download, "下载中", 42, {"2/5", "800 KB/s"}, "x.iso"});
    // No layout sizes the badge here, so it is given the width it asks for; otherwise the label
    // could be shortened.
    badge.resize(badge.sizeHint());
    // Only the first detail fits the badge's line; the file name and the speed are left to the
    // tooltip.
    EXPECT_EQ(badge.labelText(), "下载中 42% · 2/5");
    EXPECT_EQ(badge.label()->text(), "下载中 42% · 2/5");
    EXPECT_EQ(badge.iconSymbol(), "arrow.down");
    EXPECT_EQ(badge.toolTip(), "下载中 · x.iso · 2/5 · 800 KB/s");
    EXPECT_EQ(textColor(badge.label()), toQColor(ThemeCatalog::deepSignal().textSecondary));
    EXPECT_TRUE(containsColor(snapshot(badge), badge.iconView()->geometry(),
                              toQColor(ThemeCatalog::deepSignal().accent), 20));

    badge.show({Kind::failed, std::nullopt, "传输失败", std::nullopt, {}, std::nullopt});
    EXPECT_EQ(badge.iconSymbol(), "exclamationmark.triangle.fill");
    themes.manager.select(ThemeID::paperInk);
    EXPECT_EQ(textColor(badge.label()), toQColor(ThemeCatalog::paperInk().danger));
    EXPECT_LE(badge.sizeHint().width(), 320);
    // 400 characters would ask for far more than the limit, so the hint must come out at exactly
    // 320.
    badge.show({Kind::running, std::nullopt, std::string(400, 'x'), std::nullopt, {}, std::nullopt});
    EXPECT_EQ(badge.sizeHint().width(), 320);
}
