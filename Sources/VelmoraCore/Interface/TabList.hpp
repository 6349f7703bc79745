#pragma once

// The main window's tab model without a screen: the tabs in strip order with one active tab, the
// naming of new local tabs, where a new tab goes, which tab becomes active when one closes,
// stepping, reordering, which tabs may close and the texts of the closing questions; and the
// rules of the outer split between the local file panel and the tabs. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/WorkspaceState.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

/// What the model needs of a tab.
struct TabEntry {
    Uuid id;
    WorkspaceKind kind = WorkspaceKind::local;
    std::string name;
    /// The tab has a session or a terminal channel: closing it interrupts something.
    bool isBusy = false;
};

/// An alert's question: the message and the informative text.
struct TabQuestion {
    std::string message;
    std::string informativeText;
    bool operator==(const TabQuestion&) const = default;
};

class TabList final {
public:
    static constexpr std::string_view localTerminalName = "本地终端";

    [[nodiscard]] const std::vector<TabEntry>& entries() const { return entries_; }
    [[nodiscard]] std::vector<TabEntry>& entries() { return entries_; }
    [[nodiscard]] const std::optional<Uuid>& activeID() const { return activeID_; }
    void setActiveID(std::optional<Uuid> id) { activeID_ = std::move(id); }

    [[nodiscard]] std::optional<std::size_t> indexOf(const Uuid& id) const;
    [[nodiscard]] std::optional<std::size_t> activeIndex() const;
    [[nodiscard]] std::size_t localCount() const;

    /// "本地终端" when no local tab has that name, else "本地终端 N" with the smallest N from 2
    /// that no local tab has. Remote tabs do not count.
    [[nodiscard]] std::string nextLocalTerminalName() const;
    /// Right after the active tab; the end without one.
    [[nodiscard]] std::size_t indexAfterActive() const;
    /// A remote tab may always close; a local one while another local tab stays.
    [[nodiscard]] bool canClose(const Uuid& id) const;

    void insert(TabEntry entry, std::size_t index);
    /// Removes the tab; when it was active and tabs remain, the tab now at its index (or the new
    /// last one) becomes active and is answered. Nothing when the tab may not close.
    struct Removal {
        std::size_t index = 0;
        bool wasActive = false;
        std::optional<Uuid> newActive;
    };
    std::optional<Removal> remove(const Uuid& id);
    /// The tab `step` places from the active one, wrapping around; none with fewer than two tabs.
    [[nodiscard]] std::optional<Uuid> shifted(int step) const;
    /// Moves the entry at `from` to `to` clamped into the list; false when nothing moved.
    bool move(std::size_t from, long to);
    /// Reorders a tab to a target clamped to 0 … count − 1; false when it is absent or stays.
    bool reorder(const Uuid& id, long target);

    /// The question before closing one busy tab.
    [[nodiscard]] static TabQuestion closeQuestion(const TabEntry& entry);
    /// The question before closing the others, when some of them are busy; none otherwise.
    [[nodiscard]] std::optional<TabQuestion> closeOthersQuestion(const Uuid& keeping) const;
    /// The tabs other than `keeping`, in strip order.
    [[nodiscard]] std::vector<Uuid> others(const Uuid& keeping) const;

private:
    std::vector<TabEntry> entries_;
    std::optional<Uuid> activeID_;
};

/// The outer split of the main window: the local card at the left, the tabs at the right.
namespace OuterSplitRules {

// At the start and at its narrowest the local panel shows names of about 24 characters with whole
// sizes and short times (its places as a rail of icons), and leaves the terminal beside both panels
// about 55 columns.
inline constexpr double initialLocalWidth = 398;
inline constexpr double localMinimum = 398;
inline constexpr double tabsMinimum = 360;

/// The divider when the local card is shown again.
[[nodiscard]] double shownLocalDivider(double splitWidth, double lastLocalWidth);
/// The divider positions allowed while dragging.
[[nodiscard]] double minimumDivider(double proposed, bool localVisible);
[[nodiscard]] double maximumDivider(double proposed, double splitWidth, bool localVisible);

}  // namespace OuterSplitRules

/// "2 个远程会话、1 个本地终端": the busy tabs by kind, the kinds without any left out; empty when
/// both counts are zero.
[[nodiscard]] std::string busyTabsText(std::size_t busyRemote, std::size_t busyLocal);

/// The question before quitting while tabs still run something: the informative text, or none
/// when nothing runs. Tabs waiting to reconnect (not busy) do not count. The transfer queue is
/// mentioned only when some queue still holds work (`transfersQueued`).
[[nodiscard]] std::optional<std::string> quitQuestionText(const std::vector<TabEntry>& allTabs,
                                                          bool transfersQueued);

}  // namespace velmora
