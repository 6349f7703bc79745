// The folder watch on real files: writes into a file in the folder are reported as well as entries
// that come and go (the local panel once missed a file rewritten in place), and a folder no longer
// watched says nothing.

#include "VelmoraCore/Support/DirectoryWatch.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

void expectChanges(DirectoryWatch& watch, bool entries, bool contents, const char* what) {
    const DirectoryWatch::Changes changes = watch.takeChanges();
    EXPECT_EQ(changes.entries, entries) << what;
    EXPECT_EQ(changes.contents, contents) << what;
}

}  // namespace

TEST(DirectoryWatch, ReportsEntriesAndWritesOfTheWatchedFolderOnly) {
    test::TemporaryDirectory folder;
    const fs::path shown = folder.path() / "shown";
    const fs::path other = folder.path() / "other";
    fs::create_directories(shown / "sub");
    fs::create_directories(other);
    test::writeFile(shown / "notes.txt", "old");

    DirectoryWatch watch;
    ASSERT_TRUE(watch.watch(shown));
    expectChanges(watch, false, false, "nothing happened yet");

    // The kernel queues an event before the call that caused it returns: no waiting needed.
    std::ofstream(shown / "notes.txt", std::ios::binary | std::ios::trunc) << std::string(12345, 'n');
    expectChanges(watch, false, true, "rewritten in place");
    {
        std::ofstream growing(shown / "notes.txt", std::ios::binary | std::ios::app);
        for (int chunk = 0; chunk < 100; ++chunk)
            growing << std::string(4096, 'g') << std::flush;
        expectChanges(watch, false, true, "written chunk by chunk, still open");
    }
    (void)watch.takeChanges();

    test::writeFile(shown / "new.txt", "n");
    expectChanges(watch, true, true, "created and written");
    fs::rename(shown / "new.txt", shown / "renamed.txt");
    expectChanges(watch, true, false, "renamed");
    fs::permissions(shown / "renamed.txt", fs::perms::owner_read);
    expectChanges(watch, true, false, "new permissions");
    fs::remove(shown / "renamed.txt");
    expectChanges(watch, true, false, "removed");
    // What happens inside a subfolder is not the shown folder's listing.
    test::writeFile(shown / "sub" / "deep.txt", "d");
    expectChanges(watch, false, false, "inside a subfolder");

    // Moving the watch: the old folder falls silent, the new one speaks.
    ASSERT_TRUE(watch.watch(other));
    (void)watch.takeChanges();
    test::writeFile(shown / "late.txt", "l");
    expectChanges(watch, false, false, "the folder no longer watched");
    test::writeFile(other / "here.txt", "h");
    expectChanges(watch, true, true, "the folder now watched");

    watch.stop();
    test::writeFile(other / "after-stop.txt", "s");
    expectChanges(watch, false, false, "stopped");
}

TEST(DirectoryWatch, RefusesWhatIsNoFolder) {
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "file.txt", "f");
    DirectoryWatch watch;
    EXPECT_FALSE(watch.watch(folder.path() / "missing"));
    EXPECT_FALSE(watch.watch(folder.path() / "file.txt"));
    // A refused folder leaves nothing watched, not the folder before it.
    ASSERT_TRUE(watch.watch(folder.path()));
    EXPECT_FALSE(watch.watch(folder.path() / "missing"));
    test::writeFile(folder.path() / "new.txt", "n");
    EXPECT_FALSE(watch.takeChanges().any());
}
