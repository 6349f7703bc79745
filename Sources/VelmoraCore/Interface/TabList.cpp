/*
 * Keeps the tabs in strip order and names the active one by id, not by index, so inserting or
 * moving tabs leaves the active tab unchanged. Operations look the index up afresh through
 * indexOf, and an unknown id yields nothing or false. Closing goes through canClose, and remove
 * then hands the active role to a neighbour. The free functions and OuterSplitRules work only on
 * their arguments; the closing and quitting questions share busyTabsText for their counts.
 */
#include "VelmoraCore/Interface/TabList.hpp"

#include <algorithm>
#include <set>

namespace velmora {

std::optional<std::size_t> TabList::indexOf(const Uuid& id) const {
    const auto found = std::ranges::find(entries_, id, &TabEntry::id);
    if (found == entries_.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - entries_.begin());
}

std::optional<std::size_t> TabList::activeIndex() const {
    return activeID_ ? indexOf(*activeID_) : std::nullopt;
}

std::size_t TabList::localCount() const {
    return static_cast<std::size_t>(std::ranges::count(entries_, WorkspaceKind::local, &TabEntry::kind));
}

// Gaps are filled first: with "本地终端" and "本地终端 3" open, the answer is "本地终端 2".
std::string TabList::nextLocalTerminalName() const {
    std::set<std::string, std::less<>> taken;
    for (const TabEntry& entry : entries_) {
        if (entry.kind == WorkspaceKind::local)
            taken.insert(entry.name);
    }
    const std::string base(localTerminalName);
    if (!taken.contains(base))
        return base;
    // One more than the number of local tabs is always free.
    for (std::size_t number = 2;; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!taken.contains(candidate))
            return candidate;
    }
}

std::size_t TabList::indexAfterActive() const {
    const auto active = activeIndex();
    return active ? *active + 1 : entries_.size();
}

// Local tabs are counted whether busy or not, so the last local tab is refused even when remote
// tabs remain.
bool TabList::canClose(const Uuid& id) const {
    const auto index = indexOf(id);
    if (!index)
        return false;
    return entries_[*index].kind == WorkspaceKind::remote || localCount() > 1;
}

// An index past the end appends. The active tab stays as it was; making the new tab active is a
// separate call to setActiveID.
void TabList::insert(TabEntry entry, std::size_t index) {
    entries_.insert(entries_.begin() + static_cast<long>(std::min(index, entries_.size())), std::move(entry));
}

std::optional<TabList::Removal> TabList::remove(const Uuid& id) {
    const auto index = indexOf(id);
    if (!index || !canClose(id))
        return std::nullopt;
    // Whether the tab was active is settled before the erase, because `id` may refer to the very
    // entry that is about to go.
    Removal removal{.index = *index, .wasActive = activeID_ == id, .newActive = std::nullopt};
    entries_.erase(entries_.begin() + static_cast<long>(*index));
    if (removal.wasActive) {
        activeID_.reset();
        if (!entries_.empty()) {
            // After the erase the right neighbour sits at the old index. Closing index 2 of three
            // tabs leaves two, so min(2, 1) picks the new last tab.
            removal.newActive = entries_[std::min(*index, entries_.size() - 1)].id;
            activeID_ = removal.newActive;
        }
    }
    return removal;
}

std::optional<Uuid> TabList::shifted(int step) const {
    const auto active = activeIndex();
    const auto count = static_cast<long>(entries_.size());
    if (count < 2 || !active)
        return std::nullopt;
    // The remainder of a negative number is negative in C++, so count is added and the remainder
    // taken again: step -1 from index 0 of 3 gives -1, then 2.
    const long index = ((static_cast<long>(*active) + step) % count + count) % count;
    return entries_[static_cast<std::size_t>(index)].id;
}

bool TabList::move(std::size_t from, long to) {
    if (from >= entries_.size())
        return false;
    TabEntry entry = std::move(entries_[from]);
    entries_.erase(entries_.begin() + static_cast<long>(from));
    // The target is a position in the list without the moved entry, so the clamp uses the
    // shortened size. Moving index 0 of A, B, C to 2 gives B, C, A.
    const long target = std::clamp(to, 0L, static_cast<long>(entries_.size()));
    entries_.insert(entries_.begin() + target, std::move(entry));
    return static_cast<std::size_t>(target) != from;
}

