/*
 * Answers Qt's role queries for the remote file table from a vector of entries kept in the order
 * it was given. A view's request reaches data(), which finds the entry by row and picks the text,
 * icon, colour or tooltip by column, reading the theme afresh on each call. setEntries() swaps the
 * whole vector inside a model reset, while themeChanged() only announces that the cells look
 * different. Icons are kept between calls in a cache keyed by symbol and colour.
 */
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"

#include <QDateTime>
#include <QIcon>

#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Interface/FilePanels/FilePermissionFormat.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace {

constexpr const char* emptyCell = "—";
constexpr int iconSize = 16;

// The provider is held weakly, so one destroyed before the model reads as null here and the
// deepSignal theme takes its place.
const AppTheme& themeOf(const QPointer<ThemeProviding>& provider) {
    return provider ? provider->theme() : ThemeCatalog::deepSignal();
}

// A symbol without an image gives an empty icon, and the row is then drawn without one.
QIcon tintedIcon(std::string_view symbol, const ThemeColor& colour) {
    const auto icon = SymbolIconCache::image(symbol, 11, QFont::Normal);
    if (!icon)
        return {};
    return QIcon(SymbolIcons::tinted(*icon, iconSize, toQColor(colour), 2.0));
}

}  // namespace

RemoteEntryTableModel::RemoteEntryTableModel(QObject* parent, ThemeProviding* themeProvider)
    : QAbstractTableModel(parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {}

// The enum's value is the column number, so the order of FileSortKey has to match the cases in
// sortKey(): name 0, size 1, modified 2. Moving a key there means changing both.
int RemoteEntryTableModel::column(FileSortKey key) {
    return static_cast<int>(key);
}

// A column outside 0 to 2, such as the -1 Qt uses for no column, gives none rather than a cast to
// a key that does not exist.
std::optional<FileSortKey> RemoteEntryTableModel::sortKey(int column) {
    switch (column) {
        case 0:
            return FileSortKey::name;
        case 1:
            return FileSortKey::size;
        case 2:
            return FileSortKey::modified;
        default:
            return std::nullopt;
    }
}

void RemoteEntryTableModel::setEntries(std::vector<RemoteEntry> entries) {
    // The vector may change only between these two calls: views drop their indexes and selection
    // on the reset and then ask for the row count again.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void RemoteEntryTableModel::themeChanged() {
    // An empty table has no last row: rowCount() - 1 would be -1 and the index invalid. No roles
    // are named, which tells views that all of them may have changed.
    if (!entries_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCountValue - 1));
}

int RemoteEntryTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children, so Qt expects 0
    // there.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int RemoteEntryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCountValue;
}

QVariant RemoteEntryTableModel::display(const RemoteEntry& entry, int column) const {
    switch (column) {
        case 0:
            return displayName(entry.listedName());
        case 1:
            // Folders show a dash in place of a size; a file listed without one is formatted as 0
            // bytes.
            if (entry.isDirectory())
                return QString::fromUtf8(emptyCell);
            return toQString(TransferPlanner::formattedBytes(entry.attributes.size.value_or(0)));
        case 2:
            return FileTableText::compactTime(entry.attributes.modifiedAt, QDateTime::currentDateTime());
        default:
            return {};
    }
}

QIcon RemoteEntryTableModel::icon(std::string_view symbol, const ThemeColor& colour) const {
    // HexArgb keeps the alpha, so colours that differ only in transparency get their own icons.
    // Opaque red gives "doc.text|#ffff0000". A theme change needs no clearing, because new colours
    // make new keys.
    const QString key = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) +
                        QLatin1Char('|') + toQColor(colour).name(QColor::HexArgb);
    if (const auto found = icons_.constFind(key); found != icons_.constEnd())
        return *found;
    return *icons_.insert(key, tintedIcon(symbol, colour));
}

QVariant RemoteEntryTableModel::data(const QModelIndex& index, int role) const {
    // An index kept from before a reset may name a row that is gone; it gets an empty value
    // instead of a read past the vector's end. Columns are not checked here.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= entries_.size())
        return {};
    const RemoteEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    const AppTheme& theme = themeOf(themeProvider_);
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return display(entry, column);
        case Qt::DecorationRole:
            if (column != 0)
                return {};
            return entry.isDirectory() ? icon("folder.fill", theme.accent)
                                       : icon("doc.text", theme.textTertiary);
        case Qt::ForegroundRole:
            if (column == 0)
                return toQColor(entry.isDirectory() ? theme.textPrimary : theme.textSecondary);
            return toQColor(theme.textTertiary);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter | (column == 1 ? Qt::AlignRight : Qt::AlignLeft));
        case Qt::FontRole:
            return FileTableText::cellFont();
        case Qt::ToolTipRole: {
            // The whole text, which a narrow column may shorten; the name adds its permissions.
            QString tip = column == 2 ? FileTableText::fullTime(entry.attributes.modifiedAt)
                                      : display(entry, column).toString();
            if (column == 0 && entry.attributes.permissions)
                tip += QStringLiteral("\n权限 ") +
                       toQString(FilePermissionFormat::octalString(*entry.attributes.permissions)) +
                       QStringLiteral("  ") +
                       toQString(FilePermissionFormat::symbolicString(*entry.attributes.permissions));
            // Qt shows a tooltip that looks like markup as rich text, so a server's file name goes
            // through plainToolTip() first.
            return plainToolTip(tip);
        }
        default:
            return {};
    }
}

QVariant RemoteEntryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case 0:
                return QStringLiteral("名称");
            case 1:
                return QStringLiteral("大小");
            case 2:
                return QStringLiteral("时间");
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole && section == 2)
        return QStringLiteral("修改时间");
    // A column clicked for the first time sorts ascending.
    if (role == Qt::InitialSortOrderRole)
        return static_cast<int>(Qt::AscendingOrder);
    // The same rule as for the cells in data(), so that a heading stands over its values.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (section == 1 ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}

// Rows can be dragged out, but without a drop or edit flag nothing is dropped on them or renamed
// in the cell.
Qt::ItemFlags RemoteEntryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

}  // namespace velmora
