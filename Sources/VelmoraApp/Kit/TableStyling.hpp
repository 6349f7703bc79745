#pragma once

// The common look of the program's tables: panel background, no grid, no row header, a fixed
// row height, a rounded selection band with an accent marker (ThemedRowView) and header titles
// indented by 10 pixels with a chevron on the sorted column (ThemedHeaderView). Owners call
// TableStyling::style when they build a table and again on every theme change. GUI thread only.

#include <QHeaderView>
#include <QPointer>
#include <QPolygonF>
#include <QStyledItemDelegate>

#include "VelmoraApp/Kit/ThemeManager.hpp"

class QPainter;
class QTableView;

namespace velmora {

/// Paints the selection of each selected row as a band across the table's viewport, below the
/// cells (which draw no selection of their own once styled).
class ThemedRowView final : public QObject {
    Q_OBJECT

public:
    ThemedRowView(QTableView* table, ThemeProviding* themeProvider);

    static constexpr double horizontalInset = 3;
    static constexpr double verticalInset = 2;
    static constexpr double bandRadius = 6;

    /// The band and marker of one selected row whose bounds are rowBounds.
    static void drawSelection(QPainter& painter, const QRectF& rowBounds, const AppTheme& theme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* table_;
    QPointer<ThemeProviding> themeProvider_;
};

/// A horizontal header whose section titles are inset by 10 pixels on each side, drawn in the
/// theme's colours.
class ThemedHeaderView final : public QHeaderView {
    Q_OBJECT

public:
    explicit ThemedHeaderView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    static constexpr int titleInset = 10;
    /// Width kept at the sorted column's trailing edge for the direction's chevron.
    static constexpr int indicatorRoom = 12;

    /// The chevron of a sorted section: pointing up for ascending, down for descending.
    [[nodiscard]] static QPolygonF sortChevron(const QRect& section, Qt::SortOrder order);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QPointer<ThemeProviding> themeProvider_;
};

/// Draws cells without the style's frame around the keyboard's current cell: the row band shows
/// the selection, and the frame would darken one cell of it. Tables with a delegate of their own
/// do the same through withoutFocusFrame.
class ThemedCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// The cell's option without the focus state.
    [[nodiscard]] static QStyleOptionViewItem withoutFocusFrame(const QStyleOptionViewItem& option);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

namespace TableStyling {

/// The file tables' row height.
inline constexpr int fileRowHeight = 34;
/// The session list's row height.
inline constexpr int sessionRowHeight = 44;

/// Gives the table the common look; safe to call again (theme changes). A table on Qt's plain
/// delegate gets a ThemedCellDelegate.
void style(QTableView* table, int rowHeight, ThemeProviding* themeProvider = nullptr);

/// Installs a ThemedHeaderView keeping the old header's alignment, elide mode and font; a table
/// that already has one is left alone.
void applyHeader(QTableView* table, ThemeProviding* themeProvider = nullptr);

}  // namespace TableStyling

}  // namespace velmora