bool TabList::reorder(const Uuid& id, long target) {
    const auto index = indexOf(id);
    if (!index)
        return false;
    // The tab was found, so the list is not empty and the upper bound is at least 0, as std::clamp
    // needs.
    const long clamped = std::clamp(target, 0L, static_cast<long>(entries_.size()) - 1);
    if (static_cast<std::size_t>(clamped) == *index)
        return false;
    return move(*index, clamped);
}

TabQuestion TabList::closeQuestion(const TabEntry& entry) {
    const bool local = entry.kind == WorkspaceKind::local;
    return {.message = std::string("关闭") + (local ? "本地终端" : "会话") + "「" + entry.name + "」？",
            .informativeText = local ? "该标签的 shell 仍在运行。关闭会中断其中正在执行的命令，且无法撤销。"
                                     : "该会话仍在连接中。关闭标签会中断远端正在运行的命令，且无法撤销。"};
}

std::vector<Uuid> TabList::others(const Uuid& keeping) const {
    std::vector<Uuid> ids;
    for (const TabEntry& entry : entries_) {
        if (entry.id != keeping)
            ids.push_back(entry.id);
    }
    return ids;
}

std::optional<TabQuestion> TabList::closeOthersQuestion(const Uuid& keeping) const {
    std::size_t count = 0;
    std::size_t busyRemote = 0;
    std::size_t busyLocal = 0;
    for (const TabEntry& entry : entries_) {
        if (entry.id == keeping)
            continue;
        // Idle tabs are counted too: the message gives the number of tabs that would close, the
        // informative text only the busy ones.
        ++count;
        if (entry.isBusy)
            ++(entry.kind == WorkspaceKind::remote ? busyRemote : busyLocal);
    }
    if (busyRemote == 0 && busyLocal == 0)
        return std::nullopt;
    return TabQuestion{.message = "关闭其余 " + std::to_string(count) + " 个标签页？",
                       .informativeText = "其中 " + busyTabsText(busyRemote, busyLocal) +
                                          "仍在运行，关闭会中断正在执行的命令，且无法撤销。"};
}

namespace OuterSplitRules {

// The local minimum wins when both do not fit. A 1000 px split with a last width of 700 gives 640,
// leaving the tabs 360; a 700 px split gives 398, leaving them 302.
double shownLocalDivider(double splitWidth, double lastLocalWidth) {
    return std::min(std::max(splitWidth - tabsMinimum, localMinimum), std::max(lastLocalWidth, localMinimum));
}

double minimumDivider(double proposed, bool localVisible) {
    return std::max(proposed, localVisible ? localMinimum : 0.0);
}

// With the local card hidden, the two limits open up to the whole split, from 0 to its full width.
double maximumDivider(double proposed, double splitWidth, bool localVisible) {
    return std::min(proposed, localVisible ? splitWidth - tabsMinimum : splitWidth);
}

}  // namespace OuterSplitRules

std::string busyTabsText(std::size_t busyRemote, std::size_t busyLocal) {
    std::string text;
    if (busyRemote > 0)
        text = std::to_string(busyRemote) + " 个远程会话";
    // The separator is added only when a remote part stands before it.
    if (busyLocal > 0)
        text += (text.empty() ? "" : "、") + std::to_string(busyLocal) + " 个本地终端";
    return text;
}

// Queued transfers alone raise no question; they only add a sentence when some tab is busy.
std::optional<std::string> quitQuestionText(const std::vector<TabEntry>& allTabs, bool transfersQueued) {
    std::size_t remote = 0;
    std::size_t local = 0;
    for (const TabEntry& entry : allTabs) {
        if (!entry.isBusy)
            continue;
        (entry.kind == WorkspaceKind::remote ? remote : local) += 1;
    }
    if (remote == 0 && local == 0)
        return std::nullopt;
    std::string text = busyTabsText(remote, local) + "仍在运行，退出会中断其中正在执行的命令。";
    if (transfersQueued)
        text += "未完成的传输已记入队列，下次连接同一台服务器会自动继续。";
    return text;
}

}  // namespace velmora
