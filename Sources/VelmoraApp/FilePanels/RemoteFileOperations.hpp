#pragma once

// What the user does to the remote folder's entries and path: new folder, rename, delete,
// permissions, copying paths and going to a typed folder. Prompts run on the GUI thread; every
// remote call runs on the panel's worker on what the action captured when it began (the client,
// the folder, the entries), and its outcome is shown only while this part exists.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

class RemotePanelContext;
class SFTPClient;
class SerialExecutor;

class RemoteFileOperations final : public QObject {
    Q_OBJECT

public:
    RemoteFileOperations(RemotePanelContext& panel, SerialExecutor& worker);
    ~RemoteFileOperations() override;

    void createFolder();
    void renameEntry();
    void deleteEntry();
    void editPermissions();
    /// Copies the selected rows' paths, else the shown folder's.
    void copyPaths();
    /// Asks for a folder to go to.
    void goToPath();
    /// Goes to a folder typed by the user (trimmed; an invalid path is reported, not loaded).
    void goToTypedPath(const QString& typed);

private:
    using Finish = std::function<void(RemoteFileOperations&)>;

    void createFolderNamed(const std::shared_ptr<SFTPClient>& client, const RemotePath& folder,
                           const QString& typed);
    void renameEntryTo(const std::shared_ptr<SFTPClient>& client, const RemotePath& folder,
                       const RemoteEntry& entry, const QString& typed);
    void deleteEntries(const std::shared_ptr<SFTPClient>& client, const RemotePath& folder,
                       const std::vector<RemoteEntry>& entries);
    void setPermissions(const std::shared_ptr<SFTPClient>& client, const RemoteEntry& entry,
                        std::uint16_t mode);
    /// The finish that shows "已存在" for a target already on the server.
    [[nodiscard]] static Finish alreadyExists(const std::string& name);
    [[nodiscard]] static Finish failed(const std::string& text);
    [[nodiscard]] static Finish reload(const RemotePath& folder);
    /// Runs blocking remote work on the panel's worker; what it returns runs on the GUI thread if
    /// this part still exists.
    void runOperation(std::function<Finish()> work);

    RemotePanelContext& panel_;
    SerialExecutor& worker_;
};

}  // namespace velmora
