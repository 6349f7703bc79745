#pragma once

// What the remote file panel reports about transfers and the connection, shown by the status
// strip under its table and by the terminal pane's badge; and the rules that pick a notice's
// symbol and colours. Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/Theme.hpp"
#include "VelmoraCore/Transfers/TransferTask.hpp"

namespace velmora {

struct TransferNotice {
    enum class Kind { message, waiting, running, finished, failed, cancelled };

    Kind kind = Kind::message;
    std::optional<TransferDirection> direction;  ///< none for notices about no transfer
    std::string headline;
    std::optional<int> percent;  ///< whole percent
    std::vector<std::string> detail;
    std::optional<std::string> fileName;

    /// Headline, file name (when there is one, even empty; shown with its marks) and every detail,
    /// joined by " · ".
    [[nodiscard]] std::string plainText() const;

    bool operator==(const TransferNotice&) const = default;
};

namespace TransferStatusStyle {

inline constexpr std::string_view separator = " · ";

/// The symbol name of the notice's icon.
[[nodiscard]] std::string_view symbol(const TransferNotice& notice);
/// Icon tint in the strip and the badge.
[[nodiscard]] const ThemeColor& iconTint(const AppTheme& theme, TransferNotice::Kind kind);
/// Headline colour in the strip.
[[nodiscard]] const ThemeColor& headlineColor(const AppTheme& theme, TransferNotice::Kind kind);
/// The percentage in the strip: danger for failures, accent otherwise.
[[nodiscard]] const ThemeColor& percentColor(const AppTheme& theme, TransferNotice::Kind kind);
/// "42%".
[[nodiscard]] std::string percentText(int percent);
/// The details joined by " · ".
[[nodiscard]] std::string metricsText(const std::vector<std::string>& detail);
/// The badge's one line: headline, " 42%" when there is a percent, " · " and the first detail.
[[nodiscard]] std::string badgeText(const TransferNotice& notice);

}  // namespace TransferStatusStyle

}  // namespace velmora
