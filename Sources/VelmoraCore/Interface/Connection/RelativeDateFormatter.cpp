#include "VelmoraCore/Interface/Connection/RelativeDateFormatter.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::RelativeDateFormatter {

namespace {

struct Unit {
    std::int64_t seconds;
    std::string_view name;
};

// Largest first. A month is 30 days and a year 365: the list shows an order of magnitude, not a
// calendar date.
constexpr std::array<Unit, 6> units{{
    {365LL * 86400, "年"},
    {30LL * 86400, "个月"},
    {7LL * 86400, "周"},
    {86400, "天"},
    {3600, "小时"},
    {60, "分钟"},
}};

}  // namespace

std::string text(Time then, Time now) {
    const auto difference = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
    const bool future = difference < 0;
    const std::int64_t seconds = future ? -difference : difference;
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds)
            return std::to_string(seconds / unit.seconds) + " " + std::string(unit.name) +
                   (future ? "后" : "前");
    }
    return "刚刚";
}

}  // namespace velmora::RelativeDateFormatter
