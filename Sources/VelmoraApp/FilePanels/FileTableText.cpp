/*
 * Turns file times into cell text and works out how wide the table columns must be. Both time
 * texts go through the same conversion to local time and show a dash when there is no time. Widths
 * are measured, not guessed: patterns of zeros are set in the cell font with its widest digit, and
 * columnWidth then weighs the result against the header title.
 */
#include "VelmoraApp/FilePanels/FileTableText.hpp"

#include <algorithm>
#include <initializer_list>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include "VelmoraApp/Kit/TableStyling.hpp"

namespace velmora::FileTableText {

namespace {

constexpr int cellFontPixels = 12;

// Fractions of a second are dropped. The result is in local time, so the `now` that compactTime
// compares it with must be local as well.
QDateTime localTime(TimePoint time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
    return QDateTime::fromSecsSinceEpoch(seconds.count());
}

// Digits may differ in width; texts are measured with the widest one in every place.
QChar widestDigit(const QFontMetrics& metrics) {
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return widest;
}

// Only '0' is a placeholder; other characters are measured as written. If 8 is the widest digit,
// "1000.0 KB" is measured as "1888.8 KB".
int widestOf(std::initializer_list<const char*> patterns) {
    const QFontMetrics metrics(cellFont());
    const QChar digit = widestDigit(metrics);
    int widest = 0;
    for (const char* pattern : patterns)
        widest = std::max(
            widest, metrics.horizontalAdvance(QString::fromLatin1(pattern).replace(QLatin1Char('0'), digit)));
    return widest;
}

}  // namespace

QFont cellFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(cellFontPixels);
    return font;
}

QString compactTime(const std::optional<TimePoint>& time, const QDateTime& now) {
    if (!time)
        return QStringLiteral("—");
    const QDateTime local = localTime(*time);
    if (local.date() == now.date())
        return local.toString(QStringLiteral("HH:mm"));
    // Calendar years count, not age: on 2 January 2026 a file of 31 December 2025 shows "2025".
    if (local.date().year() == now.date().year())
        return local.toString(QStringLiteral("MM-dd"));
    return local.toString(QStringLiteral("yyyy"));
}

QString fullTime(const std::optional<TimePoint>& time) {
    if (!time)
        return QStringLiteral("—");
    return localTime(*time).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

int columnWidth(const QTableView& table, int section, int widestText, int cellInsets) {
    // The style's own margins on both sides of an item's text.
    const int textMargin = table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
    const QHeaderView* header = table.horizontalHeader();
    const QString title =
        table.model() != nullptr ? table.model()->headerData(section, Qt::Horizontal).toString() : QString();
    // The title is measured in the header's own font, which can differ from the cell font.
    const int titleWidth = header->fontMetrics().horizontalAdvance(title) + 2 * ThemedHeaderView::titleInset +
                           ThemedHeaderView::indicatorRoom;
    return std::max(widestText + 2 * textMargin + cellInsets, titleWidth);
}

int widestTime() {
    return widestOf({"00:00", "00-00", "0000"});
}

int widestSize() {
    return widestOf({"1000.0 KB", "1000.0 MB", "1000.0 GB", "1000.0 TB"});
}

}  // namespace velmora::FileTableText
