// Keys, text, paste, mouse and focus: what the user does, encoded for the program.

#include <optional>
#include <string>

#include <vterm.h>

#include "VelmoraCore/Terminal/TerminalEmulator.hpp"
#include "VelmoraCore/Terminal/TerminalText.hpp"

namespace velmora {

namespace {

VTermModifier toVTerm(TerminalModifiers modifiers) {
    int mask = VTERM_MOD_NONE;
    if (modifiers.shift)
        mask |= VTERM_MOD_SHIFT;
    if (modifiers.alt)
        mask |= VTERM_MOD_ALT;
    if (modifiers.control)
        mask |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mask);
}

VTermKey toVTerm(TerminalKey key) {
    switch (key) {
        case TerminalKey::enter:
            return VTERM_KEY_ENTER;
        case TerminalKey::tab:
            return VTERM_KEY_TAB;
        case TerminalKey::backspace:
            return VTERM_KEY_BACKSPACE;
        case TerminalKey::escape:
            return VTERM_KEY_ESCAPE;
        case TerminalKey::up:
            return VTERM_KEY_UP;
        case TerminalKey::down:
            return VTERM_KEY_DOWN;
        case TerminalKey::left:
            return VTERM_KEY_LEFT;
        case TerminalKey::right:
            return VTERM_KEY_RIGHT;
        case TerminalKey::insert:
            return VTERM_KEY_INS;
        case TerminalKey::deleteForward:
            return VTERM_KEY_DEL;
        case TerminalKey::home:
            return VTERM_KEY_HOME;
        case TerminalKey::end:
            return VTERM_KEY_END;
        case TerminalKey::pageUp:
            return VTERM_KEY_PAGEUP;
        case TerminalKey::pageDown:
            return VTERM_KEY_PAGEDOWN;
        default:
            return static_cast<VTermKey>(
                VTERM_KEY_FUNCTION(static_cast<int>(key) - static_cast<int>(TerminalKey::f1) + 1));
    }
}

// The byte a Ctrl chord stands for. libvterm 0.1.4 sends "CSI codepoint;5u" for Ctrl with a
// punctuation key, which shells do not understand; the classic C0 codes are what they expect.
std::optional<char> controlByte(char32_t character) {
    if (character >= 'a' && character <= 'z')
        return static_cast<char>(character - 'a' + 1);
    if (character >= '@' && character <= '_')  // @, A-Z, [, \, ], ^, _
        return static_cast<char>(character - '@');
    switch (character) {
        case ' ':
            return '\0';
        case '/':
            return '\x1f';
        case '?':
            return '\x7f';
        default:
            return std::nullopt;
    }
}

}  // namespace

// Emulator output while this guard lives is the user's input, not an answer to the program.
class InputScope {
public:
    explicit InputScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~InputScope() { flag_ = false; }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

private:
    bool& flag_;
};

void TerminalEmulator::emitInput(std::string_view bytes) {
    post(PendingEvent::Kind::typed, std::string(bytes));
}

void TerminalEmulator::keyPress(TerminalKey key, TerminalModifiers modifiers) {
    scrollOffset_ = 0;
    {
        const InputScope scope(inInput_);
        vterm_keyboard_key(terminal_.get(), toVTerm(key), toVTerm(modifiers));
    }
    deliverPending();
}

void TerminalEmulator::typeCharacter(char32_t character, TerminalModifiers modifiers) {
    scrollOffset_ = 0;
    std::string bytes;
    if (modifiers.alt)
        bytes.push_back('\x1b');
    const auto control = modifiers.control ? controlByte(character) : std::nullopt;
    if (control)
        bytes.push_back(*control);
    else
        TerminalText::appendUtf8(bytes, character);
    emitInput(bytes);
    deliverPending();
}

void TerminalEmulator::typeText(std::string_view utf8) {
    if (utf8.empty())
        return;
    scrollOffset_ = 0;
    emitInput(utf8);
    deliverPending();
}

std::string TerminalEmulator::pasteText(std::string_view utf8) {
    // Line ends become Return as if typed. ESC is dropped: a pasted "ESC [201~" would end
    // bracketed paste early and let the rest run as typed commands.
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\x1b')
            continue;
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue;
        text.push_back(c == '\n' ? '\r' : c);
    }
    return text;
}

std::string TerminalEmulator::pasteBytes(std::string_view text, bool bracketed) {
    if (!bracketed)
        return std::string(text);
    return "\x1b[200~" + std::string(text) + "\x1b[201~";
}

void TerminalEmulator::paste(std::string_view utf8) {
    if (utf8.empty())
        return;
    scrollOffset_ = 0;
    emitInput(pasteBytes(pasteText(utf8), bracketedPaste_));
    deliverPending();
}

void TerminalEmulator::mouseMove(TerminalPosition position, TerminalModifiers modifiers) {
    // libvterm 0.1.4 reports buttons even when no program asked for the mouse.
    if (mouseMode_ == TerminalMouseMode::none)
        return;
    {
        const InputScope scope(inInput_);
        vterm_mouse_move(terminal_.get(), position.row, position.column, toVTerm(modifiers));
    }
    deliverPending();
}

void TerminalEmulator::mouseButton(int button, bool pressed, TerminalPosition position,
                                   TerminalModifiers modifiers) {
    if (mouseMode_ == TerminalMouseMode::none)
        return;
    // X10 reports tell presses only, without modifiers.
    if (x10Mouse_ && !pressed)
        return;
    if (x10Mouse_)
        modifiers = {};
    {
        const InputScope scope(inInput_);
        vterm_mouse_move(terminal_.get(), position.row, position.column, toVTerm(modifiers));
        vterm_mouse_button(terminal_.get(), button, pressed, toVTerm(modifiers));
    }
    deliverPending();
}

void TerminalEmulator::focusChanged(bool focused) {
    {
        const InputScope scope(inInput_);
        VTermState* state = vterm_obtain_state(terminal_.get());
        if (focused)
            vterm_state_focus_in(state);
        else
            vterm_state_focus_out(state);
    }
    deliverPending();
}

}  // namespace velmora
