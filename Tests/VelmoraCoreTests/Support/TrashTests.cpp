// Moving to the trash on real folders. A home without a trash once sent deleted files into
// "files" and "info" folders of the working folder; these tests give the trash a home that has
// none and look everywhere else too.

#include "VelmoraCore/Support/Trash.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using velmora::test::ScopedVariable;
namespace fs = std::filesystem;

namespace {

// A fresh home (without any trash) and a fresh working folder that the test runs in.
class TrashTest : public ::testing::Test {
protected:
    // Each test gets its own base folder. The working folder is moved into it, so anything written
    // to a relative path shows up in work() and can be checked there.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-trash-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string itself, so it needs a writable
        // buffer and returns that same buffer.
        base_ = ::mkdtemp(pattern.data());
        fs::create_directories(home());
        fs::create_directories(work());
        oldWorking_ = fs::current_path();
        fs::current_path(work());
    }
    void TearDown() override {
        // The process leaves the folder before it is deleted, or it would be left with a working
        // folder that no longer exists.
        fs::current_path(oldWorking_);
        // The overload with an error code does not throw, so a failed clean-up does not turn into
        // a test failure.
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    [[nodiscard]] fs::path home() const { return base_ / "home"; }
    [[nodiscard]] fs::path work() const { return base_ / "work"; }
    // This is where the trash belongs when HOME is set and XDG_DATA_HOME is not. SetUp does not
    // create it.
    [[nodiscard]] fs::path trash() const { return home() / ".local" / "share" / "Trash"; }

    fs::path base_;
    fs::path oldWorking_;
};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(file, std::ios::binary) << text;
}

