// Listing, sorting, the hidden-files switch, the "更多操作" menu and dragging rows out.

#include <algorithm>
#include <unordered_set>

#include <QCoreApplication>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/FocusReportingTableView.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/RemoteFilePromise.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"

namespace velmora {

const std::vector<RemoteEntry>& FilePanelController::entries() const {
    return model_->entries();
}

void FilePanelController::load(const RemotePath& path, bool causedByFollow) {
    if (!client_)
        return;
    const std::uint64_t generation = ++loadGeneration_;
    latestGeneration_->store(generation);
    isLoading_ = true;
    updateButtons();
    showNotice(TransferNotice::Kind::message, "正在读取 " + path.raw());
    runOnWorker(generation, [self = QPointer<FilePanelController>(this), client = client_, path, generation,
                             includeHidden = includeHidden_, causedByFollow] {
        std::vector<RemoteEntry> listed;
        std::string error;
        bool failed = false;
        try {
            listed = client->list(path, includeHidden);
        } catch (const std::exception& failure) {
            failed = true;
            error = describe(failure);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, path, causedByFollow, failed, error = std::move(error),
             listed = std::move(listed)]() mutable {
                if (!self)
                    return;
                if (failed)
                    self->listingFailed(generation, causedByFollow, error);
                else
                    self->listingArrived(generation, path, causedByFollow, std::move(listed));
            },
            Qt::QueuedConnection);
    });
}

void FilePanelController::listingArrived(std::uint64_t generation, const RemotePath& path, bool,
                                         std::vector<RemoteEntry> listed) {
    // A newer load or a detach has replaced this one.
    if (generation != loadGeneration_ || !client_)
        return;
    sortOrder_.sort(listed);
    const std::size_t count = listed.size();
    model_->setEntries(std::move(listed));
    currentPath_ = path;
    header_->setPath(toQString(path.raw()),
                     [self = QPointer<FilePanelController>(this)](const BreadcrumbSegment& segment) {
                         if (self)
                             self->segmentChosen(segment.fullPath);
                     });
    if (count > 0) {
        showNotice(TransferNotice::Kind::message, std::to_string(count) + " 项");
        emptyLabel_->hide();
    } else {
        showNotice(TransferNotice::Kind::message, "空目录");
        showEmptyLabel(QStringLiteral("这个目录是空的"));
    }
    isLoading_ = false;
    showNoticeAfterLoad(generation);
    updateButtons();
    emit loadFinished(toQString(path.raw()), true);
}

void FilePanelController::listingFailed(std::uint64_t generation, bool causedByFollow,
                                        const std::string& error) {
    if (generation != loadGeneration_ || !client_)
        return;
    std::string headline = error;
    if (causedByFollow) {
        follower_.followLoadFailed();
        applyFollowState();
        headline = "无法同步到终端目录：" + error;
    }
    showNotice(TransferNotice::Kind::failed, headline);
    // The previous folder's rows, path and breadcrumb stay under the notice.
    showEmptyLabel(QStringLiteral("无法读取该目录"));
    isLoading_ = false;
    showNoticeAfterLoad(generation);
    updateButtons();
    emit loadFinished(currentPath_ ? toQString(currentPath_->raw()) : QString(), false);
}

void FilePanelController::loadThenShow(const RemotePath& folder, TransferNotice notice) {
    load(folder, false);
    if (isLoading_)
        noticeAfterLoad_.emplace(loadGeneration_, std::move(notice));
    else
        statusView_->show(notice);
}

void FilePanelController::showNoticeAfterLoad(std::uint64_t generation) {
    if (!noticeAfterLoad_)
        return;
    // A newer listing that replaced the operation's reload still shows the operation's outcome.
    if (noticeAfterLoad_->first <= generation)
        statusView_->show(noticeAfterLoad_->second);
    noticeAfterLoad_.reset();
}

