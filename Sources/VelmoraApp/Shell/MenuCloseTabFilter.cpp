/*
 * Reduces a Qt key event to a plain record and lets routeCloseTabKey decide whether it closes a
 * tab. Qt sends a ShortcutOverride before the KeyPress; the filter claims the first and acts on
 * the second, so one press closes one tab.
 */
#include "VelmoraApp/Shell/MenuCloseTabFilter.hpp"

#include <string>

#include <QKeyEvent>

namespace velmora {

PressedKey MenuCloseTabFilter::pressedKey(const QKeyEvent& event) {
    // Static, so that a view cut from it outlives the call.
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    PressedKey pressed{.control = modifiers.testFlag(Qt::ControlModifier),
                       .shift = modifiers.testFlag(Qt::ShiftModifier),
                       .alt = modifiers.testFlag(Qt::AltModifier),
                       .meta = modifiers.testFlag(Qt::MetaModifier),
                       .character = {}};
    const int key = event.key();
    // Key_W lies 22 after Key_A, so it picks "w". Keys other than letters leave the character
    // empty, and eventFilter passes them on.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        pressed.character = std::string_view(letters).substr(static_cast<std::size_t>(key - Qt::Key_A), 1);
    return pressed;
}

bool MenuCloseTabFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const PressedKey pressed = pressedKey(*keyEvent);
    if (type == QEvent::ShortcutOverride && (pressed.control || pressed.alt) && beforeShortcut)
        beforeShortcut();
    // Ordinary typing leaves here, before the key window is looked up.
    if (!pressed.control || !pressed.shift || pressed.character.empty())
        return QObject::eventFilter(watched, event);
    const CloseTabRoute route = routeCloseTabKey(pressed, keyWindow ? keyWindow() : KeyWindowKind::other);
    if (route == CloseTabRoute::pass)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Keeps the shortcut map out: the key press that follows closes the tab, once.
        keyEvent->accept();
        return true;
    }
    // Accepted, so that no parent widget sees it again.
    keyEvent->accept();
    if (closeTab)
        closeTab(route);
    return true;
}

}  // namespace velmora
