#pragma once

// What the port-forward sheet shows, decided without a screen: the rows (running rules of the
// manager merged with the endpoint's saved rules, in a fixed order), which buttons are enabled,
// each cell's text, colour and tooltip, the status line after an action, and the question asked
// before a rule listens beyond loopback. Plain values; any thread, one owner at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Interface/Theme.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

/// One line of the table: a running rule, a saved rule that does not run, or a rule whose start
/// failed and that was never saved (it stays until it starts or is deleted).
struct PortForwardSheetRow {
    PortForwardSpec spec;
    std::optional<Uuid> ruleID;  ///< the running rule's id; none for a rule that does not run
    std::int64_t connectionCount = 0;
    /// A running rule's last connection failure, or a rule's failed start.
    std::optional<std::string> error;
    /// In the endpoint's saved rules (a rule that does not run and is not saved failed to start).
    bool saved = true;

    [[nodiscard]] bool isRunning() const { return ruleID.has_value(); }
    bool operator==(const PortForwardSheetRow&) const = default;
};

enum class PortForwardSheetColumn { rule, connections, state };
/// The theme colour a text is drawn in.
enum class PortForwardSheetTone { secondary, tertiary, primary, success, danger };

[[nodiscard]] const ThemeColor& color(const AppTheme& theme, PortForwardSheetTone tone);

struct PortForwardSheetCell {
    std::string text;
    PortForwardSheetTone tone = PortForwardSheetTone::primary;
    bool isCentred = false;
    std::optional<std::string> toolTip;
    bool operator==(const PortForwardSheetCell&) const = default;
};

/// The status line under the table.
struct PortForwardSheetStatus {
    std::string text;
    PortForwardSheetTone tone = PortForwardSheetTone::secondary;
    bool operator==(const PortForwardSheetStatus&) const = default;
};

struct PortForwardSheetButtons {
    bool add = true;
    bool start = false;
    bool stop = false;
    bool remove = false;
    bool operator==(const PortForwardSheetButtons&) const = default;
};

/// Actions whose button stays disabled until their result has been applied.
struct PortForwardSheetBusy {
    bool adding = false;
    bool starting = false;
    bool deleting = false;
};

/// The alert asked before a rule that other machines can reach starts.
struct PortForwardExposureQuestion {
    std::string message;
    std::string informative;
    /// "取消" first (the default, what Return and Escape answer), then "仍然启动".
    std::vector<std::string> buttons;
    /// Index in `buttons` of the one answer that goes on.
    static constexpr std::size_t proceedIndex = 1;
};

/// What the sheet does with the text typed in its field.
struct PortForwardTypedRule {
    std::optional<PortForwardSpec> spec;            ///< a rule to confirm and start
    std::optional<PortForwardSheetStatus> failure;  ///< the text does not parse
    /// Neither: the field was empty; nothing happens.
};

class PortForwardSheetModel final {
public:
    /// What `apply` changed; when `reloaded`, the table is reset and `selection` selected.
    struct Reload {
        bool reloaded = false;
        std::optional<std::size_t> selection;
    };

    /// The running rules in the manager's order, then each saved rule whose canonical line does
    /// not run (with its failed start, if any), then each failed start that is neither; sorted by
    /// bind port and then by canonical line (byte order).
    [[nodiscard]] static std::vector<PortForwardSheetRow> mergedRows(
        const std::vector<PortForwardRule>& running, const std::vector<PortForwardSpec>& saved,
        const std::vector<PortForwardFailedStart>& failed = {});

    /// Rebuilds the rows from the manager's lists. Nothing changes when they are the same as
    /// before; otherwise the selection follows the canonical line that was selected.
    Reload apply(const std::vector<PortForwardRule>& running, std::optional<std::size_t> selected,
                 const std::vector<PortForwardFailedStart>& failed = {});
    /// The status that replaces "started" for the rule `startedLine` once its row shows a failure
    /// (a server that refuses each of its connections); nothing while it has none.
    [[nodiscard]] std::optional<PortForwardSheetStatus> failureAfterStart(
        const std::string& startedLine) const;

