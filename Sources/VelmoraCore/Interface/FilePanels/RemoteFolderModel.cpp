#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"

#include <utility>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

namespace {

class ClientSource final : public RemoteFolderModel::Source {
public:
    explicit ClientSource(std::shared_ptr<SFTPClient> client) : client_(std::move(client)) {}
    RemotePath homeDirectory() override { return client_->homeDirectory(); }
    RemoteListing list(const RemotePath& folder, bool includeHidden) override {
        return client_->list(folder, includeHidden);
    }

private:
    std::shared_ptr<SFTPClient> client_;
};

}  // namespace

std::shared_ptr<RemoteFolderModel::Source> RemoteFolderModel::source(std::shared_ptr<SFTPClient> client) {
    return std::make_shared<ClientSource>(std::move(client));
}

RemoteFolderModel::RemoteFolderModel(bool includeHidden)
    : includeHidden_(includeHidden), latestGeneration_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::string RemoteFolderModel::describe(const std::exception& error) {
    if (const auto* ssh = dynamic_cast<const SSHError*>(&error))
        return ssh->message();
    return error.what();
}

std::optional<RemoteFolderModel::Answer> RemoteFolderModel::fetch(Source& source, const Request& request,
                                                                  const std::atomic<std::uint64_t>& latest) {
    // A request that a newer one replaced while it waited asks the server nothing.
    if (latest.load() != request.generation)
        return std::nullopt;
    Answer answer{request, std::nullopt, {}, {}, std::nullopt};
    {
        // It queued behind a question the server left unanswered: asking now would wait a whole
        // limit more for the same silent server.
        const std::lock_guard lock(source.silenceMutex_);
        if (request.generation <= source.silentThrough_) {
            answer.error = source.silentText_;
            answer.silent = true;
            return answer;
        }
    }
    try {
        if (request.path) {
            RemoteListing listed = source.list(*request.path, request.includeHidden);
            answer.entries = std::move(listed.entries);
            answer.skipped = std::move(listed.skipped);
        } else {
            answer.home = source.homeDirectory();
        }
    } catch (const FileTransferError& failure) {
        answer.error = describe(failure);
        answer.missing = failure.kind() == FileTransferError::Kind::notFound;
        if (failure.kind() == FileTransferError::Kind::noAnswer) {
            answer.silent = true;
            const std::lock_guard lock(source.silenceMutex_);
            source.silentThrough_ = latest.load();
            source.silentText_ = *answer.error;
        }
    } catch (const std::exception& failure) {
        answer.error = describe(failure);
    }
    return answer;
}

std::uint64_t RemoteFolderModel::nextGeneration() {
    const std::uint64_t generation = ++loadGeneration_;
    latestGeneration_->store(generation);
    return generation;
}

RemoteFolderModel::Request RemoteFolderModel::attach(std::shared_ptr<Source> source, bool resume) {
    source_ = std::move(source);
    resume_ = resume ? shownBeforeDetach_ : std::nullopt;
    currentPath_.reset();
    unreadable_ = false;
    home_.reset();
    isLoading_ = false;
    follower_.reset();
    // A panel the user had taken elsewhere stays there: the new shell's first report moves nothing.
    if (resume_ && !followedBeforeDetach_)
        follower_.userNavigated();
    return Request{nextGeneration(), std::nullopt, includeHidden_, false};
}

void RemoteFolderModel::detach() {
    nextGeneration();
    // Detached again before the folder to come back to was listed: that is still the one.
    if (currentPath_ || !resume_) {
        shownBeforeDetach_ = currentPath_;
        followedBeforeDetach_ = follower_.machine().shouldFollowTerminal();
    }
    resume_.reset();
    source_.reset();
    currentPath_.reset();
    unreadable_ = false;
    home_.reset();
    isLoading_ = false;
    follower_.reset();
}

void RemoteFolderModel::close() {
    detach();
    latestGeneration_->store(UINT64_MAX);
}

std::optional<RemoteFolderModel::Request> RemoteFolderModel::load(const RemotePath& path,
                                                                  bool causedByFollow) {
    if (!source_)
        return std::nullopt;
    isLoading_ = true;
    return Request{nextGeneration(), path, includeHidden_, causedByFollow};
}

std::optional<RemoteFolderModel::Request> RemoteFolderModel::lookUpHome() {
    if (!source_)
        return std::nullopt;
    return Request{nextGeneration(), std::nullopt, includeHidden_, false};
}

RemoteFolderModel::Outcome RemoteFolderModel::accept(Answer answer) {
    Outcome outcome;
    if (answer.request.generation != loadGeneration_ || !source_)
        return outcome;
    if (!answer.request.path) {
        // A failed lookup leaves the panel as it is; transfers wait for a folder to be shown.
        if (answer.home) {
            home_ = answer.home;
            outcome.kind = Outcome::Kind::homeFound;
            outcome.path = resume_.value_or(*answer.home);
        } else {
            outcome.kind = Outcome::Kind::failed;
            outcome.headline = answer.error.value_or(std::string());
        }
        return outcome;
    }
    isLoading_ = false;
    if (answer.error) {
        outcome.kind = Outcome::Kind::failed;
        outcome.headline = *answer.error;
        if (!currentPath_ && resume_ && !answer.request.causedByFollow && *answer.request.path == *resume_) {
            // The folder is gone or closed to us now: the home folder instead, saying why.
            outcome.headline = "无法回到重新连接前的目录 " + FileNameDisplay::visiblePath(resume_->raw()) +
                               "：" + *answer.error;
            resume_.reset();
            isLoading_ = true;
            outcome.next = Request{nextGeneration(), home_, includeHidden_, false};
            return outcome;
        }
        if (!answer.request.causedByFollow) {
            // The user went there: the folder shown is the one that cannot be read, not the one
            // before with its rows (which read as this folder's). Refresh asks it again; up goes
            // to its parent.
            currentPath_ = *answer.request.path;
            unreadable_ = true;
            outcome.path = *answer.request.path;
            outcome.coversListing = true;
            return outcome;
        }
        // Said once: following stops, so the shell's next reports load nothing until the user
        // asks to follow again.
        follower_.followLoadFailed();
        outcome.followStopped = true;
        outcome.headline = answer.missing
                               ? "终端目录不在 SFTP 可见范围内，已停止跟随：" + answer.request.path->raw()
                               : "无法同步到终端目录：" + *answer.error;
        if (!currentPath_ && answer.silent) {
            outcome.openFailed = true;
            outcome.headline = *answer.error;
            return outcome;
        }
        if (!currentPath_) {
            isLoading_ = home_.has_value();
            outcome.next = Request{nextGeneration(), home_, includeHidden_, false};
        }
        return outcome;
    }
    sortOrder_.sort(answer.entries);
    currentPath_ = *answer.request.path;
    unreadable_ = false;
    resume_.reset();
    outcome.kind = Outcome::Kind::listed;
    outcome.path = *answer.request.path;
    outcome.entries = std::move(answer.entries);
    outcome.skipped = std::move(answer.skipped);
    return outcome;
}

bool RemoteFolderModel::toggleHidden() {
    includeHidden_ = !includeHidden_;
    return includeHidden_;
}

std::optional<RemotePath> RemoteFolderModel::parentFolder() const {
    if (!source_ || !currentPath_ || *currentPath_ == RemotePath::root())
        return std::nullopt;
    return currentPath_->parent();
}

}  // namespace velmora
