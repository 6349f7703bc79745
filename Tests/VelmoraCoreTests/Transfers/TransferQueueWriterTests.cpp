/*
 * Checks when a queue writer builds its pending save, on which thread, and which save ends up in
 * the file. The tests add entries to a fake queue, ask for ordinary or later saves, and then read
 * the store back and count the builds. Because the spacing is an hour, a later save stays pending
 * until the test itself moves it. The builder refers to the fixture's queue, so each writer is a
 * local of its test and is gone before the fixture.
 */
#include "VelmoraCore/Transfers/TransferQueueWriter.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const std::string kEndpoint = "u@h";

// Long enough that a later save never comes due by itself within a test: only waitIdle, an
// ordinary save or stopBuilding move it.
constexpr std::chrono::hours kNeverDue{1};

// The state a builder reads, as an engine's would be: entries added while saves are pending.
class FakeQueue final {
public:
    void add(const std::string& remote) {
        const std::lock_guard lock(mutex_);
        const auto request = TransferRequest::download({RemotePath(remote)}, "/home/u/Downloads",
                                                       TransferConflictPolicy::overwrite, true);
        entries_.push_back(TransferQueueEntry::make(request, false, owner_, Uuid::random(),
                                                    std::chrono::system_clock::now()));
    }
    TransferQueueWriter::Save build() {
        // The lock covers the entries as well as the counters, so a build sees one consistent
        // queue. The save function called below takes no lock, and must not, since this one is
        // still held.
        const std::lock_guard lock(mutex_);
        ++builds_;
        builtOn_ = std::this_thread::get_id();
        return save(entries_);
    }
    TransferQueueWriter::Save save(std::vector<TransferQueueEntry> entries) const {
        // Each save carries the same owner and no extra ids, so it replaces what this queue stored
        // before. An empty list thus clears the earlier entries.
        return {std::move(entries), {}, owner_, kEndpoint};
    }
    int builds() {
        const std::lock_guard lock(mutex_);
        return builds_;
    }
    std::thread::id builtOn() {
        const std::lock_guard lock(mutex_);
        return builtOn_;
    }

private:
    std::mutex mutex_;
    const Uuid owner_ = Uuid::random();
    std::vector<TransferQueueEntry> entries_;
    int builds_ = 0;
    std::thread::id builtOn_;
};

std::vector<std::string> remotesIn(const TransferQueueStore& store) {
    std::vector<std::string> result;
    for (const auto& entry : store.entries(kEndpoint))
        result.push_back(entry.remotePaths.at(0));
    return result;
}

class TransferQueueWriterTest : public ::testing::Test {
protected:
    // A save just ended: the next later one waits for the spacing.
    std::unique_ptr<TransferQueueWriter> makeWriter() {
        auto writer = std::make_unique<TransferQueueWriter>(
            store_, [this] { return queue_.build(); }, kNeverDue);
        // This save is already made, so the builder is not called and the count of builds still
        // starts at zero.
        writer->submit(queue_.save({}));
        writer->waitIdle();
        return writer;
    }

    // Must stay above the store, whose path is taken from it during initialisation.
    test::TemporaryHome home_;
    std::shared_ptr<TransferQueueStore> store_ =
        std::make_shared<TransferQueueStore>(home_.path() / ".velmora" / "transfers.json");
    FakeQueue queue_;
};

}  // namespace

TEST_F(TransferQueueWriterTest, ABurstOfLaterSavesIsBuiltOnceFromTheNewestStateAndWaitIdleWritesIt) {
    const auto writer = makeWriter();
    std::vector<std::string> added;
    for (int i = 0; i < 50; ++i) {
        added.push_back("/srv/f" + std::to_string(i));
        queue_.add(added.back());
        writer->submitLater();
    }
    // Fifty requests have been made and none has built anything yet. The single build then happens
    // in waitIdle and holds all names from /srv/f0 to /srv/f49 in order.
    EXPECT_EQ(queue_.builds(), 0);
    writer->waitIdle();
    EXPECT_EQ(queue_.builds(), 1);
    EXPECT_EQ(remotesIn(*store_), added);
}

TEST_F(TransferQueueWriterTest, AnOrdinarySaveReplacesAPendingLaterOneAndALaterOneReplacesIt) {
    const auto writer = makeWriter();
    queue_.add("/srv/built");
    writer->submitLater();
    // This save is empty while the queue holds /srv/built, so the file's content shows which of
    // the two was written.
    writer->submit(queue_.save({}));
    writer->waitIdle();
    EXPECT_EQ(queue_.builds(), 0);
    EXPECT_TRUE(remotesIn(*store_).empty());

    writer->submit(queue_.save({}));
    writer->submitLater();
    writer->waitIdle();
    EXPECT_EQ(queue_.builds(), 1);
    EXPECT_EQ(remotesIn(*store_), std::vector<std::string>{"/srv/built"});
}

TEST_F(TransferQueueWriterTest, StopBuildingBuildsThePendingSaveOnItsCallerWhichDestructionWrites) {
    {
        const auto writer = makeWriter();
        queue_.add("/srv/a");
        writer->submitLater();
        writer->stopBuilding();
        EXPECT_EQ(queue_.builds(), 1);
        EXPECT_EQ(queue_.builtOn(), std::this_thread::get_id());
        // Once stopped the builder is never called again.
        queue_.add("/srv/b");
        writer->submitLater();
        writer->waitIdle();
        EXPECT_EQ(queue_.builds(), 1);
    }
    // The writer is gone by here. /srv/b was added after the last build, so it is missing from the
    // file.
    EXPECT_EQ(remotesIn(*store_), std::vector<std::string>{"/srv/a"});
}
