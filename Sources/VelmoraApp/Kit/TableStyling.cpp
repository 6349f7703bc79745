/*
 * Gives a table its look by combining palette settings with three helpers: an event filter that
 * paints selection bands, a delegate that drops the focus frame, and a custom header. On each
 * viewport paint the filter draws the bands first, then the table draws its cells over them with a
 * transparent highlight. Bands and header read the theme while painting, but the palette holds
 * copied colours, so styling must run again after a theme change. Repeated styling reuses the
 * helpers already installed.
 */
#include "VelmoraApp/Kit/TableStyling.hpp"

#include <utility>
#include <vector>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

// Never returns null, so callers may dereference or connect to the result directly.
ThemeProviding* providerOrShared(ThemeProviding* provider) {
    return provider != nullptr ? provider : &ThemeManager::shared();
}

// The QPointer turns null once the provider is destroyed; painting then falls back to a catalogue
// theme instead of following a dangling pointer.
const AppTheme& themeOf(const QPointer<ThemeProviding>& provider) {
    return provider ? provider->theme() : ThemeCatalog::deepSignal();
}

}  // namespace

ThemedRowView::ThemedRowView(QTableView* table, ThemeProviding* themeProvider)
    : QObject(table), table_(table), themeProvider_(providerOrShared(themeProvider)) {
    // The filter goes on the viewport because a scroll area's contents are painted there, not on
    // the table widget. Being the table's child, this object is deleted with it.
    table->viewport()->installEventFilter(this);
}

// For a row 200 wide and 34 high at the origin, the band starts at (3, 2) and measures 194 x 30;
// the marker starts at (4, 5) and measures 2.5 x 24. The marker's radius is half its width, which
// rounds its ends fully.
void ThemedRowView::drawSelection(QPainter& painter, const QRectF& rowBounds, const AppTheme& theme) {
    const QRectF band = rowBounds.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    QPainterPath bandShape;
    bandShape.addRoundedRect(band, bandRadius, bandRadius);
    // Dark themes use the accent colour at 26 percent opacity, other themes their own selection
    // colour.
    painter.fillPath(bandShape, toQColor(theme.isDark ? theme.accent.withAlpha(0.26) : theme.selection));
    QPainterPath marker;
    marker.addRoundedRect(QRectF(band.left() + 1, band.top() + 3, 2.5, band.height() - 6), 1.25, 1.25);
    painter.fillPath(marker, toQColor(theme.accent));
}

bool ThemedRowView::eventFilter(QObject* watched, QEvent* event) {
    // The viewport's background is already filled when its paint event arrives; the bands go on
    // it before the table draws the cells.
    if (event->type() != QEvent::Paint || watched != table_->viewport())
        return false;
    if (table_->selectionMode() == QAbstractItemView::NoSelection || table_->selectionModel() == nullptr ||
        table_->model() == nullptr)
        return false;
    // rowAt gives -1 where no row lies. At the top that becomes row 0; at the bottom it means the
    // rows end above the viewport's edge, so the last model row is taken. Ten rows of 34 pixels in
    // a viewport 500 high give 0 to 9. An empty model gives last = -1 and the loop does not run.
    const int first = std::max(0, table_->rowAt(0));
    int last = table_->rowAt(table_->viewport()->height() - 1);
    if (last < 0)
        last = table_->model()->rowCount(table_->rootIndex()) - 1;
    // Painting on the viewport is allowed here because its paint event is being delivered. The
    // painter ends when this function returns, before the table opens its own on the same widget.
    QPainter painter(table_->viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = themeOf(themeProvider_);
    for (int row = first; row <= last; ++row) {
        if (table_->isRowHidden(row) || !table_->selectionModel()->isRowSelected(row, table_->rootIndex()))
            continue;
        // The band spans the whole viewport, even past the last column, and the row position
        // already accounts for scrolling.
        const QRectF bounds(0, table_->rowViewportPosition(row), table_->viewport()->width(),
                            table_->rowHeight(row));
        drawSelection(painter, bounds, theme);
    }
    // Returning false lets the paint event go on to the table; true would leave the cells undrawn.
    return false;
}

ThemedHeaderView::ThemedHeaderView(QWidget* parent, ThemeProviding* themeProvider)
    : QHeaderView(Qt::Horizontal, parent), themeProvider_(providerOrShared(themeProvider)) {
    // A repaint is enough on a theme change, since paintSection fetches the colours anew. With the
    // viewport as receiver, the connection ends when it is destroyed.
    connect(themeProvider_, &ThemeProviding::themeDidChange, viewport(), qOverload<>(&QWidget::update));
}

void ThemedHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid())
        return;
    const AppTheme& theme = themeOf(themeProvider_);
    painter->save();
    painter->fillRect(rect, toQColor(theme.panel));
    // QRect::bottom() is the last row inside the rectangle, so this line stays within the section.
    painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), toQColor(theme.border));
    const QVariant text =
        model() != nullptr ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole) : QVariant();
    // An alignment supplied by the model wins over the header's default.
    const QVariant alignmentValue =
        model() != nullptr ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole)
                           : QVariant();
    const Qt::Alignment alignment =
        alignmentValue.isValid() ? Qt::Alignment(alignmentValue.toInt()) : defaultAlignment();
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    // The sorted column keeps room at its trailing edge for the direction's chevron.
    const QRect textRect = rect.adjusted(titleInset, 0, -titleInset - (sorted ? indicatorRoom : 0), 0);
    painter->setFont(font());
    painter->setPen(toQColor(theme.textSecondary));
    // A section 100 pixels wide leaves 80 for the title, or 68 when sorted; longer titles are
    // elided to fit.
    const QString title = fontMetrics().elidedText(text.toString(), textElideMode(), textRect.width());
    painter->drawText(textRect, static_cast<int>(alignment), title);
    if (sorted) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(toQColor(theme.textSecondary), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPolyline(sortChevron(rect, sortIndicatorOrder()));
    }
    painter->restore();
}

