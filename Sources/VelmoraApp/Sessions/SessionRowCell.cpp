/*
 * Turns session entries into rows of finished text and paints each as an icon, a title above a
 * detail line, and a source badge at the right edge. The model and the delegate meet only in the
 * item roles: setEntries prepares the strings, data hands them out, and paint reads them back.
 * Text that depends on the time is therefore as old as the last setEntries call.
 */
#include "VelmoraApp/Sessions/SessionRowCell.hpp"

#include <QApplication>
#include <QPainter>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraCore/Interface/Connection/SessionListPresenter.hpp"

namespace velmora {

namespace {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

constexpr int iconSize = 16;
constexpr int edgeInset = 10;

}  // namespace

void SessionListModel::setEntries(const std::vector<SessionListEntry>& entries,
                                  std::chrono::system_clock::time_point now) {
    // A reset makes attached views drop their selection and current row, so the caller has to
    // restore them afterwards.
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    for (const SessionListEntry& entry : entries) {
        rows_.push_back({toQString(entry.name()), toQString(SessionListPresenter::detailLine(entry, now)),
                         toQString(title(entry.source)), entry.source == SessionListSource::bookmark});
    }
    endResetModel();
}

int SessionListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SessionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.title;
        case Qt::ToolTipRole:
            // Carries both texts in full, because paint shortens them when the row is too narrow.
            return plainToolTip(row.title + QStringLiteral("\n") + row.detail);
        case detailRole:
            return row.detail;
        case badgeRole:
            return row.badge;
        case isBookmarkRole:
            return row.isBookmark;
        default:
            return {};
    }
}

QVariant SessionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("会话");
    return {};
}

SessionRowCell::SessionRowCell(QObject* parent, ThemeProviding* themeProvider)
    : QStyledItemDelegate(parent),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()) {}

QFont SessionRowCell::titleFont() {
    // Built once from the application font of the first call, so a later change of that font does
    // not reach the rows.
    static const QFont font = systemFont(13, QFont::Medium);
    return font;
}

QFont SessionRowCell::detailFont() {
    static const QFont font = systemFont(11, QFont::Normal);
    return font;
}

QFont SessionRowCell::sourceFont() {
    static const QFont font = systemFont(11, QFont::Medium);
    return font;
}

QSize SessionRowCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), TableStyling::sessionRowHeight};
}

void SessionRowCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    const bool isBookmark = index.data(SessionListModel::isBookmarkRole).toBool();
    const QString badge = index.data(SessionListModel::badgeRole).toString();
    const QColor tint = toQColor(isBookmark ? theme.accent : theme.textTertiary);
    const QRect cell = option.rect;
    // The view uses this painter for other cells too, so the font and pen set below must not leak
    // out.
    painter->save();

    // The added 1 offsets the rounding down of center(): in a row 44 high starting at 0 the centre
    // is 21, so the icon covers 14 to 29 with 14 pixels free on both sides.
    const QRect iconRect(cell.left() + edgeInset, cell.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    // Without an image nothing is drawn, but iconRect still reserves the space, so titles stay
    // aligned.
    if (const auto icon =
            SymbolIconCache::image(isBookmark ? "bookmark.fill" : "clock", 14, QFont::Medium, badge))
        painter->drawPixmap(
            iconRect, SymbolIcons::tinted(*icon, iconSize, tint, painter->device()->devicePixelRatioF()));

    const QFontMetrics sourceMetrics(sourceFont());
    const int badgeWidth = sourceMetrics.horizontalAdvance(badge);
    // The badge is placed before the texts because its measured width limits theirs. With the
    // cell's right at 399 and a badge 40 wide, it starts at 349; texts starting at 36 then get 349
    // - 8 - 36 = 305 pixels.
    const QRect badgeRect(cell.right() - edgeInset - badgeWidth, cell.top(), badgeWidth, cell.height());
    painter->setFont(sourceFont());
    painter->setPen(tint);
    painter->drawText(badgeRect, Qt::AlignVCenter | Qt::AlignRight, badge);

    const int textLeft = iconRect.right() + 1 + edgeInset;
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics detailMetrics(detailFont());
    const QRect titleRect(textLeft, cell.top() + 5, badgeRect.left() - 8 - textLeft, titleMetrics.height());
    painter->setFont(titleFont());
    painter->setPen(toQColor(theme.textPrimary));
    painter->drawText(
        titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, titleRect.width()));
    // bottom() is the title's last pixel row, so adding 2 leaves one empty row between the lines.
    const QRect detailRect(textLeft, titleRect.bottom() + 2, badgeRect.left() - 8 - textLeft,
                           detailMetrics.height());
    painter->setFont(detailFont());
    painter->setPen(toQColor(theme.textSecondary));
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                      detailMetrics.elidedText(index.data(SessionListModel::detailRole).toString(),
                                               Qt::ElideMiddle, detailRect.width()));
    painter->restore();
}

}  // namespace velmora
