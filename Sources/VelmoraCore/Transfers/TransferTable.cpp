/*
 * Keeps the records of queued, running and finished transfers and decides which of them a partial
 * file belongs to. A record enters through `add`, gets its place from `queue`, moves through
 * `setState`, and leaves through `pruneFinished`, while `snapshot` copies the rows out for
 * display. The source identity of a partial file sits either in a record's `partialSources` or,
 * once that record's row is pruned, in `leftPartialSources`; `takeOverPartial` moves it from
 * either place to the transfer that continues the file. No function here locks, so a caller must
 * hold the mutex for as long as it uses a returned pointer or reference.
 */
#include "VelmoraCore/Transfers/TransferTable.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "VelmoraCore/Transfers/TransferWalk.hpp"

namespace velmora {

namespace {

// Finished tasks kept for the queue panel; older ones are dropped, failed ones last.
constexpr std::size_t kFinishedTasksKept = 20;

}  // namespace

TransferTable::TransferTable(std::shared_ptr<TransferClock> clock, bool persists)
    : clock_(std::move(clock)), persists_(persists) {}

std::string TransferTable::firstItemName(const TransferRequest& request) {
    if (request.direction == TransferDirection::upload && !request.localURLs.empty()) {
        const std::filesystem::path& item = request.localURLs.front();
        // A path ending in a slash has no filename, so its parent is asked: "/a/b/" gives "/a/b"
        // and then "b".
        return (item.has_filename() ? item : item.parent_path()).filename().string();
    }
    if (request.direction == TransferDirection::download && !request.remotePaths.empty())
        return request.remotePaths.front().lastComponent();
    // An empty name makes `snapshot` leave `currentFile` unset.
    return {};
}

// Dropped records are found too. The pointer survives later insertions, since an `unordered_map`
// does not move its elements when it rehashes, but not the erasure of its own record.
TransferRecord* TransferTable::find(const TransferID& id) {
    const auto found = records.find(id);
    return found == records.end() ? nullptr : &found->second;
}

const TransferRecord* TransferTable::find(const TransferID& id) const {
    const auto found = records.find(id);
    return found == records.end() ? nullptr : &found->second;
}

TransferRecord& TransferTable::add(TransferRequest request, TransferState state) {
    const TransferID id = TransferID::make();
    TransferRecord& record = records[id];
    record.task.id = id;
    record.task.direction = request.direction;
    record.task.state = state;
    record.task.createdAt = clock_->wallNow();
    // Must come before the request is moved into the record, which empties the paths the name is
    // read from.
    record.firstItem = firstItemName(request);
    record.request = std::move(request);
    return record;
}

void TransferTable::queue(TransferRecord& record) {
    // Queueing a record again sends it behind the others: one that held 3 gets 7 when the counter
    // stands at 7.
    record.queuePosition = nextQueuePosition_++;
}

// An unknown id is ignored. The old error text goes with every change of state, so a message for
// the new state has to be set after this call.
void TransferTable::setState(const TransferID& id, TransferState state) {
    if (TransferRecord* record = find(id)) {
        record->task.state = state;
        record->task.errorMessage.reset();
        // The first finish time stays, even if a finished record is given another finished state
        // later.
        if (!isActive(state) && !record->finishedAt)
            record->finishedAt = clock_->wallNow();
    }
}

TransferTable::Snapshot TransferTable::snapshot() const {
    // Ordered before anything is copied: sorting the rows themselves moved every one of them.
    std::vector<const TransferRecord*> rows;
    rows.reserve(records.size());
    for (const auto& [id, record] : records) {
        if (!record.dropped)
            rows.push_back(&record);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TransferRecord* a, const TransferRecord* b) {
        return a->task.createdAt < b->task.createdAt;
    });
    Snapshot result;
    result.reserve(rows.size());
    for (const TransferRecord* record : rows) {
        // From here on the copy is changed, not the record, so the name filled in below never
        // passes for real progress.
        result.push_back(record->task);
        // Before its first file begins (queued, planning), a row names what was asked for.
        if (!result.back().progress.currentFile && record->request && !record->firstItem.empty())
            result.back().progress.currentFile = record->firstItem;
        const auto& partial = record->task.progress.partialFile;
        // Worked out afresh for each snapshot, overwriting whatever the stored task says. A
        // remembered source is required as well as the path, because without it nothing could tell
        // whether the file still belongs to the same source.
        result.back().partialFileResumable = persists_ && record->persistent && partial &&
                                             !record->task.partialFileTakenOver &&
                                             record->partialSources.contains(*partial);
    }
    return result;
}

bool TransferTable::hasActiveTasks() const {
    return std::any_of(records.begin(), records.end(),
                       [](const auto& entry) { return isActive(entry.second.task.state); });
}

std::set<Uuid> TransferTable::ownedIDs() const {
    std::set<Uuid> owned = adoptedEntryIDs;
    for (const auto& [id, record] : records) {
        if (!record.dropped)
            owned.insert(id.raw);
    }
    return owned;
}

