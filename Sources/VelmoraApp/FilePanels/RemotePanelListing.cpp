#include "VelmoraApp/FilePanels/RemotePanelListing.hpp"

#include <chrono>

#include <QCoreApplication>
#include <QPointer>

#include "VelmoraApp/FilePanels/FilePanelFrame.hpp"
#include "VelmoraApp/FilePanels/RemoteEntryTableModel.hpp"
#include "VelmoraApp/FilePanels/RemotePanelContext.hpp"
#include "VelmoraApp/Kit/PanelHeaderView.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/WorkerAnswer.hpp"
#include "VelmoraCore/Interface/SkippedNamesText.hpp"
#include "VelmoraCore/SFTP/SFTPChannel.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"

namespace velmora {

RemotePanelListing::RemotePanelListing(RemoteFolderModel& folder, RemotePanelContext& panel,
                                       SerialExecutor& worker, FilePanelFrame& frame,
                                       RemoteEntryTableModel& rows, Hooks hooks)
    : folder_(folder), panel_(panel), worker_(worker), frame_(frame), rows_(rows), hooks_(std::move(hooks)) {}

RemotePanelListing::~RemotePanelListing() = default;

void RemotePanelListing::attach() {
    homeFailed_ = false;
}

void RemotePanelListing::lookUpHome(const RemoteFolderModel::Request& home) {
    ask(home);
}

void RemotePanelListing::detach() {
    homeFailed_ = false;
    noticeAfterLoad_.reset();
}

void RemotePanelListing::load(const RemotePath& path, bool causedByFollow) {
    const std::optional<RemoteFolderModel::Request> request = folder_.load(path, causedByFollow);
    if (!request)
        return;
    panel_.updateButtons();
    panel_.showNotice(TransferNotice::Kind::message, "正在读取 " + path.raw());
    ask(*request);
}

void RemotePanelListing::refresh() {
    if (panel_.currentPath()) {
        panel_.load(*panel_.currentPath(), false);
        return;
    }
    if (!homeFailed_)
        return;
    const std::optional<RemoteFolderModel::Request> request = folder_.lookUpHome();
    if (!request)
        return;
    homeFailed_ = false;
    hooks_.showUnconnected(QStringLiteral("正在连接…"));
    panel_.showNotice(TransferNotice::Kind::message, "正在读取远端目录");
    hooks_.showEmptyText(QStringLiteral("正在读取远端目录…"));
    panel_.updateButtons();
    ask(*request);
}

void RemotePanelListing::ask(const RemoteFolderModel::Request& request) {
    runThenAnswer<RemotePanelListing>(
        worker_, this,
        [source = folder_.attachedSource(), request,
         latest = folder_.latestGeneration()]() -> std::function<void(RemotePanelListing&)> {
            std::optional<RemoteFolderModel::Answer> answer =
                RemoteFolderModel::fetch(*source, request, *latest);
            if (!answer)
                return {};
            return [answer = std::move(*answer)](RemotePanelListing& listing) mutable {
                listing.answered(std::move(answer));
            };
        });
}

void RemotePanelListing::answered(RemoteFolderModel::Answer answer) {
    const std::uint64_t generation = answer.request.generation;
    const bool homeLookup = !answer.request.path;
    RemoteFolderModel::Outcome outcome = folder_.accept(std::move(answer));
    switch (outcome.kind) {
        case RemoteFolderModel::Outcome::Kind::ignored:
            return;
        case RemoteFolderModel::Outcome::Kind::homeFound:
            homeFailed_ = false;
            logMovedChannel();
            panel_.load(outcome.path, false);
            return;
        case RemoteFolderModel::Outcome::Kind::listed:
            showListing(outcome.path, std::move(outcome.entries), outcome.skipped);
            break;
        case RemoteFolderModel::Outcome::Kind::failed:
            if (outcome.openFailed && outcome.followStopped)
                hooks_.followStopped();
            if (homeLookup || outcome.openFailed) {
                showHomeFailure(outcome.headline);
                return;
            }
            showListingFailure(outcome);
            if (outcome.next) {
                panel_.updateButtons();
                return;  // the home folder's listing answers in its place
            }
            break;
    }
    showNoticeAfterLoad(generation);
    panel_.updateButtons();
    // A failed follow keeps the folder shown before it.
    const std::optional<RemotePath>& shown = panel_.currentPath();
    hooks_.finished(shown ? toQString(shown->raw()) : QString(),
                    outcome.kind == RemoteFolderModel::Outcome::Kind::listed);
}

void RemotePanelListing::showHomeFailure(const std::string& headline) {
    // Nothing to show: the panel says why at once, the log keeps the server's answer, and refresh
    // asks again. Transfers wait for a folder to be shown.
    homeFailed_ = true;
    hooks_.showUnconnected(QStringLiteral("无法打开远端目录"));
    panel_.showNotice(TransferNotice::Kind::failed, headline);
    hooks_.showEmptyText(toQString(headline));
    OperationLog::shared()->record(OperationCategory::file, "远端文件面板无法打开",
                                   hooks_.logName() + "｜" + headline, std::chrono::system_clock::now());
    panel_.updateButtons();
}

void RemotePanelListing::showListing(const RemotePath& path, std::vector<RemoteEntry> listed,
                                     const SkippedRemoteEntries& skipped) {
    const std::size_t count = listed.size();
    rows_.setEntries(std::move(listed));
    showPath(path);
    // Entries left out for their names are said beside the count, each with why.
    TransferNotice notice;
    notice.headline = count > 0 ? std::to_string(count) + " 项" : std::string("空目录");
    notice.detail = SkippedNamesText::notes(skipped);
    frame_.showStatus(notice);
    if (count > 0)
        hooks_.showEmptyText(std::nullopt);
    else if (skipped.empty())
        hooks_.showEmptyText(QStringLiteral("这个目录是空的"));
    else
        hooks_.showEmptyText(QStringLiteral("这个目录没有可显示的条目"));
}

void RemotePanelListing::showListingFailure(const RemoteFolderModel::Outcome& outcome) {
    // The notice goes with the next listing; the log keeps why this one failed.
    OperationLog::shared()->record(OperationCategory::file, "远端目录读取失败",
                                   hooks_.logName() + "｜" + outcome.headline,
                                   std::chrono::system_clock::now());
    if (outcome.followStopped)
        hooks_.followStopped();
    if (outcome.next) {
        // The follow replaced the first listing: show the home folder, and say why after it.
        TransferNotice notice;
        notice.kind = TransferNotice::Kind::failed;
        notice.headline = outcome.headline;
        noticeAfterLoad_.emplace(outcome.next->generation, std::move(notice));
        ask(*outcome.next);
        return;
    }
    panel_.showNotice(TransferNotice::Kind::failed, outcome.headline);
    // A failed follow leaves the folder shown as it was. A folder the user went to is shown
    // without rows, its breadcrumb naming it: the rows before read as its own.
    if (outcome.coversListing) {
        rows_.setEntries({});
        showPath(outcome.path);
        hooks_.showEmptyText(QStringLiteral("无法读取该目录"));
    }
}

void RemotePanelListing::showPath(const RemotePath& path) {
    frame_.header()->setPathBytes(
        path.raw(), [self = QPointer<RemotePanelListing>(this)](const BreadcrumbSegment& segment) {
            if (self)
                self->segmentChosen(segment.fullPath);
        });
}

void RemotePanelListing::loadThenShow(const RemotePath& folder, TransferNotice notice) {
    panel_.load(folder, false);
    if (folder_.isLoading())
        noticeAfterLoad_.emplace(folder_.loadGeneration(), std::move(notice));
    else
        frame_.showStatus(notice);
}

void RemotePanelListing::showNoticeAfterLoad(std::uint64_t generation) {
    if (!noticeAfterLoad_)
        return;
    // A newer listing that replaced the operation's reload still shows the operation's outcome.
    if (noticeAfterLoad_->first <= generation)
        frame_.showStatus(noticeAfterLoad_->second);
    noticeAfterLoad_.reset();
}

void RemotePanelListing::segmentChosen(const std::string& fullPath) {
    // The segment's text went through display conversion; the shown path's own ancestor keeps the
    // server's exact bytes.
    const std::optional<RemotePath>& shown = panel_.currentPath();
    if (!shown)
        return;
    std::optional<RemotePath> target;
    try {
        const RemotePath chosen(fullPath);
        for (RemotePath ancestor = *shown;; ancestor = ancestor.parent()) {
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
    panel_.detachFollow();
    panel_.load(*target, false);
}

void RemotePanelListing::logMovedChannel() {
    const std::shared_ptr<SFTPClient> client = panel_.client();
    if (!client)
        return;
    // Worth a line: the server refused SFTP beside the terminal, and the panel uses a connection
    // of its own.
    if (const std::optional<std::string> reason = client->channel()->route().movedBecause())
        OperationLog::shared()->record(OperationCategory::file, "远端文件面板改用第二条连接",
                                       hooks_.logName() + "｜" + *reason, std::chrono::system_clock::now());
}

}  // namespace velmora