void FilePanelController::segmentChosen(const std::string& fullPath) {
    // The segment's text went through display conversion; the shown path's own ancestor keeps the
    // server's exact bytes.
    if (!currentPath_)
        return;
    std::optional<RemotePath> target;
    try {
        const RemotePath chosen(fullPath);
        for (RemotePath ancestor = *currentPath_;; ancestor = ancestor.parent()) {
            if (ancestor == chosen || toQString(ancestor.raw()) == toQString(chosen.raw())) {
                target = ancestor;
                break;
            }
            if (ancestor == RemotePath::root())
                break;
        }
    } catch (const RemotePathError&) {
        return;  // not a path: nothing to do
    }
    if (!target)
        return;
    detachFollow();
    load(*target, false);
}

void FilePanelController::refresh() {
    if (currentPath_)
        load(*currentPath_, false);
}

void FilePanelController::goUp() {
    if (!client_ || !currentPath_ || *currentPath_ == RemotePath::root())
        return;
    detachFollow();
    load(currentPath_->parent(), false);
}

void FilePanelController::handleDoubleClick(const QModelIndex& index) {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= entries().size())
        return;
    const RemoteEntry entry = entries()[static_cast<std::size_t>(index.row())];
    if (!client_)
        return;
    if (!entry.isDirectory()) {
        preview(entry);
        return;
    }
    detachFollow();
    load(entry.path, false);
}

std::vector<RemoteEntry> FilePanelController::selectedEntries() const {
    std::vector<RemoteEntry> selected;
    if (tableView_->selectionModel() == nullptr)
        return selected;
    QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        if (row.row() >= 0 && static_cast<std::size_t>(row.row()) < entries().size())
            selected.push_back(entries()[static_cast<std::size_t>(row.row())]);
    return selected;
}

void FilePanelController::sortIndicatorChanged(int column, Qt::SortOrder order) {
    const auto key = RemoteEntryTableModel::sortKey(column);
    if (!key)
        return;
    sortBy(FileSortOrder{*key, order == Qt::AscendingOrder});
}

void FilePanelController::sortBy(FileSortOrder order) {
    sortOrder_ = order;
    QHeaderView* columns = tableView_->horizontalHeader();
    const Qt::SortOrder shown = order.ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    const int column = RemoteEntryTableModel::column(order.key);
    if (columns->sortIndicatorSection() != column || columns->sortIndicatorOrder() != shown) {
        const QSignalBlocker quiet(columns);
        columns->setSortIndicator(column, shown);
    }
    std::unordered_set<RemotePath> selected;
    for (const RemoteEntry& entry : selectedEntries())
        selected.insert(entry.path);
    std::vector<RemoteEntry> rows = entries();
    sortOrder_.sort(rows);
    model_->setEntries(std::move(rows));
    QItemSelection selection;
    for (const std::size_t row :
         rowsWithIds(entries(), selected, [](const RemoteEntry& e) { return e.path; }))
        selection.select(model_->index(static_cast<int>(row), 0),
                         model_->index(static_cast<int>(row), RemoteEntryTableModel::columnCountValue - 1));
    tableView_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    updateButtons();
}

void FilePanelController::toggleHidden() {
    includeHidden_ = !includeHidden_;
    PreferenceStore::shared().setShowHiddenFiles(includeHidden_);
    applyHiddenState();
    if (currentPath_)
        load(*currentPath_, false);
}

void FilePanelController::applyHiddenState() {
    hiddenButton_->setSymbol(std::string(includeHidden_ ? "eye" : "eye.slash"));
    hiddenButton_->setToolTip(includeHidden_ ? QStringLiteral("隐藏以 . 开头的条目")
                                             : QStringLiteral("显示以 . 开头的条目"));
}

QMenu* FilePanelController::moreMenu() const {
    return moreMenu_;
}

QMenu* FilePanelController::rowMenu() const {
    return rowMenu_;
}

void FilePanelController::showMoreMenu() {
    if (moreMenu_)
        moreMenu_->deleteLater();
    moreMenu_ = new QMenu(view_);
    moreMenu_->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(moreMenu_, RemotePanelMenus::moreMenu(menuState()));
    moreMenu_->popup(moreButton_->mapToGlobal(QPoint(moreButton_->width() / 2, moreButton_->height())));
}

}  // namespace velmora
