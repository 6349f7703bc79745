// Listing through the folder model, sorting, the hidden-files switch and the breadcrumb.

#include <algorithm>
#include <unordered_set>

#include <QCoreApplication>
#include <QLabel>

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemoteFileTableView.hpp"
#include "VelmoraApp/FilePanels/RemotePanelFollow.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TransferStatusViews.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

// Lists remote folders on the worker and shows the answers on the GUI thread. load gets a request
// from the folder model, ask fetches it, and answered hands the answer back to the model, whose
// outcome selects the listing, the failure or a further request. Each request has a generation,
// which ties the notice held in noticeAfterLoad_ to the load it waits for. Going up, opening a
// folder and choosing a breadcrumb segment detach the follow before they load.
const std::vector<RemoteEntry>& FilePanelController::entries() const {
    return model_->entries();
}

std::vector<RemoteEntry> FilePanelController::selectedEntries() const {
    std::vector<RemoteEntry> selected;
    for (const int row : frame_->selectedRows())
        if (row >= 0 && static_cast<std::size_t>(row) < entries().size())
            selected.push_back(entries()[static_cast<std::size_t>(row)]);
    return selected;
}

void FilePanelController::load(const RemotePath& path, bool causedByFollow) {
    // Without a request nothing is fetched, and the notice and buttons stay as they are.
    const std::optional<RemoteFolderModel::Request> request = folder_.load(path, causedByFollow);
    if (!request)
        return;
    updateButtons();
    showNotice(TransferNotice::Kind::message, "正在读取 " + path.raw());
    ask(*request);
}

void FilePanelController::ask(const RemoteFolderModel::Request& request) {
    // The job holds its own copies of the source, the request and the pointer to the latest
    // generation, so it needs nothing from the panel while it runs. latest is dereferenced when
    // the job runs, not when it is queued.
    worker_->run([self = QPointer<FilePanelController>(this), source = folder_.attachedSource(), request,
                  latest = folder_.latestGeneration()] {
        std::optional<RemoteFolderModel::Answer> answer = RemoteFolderModel::fetch(*source, request, *latest);
        if (!answer)
            return;
        // Queued on the application object because the panel may be gone by now. self is tested on
        // the GUI thread, where the panel lives, so the panel cannot vanish between the test and
        // the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answer = std::move(*answer)]() mutable {
                if (self)
                    self->answered(std::move(answer));
            },
            Qt::QueuedConnection);
    });
}

void FilePanelController::answered(RemoteFolderModel::Answer answer) {
    // Both values are read here because the answer is moved into accept below. A request without a
    // path is the lookup of the home folder.
    const std::uint64_t generation = answer.request.generation;
    const bool homeLookup = !answer.request.path;
    RemoteFolderModel::Outcome outcome = folder_.accept(std::move(answer));
    switch (outcome.kind) {
        case RemoteFolderModel::Outcome::Kind::ignored:
            return;
        case RemoteFolderModel::Outcome::Kind::homeFound:
            homeFailed_ = false;
            logMovedChannel();
            // The lookup yields only a path; the rows come with this second load, so loadFinished
            // waits for that one.
            load(outcome.path, false);
            return;
        case RemoteFolderModel::Outcome::Kind::listed:
            showListing(outcome.path, std::move(outcome.entries));
            break;
        case RemoteFolderModel::Outcome::Kind::failed:
            if (homeLookup) {
                // Nothing to show: the panel says why at once, the log keeps the server's answer,
                // and refresh asks again. Transfers wait for a folder to be shown.
                homeFailed_ = true;
                showUnconnectedLook(QStringLiteral("无法打开远端目录"));
                showNotice(TransferNotice::Kind::failed, outcome.headline);
                showEmptyLabel(toQString(outcome.headline));
                OperationLog::shared()->record(OperationCategory::file, "远端文件面板无法打开",
                                               queueKey_.value_or("") + "｜" + outcome.headline,
                                               std::chrono::system_clock::now());
                updateButtons();
                return;
            }
            showListingFailure(outcome);
            if (outcome.next) {
                updateButtons();
                return;  // the home folder's listing answers in its place
            }
            break;
    }
    // Comes after the listing's own notice, so a held notice replaces the item count and not the
    // other way round.
    showNoticeAfterLoad(generation);
    updateButtons();
    // A failure keeps the folder shown before it.
    emit loadFinished(currentPath() ? toQString(currentPath()->raw()) : QString(),
                      outcome.kind == RemoteFolderModel::Outcome::Kind::listed);
}

