// Keyboard, input method, mouse, wheel, focus and the context menu.

#include <algorithm>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Terminal/TerminalKeys.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"

namespace velmora {

namespace {

// Lines moved per notch of the wheel, as most terminals do.
constexpr int linesPerWheelNotch = 3;

// The number under which the emulator is told of a button. 0 means the button has none, and the
// callers then send nothing; the wheel uses 4 and 5.
int buttonNumber(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

// Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the chord
// arrive as an ordinary key press, in `keyPressEvent`, instead of triggering the shortcut.
bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (TerminalKeys::claimsShortcut(keyEvent->key(), keyEvent->modifiers())) {
            keyEvent->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Returning false in both directions makes QWidget pass Tab and Shift+Tab on to `keyPressEvent`
// instead of moving the focus.
bool TerminalView::focusNextPrevChild(bool) {
    // Tab belongs to the shell.
    return false;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped because the comparisons below are exact; with it, Shift and a
    // keypad Page Up would not match.
    const Qt::KeyboardModifiers qtModifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (qtModifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_C) {
        copy();
        return;
    }
    if (qtModifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_V) {
        paste();
        return;
    }
    // A menu's chord arrives here while its command is disabled; it must not reach the shell as a
    // control character (Ctrl+Shift+D as an end of file).
    if (!TerminalKeys::reachesTerminal(event->key(), qtModifiers)) {
        event->ignore();
        return;
    }
    if (qtModifiers == Qt::ShiftModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // The Linux habit: Shift with Page Up or Page Down pages through the history.
        const long page = std::max(emulator_->rows() - 1, 1);
        // Positive steps go back into the history. A page is one row less than the screen, so 24
        // rows move by 23 and one line stays in sight.
        emulator_->scrollBy(event->key() == Qt::Key_PageUp ? page : -page);
        outputChanged();
        return;
    }
    // Gets the event itself, with the keypad flag still in it. A key that types nothing is
    // ignored, so that Qt offers it to the parent widget.
    if (!TerminalKeys::type(*emulator_, *event)) {
        event->ignore();
        return;
    }
    outputChanged();
}

// Only committed text reaches the emulator. The text still being composed stays in `preedit_`, is
// painted at the cursor, and is replaced by each event; an empty one clears it.
void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty())
        emulator_->typeText(toStdString(event->commitString()));
    preedit_ = event->preeditString();
    outputChanged();
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle: {
            const TerminalPosition cursor = emulator_->cursorPosition();
            // Multiplied before rounding, since a cell's width may be fractional: column 10 at 8.4
            // pixels is x = 84, not 80.
            return QRectF(cursor.column * glyphs_.cellSize().width(),
                          cursor.row * glyphs_.cellSize().height(), glyphs_.cellSize().width(),
                          glyphs_.cellSize().height())
                .toRect();
        }
        case Qt::ImFont:
            return font();
        default:
            return QWidget::inputMethodQuery(query);
    }
}

// Asked anew for each press, move and release. While the view is scrolled back, the mouse works on
// the history instead, whose rows are not the ones the program has on its screen.
bool TerminalView::programTakesMouse(const QMouseEvent* event) const {
    // Shift keeps selection with the user, as in other terminals.
    return emulator_->mouseMode() != TerminalMouseMode::none && emulator_->scrollOffset() == 0 &&
           !event->modifiers().testFlag(Qt::ShiftModifier);
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (programTakesMouse(event)) {
        if (const int button = buttonNumber(event->button()))
            emulator_->mouseButton(button, true, screenPositionAt(event->position()),
                                   TerminalKeys::modifiersOf(event->modifiers()));
        return;
    }
    // From here on the click is the view's own. Selection and links use points that name a line of
    // the whole buffer, while the program is told screen positions.
    const TerminalPoint point = pointAt(event->position());
    if (event->button() == Qt::MiddleButton) {
        // The X11 habit: the middle button pastes the primary selection.
        pasteText(QGuiApplication::clipboard()->text(QClipboard::Selection));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        // Without a link under the pointer, a Ctrl click goes on as a normal selection click.
        if (const auto link = emulator_->linkAt(point)) {
            emit linkRequested(toQString(link->uri), toQString(link->parameters));
            return;
        }
    }
    // Qt has no triple-click event, so a press soon enough after a double click counts as one.
    // With an interval of 400 ms, a press 300 ms later selects by line, one at 450 ms by
    // character.
    const bool tripleClick =
        lastDoubleClickAt_ >= 0 && QDateTime::currentMSecsSinceEpoch() - lastDoubleClickAt_ <=
                                       QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Used up by any press that gets here, so a fourth quick click starts over by character.
    lastDoubleClickAt_ = -1;
    // Shift extends an existing selection to the point; with none, it starts one.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && emulator_->selection().range())
        emulator_->selection().extend(point);
    else
        emulator_->selection().start(point, tripleClick ? TerminalSelectionGranularity::line
                                                        : TerminalSelectionGranularity::character);
    selecting_ = true;
    update();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends a double click in place of the second press. It is handed on as a press so that the
    // program, or a middle-button paste, does not miss it.
    if (programTakesMouse(event) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    lastDoubleClickAt_ = QDateTime::currentMSecsSinceEpoch();
    emulator_->selection().start(pointAt(event->position()), TerminalSelectionGranularity::word);
    selecting_ = true;
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (programTakesMouse(event)) {
        // In click mode moves are dropped, but still do not select.
        if (emulator_->mouseMode() != TerminalMouseMode::click)
            emulator_->mouseMove(screenPositionAt(event->position()),
                                 TerminalKeys::modifiersOf(event->modifiers()));
        return;
    }
    if (!selecting_)
        return;
    // Dragging past the top or bottom edge scrolls the history.
    if (event->position().y() < 0)
        emulator_->scrollBy(1);
    else if (event->position().y() > height())
        emulator_->scrollBy(-1);
    // Taken after the scroll, so that the pointer is matched to the line now under it.
    emulator_->selection().extend(pointAt(event->position()));
    outputChanged();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (programTakesMouse(event)) {
        if (const int button = buttonNumber(event->button()))
            emulator_->mouseButton(button, false, screenPositionAt(event->position()),
                                   TerminalKeys::modifiersOf(event->modifiers()));
        return;
    }
    // Releases that end no selection, such as those after a middle click or an opened link, leave
    // the primary selection alone.
    if (!selecting_)
        return;
    selecting_ = false;
    // The X11 habit: what is selected becomes the primary selection.
    const std::string text = emulator_->selection().text();
    if (!text.empty() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(toQString(text), QClipboard::Selection);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    // Touchpads send small steps: add them up until they make a notch (120 eighths of a degree).
    wheelRemainder_ += event->angleDelta().y();
    // Division rounds towards zero and the remainder keeps its sign, so both directions add up
    // alike: three steps of 50 make 150, which is one notch with 30 left over.
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    event->accept();
    if (notches == 0)
        return;
    // Each notch is sent as one press, button 4 for up and 5 for down, with no release.
    if (emulator_->mouseMode() != TerminalMouseMode::none && emulator_->scrollOffset() == 0) {
        const TerminalPosition position = screenPositionAt(event->position());
        for (int i = 0; i < std::abs(notches); ++i)
            emulator_->mouseButton(notches > 0 ? 4 : 5, true, position,
                                   TerminalKeys::modifiersOf(event->modifiers()));
    } else if (emulator_->isAlternateScreen()) {
        // A full-screen program without mouse support gets the arrow keys instead.
        for (int i = 0; i < std::abs(notches) * linesPerWheelNotch; ++i)
            emulator_->keyPress(notches > 0 ? TerminalKey::up : TerminalKey::down);
    } else {
        // Two notches up move 6 lines back into the history.
        emulator_->scrollBy(static_cast<long>(notches) * linesPerWheelNotch);
    }
    outputChanged();
}

void TerminalView::contextMenuEvent(QContextMenuEvent* event) {
    // The same test as `programTakesMouse`, which accepts only a QMouseEvent.
    const bool programHasMouse = emulator_->mouseMode() != TerminalMouseMode::none &&
                                 emulator_->scrollOffset() == 0 &&
                                 !event->modifiers().testFlag(Qt::ShiftModifier);
    if (contextMenu_ == nullptr || programHasMouse) {
        event->ignore();
        return;
    }
    // `popup` returns at once, so the event loop goes on while the menu is open.
    contextMenu_->popup(event->globalPos());
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emulator_->focusChanged(true);
    // Repaints because the cursor is a hollow outline without focus and takes its set shape with
    // it.
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    emulator_->focusChanged(false);
    update();
}

}  // namespace velmora
