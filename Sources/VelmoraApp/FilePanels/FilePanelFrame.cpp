/*
 * Builds the widgets around a panel's file table and turns table signals, drag and drop and menu
 * actions into calls on the Panel or on the handlers in TableEvents. Selection is kept nowhere
 * here: every query reads it from the table's selection model. A drag leaves its last window point
 * in the frame, and the drop that follows takes that point out to find its row. The table needs
 * its model before setUpTable and the row functions are used. The views are not deleted here, so
 * callbacks stored in them must cope with a frame that is gone.
 */
#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/ChromeProgressBar.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"

namespace velmora {

// The drop target is made first, because the header may be given it as parent and the status area
// is created inside it.
FilePanelFrame::FilePanelFrame(Panel& panel, Look look, FocusReportingTableView* table)
    : panel_(panel),
      themeProvider_(look.themeProvider),
      dropTarget_(new DropTargetView(nullptr, look.themeProvider)),
      header_(new PanelHeaderView(look.symbol, look.title,
                                  look.dropTargetHoldsHeader ? dropTarget_.data() : nullptr,
                                  look.themeProvider)),
      table_(table) {
    dropTarget_->setDropDelegate(this);
    if (look.hasStatusArea)
        buildStatusArea();
}

void FilePanelFrame::buildStatusArea() {
    statusArea_ = new QWidget(dropTarget_);
    statusView_ = new FilePanelStatusView(statusArea_, themeProvider_);
    progressBar_ = new ChromeProgressBar(statusArea_, themeProvider_);
    auto* row = new QWidget(statusArea_);
    statusRow_ = new QHBoxLayout(row);
    statusRow_->setContentsMargins(0, 0, 0, 0);
    statusRow_->setSpacing(8);
    // Stretch 1 gives the status view all spare width, so buttons added later with stretch 0 line
    // up at the right end.
    statusRow_->addWidget(statusView_, 1, Qt::AlignVCenter);
    row->setFixedHeight(28);

    auto* areaLayout = new QVBoxLayout(statusArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(8);
    areaLayout->addWidget(progressBar_);
    areaLayout->addSpacing(6);
    areaLayout->addWidget(row);
}

// Without a status area there is no row to join, and the button is left as it was.
void FilePanelFrame::addStatusButton(QWidget* button) {
    if (statusRow_ != nullptr)
        statusRow_->addWidget(button, 0, Qt::AlignVCenter);
}

void FilePanelFrame::showStatus(const TransferNotice& notice) {
    if (statusView_ != nullptr)
        statusView_->show(notice);
}

void FilePanelFrame::showStatus(TransferNotice::Kind kind, const std::string& headline) {
    TransferNotice notice;
    notice.kind = kind;
    notice.headline = headline;
    showStatus(notice);
}

// The pointer is null if the view was destroyed first, and the comparison leaves a delegate set by
// someone else in place.
FilePanelFrame::~FilePanelFrame() {
    // The views may outlive the frame inside a window; they must not call back into it.
    if (dropTarget_ && dropTarget_->dropDelegate() == this)
        dropTarget_->setDropDelegate(nullptr);
}

// `action` is called unchecked on each click, so it must not be empty. The connection ends with
// the frame, even if the button lives on.
ChromeButton* FilePanelFrame::addHeaderButton(const char* symbol, const QString& tooltip,
                                              std::function<void()> action) {
    auto* button = new ChromeButton(ChromeButton::Variant::icon, QString(), std::string(symbol), header_,
                                    themeProvider_);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    header_->addActionButton(button);
    return button;
}

// The model must be set first: the column settings need existing sections, and the selection model
// connected at the end comes with the model. A later setModel would bring a new selection model
// that is not connected here. Only `sortChanged` may be empty.
void FilePanelFrame::setUpTable(const Columns& columns, TableEvents events) {
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setDragEnabled(true);
    // The table starts drags but takes no drops itself, which leaves them to the drop target
    // around it.
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);

    QHeaderView* header = table_->horizontalHeader();
    // Only the name column takes up extra width.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(columns.sizeColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(columns.timeColumn, QHeaderView::Interactive);
    header->setMinimumSectionSize(columns.minimumSection);
    header->resizeSection(columns.sizeColumn, columns.sizeWidth);
    header->resizeSection(columns.timeColumn, columns.timeWidth);
    // With widths 80 and 140 and a name room of 160, the threshold is 80 + 140 + 160 = 380 pixels.
    table_->hideColumnBelowWidth(columns.timeColumn,
                                 columns.sizeWidth + columns.timeWidth + columns.nameRoom);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    if (events.sortChanged)
        connect(header, &QHeaderView::sortIndicatorChanged, this,
                [sortChanged = events.sortChanged](int column, Qt::SortOrder order) {
                    sortChanged(column, order == Qt::AscendingOrder);
                });

    // These two callbacks are plain functions stored in the table, not connections that end with
    // the frame, so they check a guarded pointer before each use.
    const QPointer<FilePanelFrame> self(this);
    table_->onFocus = [self] {
        if (self && self->onFocus)
            self->onFocus();
    };
    table_->onDeleteKey = [self] {
        if (self)
            self->panel_.deleteEntry();
    };
    connect(table_, &QAbstractItemView::doubleClicked, this,
            [activated = std::move(events.activated)](const QModelIndex& index) {
                if (index.isValid())
                    activated(index.row());
            });
    // Qt reports this position in viewport coordinates for a table, so it can go to rowAt
    // unchanged.
    connect(table_, &QWidget::customContextMenuRequested, this, std::move(events.menuRequested));
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [changed = std::move(events.selectionChanged)] { changed(); });
}

