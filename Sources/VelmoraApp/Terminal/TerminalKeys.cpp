/*
 * Turns Qt key presses into input for the terminal emulator, and asks the key binding table how a
 * chord is to be treated. A press is tried as a special key, then as a Ctrl chord read from its
 * key code, then as the text it carries; the first that applies decides. The binding questions go
 * through one chord builder, so they name a key alike. Nothing is kept between calls.
 */
#include "VelmoraApp/Terminal/TerminalKeys.hpp"

#include <optional>

#include <QKeyEvent>
#include <QKeySequence>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/MenuShortcut.hpp"

namespace velmora::TerminalKeys {

namespace {

std::optional<TerminalKey> specialKey(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return TerminalKey::enter;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return TerminalKey::tab;
        case Qt::Key_Backspace:
            return TerminalKey::backspace;
        case Qt::Key_Escape:
            return TerminalKey::escape;
        case Qt::Key_Up:
            return TerminalKey::up;
        case Qt::Key_Down:
            return TerminalKey::down;
        case Qt::Key_Left:
            return TerminalKey::left;
        case Qt::Key_Right:
            return TerminalKey::right;
        case Qt::Key_Insert:
            return TerminalKey::insert;
        case Qt::Key_Delete:
            return TerminalKey::deleteForward;
        case Qt::Key_Home:
            return TerminalKey::home;
        case Qt::Key_End:
            return TerminalKey::end;
        case Qt::Key_PageUp:
            return TerminalKey::pageUp;
        case Qt::Key_PageDown:
            return TerminalKey::pageDown;
        default:
            // Qt numbers F1 to F12 in a row, and TerminalKey has to list f1 to f12 in the same
            // order: F5 becomes f1 + 4. F13 and above give no key.
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
                return static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (key - Qt::Key_F1));
            return std::nullopt;
    }
}

// The character a Ctrl chord names: its key's ASCII character, letters in lower case.
std::optional<char32_t> controlCharacter(int key) {
    // Shift makes no difference here, as Qt gives one code per letter: Key_C is 'a' + 2, 'c', with
    // or without it.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<char32_t>('a' + (key - Qt::Key_A));
    switch (key) {
        case Qt::Key_At:
        case Qt::Key_Space:
        case Qt::Key_BracketLeft:
        case Qt::Key_Backslash:
        case Qt::Key_BracketRight:
        case Qt::Key_AsciiCircum:
        case Qt::Key_Underscore:
        case Qt::Key_Slash:
        case Qt::Key_Question:
            // Qt's codes for these keys are their ASCII values, so Key_BracketLeft is already '['.
            return static_cast<char32_t>(key);
        default:
            return std::nullopt;
    }
}

// A key press as the binding table names chords ("Ctrl+Shift+D").
KeyChord chordOf(int key, Qt::KeyboardModifiers modifiers) {
    // The key is named without its modifiers, which travel as flags; portable text keeps the name
    // the same in every interface language.
    return {.control = modifiers.testFlag(Qt::ControlModifier),
            .alt = modifiers.testFlag(Qt::AltModifier),
            .shift = modifiers.testFlag(Qt::ShiftModifier),
            .key = toStdString(QKeySequence(key).toString(QKeySequence::PortableText))};
}

}  // namespace

TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
    return {.shift = modifiers.testFlag(Qt::ShiftModifier),
            .alt = modifiers.testFlag(Qt::AltModifier),
            .control = modifiers.testFlag(Qt::ControlModifier)};
}

bool claimsShortcut(int key, Qt::KeyboardModifiers modifiers) {
    return AppKeyBindings::terminalClaims(chordOf(key, modifiers & ~Qt::KeypadModifier));
}

bool reachesTerminal(int key, Qt::KeyboardModifiers modifiers) {
    return AppKeyBindings::reachesTerminal(chordOf(key, modifiers));
}

// False means that nothing was sent to the emulator.
bool type(TerminalEmulator& emulator, const QKeyEvent& event) {
    const TerminalModifiers modifiers = modifiersOf(event.modifiers() & ~Qt::KeypadModifier);
    // Comes before the text, since Return and Tab carry text too and would lose their modifiers
    // there.
    if (const auto key = specialKey(event.key())) {
        TerminalModifiers keyModifiers = modifiers;
        // Qt reports Shift+Tab as a key of its own, folded into tab above; the flag keeps the two
        // apart.
        if (event.key() == Qt::Key_Backtab)
            keyModifiers.shift = true;
        emulator.keyPress(*key, keyModifiers);
    } else if (modifiers.control) {
        const auto character = controlCharacter(event.key());
        if (!character)
            return false;
        emulator.typeCharacter(*character, modifiers);
    } else if (!event.text().isEmpty()) {
        if (modifiers.alt) {
            // UCS-4 joins surrogate pairs, so an emoji goes out as one character. Shift is left
            // out because the text already shows it.
            for (const char32_t character : event.text().toUcs4())
                emulator.typeCharacter(character, {.alt = true});
        } else {
            emulator.typeText(toStdString(event.text()));
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace velmora::TerminalKeys