    void setSavedSpecs(std::vector<PortForwardSpec> specs) { savedSpecs_ = std::move(specs); }
    [[nodiscard]] const std::vector<PortForwardSpec>& savedSpecs() const { return savedSpecs_; }
    [[nodiscard]] const std::vector<PortForwardSheetRow>& rows() const { return rows_; }
    /// The row at the selected index when it lies within the rows.
    [[nodiscard]] const PortForwardSheetRow* row(std::optional<std::size_t> selected) const;

    [[nodiscard]] PortForwardSheetButtons buttons(std::optional<std::size_t> selected,
                                                  const PortForwardSheetBusy& busy) const;

    [[nodiscard]] static PortForwardSheetCell cell(const PortForwardSheetRow& row,
                                                   PortForwardSheetColumn column);

    /// Empty (after trimming) gives neither a spec nor a failure.
    [[nodiscard]] static PortForwardTypedRule typedRule(std::string_view text);
    /// Present when the rule listens beyond loopback.
    [[nodiscard]] static std::optional<PortForwardExposureQuestion> exposureQuestion(
        const PortForwardSpec& spec);

private:
    std::vector<PortForwardSheetRow> rows_;
    std::vector<PortForwardSpec> savedSpecs_;
};

namespace PortForwardSheetTexts {

inline constexpr std::string_view title = "端口转发";
inline constexpr std::string_view hint =
    "支持 8080:localhost:80、127.0.0.1:8080:10.0.0.5:5432、D 1080（SOCKS5）、R "
    "9000:localhost:3000（服务端监听）";
inline constexpr std::string_view placeholder = "8080:localhost:80";
inline constexpr std::string_view empty = "还没有转发规则。示例：8080:localhost:80";
inline constexpr std::string_view ruleColumn = "规则";
inline constexpr std::string_view connectionsColumn = "连接";
inline constexpr std::string_view stateColumn = "状态";
inline constexpr std::string_view addButton = "添加";
inline constexpr std::string_view startButton = "启动";
inline constexpr std::string_view stopButton = "停止";
inline constexpr std::string_view deleteButton = "删除规则";
inline constexpr std::string_view closeButton = "关闭";

inline constexpr std::string_view addedLog = "新增端口转发";
inline constexpr std::string_view startedLog = "启动端口转发";
inline constexpr std::string_view stoppedLog = "停止端口转发";
inline constexpr std::string_view deletedLog = "删除端口转发";
/// A rule that did not start (from the sheet), and one saved rule that did not start again when
/// its endpoint connected.
inline constexpr std::string_view notStartedLog = "端口转发未启动";
inline constexpr std::string_view notRestoredLog = "端口转发未恢复";
/// A connection of a running rule that failed (the server refused its channel, say).
inline constexpr std::string_view failedLog = "端口转发失败";
/// The detail of every log record: endpoint key + "｜" + canonical line.
[[nodiscard]] std::string logDetail(std::string_view endpointKey, const PortForwardSpec& spec);

[[nodiscard]] PortForwardSheetStatus started(const PortForwardSpec& spec);
[[nodiscard]] PortForwardSheetStatus startedButNotSaved(const PortForwardSpec& spec, std::string_view error);
[[nodiscard]] PortForwardSheetStatus declined(const PortForwardSpec& spec);
[[nodiscard]] PortForwardSheetStatus stopped(const PortForwardSpec& spec);
[[nodiscard]] PortForwardSheetStatus deleted(const PortForwardSpec& spec);
/// A failure's own text, in danger.
[[nodiscard]] PortForwardSheetStatus failure(std::string_view text);
/// A rule that started but whose connections fail.
[[nodiscard]] PortForwardSheetStatus failedAfterStart(const PortForwardSpec& spec, std::string_view error);

}  // namespace PortForwardSheetTexts

}  // namespace velmora
