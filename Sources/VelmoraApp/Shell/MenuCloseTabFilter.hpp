#pragma once

// An application event filter in front of every key chord: it refreshes the menus' enabled states
// before Qt looks a shortcut up, and takes Ctrl+Shift+W for closing a tab while a window that
// holds tabs has the keyboard (any other window gets the key). GUI thread only.

#include <functional>

#include <QObject>

class QKeyEvent;

#include "VelmoraCore/Interface/MenuState.hpp"

namespace velmora {

class MenuCloseTabFilter final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// The window that has the keyboard now.
    std::function<KeyWindowKind()> keyWindow;
    /// Closes a tab as routed.
    std::function<void(CloseTabRoute)> closeTab;
    /// Runs before a chord with Ctrl or Alt is looked up among the shortcuts.
    std::function<void()> beforeShortcut;

    [[nodiscard]] static PressedKey pressedKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmora
