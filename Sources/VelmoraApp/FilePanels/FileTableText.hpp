#pragma once

// Texts and column widths shared by the two file tables. Times show compactly (the time of day
// for today, month and day for this year, the year for older ones) so that a panel beside the
// terminal keeps its dates next to names and sizes; the whole time stays in the tooltip. Widths
// come from the font, for the widest text each column can show. GUI thread only.

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QFont>
#include <QString>

class QTableView;

namespace velmora::FileTableText {

using TimePoint = std::chrono::system_clock::time_point;

/// The font of every cell of the file tables.
[[nodiscard]] QFont cellFont();

/// "14:56" for a time of `now`'s day, "12-28" for its year, "2008" for another year; "—" absent.
[[nodiscard]] QString compactTime(const std::optional<TimePoint>& time, const QDateTime& now);
/// "2026-12-28 23:58"; "—" when absent.
[[nodiscard]] QString fullTime(const std::optional<TimePoint>& time);

/// Width of a column holding `widestText` in cells inset by `cellInsets` in all, and the
/// header's title `section` with its insets and sort chevron, whichever is wider.
[[nodiscard]] int columnWidth(const QTableView& table, int section, int widestText, int cellInsets);
/// The widest compact time and the widest size of formattedBytes in the cell font.
[[nodiscard]] int widestTime();
[[nodiscard]] int widestSize();

}  // namespace velmora::FileTableText
