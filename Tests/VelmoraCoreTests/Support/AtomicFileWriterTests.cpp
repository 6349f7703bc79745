/*
 * Exercises AtomicFileWriter on real folders: a write puts the whole content in place or leaves
 * what was there, and creates missing parent folders as private ones. Content goes to a temporary
 * beside the target and is then renamed over it, so the tests also look for leftovers. A separate
 * call clears temporaries that an interrupted write left behind.
 */
#include "VelmoraCore/Support/AtomicFileWriter.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;

namespace {
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission and special bits only, without the file type.
    return info.st_mode & 07777;
}
}  // namespace

TEST(AtomicFileWriter, CreatesPrivateFolderAndReplacesWholeFile) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "a" / "b" / "store.json";
    AtomicFileWriter::write(file, std::string_view("first, longer contents"));
    EXPECT_EQ(test::readFile(file), "first, longer contents");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(root.path() / "a"), 0700u);
    EXPECT_EQ(modeOf(root.path() / "a" / "b"), 0700u);

    // The new text is shorter than the old, so remains of the first write would show. The mode
    // passed here replaces the 0600 used when none is given.
    AtomicFileWriter::write(file, std::string_view("second"), 0644);
    EXPECT_EQ(test::readFile(file), "second");
    EXPECT_EQ(modeOf(file), 0644u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST(AtomicFileWriter, FailureLeavesOldFileAndNoTemporary) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "store.json";
    AtomicFileWriter::write(file, std::string_view("kept"));
    // A folder in the way of the rename makes the write fail after the temporary was written.
    const fs::path blocked = root.path() / "blocked";
    fs::create_directory(blocked);
    // A file can't be renamed over a folder, and with something inside, the folder can't simply be
    // removed as an empty one either.
    fs::create_directory(blocked / "inner");
    EXPECT_THROW(AtomicFileWriter::write(blocked, std::string_view("x")), fs::filesystem_error);
    EXPECT_EQ(test::readFile(file), "kept");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(root.path())) {
        ++entries;
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    // Just store.json and blocked: the iterator doesn't descend, so inner isn't counted.
    EXPECT_EQ(entries, 2);
}

TEST(AtomicFileWriter, RemovesStaleTemporariesOfItsFileOnly) {
    test::TemporaryDirectory root;
    const fs::path file = root.path() / "store.json";
    // A temporary's name is a dot, the target's file name, ".tmp-" and a suffix. Matching must
    // include the target's name, or another file's write in progress could lose its temporary.
    test::writeFile(root.path() / ".store.json.tmp-AbC123", "stale");
    test::writeFile(root.path() / ".other.json.tmp-AbC123", "not ours");
    AtomicFileWriter::removeStaleTemporaries(file);
    EXPECT_FALSE(fs::exists(root.path() / ".store.json.tmp-AbC123"));
    EXPECT_TRUE(fs::exists(root.path() / ".other.json.tmp-AbC123"));
}
