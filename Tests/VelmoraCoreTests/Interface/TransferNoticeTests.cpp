/*
 * Checks how a transfer notice turns into text, a symbol and colours. plainText gives the long
 * form and badgeText the short one from the same fields, while symbol and colours depend on the
 * kind, and for some kinds on the direction.
 */
#include "VelmoraCore/Interface/TransferNotice.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using Kind = TransferNotice::Kind;

TEST(TransferNotice, PlainTextJoinsTheFacts) {
    // The parts come out as headline, detail, then metrics, although the detail is the last field.
    // The percentage, 30 here, does not appear in the plain text.
    TransferNotice notice{Kind::running, TransferDirection::upload, "上传中", 30, {"3/10", "1.2 MB/s"},
                          "a.txt"};
    EXPECT_EQ(notice.plainText(), "上传中 · a.txt · 3/10 · 1.2 MB/s");
    EXPECT_EQ(
        (TransferNotice{Kind::message, std::nullopt, "等待 SSH 会话就绪", std::nullopt, {}, std::nullopt})
            .plainText(),
        "等待 SSH 会话就绪");
    // An empty detail is still a detail: it keeps its separator, hence the two dots in a row. Only
    // nullopt leaves the part out.
    EXPECT_EQ((TransferNotice{Kind::running, std::nullopt, "上传中", std::nullopt, {"3/10"}, ""}).plainText(),
              "上传中 ·  · 3/10");
}

TEST(TransferNotice, BadgeTextAndPercent) {
    const TransferNotice download{
        Kind::running, TransferDirection::download, "下载中", 42, {"2/5", "800 KB/s"}, "b"};
    // The badge adds the percentage to the headline and keeps only the first metric; the speed and
    // the detail "b" are dropped.
    EXPECT_EQ(TransferStatusStyle::badgeText(download), "下载中 42% · 2/5");
    EXPECT_EQ(TransferStatusStyle::badgeText(
                  {Kind::finished, std::nullopt, "已完成", std::nullopt, {}, std::nullopt}),
              "已完成");
    EXPECT_EQ(TransferStatusStyle::percentText(0), "0%");
    EXPECT_EQ(TransferStatusStyle::metricsText({"3/10", "1.2 MB/s"}), "3/10 · 1.2 MB/s");
    EXPECT_EQ(TransferStatusStyle::metricsText({}), "");
}

TEST(TransferNotice, SymbolsAndColoursByKind) {
    // Wrapping the result in std::string makes EXPECT_EQ compare characters, whichever string type
    // symbol returns.
    const auto symbol = [](Kind kind, std::optional<TransferDirection> direction) {
        return std::string(
            TransferStatusStyle::symbol({kind, direction, "", std::nullopt, {}, std::nullopt}));
    };
    const auto up = TransferDirection::upload;
    const auto down = TransferDirection::download;
    EXPECT_EQ(symbol(Kind::message, up), "arrow.up");
    EXPECT_EQ(symbol(Kind::message, std::nullopt), "circle.fill");
    EXPECT_EQ(symbol(Kind::running, down), "arrow.down");
    EXPECT_EQ(symbol(Kind::running, std::nullopt), "circle.fill");
    // These four kinds show their state whatever the direction, including none; arrows belong to
    // message and running only.
    for (const auto direction :
         {std::optional(up), std::optional(down), std::optional<TransferDirection>()}) {
        EXPECT_EQ(symbol(Kind::waiting, direction), "clock");
        EXPECT_EQ(symbol(Kind::finished, direction), "checkmark.circle.fill");
        EXPECT_EQ(symbol(Kind::failed, direction), "exclamationmark.triangle.fill");
        EXPECT_EQ(symbol(Kind::cancelled, direction), "xmark.circle");
    }

    // In this theme the accent, success, danger and both text colours all differ, so a mixed-up
    // colour cannot pass unnoticed.
    const AppTheme& t = ThemeCatalog::duskViolet();
    struct Row {
        Kind kind;
        ThemeColor icon;
        ThemeColor headline;
        ThemeColor percent;
    };
    // Only a failure colours the percentage differently from the accent. Running and finished
    // colour the icon but keep the headline in the secondary text colour.
    for (const Row& row : {Row{Kind::message, t.textTertiary, t.textTertiary, t.accent},
                           Row{Kind::waiting, t.textTertiary, t.textTertiary, t.accent},
                           Row{Kind::running, t.accent, t.textSecondary, t.accent},
                           Row{Kind::finished, t.success, t.textSecondary, t.accent},
                           Row{Kind::failed, t.danger, t.danger, t.danger},
                           Row{Kind::cancelled, t.textTertiary, t.textTertiary, t.accent}}) {
        EXPECT_EQ(TransferStatusStyle::iconTint(t, row.kind), row.icon);
        EXPECT_EQ(TransferStatusStyle::headlineColor(t, row.kind), row.headline);
        EXPECT_EQ(TransferStatusStyle::percentColor(t, row.kind), row.percent);
    }
}
