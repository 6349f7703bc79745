/*
 * Turns a transfer notice into lines of text and into the symbol and colours that go with them.
 * The texts join the notice's parts with one shared separator, while the colours depend on the
 * kind alone and the symbol also on the direction. Nothing is stored: colours come back as
 * references into the theme passed in, so that theme must outlive them.
 */
#include "VelmoraCore/Interface/TransferNotice.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"

namespace velmora {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // An empty part still gets its separator, so two may stand side by side.
        if (i > 0)
            text += TransferStatusStyle::separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

std::string TransferNotice::plainText() const {
    std::vector<std::string> parts{headline};
    if (fileName)
        parts.push_back(FileNameDisplay::visible(*fileName));
    parts.insert(parts.end(), detail.begin(), detail.end());
    return joined(parts);
}

namespace TransferStatusStyle {

std::string_view symbol(const TransferNotice& notice) {
    using Kind = TransferNotice::Kind;
    switch (notice.kind) {
        case Kind::message:
        case Kind::running:
            if (!notice.direction)
                return "circle.fill";
            return *notice.direction == TransferDirection::upload ? "arrow.up" : "arrow.down";
        case Kind::waiting:
            return "clock";
        case Kind::finished:
            return "checkmark.circle.fill";
        case Kind::failed:
            return "exclamationmark.triangle.fill";
        case Kind::cancelled:
            return "xmark.circle";
    }
    // For a value outside the enumerators; with no default above, a compiler can warn when a new
    // kind is not handled.
    return "circle.fill";
}

const ThemeColor& iconTint(const AppTheme& theme, TransferNotice::Kind kind) {
    switch (kind) {
        case TransferNotice::Kind::running:
            return theme.accent;
        case TransferNotice::Kind::finished:
            return theme.success;
        case TransferNotice::Kind::failed:
            return theme.danger;
        // Message, waiting and cancelled share the quiet colour, as would a kind added later.
        default:
            return theme.textTertiary;
    }
}

const ThemeColor& headlineColor(const AppTheme& theme, TransferNotice::Kind kind) {
    switch (kind) {
        case TransferNotice::Kind::running:
        case TransferNotice::Kind::finished:
            return theme.textSecondary;
        case TransferNotice::Kind::failed:
            return theme.danger;
        default:
            return theme.textTertiary;
    }
}

const ThemeColor& percentColor(const AppTheme& theme, TransferNotice::Kind kind) {
    return kind == TransferNotice::Kind::failed ? theme.danger : theme.accent;
}

std::string percentText(int percent) {
    return std::to_string(percent) + "%";
}

std::string metricsText(const std::vector<std::string>& detail) {
    return joined(detail);
}

// Headline "Upload", 42 percent and the details "1 MB/s" and "3 s" give "Upload 42% · 1 MB/s";
// later details and the file name are left out.
std::string badgeText(const TransferNotice& notice) {
    std::string text = notice.headline;
    if (notice.percent)
        text += " " + percentText(*notice.percent);
    if (!notice.detail.empty())
        text += std::string(separator) + notice.detail.front();
    return text;
}

}  // namespace TransferStatusStyle

}  // namespace velmora
