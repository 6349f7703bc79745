#pragma once

// The rows of the local file panel's two tables: the places of the sidebar and the entries of
// the shown folder (name, size, time of modification), coloured from the current theme. The
// entry rows drag out as file URLs. Models only map values to roles; the panel decides what
// they hold. GUI thread only.

#include <filesystem>
#include <vector>

#include <QAbstractTableModel>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"

namespace velmora {

class LocalFileTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name = 0, size = 1, modified = 2 };

    explicit LocalFileTableModel(ThemeProviding* themeProvider, QObject* parent = nullptr);

    [[nodiscard]] const std::vector<LocalEntry>& entries() const { return entries_; }
    /// Replaces every row.
    void setEntries(std::vector<LocalEntry> entries);
    /// Takes the new colours.
    void applyTheme();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    [[nodiscard]] Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    [[nodiscard]] const QPixmap& icon(bool isDirectory) const;

    QPointer<ThemeProviding> themeProvider_;
    std::vector<LocalEntry> entries_;
    mutable QPixmap folderIcon_;
    mutable QPixmap fileIcon_;
};

/// Draws the cells of both tables inset from the row's edges, clear of the selection marker.
class LocalCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int leadingInset = 8;
    static constexpr int trailingInset = 4;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class LocalPlacesModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    LocalPlacesModel(std::vector<LocalPlace> places, ThemeProviding* themeProvider,
                     QObject* parent = nullptr);

    [[nodiscard]] const std::vector<LocalPlace>& places() const { return places_; }
    void applyTheme();
    /// Without titles the places show as icons, their titles in the tooltips.
    [[nodiscard]] bool showsTitles() const { return showsTitles_; }
    void setShowsTitles(bool shows);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    QPointer<ThemeProviding> themeProvider_;
    std::vector<LocalPlace> places_;
    std::vector<QPixmap> icons_;
    bool showsTitles_ = true;
};

}  // namespace velmora
