#pragma once

// What the remote file panel lends the parts it is made of (its transfers, its file operations):
// the connection, the shown folder and its rows, the window to ask over, the status strip and the
// listing. Their blocking calls run on the tab's serial executor, which each part is given itself.
// The parts keep no copy of any of it: a detach or a new folder is seen by the next action. GUI
// thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

class QWidget;

namespace velmora {

class SFTPClient;
class ThemeProviding;

class RemotePanelContext {
public:
    virtual ~RemotePanelContext() = default;

    /// The attached session's client; null while detached.
    [[nodiscard]] virtual std::shared_ptr<SFTPClient> client() const = 0;
    [[nodiscard]] virtual const std::optional<RemotePath>& currentPath() const = 0;
    [[nodiscard]] virtual const std::vector<RemoteEntry>& entries() const = 0;
    [[nodiscard]] virtual std::vector<RemoteEntry> selectedEntries() const = 0;
    /// The window prompts and alerts open over.
    [[nodiscard]] virtual QWidget* window() const = 0;
    [[nodiscard]] virtual ThemeProviding* themeProvider() const = 0;

    /// A notice of `kind` with only a headline in the status strip.
    virtual void showNotice(TransferNotice::Kind kind, const std::string& headline) = 0;
    /// An alert with one button "好" over the panel's window.
    virtual void showActionError(const QString& title, const QString& message) = 0;
    virtual void updateButtons() = 0;
    /// Lists `path`; `causedByFollow` when it follows the terminal.
    virtual void load(const RemotePath& path, bool causedByFollow) = 0;
    /// Lists `folder` and then shows `notice` in place of the listing's count, so an operation's
    /// outcome is not overwritten by the reload it causes.
    virtual void loadThenShow(const RemotePath& folder, TransferNotice notice) = 0;
    /// Every navigation the user starts: stops following the terminal.
    virtual void detachFollow() = 0;
};

}  // namespace velmora