bool TransferTable::takeOverPartial(TransferRecord& mine, const PartialFileClaims::Key& key) {
    bool changed = false;
    // Looked up before the other records, and `try_emplace` keeps what is already there: an
    // identity `mine` holds wins over a left one, and a left one over another record's.
    if (const auto left = leftPartialSources.find(key); left != leftPartialSources.end()) {
        mine.partialSources.try_emplace(key.path, left->second.source);
        leftPartialSources.erase(left);
        changed = true;
    }
    // Its own again, should it have been another's meanwhile.
    if (mine.task.progress.partialFile == key.path)
        mine.task.partialFileTakenOver = false;
    for (auto& [otherID, other] : records) {
        // The direction counts because equal paths can mean different files: an upload's partial
        // file is on the server, a download's on this machine.
        if (&other == &mine || other.task.direction != key.direction)
            continue;
        if (const auto found = other.partialSources.find(key.path); found != other.partialSources.end()) {
            mine.partialSources.try_emplace(key.path, found->second);
            other.partialSources.erase(found);
            changed = true;
        }
        // The row of a transfer that left it (or that is paused, and left it when cancelled
        // later) must no longer offer to delete it, nor promise to continue it.
        if (!other.task.partialFileTakenOver && other.task.progress.partialFile == key.path) {
            other.task.partialFileTakenOver = true;
            changed = true;
        }
    }
    return changed;
}

// An unknown, dropped or still active transfer gets the same answer as one whose file was taken
// over. `key` is filled in once these checks pass, so it is also set when the answer is `inUse`.
std::optional<PartialFileRemoval> TransferTable::partialRemovalRefusal(const TransferID& id,
                                                                       PartialFileClaims::Key& key) {
    TransferRecord* left = find(id);
    if (left == nullptr || left->dropped || isActive(left->task.state) || !left->task.progress.partialFile ||
        left->task.partialFileTakenOver)
        return PartialFileRemoval::takenOver;
    key = {left->task.direction, *left->task.progress.partialFile};
    for (const auto& [otherID, other] : records) {
        if (&other == left || other.dropped || !isActive(other.task.state) ||
            other.task.direction != key.direction)
            continue;
        // The request is checked too, since a queued transfer may not have reached the file yet:
        // one that sends a folder to "/srv/a" covers everything below "/srv/a/".
        if (other.task.progress.partialFile == key.path || other.partialSources.contains(key.path) ||
            (other.request && TransferWalk::mayWrite(*other.request, key)))
            return PartialFileRemoval::inUse;
    }
    return std::nullopt;
}

bool TransferTable::isSuperseded(const TransferID& id, const PartialFileClaims::Key& key) const {
    // A partial file whose source someone remembers may still be continued by them, and one
    // another row shows as its own stays for that row to continue or delete.
    if (leftPartialSources.contains(key))
        return false;
    // Finished rows count here as well as active ones, unlike in `partialRemovalRefusal`, because
    // a finished row can still offer its partial file.
    for (const auto& [otherID, other] : records) {
        if (otherID == id || other.task.direction != key.direction)
            continue;
        if (other.partialSources.contains(key.path) ||
            (other.task.progress.partialFile == key.path && !other.task.partialFileTakenOver))
            return false;
    }
    return true;
}

void TransferTable::pruneFinished() {
    std::vector<const TransferTask*> finished;
    for (const auto& [id, record] : records) {
        if (!record.dropped && !isActive(record.task.state))
            finished.push_back(&record.task);
    }
    if (finished.size() <= kFinishedTasksKept)
        return;
    // The early return above keeps this unsigned subtraction from wrapping. With 23 finished rows,
    // 3 are dropped.
    const std::size_t dropCount = finished.size() - kFinishedTasksKept;
    std::stable_sort(finished.begin(), finished.end(), [](const TransferTask* a, const TransferTask* b) {
        const bool aFailed = a->state == TransferState::failed;
        const bool bFailed = b->state == TransferState::failed;
        // Rows that did not fail sort to the front, where dropping starts. If 2 of 23 did not
        // fail, those 2 go first, then the oldest failed one.
        if (aFailed != bFailed)
            return !aFailed;
        return a->createdAt < b->createdAt;
    });
    // Ids are copied out first because `finished` points into the records that the next loop
    // erases.
    std::vector<TransferID> dropped;
    for (std::size_t i = 0; i < dropCount; ++i)
        dropped.push_back(finished[i]->id);
    for (const auto& id : dropped) {
        const auto found = records.find(id);
        // Its partial files stay where they are, and so does what identified their sources.
        if (found->second.persistent) {
            // An identity already left under the same key is kept, not replaced.
            for (auto& [path, identity] : found->second.partialSources)
                leftPartialSources.try_emplace(
                    PartialFileClaims::Key{found->second.task.direction, path},
                    TransferLeftPartial{identity, found->second.finishedAt.value_or(clock_->wallNow())});
        }
        // A record that lingers until its run ends must not go on claiming these files, as
        // `isSuperseded` and `takeOverPartial` look at dropped records too.
        found->second.partialSources.clear();
        // A cancelled run may still be winding down: its record goes when the run ends.
        if (found->second.isRunning())
            found->second.dropped = true;
        else
            records.erase(found);
    }
}

}  // namespace velmora
