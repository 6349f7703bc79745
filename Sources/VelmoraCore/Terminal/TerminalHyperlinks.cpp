#include "VelmoraCore/Terminal/TerminalHyperlinks.hpp"

#include <algorithm>
#include <iterator>

namespace velmora {

namespace {

// What one kept link costs besides its text: the map node and the strings' own fields.
constexpr std::size_t hyperlinkOverheadBytes = 128;

std::size_t costOf(const TerminalHyperlink& link) {
    return link.uri.size() + link.parameters.size() + hyperlinkOverheadBytes;
}

}  // namespace

const TerminalHyperlink* TerminalHyperlinks::find(std::uint32_t id) const {
    const auto link = links_.find(id);
    return link == links_.end() ? nullptr : &link->second.link;
}

void TerminalHyperlinks::handle(std::string_view argument) {
    // "params;uri"; an empty uri ends the link.
    const auto separator = argument.find(';');
    if (separator == std::string_view::npos) {
        active_ = 0;
        return;
    }
    const std::string_view uri = argument.substr(separator + 1);
    if (uri.empty()) {
        active_ = 0;
        return;
    }
    const std::string_view parameters = argument.substr(0, separator);
    if (lastId_ != 0) {
        // The same link again (one link drawn in pieces) keeps its id.
        const auto last = links_.find(lastId_);
        if (last != links_.end() && last->second.link.uri == uri &&
            last->second.link.parameters == parameters) {
            active_ = lastId_;
            return;
        }
    }
    if (uri.size() + parameters.size() > targetMaxBytes) {
        active_ = 0;
        return;
    }
    add(uri, parameters);
}

void TerminalHyperlinks::add(std::string_view uri, std::string_view parameters) {
    TerminalHyperlink link{std::string(uri), std::string(parameters)};
    const std::size_t cost = costOf(link);
    if (bytes_ + cost > budgetBytes)
        reclaim();
    // Still too much: the oldest links go, though their text may still show.
    while (bytes_ + cost > budgetBytes && !links_.empty())
        remove(links_.begin());
    // After a wrap ids skip the ones still in use.
    std::uint32_t id = lastId_;
    do {
        id = id + 1 >= idLimit ? 1 : id + 1;
    } while (links_.contains(id));
    // No line yet: the cells written with it give it lines.
    links_.emplace(id, StoredHyperlink{std::move(link), UINT64_MAX, 0});
    bytes_ += cost;
    lastId_ = id;
    active_ = id;
}

void TerminalHyperlinks::remove(std::map<std::uint32_t, StoredHyperlink>::iterator link) {
    bytes_ -= costOf(link->second.link);
    if (link->first == active_)
        active_ = 0;
    links_.erase(link);
}

void TerminalHyperlinks::touch(std::uint32_t id, int startRow, int endRow) {
    const auto link = links_.find(id);
    if (link == links_.end())
        return;
    const std::uint64_t top = screenTop();
    link->second.firstLine =
        std::min<std::uint64_t>(link->second.firstLine, top + static_cast<std::uint64_t>(startRow));
    link->second.lastLine =
        std::max<std::uint64_t>(link->second.lastLine, top + static_cast<std::uint64_t>(endRow - 1));
}

void TerminalHyperlinks::reclaim(bool screenGone) {
    const std::uint64_t dropped = lines_.droppedLines();
    sweptAt_ = dropped;
    const std::uint64_t top = screenTop();
    for (auto link = links_.begin(); link != links_.end();) {
        const auto next = std::next(link);
        const bool inHistory = link->second.lastLine >= dropped;
        const bool onlyOnScreen = link->second.firstLine >= top;
        if ((!inHistory || (screenGone && onlyOnScreen)) && link->first != active_)
            remove(link);
        link = next;
    }
}

void TerminalHyperlinks::linesDropped() {
    if (!links_.empty() && lines_.droppedLines() - sweptAt_ >= std::max<std::size_t>(links_.size(), 256))
        reclaim();
}

void TerminalHyperlinks::reset() {
    active_ = 0;
    reclaim(true);
}

}  // namespace velmora
