#pragma once

// The remote panel's listings: asks the folder model's requests on the panel's worker, takes the
// answers back on the GUI thread, and shows a folder's rows, its breadcrumb, its count or why it
// could not be read. The folder model owns the path and the generations; an answer it finds stale
// changes nothing here. A notice an operation leaves for its reload waits here until that listing
// ends. GUI thread only; it never waits there for the network.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

class FilePanelFrame;
class RemoteEntryTableModel;
class RemotePanelContext;
class SerialExecutor;

class RemotePanelListing final : public QObject {
    Q_OBJECT

public:
    /// What the listing asks of the panel beyond its context.
    struct Hooks {
        /// Shows `text` over the table in place of rows; none hides it.
        std::function<void(const std::optional<QString>& text)> showEmptyText;
        /// The header without a folder, with `subtitle` under the title.
        std::function<void(const QString& subtitle)> showUnconnected;
        /// A failed follow stopped following.
        std::function<void()> followStopped;
        /// What the operation log names the panel by.
        std::function<std::string()> logName;
        /// A listing's answer (success or failure) has been shown.
        std::function<void(const QString& path, bool succeeded)> finished;
    };

    RemotePanelListing(RemoteFolderModel& folder, RemotePanelContext& panel, SerialExecutor& worker,
                       FilePanelFrame& frame, RemoteEntryTableModel& rows, Hooks hooks);
    ~RemotePanelListing() override;

    /// A session is attached: nothing has failed yet.
    void attach();
    /// Asks the attached session for its home folder, whose listing follows.
    void lookUpHome(const RemoteFolderModel::Request& home);
    /// Forgets what waited for a listing.
    void detach();
    /// Lists `path`; `causedByFollow` when it follows the terminal.
    void load(const RemotePath& path, bool causedByFollow);
    /// Lists the shown folder again, or asks again for a home folder that could not be looked up.
    void refresh();
    /// Lists `folder`, then shows `notice` in place of the listing's count.
    void loadThenShow(const RemotePath& folder, TransferNotice notice);
    /// The home folder could not be looked up: refresh asks again.
    [[nodiscard]] bool homeFailed() const { return homeFailed_; }

private:
    /// Runs `request` on the worker and hands its answer back on the GUI thread.
    void ask(const RemoteFolderModel::Request& request);
    void answered(RemoteFolderModel::Answer answer);
    void showHomeFailure(const std::string& headline);
    void showListing(const RemotePath& path, std::vector<RemoteEntry> entries,
                     const SkippedRemoteEntries& skipped);
    void showListingFailure(const RemoteFolderModel::Outcome& outcome);
    /// The header's breadcrumb names `path`.
    void showPath(const RemotePath& path);
    void showNoticeAfterLoad(std::uint64_t generation);
    void segmentChosen(const std::string& fullPath);
    /// Logs why the SFTP channel runs on a second connection, when it does.
    void logMovedChannel();

    RemoteFolderModel& folder_;
    RemotePanelContext& panel_;
    SerialExecutor& worker_;
    FilePanelFrame& frame_;
    RemoteEntryTableModel& rows_;
    Hooks hooks_;
    bool homeFailed_ = false;
    /// A notice waiting for the listing of this generation to finish.
    std::optional<std::pair<std::uint64_t, TransferNotice>> noticeAfterLoad_;
};

}  // namespace velmora
