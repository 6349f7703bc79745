#pragma once

// A byte state machine in front of the terminal emulator. Channel reads split output anywhere, and
// libvterm 0.1.4 mishandles an OSC or DCS string that arrives in two writes (the first part is
// lost, or a split right after the ESC of the terminator reaches its callback with a length of
// SIZE_MAX) and ignores `CSI 3 J` and faint text (SGR 2). The framer keeps its state across chunks, passes
// ordinary bytes through in runs (never ending one inside a UTF-8 character, which libvterm 0.1.4 would also
// break), collects OSC, DCS, SOS, PM and APC strings whole (up to a cap; a longer string
// is dropped but its bytes are still consumed) and reports `CSI 3 J` after the bytes before it.
// libvterm 0.1.4 also repeats the last character for REP (`CSI b`) whatever came between; a REP that
// does not directly follow a graphic character is cancelled here, as xterm ignores it, and so is
// S8C1T (`ESC SP G`), after which libvterm 0.1.4 would answer with raw 8-bit controls.
// Only 7-bit introducers count: in UTF-8 the C1 bytes are continuation bytes of characters.
// Single-threaded: the owner feeds it from one thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TerminalFramer final {
public:
    /// Receives what the framer makes of the bytes, in input order.
    class Sink {
    public:
        /// Bytes for the emulator as they are (text, controls, CSI and other escapes).
        virtual void passThrough(std::span<const std::uint8_t> bytes) = 0;
        /// A whole OSC string: the bytes between "ESC ]" and its terminator.
        virtual void operatingSystemCommand(std::string_view payload) = 0;
        /// A whole DCS sequence, introducer and "ESC \" terminator included, for one emulator write.
        virtual void deviceControlString(std::span<const std::uint8_t> sequence) = 0;
        /// `CSI 3 J`: erase the scrollback. Its bytes were passed through just before.
        virtual void eraseScrollback() = 0;
        /// An SGR (`CSI ... m`) with its parameter bytes, after its bytes were passed through:
        /// libvterm 0.1.4 ignores faint (SGR 2), so its owner tracks that itself.
        virtual void selectGraphicRendition(std::string_view /*parameters*/) {}
        /// DECRC or SCORC, after its bytes were passed through: libvterm 0.1.4 restores a position
        /// saved before the screen shrank without checking it against the new size, and does not
        /// restore the character sets.
        virtual void cursorRestored() {}
        /// DECSC, after its bytes were passed through: libvterm 0.1.4 does not save the character
        /// sets with the cursor.
        virtual void cursorSaved() {}
        /// "ESC ( F" and its kin: character set `final` designated as G0 to G3 (`set` 0 to 3).
        virtual void characterSetDesignated(int /*set*/, std::uint8_t /*final*/) {}
        /// A CSI ending in h, l (modes), n (status reports), p, r, s (margins), x (terminal
        /// parameters), L or M (line edits), or SP @ or SP A (sideways scrolls), with its
        /// parameter and intermediate bytes, after its bytes were passed through: libvterm 0.1.4
        /// gets some of these wrong or ignores them.
        virtual void controlSequence(std::string_view /*parameters*/, std::uint8_t /*final*/) {}
        /// RIS ("ESC c"), after its bytes were passed through.
        virtual void terminalReset() {}

    protected:
        ~Sink() = default;
    };

    // Large enough for an OSC 52 copy of a sizeable text (base64 grows it by a third), small
    // enough that a runaway string cannot eat memory.
    static constexpr std::size_t defaultStringCapBytes = 1 << 20;

    explicit TerminalFramer(std::size_t stringCapBytes = defaultStringCapBytes);

    /// Frames one chunk; an empty chunk is allowed and does nothing.
    void feed(std::span<const std::uint8_t> chunk, Sink& sink);

    /// Forgets any half-read sequence.
    void reset();

    /// Whether the emulator has seen part of a control sequence that the next chunk finishes, so
    /// that nothing may be written to it in between.
    [[nodiscard]] bool isInsideControlSequence() const {
        return state_ == State::csi || state_ == State::designation;
    }

private:
    enum class State : std::uint8_t {
        ground,
        escape,        // after ESC
        csi,           // inside "ESC [" ... final byte, passed through while it is read
        designation,   // after "ESC (", ")", "*" or "+", passed through while it is read
        escapeSpace,   // after "ESC SP", held
        string,        // inside an OSC, DCS, SOS, PM or APC string
        stringEscape,  // ESC seen inside a string
    };
    enum class StringKind : std::uint8_t { osc, dcs, ignored };

    void feedByte(std::uint8_t byte, const std::uint8_t* position, Sink& sink);
    void feedEscape(std::uint8_t byte, const std::uint8_t* position, Sink& sink);
    void feedCsi(std::uint8_t byte, const std::uint8_t* position, Sink& sink);
    void feedDesignation(std::uint8_t byte, const std::uint8_t* position, Sink& sink);
    void feedEscapeSpace(std::uint8_t byte, const std::uint8_t* position, Sink& sink);
    void keepCsiBytes(const std::uint8_t* start, const std::uint8_t* end);
    void flushRun(const std::uint8_t* upTo, Sink& sink);
    const std::uint8_t* completeHeldCharacter(const std::uint8_t* position, const std::uint8_t* end,
                                              Sink& sink);
    void holdEscape(const std::uint8_t* position, Sink& sink);
    void releaseEscape(const std::uint8_t* position, Sink& sink);
    void startString(StringKind kind);
    void appendToString(std::uint8_t byte);
    void finishString(Sink& sink);

    std::size_t stringCapBytes_;
    State state_ = State::ground;
    StringKind stringKind_ = StringKind::ignored;
    bool stringOverflowed_ = false;
    std::string string_;
    // The start of a UTF-8 character that the last chunk did not finish.
    std::vector<std::uint8_t> heldText_;
    // The parameter and intermediate bytes of the current CSI, to recognise `CSI 3 J` and SGR.
    std::string csiBytes_;
    bool csiOverflowed_ = false;
    int designatedSet_ = 0;  // G0 to G3 in a designation; -1 when it has intermediates
    // Whether the last byte handed over was (part of) a graphic character, and whether one came
    // right before the current escape sequence, which REP repeats.
    bool afterGraphic_ = false;
    bool graphicBeforeSequence_ = false;
    // Pointers into the chunk being fed, valid only during feed(): its first byte, the start of
    // the pending pass-through run and the held ESC (null when none, or when the ESC came in an
    // earlier chunk).
    const std::uint8_t* chunkStart_ = nullptr;
    const std::uint8_t* runStart_ = nullptr;
    const std::uint8_t* escapeAt_ = nullptr;
};

}  // namespace velmora
