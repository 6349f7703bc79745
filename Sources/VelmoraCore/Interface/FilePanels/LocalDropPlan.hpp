#pragma once

// Dropping files into a local folder: what the drop would place where, what it would replace,
// what it must refuse, and placing it. A conflicting target is never removed before its new copy
// is complete beside it: each item is copied to a hidden sibling first and then swapped in, so a
// failure leaves that target and every later one as it was. An item whose target is its own
// source, lies inside it or contains it is refused before anything is touched. Planning and
// placing touch the disk and block: worker threads only. The texts are pure.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// One dropped file or folder and where it goes.
struct LocalDropItem {
    std::filesystem::path source;
    /// The destination folder plus the source's name.
    std::filesystem::path target;
    /// Something was at the target when the drop was planned; placing replaces it (once the user
    /// agreed). A target that appears later, or one an earlier item of the drop took, is never
    /// replaced.
    bool replacesExisting = false;

    bool operator==(const LocalDropItem&) const = default;
};

struct LocalDropPlan {
    std::filesystem::path destination;
    /// What will be placed, in drop order.
    std::vector<LocalDropItem> items;
    /// How many dropped items exist at all (before leaving out those already in the destination).
    std::size_t existingCount = 0;
    /// Set when the drop must not happen at all; the status line shows it as an error.
    std::optional<std::string> refusal;

    /// The items that would replace something, in drop order.
    [[nodiscard]] std::vector<LocalDropItem> conflicts() const;
};

namespace LocalDrop {

/// The overwrite question names at most this many conflicts.
inline constexpr std::size_t conflictNamesShown = 5;

/// Plans the drop of `sources` into `destination`: sources that do not exist are left out, and so
/// are those already lying in the destination (same path); the rest get their targets. Paths are
/// compared canonically, component by component, for the refusals.
[[nodiscard]] LocalDropPlan plan(const std::vector<std::filesystem::path>& sources,
                                 const std::filesystem::path& destination);

/// The status when nothing is left to place: "没有可保存的文件" (an error) or "文件已在该目录";
/// none when the plan has items or a refusal.
struct Outcome {
    std::string text;
    bool isError = false;
};
[[nodiscard]] std::optional<Outcome> emptyOutcome(const LocalDropPlan& plan);

/// The overwrite question's informative text: "继续会覆盖：" and the first five conflict names.
[[nodiscard]] std::string conflictQuestion(const std::vector<LocalDropItem>& conflicts);

/// "已保存 n 项到 " and the destination's path.
[[nodiscard]] std::string savedStatus(std::size_t count, const std::filesystem::path& destination);

/// Places the items in order, copying each source (a folder with its contents, links as links)
/// to a hidden sibling of its target and then swapping it in. The first failure is thrown; items
/// placed before it stay, its own target and all later ones are untouched, and no sibling is left.
void place(const std::vector<LocalDropItem>& items);

/// Places one item as `place` does.
void placeItem(const LocalDropItem& item);

/// The user's text for a placing failure, naming the item.
[[nodiscard]] std::string describe(const std::exception_ptr& error);

}  // namespace LocalDrop

}  // namespace velmora
