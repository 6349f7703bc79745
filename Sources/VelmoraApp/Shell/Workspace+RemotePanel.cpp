// The remote tab's file panel: made once, placed in the remote card, fed the terminal's folder
// reports, and the receiver of drops on the terminal pane.

#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

FilePanelController& Workspace::prepareRemotePanel() {
    if (remotePanel_)
        return *remotePanel_;
    FilePanelController::Options options;
    options.themeProvider = themeProvider_;
    remotePanel_ = std::make_unique<FilePanelController>(nullptr, std::move(options));
    FilePanelController* panel = remotePanel_.get();
    prepareRemoteCard(panel->view());
    container_->setDropDelegate(panel);
    panel->statusSink = [container =
                             QPointer<TerminalDropContainer>(container_)](const TransferNotice& notice) {
        if (container)
            container->showTransferStatus(notice);
    };
    // Reports arrive already checked and normalised.
    onTerminalDirectory = [panel](const std::string& path) {
        panel->reportTerminalDirectory(RemotePath(path));
    };
    return *panel;
}

}  // namespace velmora