// The chevron is centred in the room kept beside the title; the + 1 makes up for QRect::right()
// being one less than left plus width. A section at the origin, 100 x 24, has its centre at (84,
// 11.5), so ascending runs (80.5, 13.5), (84, 9.5), (87.5, 13.5).
QPolygonF ThemedHeaderView::sortChevron(const QRect& section, Qt::SortOrder order) {
    const double centreX = section.right() - titleInset - indicatorRoom / 2.0 + 1;
    const double centreY = section.center().y() + 0.5;
    const double half = 3.5;
    const double rise = order == Qt::AscendingOrder ? -2 : 2;  // ascending points up
    return QPolygonF({QPointF(centreX - half, centreY - rise), QPointF(centreX, centreY + rise),
                      QPointF(centreX + half, centreY - rise)});
}

QStyleOptionViewItem ThemedCellDelegate::withoutFocusFrame(const QStyleOptionViewItem& option) {
    // The option arrives const, so the flag is cleared on a copy; other state flags pass through.
    QStyleOptionViewItem cell(option);
    cell.state &= ~QStyle::State_HasFocus;
    return cell;
}

void ThemedCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, withoutFocusFrame(option), index);
}

void TableStyling::style(QTableView* table, int rowHeight, ThemeProviding* themeProvider) {
    ThemeProviding* provider = providerOrShared(themeProvider);
    const AppTheme& theme = provider->theme();
    // Starting from the table's current palette keeps the roles not set here.
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, toQColor(theme.panel));
    palette.setColor(QPalette::Text, toQColor(theme.textPrimary));
    // Cells draw no selection of their own; ThemedRowView paints the band beneath them.
    palette.setColor(QPalette::Highlight, Qt::transparent);
    palette.setColor(QPalette::HighlightedText, toQColor(theme.textPrimary));
    table->setPalette(palette);
    table->setAlternatingRowColors(false);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lowers the minimum to one pixel, so the style's own minimum does not limit the requested row
    // height.
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    // A second filter would paint each band twice, making translucent ones too strong. An existing
    // row view keeps the provider it was created with.
    if (table->findChild<ThemedRowView*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
        new ThemedRowView(table, provider);
    // Comparing the meta-object matches only the plain class; a cast would also match derived
    // delegates, including the one installed here. The table does not own its delegate, hence the
    // explicit parent.
    if (table->itemDelegate() != nullptr &&
        table->itemDelegate()->metaObject() == &QStyledItemDelegate::staticMetaObject)
        table->setItemDelegate(new ThemedCellDelegate(table));
    applyHeader(table, provider);
    table->viewport()->update();
}

// Replaces the header once. Connections made to the old header do not carry over, so owners should
// connect to the header after this call.
void TableStyling::applyHeader(QTableView* table, ThemeProviding* themeProvider) {
    QHeaderView* old = table->horizontalHeader();
    if (qobject_cast<ThemedHeaderView*>(old) != nullptr)
        return;
    auto* header = new ThemedHeaderView(table, themeProvider);
    header->setDefaultAlignment(old->defaultAlignment());
    header->setTextElideMode(old->textElideMode());
    header->setFont(old->font());
    header->setStretchLastSection(old->stretchLastSection());
    header->setSectionsClickable(old->sectionsClickable());
    header->setSortIndicatorShown(old->isSortIndicatorShown());
    header->setHighlightSections(false);
    // isHidden reports an explicit hide; isVisible would also be false for a table not yet shown.
    header->setVisible(!old->isHidden());
    // The table deletes the old header; the owner's column widths and resize modes move over.
    std::vector<std::pair<int, QHeaderView::ResizeMode>> sections;
    // Sizes and modes must be read before the swap, as the old header is gone afterwards.
    for (int i = 0; i < old->count(); ++i)
        sections.emplace_back(old->sectionSize(i), old->sectionResizeMode(i));
    table->setHorizontalHeader(header);
    // The new header has sections only after the table has given it the model, so this cannot move
    // above the swap.
    for (int i = 0; i < static_cast<int>(sections.size()) && i < header->count(); ++i) {
        header->setSectionResizeMode(i, sections[static_cast<std::size_t>(i)].second);
        // Only these two modes keep a set width; stretched and content-sized sections work out
        // their own.
        if (sections[static_cast<std::size_t>(i)].second == QHeaderView::Interactive ||
            sections[static_cast<std::size_t>(i)].second == QHeaderView::Fixed)
            header->resizeSection(i, sections[static_cast<std::size_t>(i)].first);
    }
}

}  // namespace velmora
