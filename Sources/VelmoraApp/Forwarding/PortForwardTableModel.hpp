#pragma once

// The port-forward sheet's table: three columns (rule, connections, state) over the rows of a
// PortForwardSheetModel, each cell's text, colour, alignment and tooltip as the model decides, and
// the delegate that draws the cells.
// Texts are plain text. GUI thread only.

#include <QAbstractTableModel>
#include <QFont>
#include <QPointer>
#include <QStyledItemDelegate>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"

namespace velmora {

class PortForwardTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    /// `rows` belongs to the owner and outlives the model.
    PortForwardTableModel(const PortForwardSheetModel& rows, ThemeProviding* themeProvider,
                          QObject* parent = nullptr);

    /// The column shown at an index, in display order.
    [[nodiscard]] static PortForwardSheetColumn column(int index);

    /// Shows the owner's current rows from scratch (the selection is the owner's to restore).
    void reload();
    /// Repaints every cell in the current theme.
    void themeChanged();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const PortForwardSheetModel& rows_;
    QPointer<ThemeProviding> themeProvider_;
    QFont cellFont_;
};

/// Draws a cell inset like the header's titles, in the cell's own colour even when selected.
class PortForwardCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace velmora
