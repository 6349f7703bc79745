/*
 * Holds the text rules for a tab's notices and the small state machine behind its header subtitle.
 * The endpoint text and the notice are stored apart, and text() combines them on demand, so either
 * can change without losing the other. Timing is left to the caller, which reports the end of a
 * notice's time through noticeTimeElapsed.
 */
#include "VelmoraCore/Interface/WorkspaceState.hpp"

#include <algorithm>
#include <array>

namespace velmora {

std::string_view toString(WorkspacePhase phase) {
    switch (phase) {
        case WorkspacePhase::connecting:
            return "connecting";
        case WorkspacePhase::connected:
            return "connected";
        case WorkspacePhase::disconnected:
            return "disconnected";
        case WorkspacePhase::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

namespace WorkspaceNotices {

std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return right before a line feed is dropped; a lone one stays, also at
        // the very end of the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

bool isError(std::string_view text) {
    static constexpr std::array<std::string_view, 4> markers{"失败", "错误", "密钥环操作失败",
                                                             "无法创建伪终端"};
    return std::ranges::any_of(markers,
                               [&](std::string_view marker) { return text.find(marker) != text.npos; });
}

}  // namespace WorkspaceNotices

namespace {

// Whether the text ends in CJK punctuation (U+3000–U+303F) or a full-width form (U+FF00–U+FF60).
bool endsInFullWidthMark(std::string_view text) {
    if (text.size() < 3)
        return false;
    const auto lead = static_cast<unsigned char>(text[text.size() - 3]);
    const auto second = static_cast<unsigned char>(text[text.size() - 2]);
    // In UTF-8 "。" is E3 80 82 and "：" is EF BC 9A: the first two bytes decide, and the last is
    // not looked at.
    return (lead == 0xE3 && second == 0x80) || (lead == 0xEF && (second == 0xBC || second == 0xBD));
}

// A notice on one line: a break after full-width punctuation just goes (Chinese puts no space
// after "。"), any other becomes a space.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // The test looks at the line built so far, so two breaks after "。" both vanish, while
        // "a\n\nb" gets two spaces.
        if (c != '\n')
            line += c;
        else if (!endsInFullWidthMark(line))
            line += ' ';
    }
    return line;
}

}  // namespace

std::string TerminalHeaderSubtitle::text() const {
    if (!notice_)
        return endpoint_;
    // With progress "正在连接…" the notice follows after the separator; a plain endpoint is hidden by
    // it instead.
    if (endpointIsProgress_)
        return endpoint_ + std::string(progressSeparator) + *notice_;
    return *notice_;
}

std::optional<std::string> TerminalHeaderSubtitle::originalSubtitle() const {
    if (!notice_)
        return std::nullopt;
    return endpoint_;
}

void TerminalHeaderSubtitle::setEndpoint(std::string text) {
    // Replacing a notice at once would take it away before anyone could read it.
    endpoint_ = std::move(text);
    // Clearing the flag matters while a notice shows: from here on the notice stands alone, and
    // the new endpoint waits behind it.
    endpointIsProgress_ = false;
}

void TerminalHeaderSubtitle::setProgress(std::string text) {
    endpoint_ = std::move(text);
    endpointIsProgress_ = true;
}

void TerminalHeaderSubtitle::showNotice(std::string_view text, bool isError) {
    notice_ = oneLine(text);
    isError_ = isError;
}

bool TerminalHeaderSubtitle::isShowingNotice(std::string_view text) const {
    // The stored notice is already on one line, so the text must go through the same conversion,
    // or one with line breaks would never match.
    return notice_ && *notice_ == oneLine(text);
}

void TerminalHeaderSubtitle::noticeTimeElapsed() {
    // A timer that fires during a failure changes nothing, even if it was started for an earlier
    // notice.
    if (!isFailureShowing())
        clearNotice();
}

void TerminalHeaderSubtitle::endFailure() {
    if (isFailureShowing())
        clearNotice();
}

void TerminalHeaderSubtitle::clearNotice() {
    notice_.reset();
    // The error mark goes with its notice, so it never describes one that has ended.
    isError_ = false;
}

}  // namespace velmora
