#pragma once

// How long ago something happened, in the short words of the session list ("刚刚", "3 分钟前",
// "2 天前"). The caller passes now, so the text is a pure function of two times. Any thread.

#include <chrono>
#include <string>

namespace velmora::RelativeDateFormatter {

using Time = std::chrono::system_clock::time_point;

/// Under a minute either way: "刚刚"; else the largest whole unit (分钟, 小时, 天, 周, 个月, 年) with
/// "前", or "后" for a time in the future (a clock set back).
[[nodiscard]] std::string text(Time then, Time now);

}  // namespace velmora::RelativeDateFormatter
