#pragma once

// The remote panel's side of following the folder the terminal's shell reports: the timer that
// waits until a reported folder is due, and the toolbar's button that goes back to the terminal's
// folder. What is followed and when, and how the button looks, are the folder model's follower's
// rules. GUI thread only.

#include <functional>

#include <QObject>

#include "VelmoraCore/SFTP/RemotePath.hpp"

class QTimer;

namespace velmora {

class ChromeButton;
class RemoteFolderModel;
class RemotePanelContext;

class RemotePanelFollow final : public QObject {
    Q_OBJECT

public:
    /// `syncTerminal` asks the terminal to report its folder again; false when it could not.
    RemotePanelFollow(RemoteFolderModel& folder, RemotePanelContext& panel, ChromeButton* button,
                      std::function<bool()> syncTerminal);
    ~RemotePanelFollow() override;

    /// A folder the terminal's shell reported.
    void report(const RemotePath& path);
    /// The user browsed: stops following.
    void stop();
    /// Follows again and goes to the terminal's folder, if known.
    void resume();
    /// Asks the terminal for its folder and follows again; a request the terminal refused changes
    /// nothing.
    void resumeForSync();
    /// Forgets a folder waiting to be due (attach, detach).
    void cancelDue();
    /// Shows the follower's state on the button.
    void showState();

private:
    void schedule();
    void timerFired();

    RemoteFolderModel& folder_;
    RemotePanelContext& panel_;
    ChromeButton* button_;
    std::function<bool()> syncTerminal_;
    QTimer* timer_;
};

}  // namespace velmora
