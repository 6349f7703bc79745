/*
 * Checks relative time texts on both sides of each unit's threshold, against a fixed clock so that
 * results never depend on the day of the run.
 */
#include "VelmoraCore/Interface/Connection/RelativeDateFormatter.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono;

TEST(RelativeDateFormatter, LargestWholeUnitAgainstAFixedClock) {
    const RelativeDateFormatter::Time now = sys_days{2026y / 3 / 14} + 9h + 30min;
    // Units are cut down, not rounded: 29 days are 4 weeks (29 / 7), 364 days are 12 months (364 /
    // 30), and 365 days start the years.
    const std::vector<std::pair<seconds, std::string>> cases{
        {0s, "刚刚"},
        {59s, "刚刚"},
        {-59s, "刚刚"},
        {60s, "1 分钟前"},
        {3min + 59s, "3 分钟前"},
        {59min + 59s, "59 分钟前"},
        {1h, "1 小时前"},
        {23h + 59min, "23 小时前"},
        {24h, "1 天前"},
        {6 * 24h + 23h, "6 天前"},
        {7 * 24h, "1 周前"},
        {29 * 24h, "4 周前"},
        {30 * 24h, "1 个月前"},
        {364 * 24h, "12 个月前"},
        {365 * 24h, "1 年前"},
        {3 * 365 * 24h + 5h, "3 年前"},
        {-5min, "5 分钟后"},
        {-2 * 24h, "2 天后"},
    };
    // Subtracting a negative age puts the time after now.
    for (const auto& [ago, expected] : cases)
        EXPECT_EQ(RelativeDateFormatter::text(now - ago, now), expected) << ago.count();
}
