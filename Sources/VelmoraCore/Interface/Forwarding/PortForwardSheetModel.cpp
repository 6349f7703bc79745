/*
 * Builds the sheet's table from three sources (running rules, saved rules and failed starts),
 * matched by their canonical line. Applying a new snapshot merges and sorts them, replaces the
 * rows only when something differs, and finds the selected rule's new index. Buttons and cell
 * texts are then derived from those rows, while typed text is parsed separately into a rule or an
 * error. The status texts at the end are shared with the code that runs the actions.
 */
#include "VelmoraCore/Interface/Forwarding/PortForwardSheetModel.hpp"

#include <algorithm>
#include <set>

#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

constexpr std::string_view separator = " · ";

bool rowsInDisplayOrder(const PortForwardSheetRow& a, const PortForwardSheetRow& b) {
    // Ports compare as numbers, so 900 comes before 8080, which a text comparison would reverse.
    if (a.spec.bindPort != b.spec.bindPort)
        return a.spec.bindPort < b.spec.bindPort;
    // Byte order of UTF-8 is code-point order: digits before "D " before "R ".
    return a.spec.displayText() < b.spec.displayText();
}

}  // namespace

const ThemeColor& color(const AppTheme& theme, PortForwardSheetTone tone) {
    switch (tone) {
        case PortForwardSheetTone::secondary:
            return theme.textSecondary;
        case PortForwardSheetTone::tertiary:
            return theme.textTertiary;
        case PortForwardSheetTone::primary:
            return theme.textPrimary;
        case PortForwardSheetTone::success:
            return theme.success;
        case PortForwardSheetTone::danger:
            return theme.danger;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return theme.textPrimary;
}

std::vector<PortForwardSheetRow> PortForwardSheetModel::mergedRows(
    const std::vector<PortForwardRule>& running, const std::vector<PortForwardSpec>& saved,
    const std::vector<PortForwardFailedStart>& failed) {
    std::vector<PortForwardSheetRow> rows;
    // Canonical lines that already have a row. The sources are visited in order of precedence:
    // running, then saved, then failed, so a rule found in several gets the row of the first.
    std::set<std::string> listed;
    for (const PortForwardRule& rule : running) {
        rows.push_back({rule.spec, rule.id, rule.connectionCount, rule.lastError});
        listed.insert(rule.spec.displayText());
    }
    const auto failure = [&failed](const std::string& line) -> std::optional<std::string> {
        for (const PortForwardFailedStart& start : failed)
            if (start.spec.displayText() == line)
                return start.text;
        return std::nullopt;
    };
    for (const PortForwardSpec& spec : saved) {
        const std::string line = spec.displayText();
        // The insert both tests and marks: it reports false when a running rule or an earlier
        // saved one has this line. A saved rule that failed to start takes its error text from the
        // failed list.
        if (listed.insert(line).second)
            rows.push_back({spec, std::nullopt, 0, failure(line)});
    }
    // What is left failed to start and is not saved; the final false marks the row that way.
    for (const PortForwardFailedStart& start : failed)
        if (listed.insert(start.spec.displayText()).second)
            rows.push_back({start.spec, std::nullopt, 0, start.text, false});
    // Stable, so rows with the same port and line, such as two running rules with equal text, keep
    // the order they were added in.
    std::stable_sort(rows.begin(), rows.end(), rowsInDisplayOrder);
    return rows;
}

std::optional<PortForwardSheetStatus> PortForwardSheetModel::failureAfterStart(
    const std::string& startedLine) const {
    // Needs a running row with an error: a rule that never started has no rule id and is skipped
    // here, even if its row shows an error.
    for (const PortForwardSheetRow& row : rows_)
        if (row.isRunning() && row.error && row.spec.displayText() == startedLine)
            return PortForwardSheetTexts::failedAfterStart(row.spec, *row.error);
    return std::nullopt;
}

PortForwardSheetModel::Reload PortForwardSheetModel::apply(
    const std::vector<PortForwardRule>& running, std::optional<std::size_t> selected,
    const std::vector<PortForwardFailedStart>& failed) {
    std::vector<PortForwardSheetRow> merged = mergedRows(running, savedSpecs_, failed);
    // Any difference counts, including a changed connection count or error. Without one, the
    // default result is returned and the rows stay in place.
    if (merged == rows_)
        return {};
    std::optional<std::string> selectedLine;
    // The line is copied before `rows_` is replaced, because the pointer refers into the old rows.
    if (const PortForwardSheetRow* current = row(selected))
        selectedLine = current->spec.displayText();
    rows_ = std::move(merged);
    Reload reload{.reloaded = true, .selection = std::nullopt};
    // The selection follows the rule, not the index: with port 8080 selected at index 0, a new
    // rule on port 3000 sorts first and the selection becomes 1. A rule that has gone leaves no
    // selection.
    if (selectedLine) {
        const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& candidate) {
            return candidate.spec.displayText() == *selectedLine;
        });
        if (it != rows_.end())
            reload.selection = static_cast<std::size_t>(it - rows_.begin());
    }
    return reload;
}

