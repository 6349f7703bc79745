/*
 * Turns folder entries and sidebar places into the cells that Qt views ask for by role. The owner
 * pushes rows in through setEntries or the places constructor, and the views then pull text,
 * icons, colours and fonts through data(). Colours are read from the theme at each request, but
 * tinted icons are kept as pixmaps, so a theme change must go through applyTheme to replace them
 * and have the cells redrawn. Dragging entry rows out leaves through mimeData, and the delegate
 * only shifts the cell's rectangle before the standard painting.
 */
#include "VelmoraApp/FilePanels/LocalFileTableModel.hpp"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "VelmoraApp/FilePanels/FileTableText.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora {

namespace {

constexpr int entryIconPoints = 11;
constexpr int placeIconPoints = 12;
// Icons are drawn in a 16-pixel square, the table's decoration size.
constexpr int iconPixels = 16;

// The models keep the provider in a QPointer, so a destroyed provider arrives here as null and the
// shared theme manager takes over.
const AppTheme& themeOf(const ThemeProviding* provider) {
    return provider != nullptr ? provider->theme() : ThemeManager::shared().theme();
}

// Gives a null pixmap when the symbol has no image, which the callers store and return like a
// drawn one. The device pixel ratio goes in so that the icon suits a high-density screen.
QPixmap tintedSymbol(std::string_view symbol, int points, const ThemeColor& color) {
    const std::optional<QIcon> icon = SymbolIconCache::image(symbol, points, QFont::Normal);
    if (!icon)
        return {};
    return SymbolIcons::tinted(*icon, iconPixels, toQColor(color), qApp->devicePixelRatio());
}

}  // namespace

LocalFileTableModel::LocalFileTableModel(ThemeProviding* themeProvider, QObject* parent)
    : QAbstractTableModel(parent), themeProvider_(themeProvider) {}

// Chooses between a full model reset and an update in place. A reset makes attached views forget
// their selection and current row, so whoever needs the selection afterwards has to restore it.
void LocalFileTableModel::setEntries(std::vector<LocalEntry> entries) {
    // Paths are compared by position and the lengths must match: [a, b] against [b, a] or [a]
    // counts as different rows and takes the reset. The loop further down relies on this when it
    // uses one row number for both vectors.
    const bool sameRows = std::ranges::equal(
        entries, entries_, [](const LocalEntry& a, const LocalEntry& b) { return a.url == b.url; });
    if (!sameRows) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
        return;
    }
    // The same rows in the same order (a file written to, a reload of an unchanged folder): only
    // the cells that changed are redrawn, and the view keeps its current row, scroll and editor.
    for (std::size_t row = 0; row < entries.size(); ++row) {
        if (entries[row] == entries_[row])
            continue;
        entries_[row] = std::move(entries[row]);
        emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), columnCount() - 1));
    }
}

// Emptying the two pixmaps is what makes icon() tint them again with the new colours. The signal
// is skipped for an empty table, where there is no first or last cell to name.
void LocalFileTableModel::applyTheme() {
    folderIcon_ = {};
    fileIcon_ = {};
    if (!entries_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// A valid parent means a cell is asked for its children. A table has none, so the answer must be 0
// there, and likewise for the columns.
int LocalFileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int LocalFileTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

// Tints on first use and keeps the result in a mutable member, as data() is const and asks for an
// icon at each paint of a name cell. A null pixmap means not drawn yet, so a symbol without an
// image is looked up again on the next call.
const QPixmap& LocalFileTableModel::icon(bool isDirectory) const {
    QPixmap& cached = isDirectory ? folderIcon_ : fileIcon_;
    if (cached.isNull()) {
        const AppTheme& theme = themeOf(themeProvider_);
        cached = isDirectory ? tintedSymbol("folder.fill", entryIconPoints, theme.accent)
                             : tintedSymbol("doc.text", entryIconPoints, theme.textTertiary);
    }
    return cached;
}

QVariant LocalFileTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const LocalEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    const AppTheme& theme = themeOf(themeProvider_);
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == Column::name)
                return displayName(entry.url.filename());
            if (index.column() == Column::size) {
                // A folder, or a file whose size is not known, shows a dash. An empty file has a
                // size of 0 and is still formatted as a number of bytes.
                if (entry.isDirectory || !entry.size)
                    return QStringLiteral("—");
                return toQString(TransferPlanner::formattedBytes(*entry.size));
            }
            return FileTableText::compactTime(entry.modified, QDateTime::currentDateTime());
        case Qt::ToolTipRole:
            // The whole text, which a narrow column may shorten.
            if (index.column() == Column::modified)
                return FileTableText::fullTime(entry.modified);
            // Asks this same method for the cell's display text, so the tooltip of a name or size
            // cell follows whatever that branch returns.
            return plainToolTip(data(index, Qt::DisplayRole).toString());
        case Qt::DecorationRole:
            return index.column() == Column::name ? QVariant(icon(entry.isDirectory)) : QVariant();
        case Qt::ForegroundRole:
            if (index.column() != Column::name)
                return toQColor(theme.textTertiary);
            return toQColor(entry.isDirectory ? theme.textPrimary : theme.textSecondary);
        case Qt::FontRole:
            return FileTableText::cellFont();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
        default:
            return {};
    }
}