void FilePanelFrame::showSortIndicator(int column, bool ascending) {
    QHeaderView* header = table_->horizontalHeader();
    const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (header->sortIndicatorSection() == column && header->sortIndicatorOrder() == order)
        return;
    // Unblocked, the change would reach `sortChanged` as if the user had clicked the header.
    const QSignalBlocker quiet(header);
    header->setSortIndicator(column, order);
}

std::vector<int> FilePanelFrame::selectedRows() const {
    std::vector<int> rows;
    if (table_->selectionModel() == nullptr)
        return rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model promises no order: rows 5 and 2 picked in that order come back as 2, 5.
    std::ranges::sort(rows);
    return rows;
}

void FilePanelFrame::selectRows(const std::vector<std::size_t>& rows) {
    const QAbstractItemModel* model = table_->model();
    QItemSelection selection;
    for (const std::size_t row : rows) {
        const int index = static_cast<int>(row);
        // The range spans all columns because selectedRows counts a row only when every column of
        // it is selected.
        selection.select(model->index(index, 0), model->index(index, model->columnCount() - 1));
    }
    // Replaces the selection in one step; empty `rows` clears it. Unlike the sort indicator, this
    // does notify the panel when the selection changes.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

int FilePanelFrame::rowAt(const QPoint& viewportPoint) const {
    // Only the height matters, so a point right of the last column still hits its row.
    const int row = table_->rowAt(viewportPoint.y());
    return row >= 0 && row < table_->model()->rowCount() ? row : -1;
}

std::optional<int> FilePanelFrame::rowAtWindowPoint(const QPoint& windowPoint) const {
    QWidget* viewport = table_->viewport();
    if (viewport->window() == nullptr)
        return std::nullopt;
    const QPoint point = viewport->mapFrom(viewport->window(), windowPoint);
    // rowAt ignores x, so this check is what rejects points beside the table. It also rejects the
    // column header: with the viewport's top at 120, a window point at 110 maps to -10.
    if (!viewport->rect().contains(point))
        return std::nullopt;
    const int row = rowAt(point);
    if (row < 0)
        return std::nullopt;
    return row;
}

bool FilePanelFrame::canAcceptDrop() const {
    return panel_.canAcceptDrop();
}

QString FilePanelFrame::dropHint() const {
    return panel_.dropHint();
}

std::optional<QString> FilePanelFrame::dropHint(const QPoint& windowPoint) const {
    // Stored before the row lookup, so a point outside the rows also replaces an earlier one and
    // the drop cannot land on a row the pointer has left.
    lastDragPoint_ = windowPoint;
    const std::optional<int> row = rowAtWindowPoint(windowPoint);
    if (!row)
        return std::nullopt;
    return panel_.dropHint(*row);
}

bool FilePanelFrame::performDrop(const QMimeData* data) {
    // Taken out even when `data` is null, so one drop's point never serves the next. The row is
    // looked up again now, against the table as it stands at the drop.
    const std::optional<QPoint> point = std::exchange(lastDragPoint_, std::nullopt);
    if (data == nullptr)
        return false;
    return panel_.performDrop(*data, point ? rowAtWindowPoint(*point) : std::nullopt);
}

bool FilePanelFrame::canPerformFileAction() const {
    return panel_.canPerformFileAction();
}

bool FilePanelFrame::hasFileSelection() const {
    return !selectedRows().empty();
}

bool FilePanelFrame::hasSingleFileSelection() const {
    return selectedRows().size() == 1;
}

// Does not ask canPerformFileAction itself. There is no default case, so a new action does nothing
// until it gets one here.
void FilePanelFrame::perform(FilePanelAction action) {
    switch (action) {
        case FilePanelAction::newFolder:
            panel_.createFolder();
            break;
        case FilePanelAction::rename:
            panel_.renameEntry();
            break;
        case FilePanelAction::delete_:
            panel_.deleteEntry();
            break;
        case FilePanelAction::permissions:
            panel_.editPermissions();
            break;
        case FilePanelAction::goToPath:
            panel_.goToPath();
            break;
    }
}

}  // namespace velmora
