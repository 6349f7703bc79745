#pragma once

// The local panel's changes to the disk: drops (files from other programs and the panel's own rows
// are copied in; remote rows go to a remote panel's transfer queue), new folder, rename,
// permissions and move to the trash. Questions are alerts on the GUI thread; every change runs as a
// job on the panel's LocalPanelJobs (changes to the disk on their own lane), and its answer lists
// the shown folder again or says what failed. GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalDropPlan.hpp"

class QMimeData;
class QWidget;

namespace velmora {

class LocalPanelJobs;

class LocalPanelOperations final : public QObject {
    Q_OBJECT

public:
    /// How a download of dropped remote rows ended: declined means the user kept the files that
    /// were already there.
    enum class RemoteDropEnd { completed, incomplete, declined };
    /// Asks for new permission bits; the answer is none when cancelled.
    using PermissionsEditor =
        std::function<void(const QString& name, bool isDirectory, std::uint16_t mode, QWidget* window,
                           std::function<void(std::optional<std::uint16_t>)> done)>;
    /// Moves one item to the trash; throws on failure.
    using Trasher = std::function<void(const std::filesystem::path&)>;

    /// What the operations need of their panel.
    class Host {
    public:
        virtual ~Host() = default;
        /// The folder shown, and whether it takes new items.
        [[nodiscard]] virtual const std::filesystem::path& shownFolder() const = 0;
        [[nodiscard]] virtual bool shownFolderIsWritable() const = 0;
        /// The rows, and the selected ones in row order.
        [[nodiscard]] virtual const std::vector<LocalEntry>& rows() const = 0;
        [[nodiscard]] virtual std::vector<LocalEntry> selectedRows() const = 0;
        /// Lists the shown folder again; then the status shows `status` (or the count).
        virtual void relist(const std::optional<QString>& status, bool isError) = 0;
        /// Says an outcome on the status line without listing.
        virtual void say(const QString& text, bool isError) = 0;
        /// Says a message of the shown tab's connection on the status line.
        virtual void sayForTab(const QString& text, bool isError) = 0;
        /// Hands dragged remote rows to the panel they came from for a download into `folder`;
        /// false when no panel takes them. `queued` runs once the download is in the queue (after
        /// the user allowed replacing what is there), `finished` when it has ended or was declined.
        [[nodiscard]] virtual bool dropRemote(const QMimeData& data, const std::filesystem::path& folder,
                                              std::function<void()> queued,
                                              std::function<void(RemoteDropEnd)> finished) = 0;
        /// The window the questions open over.
        [[nodiscard]] virtual QWidget* window() const = 0;
    };

    /// Without `editPermissions` the bits are asked for as octal text; without `moveToTrash` the
    /// freedesktop trash takes the items.
    LocalPanelOperations(Host& host, LocalPanelJobs& jobs, PermissionsEditor editPermissions,
                         Trasher moveToTrash);

    void createFolder();
    void renameEntry();
    void editPermissions();
    /// Asks, then moves the selected entries to the trash.
    void deleteEntry();

    /// The hint for a drop into the shown folder.
    [[nodiscard]] QString dropHint() const;
    /// The hint for a drop onto `row`; none unless it is a folder.
    [[nodiscard]] std::optional<QString> dropHint(int row) const;
    /// `row`: the row the drop landed on, if any; a folder row takes it, else the shown folder.
    bool performDrop(const QMimeData& data, std::optional<int> row);
    /// Drops local files into a folder as a drop there would.
    void dropFiles(std::vector<std::filesystem::path> sources, const std::filesystem::path& destination);

    /// An alert with a single "好" over the panel's window.
    void showActionError(const QString& title, const QString& text);

private:
    /// The folder row `row` stands for, none for a file or outside the rows.
    [[nodiscard]] std::optional<std::filesystem::path> folderAt(int row) const;
    /// The typed name when it is a valid file name; else none, after an alert saying so.
    [[nodiscard]] std::optional<std::string> validName(const std::optional<QString>& answer);
    /// Runs `change` to the item `name` as a job: then the listing shows `done` (its %1 the name);
    /// a name already taken is an alert, any other failure the status after `failed`.
    void changeName(const std::string& name, std::function<void()> change, const QString& done,
                    const QString& failed);
    void askAndPlace(LocalDropPlan plan);
    void dropRemoteRows(const QMimeData& data, const std::filesystem::path& destination);
    void moveToTrash(std::vector<LocalEntry> items);

    Host& host_;
    LocalPanelJobs& jobs_;
    PermissionsEditor editPermissions_;
    Trasher moveToTrash_;
};

}  // namespace velmora
