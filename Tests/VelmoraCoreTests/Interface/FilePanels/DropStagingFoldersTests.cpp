/*
 * Ties transfer ids to staging folders and checks when a folder is handed out for removal. A
 * folder is recorded under an id, released once a task list shows that id completed or cancelled,
 * and moved to a new id on retry. Pruning works apart from these records: it looks at the folders
 * on disk and judges them by name and age.
 */
#include "VelmoraCore/Interface/FilePanels/DropStagingFolders.hpp"

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

TransferTask task(const TransferID& id, TransferState state) {
    TransferTask made;
    made.id = id;
    made.state = state;
    return made;
}

}  // namespace

TEST(DropStagingFolders, FolderGoesOnlyWhenNoTaskCanReadItAnyMore) {
    using enum TransferState;
    DropStagingFolders staging;
    const TransferID failing = TransferID::make();
    const TransferID completing = TransferID::make();
    const TransferID cancelling = TransferID::make();
    staging.record(failing, "/cache/Drops/A");
    staging.record(completing, "/cache/Drops/B");
    staging.record(cancelling, "/cache/Drops/C");

    // A failed task keeps its folder because a retry still needs the files. An id absent from the
    // list, here cancelling, releases nothing either.
    EXPECT_TRUE(staging.finished({task(failing, failed), task(completing, transferring)}).empty());
    EXPECT_EQ(
        staging.finished({task(failing, failed), task(completing, completed), task(cancelling, cancelled)}),
        (std::vector<fs::path>{"/cache/Drops/B", "/cache/Drops/C"}));
    // Each folder is handed out once.
    EXPECT_TRUE(staging.finished({task(completing, completed)}).empty());

    // The failed drop is retried under a new id and its folder goes when that one completes.
    const TransferID retry = TransferID::make();
    staging.retried(failing, retry);
    EXPECT_FALSE(staging.folder(failing));
    // The old id no longer owns A, so its late cancellation must not release the folder that the
    // retry is reading.
    EXPECT_TRUE(staging.finished({task(failing, cancelled)}).empty());
    EXPECT_EQ(staging.finished({task(retry, completed)}), (std::vector<fs::path>{"/cache/Drops/A"}));
    EXPECT_TRUE(staging.empty());

    staging.record(TransferID::make(), "/cache/Drops/D");
    EXPECT_EQ(staging.discardAll(), (std::vector<fs::path>{"/cache/Drops/D"}));
    EXPECT_TRUE(staging.empty());
}

TEST(DropStagingFolders, OrphansArePrunedOnlyOnceOlderThanTheQueueKeepsEntries) {
    test::TemporaryDirectory parent;
    const auto now = fs::file_time_type::clock::now();
    const std::chrono::seconds maxAge{7 * 24 * 3600};
    const std::string old = Uuid::random().toString();
    const std::string young = Uuid::random().toString();
    fs::create_directories(parent.path() / old / "payload");
    fs::create_directories(parent.path() / young);
    fs::create_directories(parent.path() / "notes");
    // Times are set after all folders exist, because creating payload inside the old folder would
    // refresh its modification time. The two UUID folders end up one hour either side of the
    // seven-day limit.
    fs::last_write_time(parent.path() / old, now - maxAge - std::chrono::hours(1));
    fs::last_write_time(parent.path() / young, now - maxAge + std::chrono::hours(1));
    fs::last_write_time(parent.path() / "notes", now - maxAge - std::chrono::hours(1));

    DropStagingFolders::pruneOrphans(parent.path(), maxAge, now);
    EXPECT_FALSE(fs::exists(parent.path() / old));
    EXPECT_TRUE(fs::exists(parent.path() / young));
    // As old as the pruned folder, but its name is not a UUID, so it is left alone.
    EXPECT_TRUE(fs::exists(parent.path() / "notes"));
}
