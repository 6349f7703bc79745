#pragma once

// The rows of the remote file panel's table: one RemoteEntry per row in the panel's order, three
// columns (名称, 大小, 修改时间) whose identifiers are the sort keys. Texts, icons, colours and
// tooltips come from here; the order and the entries are the panel's. Names are plain text.
// GUI thread only.

#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QPointer>

#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"

namespace velmora {

class ThemeProviding;
struct ThemeColor;

class RemoteEntryTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int columnCountValue = 3;

    explicit RemoteEntryTableModel(QObject* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    /// The column of a sort key and back.
    [[nodiscard]] static int column(FileSortKey key);
    [[nodiscard]] static std::optional<FileSortKey> sortKey(int column);

    [[nodiscard]] const std::vector<RemoteEntry>& entries() const { return entries_; }
    /// Replaces every row (one reset).
    void setEntries(std::vector<RemoteEntry> entries);
    /// Colours and icons follow the theme; repaints every row.
    void themeChanged();

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    [[nodiscard]] QVariant display(const RemoteEntry& entry, int column) const;
    [[nodiscard]] QIcon icon(std::string_view symbol, const ThemeColor& colour) const;

    QPointer<ThemeProviding> themeProvider_;
    // One icon per symbol and colour: painting keeps a scaled copy of each icon it draws in Qt's
    // pixmap cache, so a fresh icon per row and paint filled that cache again and again.
    mutable QHash<QString, QIcon> icons_;
    std::vector<RemoteEntry> entries_;
};

}  // namespace velmora
