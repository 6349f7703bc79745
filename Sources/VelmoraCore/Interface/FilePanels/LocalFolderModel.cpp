/*
 * Keeps the state behind the local panel: which folder is shown, which listing is awaited and what
 * the status line should say. show, reload and reloadForChange hand out a Request; the caller runs
 * read for it and gives the Listing back to accept. Only the newest request is honoured, matched
 * by its generation.
 */
#include "VelmoraCore/Interface/FilePanels/LocalFolderModel.hpp"

#include <utility>

#include <unistd.h>

namespace velmora {

// Static and free of the model's state, so a worker can run it while the owning thread goes on
// using the model.
LocalFolderModel::Listing LocalFolderModel::read(const std::filesystem::path& folder, std::stop_token stop) {
    Listing listing;
    listing.read = LocalDirectoryListing::list(folder, stop);
    listing.writable = ::access(folder.c_str(), W_OK) == 0;
    return listing;
}

std::string LocalFolderModel::countText(std::size_t count) {
    return std::to_string(count) + " 项";
}

LocalFolderModel::Request LocalFolderModel::show(const std::filesystem::path& folder, bool remember) {
    std::filesystem::path shown = folder.lexically_normal();
    if (shown.has_relative_path() && !shown.has_filename())
        shown = shown.parent_path();  // "/a/b/" → "/a/b"
    // Must come before the move below, which empties `shown`.
    if (remember)
        history_.visit(shown);
    shown_ = std::move(shown);
    // A change noted for the folder shown before says nothing about this one.
    changedWhileLoading_ = false;
    return reload();
}

LocalFolderModel::Request LocalFolderModel::reload(std::optional<Status> status) {
    Pending pending;
    pending.status = std::move(status);
    return ask(std::move(pending));
}

std::optional<LocalFolderModel::Request> LocalFolderModel::reloadForChange() {
    if (pending_) {
        changedWhileLoading_ = true;
        return std::nullopt;
    }
    Pending pending;
    // What was said last wins over the last listing's own status.
    pending.status = saidSince_ ? saidSince_ : lastStatus_;
    pending.forChange = true;
    pending.saidAtStart = saidCount_;
    return ask(std::move(pending));
}

void LocalFolderModel::said(Status status) {
    saidSince_ = std::move(status);
    // A count notices even the same text said twice, which comparing statuses would miss.
    ++saidCount_;
}

void LocalFolderModel::lineTakenByTab() {
    // saidCount_ stays as it is, so a change listing still under way sees that something was said
    // and leaves the line alone.
    saidSince_.reset();
}

LocalFolderModel::Request LocalFolderModel::ask(Pending pending) {
    // Replacing pending_ makes the answer to any earlier request stale. Generations start at 1, so
    // a default Request never matches.
    pending.generation = ++generation_;
    pending_ = std::move(pending);
    return Request{generation_, shown_};
}

LocalFolderModel::Outcome LocalFolderModel::accept(const Request& request, Listing listing) {
    if (!pending_ || request.generation != pending_->generation)
        return {};
    // Emptied at once, so isLoading turns false and a second answer to the same request is
    // ignored.
    const Pending pending = *std::exchange(pending_, std::nullopt);
    writable_ = listing.writable;
    Outcome outcome;
    outcome.applied = true;
    outcome.entries = sorted(std::move(listing.read.entries));
    outcome.writable = writable_;
    lastStatus_ = pending.status;
    if (listing.read.problem) {
        // A folder that cannot be read is said so, rather than shown as an empty "0 项".
        outcome.status = Status{*listing.read.problem, true};
        // If saidAtStart was 3 and saidCount_ is now 4, the next branch leaves both the line and
        // saidSince_ alone.
        saidSince_.reset();
    } else if (pending.forChange && saidCount_ != pending.saidAtStart) {
        // Something was said while the folder was read: it stays, and counts as said since.
    } else {
        outcome.status = pending.status.value_or(Status{countText(outcome.entries.size()), false});
        saidSince_.reset();
    }
    // Handed over once and cleared; starting the new reading is up to the caller.
    outcome.readAgain = std::exchange(changedWhileLoading_, false);
    return outcome;
}

std::vector<LocalEntry> LocalFolderModel::sorted(std::vector<LocalEntry> entries) const {
    sortOrder_.sort(entries, [](const LocalEntry& entry) { return fileSortFields(entry); });
    return entries;
}

}  // namespace velmora
