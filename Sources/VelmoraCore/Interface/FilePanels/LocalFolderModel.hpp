#pragma once

// The local panel's folder without its screen: the folder shown and the way back and forward, the
// generation of the newest listing asked for (answers to older ones change nothing), the row order,
// and what the status line says: a listing's count or the status an operation gave its listing,
// or what an operation said since. Whether something was said while a listing read is counted,
// never read back from the screen. `read` is the blocking half and runs on a worker; everything
// else belongs to the one thread that owns the panel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalDirectoryListing.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalPlaces.hpp"

namespace velmora {

class LocalFolderModel final {
public:
    /// What the status line says, and whether it reports a failure.
    struct Status {
        std::string text;
        bool isError = false;
        bool operator==(const Status&) const = default;
    };
    /// One listing to read.
    struct Request {
        std::uint64_t generation = 0;
        std::filesystem::path folder;
    };
    /// What reading a folder gave.
    struct Listing {
        LocalListing read;
        /// Whether the folder takes new items.
        bool writable = false;
    };
    /// What an answer changed.
    struct Outcome {
        /// False when a newer listing replaced the request: nothing changed.
        bool applied = false;
        /// The entries in the order the table shows.
        std::vector<LocalEntry> entries;
        bool writable = false;
        /// The line to show; none leaves the line as it is.
        std::optional<Status> status;
        /// The folder changed on disk while it was read: read it again soon.
        bool readAgain = false;
    };

    /// Shows nothing until the first `show`.
    LocalFolderModel() = default;

    /// Blocking: the folder's entries and whether it takes new items.
    [[nodiscard]] static Listing read(const std::filesystem::path& folder, std::stop_token stop = {});
    /// The line a listing with nothing else to say shows.
    [[nodiscard]] static std::string countText(std::size_t count);

    /// Shows `folder` ("/a/b/" as "/a/b") and asks for its listing; `remember` adds it to the
    /// history (back and forward do not).
    [[nodiscard]] Request show(const std::filesystem::path& folder, bool remember);
    /// Lists the shown folder again; then the line shows `status`, or the count.
    [[nodiscard]] Request reload(std::optional<Status> status = std::nullopt);
    /// The shown folder changed on disk. A listing already reading (an operation's, which shows its
    /// outcome once read) is let finish, and its answer asks to read again: none then. Else a
    /// listing that keeps what the line says: what an operation said since the last listing, or
    /// that listing's own status; and what is said while it reads stays.
    [[nodiscard]] std::optional<Request> reloadForChange();
    /// An operation said `status` on the line, outside a listing.
    void said(Status status);
    /// A tab's message (or the count a tab gave way to) took the line: nothing is kept over it.
    void lineTakenByTab();
    /// Takes an answer on the owning thread.
    [[nodiscard]] Outcome accept(const Request& request, Listing listing);

    void setSortOrder(FileSortOrder order) { sortOrder_ = order; }
    [[nodiscard]] FileSortOrder sortOrder() const { return sortOrder_; }
    /// `entries` in the order the table shows.
    [[nodiscard]] std::vector<LocalEntry> sorted(std::vector<LocalEntry> entries) const;

    [[nodiscard]] const std::filesystem::path& shownFolder() const { return shown_; }
    [[nodiscard]] LocalHistory& history() { return history_; }
    [[nodiscard]] const LocalHistory& history() const { return history_; }
    /// True while a listing is on its way.
    [[nodiscard]] bool isLoading() const { return pending_.has_value(); }
    /// Whether the shown folder takes new items, as its last listing found.
    [[nodiscard]] bool isWritable() const { return writable_; }

private:
    /// The listing on its way: what its answer shows.
    struct Pending {
        std::uint64_t generation = 0;
        std::optional<Status> status;
        bool forChange = false;
        /// `saidCount_` when it was asked: a change since means something was said meanwhile.
        std::uint64_t saidAtStart = 0;
    };

    Request ask(Pending pending);

    std::filesystem::path shown_;
    LocalHistory history_;
    FileSortOrder sortOrder_;
    bool writable_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Pending> pending_;
    bool changedWhileLoading_ = false;
    /// The status the last listing showed (none: its count); a reload for a change shows it again.
    std::optional<Status> lastStatus_;
    /// What an operation said since the last listing; a reload for a change keeps it.
    std::optional<Status> saidSince_;
    /// Counts what operations said.
    std::uint64_t saidCount_ = 0;
};

}  // namespace velmora