// Gives the permission bits alone, since the mask 07777 removes the file type. lstat looks at a
// link itself and not at its target, and a failed call leaves the zeroed struct, so the result is
// then 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST_F(TrashTest, AHomeWithoutATrashGetsAPrivateOneAndNothingLandsElsewhere) {
    const ScopedVariable homeVariable("HOME", home().string());
    // The variable is unset for this test, so a value from the developer's own session cannot
    // redirect the trash.
    const ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    write(home() / "notes.txt", "first");
    fs::create_directories(home() / "docs" / "inner");
    write(home() / "docs" / "inner" / "a", "a");

    EXPECT_EQ(Trash::moveToTrash(home() / "notes.txt"), trash() / "files" / "notes.txt");
    EXPECT_EQ(Trash::moveToTrash(home() / "docs"), trash() / "files" / "docs");
    // A second item of the same name gets a name of its own, and its own record.
    write(home() / "notes.txt", "second");
    // The number goes before the extension: notes.txt is taken, so the second one becomes
    // notes.2.txt.
    EXPECT_EQ(Trash::moveToTrash(home() / "notes.txt"), trash() / "files" / "notes.2.txt");

    EXPECT_FALSE(fs::exists(home() / "notes.txt"));
    EXPECT_FALSE(fs::exists(home() / "docs"));
    EXPECT_EQ(contents(trash() / "files" / "notes.txt"), "first");
    EXPECT_EQ(contents(trash() / "files" / "notes.2.txt"), "second");
    EXPECT_EQ(contents(trash() / "files" / "docs" / "inner" / "a"), "a");
    for (const char* record : {"notes.txt.trashinfo", "notes.2.txt.trashinfo", "docs.trashinfo"}) {
        const std::string text = contents(trash() / "info" / record);
        // rfind with position 0 can match only at the start, so the result 0 means that the record
        // begins with this text. A record in the home trash holds the absolute, escaped path.
        EXPECT_EQ(text.rfind("[Trash Info]\nPath=" + Trash::encodedPath(home().string()) + "/", 0), 0u)
            << record << ": " << text;
        // Only the century is compared, because the rest of the date depends on when the test
        // runs.
        EXPECT_NE(text.find("\nDeletionDate=20"), std::string::npos) << record;
    }
    for (const fs::path& folder : {trash(), trash() / "files", trash() / "info"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_TRUE(fs::is_empty(work())) << "something was put into the working folder";
}

TEST_F(TrashTest, TheHomeTrashFollowsAnAbsoluteDataHomeOnly) {
    const ScopedVariable homeVariable("HOME", home().string());
    // Unset, empty and relative values fall back to the folder below HOME. Only the absolute value
    // is used, with "Trash" appended to it.
    const struct {
        std::optional<std::string> dataHome;
        fs::path expected;
    } cases[] = {
        {std::nullopt, trash()},
        {"", trash()},
        {"relative/data", trash()},
        {(base_ / "data").string(), base_ / "data" / "Trash"},
    };
    for (const auto& example : cases) {
        const ScopedVariable dataHome("XDG_DATA_HOME", example.dataHome);
        EXPECT_EQ(Trash::homeTrash(), example.expected) << example.dataHome.value_or("(unset)");
    }
}

TEST_F(TrashTest, AMissingItemFailsAndMakesNoTrash) {
    const ScopedVariable homeVariable("HOME", home().string());
    const ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    EXPECT_THROW((void)Trash::moveToTrash(home() / "gone.txt"), fs::filesystem_error);
    // The failed move must not leave even the parent folders of a trash behind.
    EXPECT_FALSE(fs::exists(home() / ".local"));
    EXPECT_TRUE(fs::is_empty(work()));
}

TEST_F(TrashTest, RecordsWriteTheirPathsAsEscapedBytes) {
    // Slashes stay as they are and other special bytes become a percent sign with two upper-case
    // hex digits. The Chinese character is three bytes in UTF-8, so it gives three escapes.
    EXPECT_EQ(Trash::encodedPath("/home/u/a b/名.txt"), "/home/u/a%20b/%E5%90%8D.txt");
    EXPECT_EQ(Trash::encodedPath("/x/100%#?\n"), "/x/100%25%23%3F%0A");
}

TEST_F(TrashTest, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
    // /dev/shm is a volume of its own on most machines; where it is not, there is nothing to show.
    const fs::path shm = "/dev/shm";
    // Differing device numbers show that the two paths lie on separate volumes, which is the
    // condition for the item to go to a volume's own trash.
    struct stat shmInfo {};
    struct stat homeInfo {};
    if (::stat(shm.c_str(), &shmInfo) != 0 || ::access(shm.c_str(), W_OK) != 0 ||
        ::stat(home().c_str(), &homeInfo) != 0 || shmInfo.st_dev == homeInfo.st_dev)
        GTEST_SKIP() << "no second writable volume";
    const ScopedVariable homeVariable("HOME", home().string());
    const ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    const fs::path volumeTrash = shm / (".Trash-" + std::to_string(::geteuid()));
    // The user may already have a trash on this volume. The answer is taken before the move,
    // because the clean-up deletes the whole folder only if the test created it.
    const bool hadTrash = fs::exists(volumeTrash);
    const fs::path item = shm / ("velmora-trash-test-" + std::to_string(::getpid()));
    write(item, "x");

    const fs::path placed = Trash::moveToTrash(item);
    EXPECT_EQ(placed.parent_path(), volumeTrash / "files");
    EXPECT_FALSE(fs::exists(item));
    const fs::path record = volumeTrash / "info" / (placed.filename().string() + ".trashinfo");
    // The record of a volume's trash holds a path relative to the top of the volume, so for an
    // item lying directly in /dev/shm it is the bare file name.
    EXPECT_EQ(contents(record).rfind("[Trash Info]\nPath=" + item.filename().string() + "\n", 0), 0u);
    EXPECT_EQ(modeOf(volumeTrash), 0700u);
    EXPECT_FALSE(fs::exists(trash()));

    std::error_code ignored;
    if (hadTrash) {
        // In a trash that was there before, only this test's item and its record are removed.
        fs::remove(placed, ignored);
        fs::remove(record, ignored);
    } else {
        fs::remove_all(volumeTrash, ignored);
    }
}