QVariant LocalFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    // Titles line up with their cells (the header's own default centres them).
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    if (role == Qt::ToolTipRole && section == Column::modified)
        return QStringLiteral("修改时间");
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
        case Column::name:
            return QStringLiteral("名称");
        case Column::size:
            return QStringLiteral("大小");
        case Column::modified:
            return QStringLiteral("时间");
        default:
            return {};
    }
}

// Rows can be dragged but carry no drop flag, so the model itself offers no cell as a drop target.
Qt::ItemFlags LocalFileTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList LocalFileTableModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

// A view passes one index per selected cell, in selection order. Selecting row 5 and then row 2
// gives 5, 5, 5, 2, 2, 2, which is reduced to 5, 2 and sorted to 2, 5, so each file is dragged
// once and in table order. The caller takes ownership of the returned object.
QMimeData* LocalFileTableModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) {
        if (!index.isValid() || index.row() >= rowCount())
            continue;
        if (std::find(rows.begin(), rows.end(), index.row()) != rows.end())
            continue;
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    for (const int row : rows)
        urls.append(QUrl::fromLocalFile(pathToQString(entries_[static_cast<std::size_t>(row)].url)));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void LocalCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // Works on a copy of the option. A cell 100 pixels wide keeps 88 in the first column (8 off
    // the left, 4 off the right) and 92 in the others.
    QStyleOptionViewItem inset = ThemedCellDelegate::withoutFocusFrame(option);
    // Only the first column starts at the row's edge, where the selection marker sits.
    inset.rect.adjust(index.column() == 0 ? leadingInset : trailingInset, 0, -trailingInset, 0);
    QStyledItemDelegate::paint(painter, inset, index);
}

LocalPlacesModel::LocalPlacesModel(std::vector<LocalPlace> places, ThemeProviding* themeProvider,
                                   QObject* parent)
    : QAbstractTableModel(parent), themeProvider_(themeProvider), places_(std::move(places)) {
    // Needs places_ to be filled already, since the icons are built from it.
    applyTheme();
}

// Keeps icons_ parallel to places_, because data() uses one row number for both. A place whose
// symbol has no image still adds a null pixmap, otherwise the icons after it would move up a row.
void LocalPlacesModel::applyTheme() {
    icons_.clear();
    const AppTheme& theme = themeOf(themeProvider_);
    for (const LocalPlace& place : places_)
        icons_.push_back(tintedSymbol(place.symbol, placeIconPoints, theme.textSecondary));
    if (!places_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// Both the display text and the tooltip depend on this flag, so the whole column is reported as
// changed. Setting the present value again causes no redraw.
void LocalPlacesModel::setShowsTitles(bool shows) {
    if (shows == showsTitles_)
        return;
    showsTitles_ = shows;
    if (!places_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

int LocalPlacesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(places_.size());
}

int LocalPlacesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant LocalPlacesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return showsTitles_ ? toQString(places_[row].title) : QString();
        case Qt::ToolTipRole:
            // With the titles hidden the tooltip is the one spot that still names the place, so
            // the title goes above the path.
            if (!showsTitles_)
                return plainToolTip(toQString(places_[row].title) + QLatin1Char('\n') +
                                    pathToQString(places_[row].url));
            return plainToolTip(pathToQString(places_[row].url));
        case Qt::DecorationRole:
            return icons_[row];
        case Qt::ForegroundRole:
            return toQColor(themeOf(themeProvider_).textPrimary);
        case Qt::FontRole:
            return FileTableText::cellFont();
        default:
            return {};
    }
}

}  // namespace velmora
