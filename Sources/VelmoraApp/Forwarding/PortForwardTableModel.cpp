/*
 * Answers a view's queries about rows held in a PortForwardSheetModel, and draws the cells. The
 * table model keeps no copy: counts, texts and colours are read through the reference at each
 * call, so the owner changes its rows first and then calls reload. Cell queries go from data to
 * the row, then through column to the cell that the sheet model describes. A theme change leaves
 * the rows alone and only has the colours read again.
 */
#include "VelmoraApp/Forwarding/PortForwardTableModel.hpp"

#include <array>

#include <QBrush>
#include <QFontDatabase>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"

namespace velmora {

namespace {

// The display order. The column count, the header titles and the cell lookup all derive from this
// array, so reordering it moves a column consistently.
constexpr std::array columns{PortForwardSheetColumn::rule, PortForwardSheetColumn::connections,
                             PortForwardSheetColumn::state};

}  // namespace

PortForwardTableModel::PortForwardTableModel(const PortForwardSheetModel& rows, ThemeProviding* themeProvider,
                                             QObject* parent)
    : QAbstractTableModel(parent),
      rows_(rows),
      themeProvider_(themeProvider),
      cellFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    // Sizes are in pixels, as the rest of the kit gives them; 11.5 rounds up for a crisp glyph.
    cellFont_.setPixelSize(12);
}

PortForwardSheetColumn PortForwardTableModel::column(int index) {
    // The bounds-checked at throws for a bad index; -1 turns into a huge unsigned value and throws
    // too. data and headerData therefore check the range before calling.
    return columns.at(static_cast<std::size_t>(index));
}

void PortForwardTableModel::reload() {
    // Nothing changes between the two calls because the rows are already the new ones. The reset
    // makes views drop their selection and cached indexes.
    beginResetModel();
    endResetModel();
}

void PortForwardTableModel::themeChanged() {
    // With no rows the last index would be row -1, which is invalid. With four rows the range runs
    // from (0, 0) to (3, 2).
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

int PortForwardTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children: a valid parent gets 0, as Qt expects of a table.
    return parent.isValid() ? 0 : static_cast<int>(rows_.rows().size());
}

int PortForwardTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
}

QVariant PortForwardTableModel::data(const QModelIndex& index, int role) const {
    const PortForwardSheetRow* row =
        index.isValid() ? rows_.row(static_cast<std::size_t>(index.row())) : nullptr;
    if (row == nullptr || index.column() < 0 || index.column() >= columnCount())
        return {};
    const PortForwardSheetCell cell = PortForwardSheetModel::cell(*row, column(index.column()));
    switch (role) {
        case Qt::DisplayRole:
            return toQString(cell.text);
        case Qt::ToolTipRole:
            return cell.toolTip ? QVariant(plainToolTip(toQString(*cell.toolTip))) : QVariant();
        case Qt::ForegroundRole:
            // The provider may be gone before the model; the view then falls back to its palette's
            // text colour.
            if (!themeProvider_)
                return {};
            return QBrush(toQColor(color(themeProvider_->theme(), cell.tone)));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(cell.isCentred ? Qt::Alignment(Qt::AlignCenter)
                                                      : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::FontRole:
            return cellFont_;
        default:
            return {};
    }
}

QVariant PortForwardTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(column(section) == PortForwardSheetColumn::connections
                                       ? Qt::Alignment(Qt::AlignCenter)
                                       : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (column(section)) {
        case PortForwardSheetColumn::rule:
            return toQString(PortForwardSheetTexts::ruleColumn);
        case PortForwardSheetColumn::connections:
            return toQString(PortForwardSheetTexts::connectionsColumn);
        case PortForwardSheetColumn::state:
            return toQString(PortForwardSheetTexts::stateColumn);
    }
    return {};
}

}  // namespace velmora

namespace velmora {

void PortForwardCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem cell(option);
    // Under the header's titles; the row view paints the selection, so each cell keeps its colour.
    cell.rect.adjust(ThemedHeaderView::titleInset, 0, -ThemedHeaderView::titleInset, 0);
    // Without the selected flag the base class draws with the foreground brush from data instead
    // of the highlighted text colour; without the focus flag it draws no focus frame.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, cell, index);
}

}  // namespace velmora