// Answers null for no selection or an index past the end, such as one from a longer, earlier list.
// The pointer is valid only until the rows are next replaced.
const PortForwardSheetRow* PortForwardSheetModel::row(std::optional<std::size_t> selected) const {
    if (!selected || *selected >= rows_.size())
        return nullptr;
    return &rows_[*selected];
}

PortForwardSheetButtons PortForwardSheetModel::buttons(std::optional<std::size_t> selected,
                                                       const PortForwardSheetBusy& busy) const {
    const PortForwardSheetRow* current = row(selected);
    PortForwardSheetButtons result;
    // Each busy flag blocks just its own button, and stop depends on none of them. Start and stop
    // are never both enabled, since they need opposite running states.
    result.add = !busy.adding;
    result.start = current != nullptr && !current->isRunning() && !busy.starting;
    result.stop = current != nullptr && current->isRunning();
    result.remove = current != nullptr && !busy.deleting;
    return result;
}

PortForwardSheetCell PortForwardSheetModel::cell(const PortForwardSheetRow& row,
                                                 PortForwardSheetColumn column) {
    const std::string line = row.spec.displayText();
    const std::string kind = displayName(row.spec.kind);
    const std::optional<std::string> summary = row.spec.networkExposureSummary();
    switch (column) {
        case PortForwardSheetColumn::rule: {
            std::string tip = kind + "：" + line;
            if (!row.isRunning())
                tip += row.saved ? "（已保存，未启动）" : "（未启动，未保存）";
            if (summary)
                tip += "\n" + *summary;
            return {line, PortForwardSheetTone::primary, false, tip};
        }
        case PortForwardSheetColumn::connections:
            return {row.isRunning() ? std::to_string(row.connectionCount) : std::string("—"),
                    PortForwardSheetTone::secondary, true, std::nullopt};
        case PortForwardSheetColumn::state:
            break;
    }
    // An error takes the place of the state text even while the rule runs, and is repeated as the
    // tooltip.
    if (row.error)
        return {*row.error, PortForwardSheetTone::danger, false, *row.error};
    std::string text = kind + std::string(separator) + (row.isRunning() ? "运行中" : "已停止");
    if (summary)
        text += std::string(separator) + *summary;
    // The cell shows the exposure summary, while the tooltip carries the warning, the same text
    // the confirmation question uses.
    return {text, row.isRunning() ? PortForwardSheetTone::success : PortForwardSheetTone::tertiary, false,
            row.spec.networkExposureWarning()};
}

PortForwardTypedRule PortForwardSheetModel::typedRule(std::string_view text) {
    // Blank input gives neither a rule nor an error, so callers must handle both being empty.
    if (UnicodeText::trimmed(text).empty())
        return {};
    try {
        return {PortForwardSpec::parse(text, PortForwardKind::local), std::nullopt};
    } catch (const PortForwardSpecError& error) {
        return {std::nullopt, PortForwardSheetTexts::failure(error.message)};
    }
}

std::optional<PortForwardExposureQuestion> PortForwardSheetModel::exposureQuestion(
    const PortForwardSpec& spec) {
    // No warning means there is nothing to confirm, and no question is returned.
    const std::optional<std::string> warning = spec.networkExposureWarning();
    if (!warning)
        return std::nullopt;
    return PortForwardExposureQuestion{"这条规则会对本机之外开放", *warning, {"取消", "仍然启动"}};
}

namespace PortForwardSheetTexts {

std::string logDetail(std::string_view endpointKey, const PortForwardSpec& spec) {
    return std::string(endpointKey) + "｜" + spec.displayText();
}

PortForwardSheetStatus started(const PortForwardSpec& spec) {
    return {"已启动：" + spec.displayText(), PortForwardSheetTone::success};
}

PortForwardSheetStatus startedButNotSaved(const PortForwardSpec& spec, std::string_view error) {
    // Keeps the success wording because the rule does run, but uses the danger tone for the failed
    // save.
    return {started(spec).text + "（未能保存，下次连接不会自动恢复：" + std::string(error) + "）",
            PortForwardSheetTone::danger};
}

PortForwardSheetStatus declined(const PortForwardSpec& spec) {
    return {"已取消：" + spec.displayText() + "（规则未启动，也未保存）", PortForwardSheetTone::secondary};
}

PortForwardSheetStatus stopped(const PortForwardSpec& spec) {
    return {"已停止：" + spec.displayText() + "（规则已保留）", PortForwardSheetTone::secondary};
}

PortForwardSheetStatus deleted(const PortForwardSpec& spec) {
    return {"已删除规则：" + spec.displayText(), PortForwardSheetTone::secondary};
}

PortForwardSheetStatus failure(std::string_view text) {
    return {std::string(text), PortForwardSheetTone::danger};
}

PortForwardSheetStatus failedAfterStart(const PortForwardSpec& spec, std::string_view error) {
    return {"已启动 " + spec.displayText() + "，但连接失败：" + std::string(error),
            PortForwardSheetTone::danger};
}

}  // namespace PortForwardSheetTexts

}  // namespace velmora
