#pragma once

// The remote panel's folder without its screen: the folder shown, the generation of the newest
// listing asked for (answers to older ones change nothing), hidden files, the row order and
// following the terminal's folder. Listings come from a Source (the SFTP client, or a test's fake).
// `fetch` is the blocking half and runs on a worker; everything else belongs to the one thread that
// owns the panel.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/FilePanels/DirectoryFollowMachine.hpp"
#include "VelmoraCore/Interface/FilePanels/FileSortOrder.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/RemoteListing.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

namespace velmora {

class SFTPClient;

class RemoteFolderModel final {
public:
    /// Where the home folder and listings come from. Called on a worker, one call at a time.
    class Source {
    public:
        virtual ~Source() = default;
        [[nodiscard]] virtual RemotePath homeDirectory() = 0;
        [[nodiscard]] virtual RemoteListing list(const RemotePath& folder, bool includeHidden) = 0;

    private:
        friend class RemoteFolderModel;
        // Set when a question got no answer within the limit: the newest generation asked for by
        // then (those requests queued behind it) and the failure's text.
        std::mutex silenceMutex_;
        std::uint64_t silentThrough_ = 0;
        std::string silentText_;
    };
    /// The SFTP client as a source.
    [[nodiscard]] static std::shared_ptr<Source> source(std::shared_ptr<SFTPClient> client);

    /// One question to the server: the home folder (no path) or a listing.
    struct Request {
        std::uint64_t generation = 0;
        std::optional<RemotePath> path;
        bool includeHidden = true;
        bool causedByFollow = false;
    };
    /// Its answer: what was found, or the text of the failure.
    struct Answer {
        Request request;
        std::optional<RemotePath> home;
        std::vector<RemoteEntry> entries;
        /// Entries the listing left out for their names.
        SkippedRemoteEntries skipped;
        std::optional<std::string> error;
        /// The server said the folder does not exist (for SFTP: outside what it lets us see).
        bool missing = false;
        /// The server left the question (or one asked before it) without an answer in time.
        bool silent = false;
    };
    /// What an answer changed.
    struct Outcome {
        enum class Kind {
            /// A newer request or a detach replaced it.
            ignored,
            /// The home folder is known: list `path`.
            homeFound,
            /// `path` is shown with `entries`, sorted.
            listed,
            /// `headline` says why. When `coversListing`, `path` is now the folder shown, without
            /// rows; otherwise nothing shown changed.
            failed,
        };
        Kind kind = Kind::ignored;
        RemotePath path = RemotePath::root();
        std::vector<RemoteEntry> entries;
        /// Entries of `path` the listing left out for their names.
        SkippedRemoteEntries skipped;
        std::string headline;
        /// A listing for following failed, and following has stopped.
        bool followStopped = false;
        /// The failure is the folder's the user went to: it is shown, named and without rows,
        /// under "无法读取该目录". A failed follow is about the terminal's folder, and the rows shown
        /// are still good.
        bool coversListing = false;
        /// Nothing was shown yet when a follow failed: the home folder's listing (or, before it is
        /// known, its lookup) to ask for instead.
        std::optional<Request> next;
        /// Nothing was shown yet when a follow got no answer in time: the panel cannot open, as
        /// when the home lookup fails. Asking for the home folder instead would only wait for the
        /// same silent server again.
        bool openFailed = false;
    };

    explicit RemoteFolderModel(bool includeHidden = true);

    /// The text a failure shows: the program's own errors give theirs, an SSH failure its message.
    [[nodiscard]] static std::string describe(const std::exception& error);
    /// Blocking: asks `source` unless a newer request is already known to `latest`. A request
    /// asked for while an earlier one waited in vain for the server fails at once with its text.
    [[nodiscard]] static std::optional<Answer> fetch(Source& source, const Request& request,
                                                     const std::atomic<std::uint64_t>& latest);

    /// Binds to a signed-in connection: nothing shown, following afresh; asks for the home folder.
    /// With `resume` (the same server again), the folder shown before the last detach is listed in
    /// place of the home folder once that is known, and following stays off if it was; when the
    /// folder cannot be listed, the home folder is, and the failure says why.
    [[nodiscard]] Request attach(std::shared_ptr<Source> source, bool resume = false);
    /// Lets go of the connection, remembering the folder shown; answers still on their way are
    /// ignored.
    void detach();
    /// For good: even requests still waiting on a worker ask nothing.
    void close();
    /// A listing of `path`; none while detached.
    [[nodiscard]] std::optional<Request> load(const RemotePath& path, bool causedByFollow);
    /// The home folder asked for again (after a failed lookup); none while detached.
    [[nodiscard]] std::optional<Request> lookUpHome();
    /// Takes an answer on the owning thread.
    [[nodiscard]] Outcome accept(Answer answer);

    /// Flips whether names starting with "." are listed; the new value.
    bool toggleHidden();
    void setSortOrder(FileSortOrder order) { sortOrder_ = order; }
    /// The folder above the shown one; none at the root, before a listing, or detached.
    [[nodiscard]] std::optional<RemotePath> parentFolder() const;

    [[nodiscard]] const std::shared_ptr<Source>& attachedSource() const { return source_; }
    [[nodiscard]] bool isAttached() const { return source_ != nullptr; }
    /// Attached, with a folder shown that could be read and no listing on its way.
    [[nodiscard]] bool isReady() const {
        return source_ != nullptr && currentPath_ && !isLoading_ && !unreadable_;
    }
    /// The folder shown could not be read: it has no rows, and nothing is made or sent there.
    [[nodiscard]] bool isUnreadable() const { return unreadable_; }
    [[nodiscard]] const std::optional<RemotePath>& currentPath() const { return currentPath_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] bool includeHidden() const { return includeHidden_; }
    [[nodiscard]] FileSortOrder sortOrder() const { return sortOrder_; }
    /// Counts every listing and home lookup asked for.
    [[nodiscard]] std::uint64_t loadGeneration() const { return loadGeneration_; }
    /// The newest generation, for workers to skip requests that are already stale.
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& latestGeneration() const {
        return latestGeneration_;
    }
    [[nodiscard]] TerminalDirectoryFollower& follower() { return follower_; }
    [[nodiscard]] const TerminalDirectoryFollower& follower() const { return follower_; }

private:
    std::uint64_t nextGeneration();

    std::shared_ptr<Source> source_;
    std::optional<RemotePath> currentPath_;
    /// The folder shown before the last detach, and the one to list after the home lookup when
    /// the panel comes back to it.
    std::optional<RemotePath> shownBeforeDetach_;
    std::optional<RemotePath> resume_;
    bool followedBeforeDetach_ = true;
    /// Where the server starts a session; for a server that serves one folder as "/", that "/".
    std::optional<RemotePath> home_;
    bool isLoading_ = false;
    bool unreadable_ = false;
    bool includeHidden_;
    FileSortOrder sortOrder_;
    std::uint64_t loadGeneration_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> latestGeneration_;
    TerminalDirectoryFollower follower_;
};

}  // namespace velmora