void FilePanelController::showListing(const RemotePath& path, std::vector<RemoteEntry> listed) {
    // Counted before the rows are moved into the model, after which the vector's size means
    // nothing.
    const std::size_t count = listed.size();
    model_->setEntries(std::move(listed));
    frame_->header()->setPath(toQString(path.raw()),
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
}

void FilePanelController::showListingFailure(const RemoteFolderModel::Outcome& outcome) {
    if (outcome.followStopped)
        follow_->showState();
    if (outcome.next) {
        // The follow replaced the first listing: show the home folder, and say why after it.
        TransferNotice notice;
        notice.kind = TransferNotice::Kind::failed;
        notice.headline = outcome.headline;
        // Held under the generation of the next request, so it appears once that listing has been
        // handled. Shown now, it would be overwritten by the listing's item count.
        noticeAfterLoad_.emplace(outcome.next->generation, std::move(notice));
        // The model has already made this request, so it is asked directly; going through load
        // would make another.
        ask(*outcome.next);
        return;
    }
    showNotice(TransferNotice::Kind::failed, outcome.headline);
    // The previous folder's rows, path and breadcrumb stay under the notice; only a failure of
    // that folder's own listing says it cannot be read.
    if (outcome.coversListing)
        showEmptyLabel(QStringLiteral("无法读取该目录"));
}

// Starts the load first, since only then is the generation to wait for known. If no load is
// running afterwards, no answer would come to release the notice, so it is shown at once.
void FilePanelController::loadThenShow(const RemotePath& folder, TransferNotice notice) {
    load(folder, false);
    if (isLoading())
        noticeAfterLoad_.emplace(folder_.loadGeneration(), std::move(notice));
    else
        frame_->showStatus(notice);
}

// A notice held for generation 5 is shown after the answer to 5, or after that of a later 7 if 5
// was replaced.
void FilePanelController::showNoticeAfterLoad(std::uint64_t generation) {
    if (!noticeAfterLoad_)
        return;
    // A newer listing that replaced the operation's reload still shows the operation's outcome.
    if (noticeAfterLoad_->first <= generation)
        frame_->showStatus(noticeAfterLoad_->second);
    noticeAfterLoad_.reset();
}

void FilePanelController::segmentChosen(const std::string& fullPath) {
    // The segment's text went through display conversion; the shown path's own ancestor keeps the
    // server's exact bytes.
    if (!currentPath())
        return;
    std::optional<RemotePath> target;
    try {
        const RemotePath chosen(fullPath);
        // Walks up from the shown folder: with /a/b/c shown and /a chosen, it tries /a/b/c, then
        // /a/b, and stops at /a. Root is compared before the loop ends, so it can be chosen too.
        for (RemotePath ancestor = *currentPath();; ancestor = ancestor.parent()) {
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
    // A segment that matches no ancestor of the folder shown now is dropped, and the follow stays
    // as it was.
    if (!target)
        return;
    detachFollow();
    load(*target, false);
}

// With a folder shown this is an ordinary load of it. With none, it does something only after a
// failed home lookup, which it starts again.
void FilePanelController::refresh() {
    if (currentPath()) {
        load(*currentPath(), false);
        return;
    }
    if (!homeFailed_)
        return;
    const std::optional<RemoteFolderModel::Request> request = folder_.lookUpHome();
    if (!request)
        return;
    // Cleared only once there is a request, so a lookup the model declines can be tried again.
    // While it is clear and no folder is shown, further refreshes do nothing.
    homeFailed_ = false;
    showUnconnectedLook(QStringLiteral("正在连接…"));
    showNotice(TransferNotice::Kind::message, "正在读取远端目录");
    showEmptyLabel(QStringLiteral("正在读取远端目录…"));
    updateButtons();
    ask(*request);
}

void FilePanelController::logMovedChannel() {
    if (!client_)
        return;
    // Worth a line: the server refused SFTP beside the terminal, and the panel uses a connection
    // of its own.
    if (const std::optional<std::string> reason = client_->channel()->movedBecause())
        OperationLog::shared()->record(OperationCategory::file, "远端文件面板改用第二条连接",
                                       queueKey_.value_or("") + "｜" + *reason,
                                       std::chrono::system_clock::now());
}

void FilePanelController::goUp() {
    const std::optional<RemotePath> parent = folder_.parentFolder();
    // Tested before detaching, so going up where there is no parent leaves the follow running.
    if (!parent)
        return;
    detachFollow();
    load(*parent, false);
}

void FilePanelController::activateRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries().size() || !isAttached())
        return;
    // Copied, so the entry stays valid even if the model's rows are replaced while it is in use.
    const RemoteEntry entry = entries()[static_cast<std::size_t>(row)];
    if (!entry.isDirectory()) {
        queue_->preview(entry);
        return;
    }
    detachFollow();
    load(entry.path, false);
}

// Reorders the rows at hand without asking the server. The selection is kept by path, as row
// numbers change: a file selected in row 0 that sorts to row 5 is selected again in row 5.
void FilePanelController::sortBy(FileSortOrder order) {
    folder_.setSortOrder(order);
    frame_->showSortIndicator(RemoteEntryTableModel::column(order.key), order.ascending);
    std::unordered_set<RemotePath> selected;
    // Must be collected before setEntries, while the selected row numbers still match the old
    // order.
    for (const RemoteEntry& entry : selectedEntries())
        selected.insert(entry.path);
    std::vector<RemoteEntry> rows = entries();
    order.sort(rows);
    model_->setEntries(std::move(rows));
    frame_->selectRows(rowsWithIds(entries(), selected, [](const RemoteEntry& e) { return e.path; }));
    updateButtons();
}

void FilePanelController::toggleHidden() {
    // The model flips its switch and returns the new value, which is stored, so the preference and
    // the model agree.
    PreferenceStore::shared().setShowHiddenFiles(folder_.toggleHidden());
    applyHiddenState();
    if (currentPath())
        load(*currentPath(), false);
}

void FilePanelController::applyHiddenState() {
    const bool includeHidden = folder_.includeHidden();
    buttons_.hidden->setSymbol(std::string(includeHidden ? "eye" : "eye.slash"));
    buttons_.hidden->setToolTip(includeHidden ? QStringLiteral("隐藏以 . 开头的条目")
                                              : QStringLiteral("显示以 . 开头的条目"));
}

}  // namespace velmora
