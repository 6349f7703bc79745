#include "VelmoraCore/Support/FileDurability.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

namespace fs = std::filesystem;
using namespace velmora;

// Each answer belongs to its own file, also when the files are synced several at once: only a
// regular file counts, never a link to one (a partial file swapped for a link is not ours).
TEST(FileDurability, AnswersEachFileInOrder) {
    test::TemporaryDirectory root;
    const fs::path real = root.path() / "real";
    test::writeFile(real, "bytes");
    fs::create_directory(root.path() / "folder");
    fs::create_symlink(real, root.path() / "link");
    ASSERT_EQ(::mkfifo((root.path() / "fifo").c_str(), 0600), 0);
    const struct {
        std::string name;
        bool synced;
    } cases[] = {
        {"real", true}, {"missing", false}, {"link", false}, {"folder", false}, {"fifo", false},
        {"real", true}, {"missing", false}, {"real", true},  {"link", false},
    };
    std::vector<fs::path> files;
    std::vector<bool> expected;
    for (const auto& each : cases) {
        files.push_back(root.path() / each.name);
        expected.push_back(each.synced);
    }
    EXPECT_EQ(FileDurability::syncFiles(files), expected);
    EXPECT_TRUE(FileDurability::syncFiles({}).empty());
    // Folders that are gone or are not folders are passed over.
    FileDurability::syncFolders({root.path(), root.path() / "missing", real, root.path() / "folder"});
}

// A file's name is on disk once its folder is synced, and a folder made for it once the folder
// above is: every folder up to the destination, each once; nothing above the destination.
TEST(FileDurability, FoldersReachUpToTheDestination) {
    const struct {
        std::string destination;
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
    } cases[] = {
        {"/d/down",
         {"/d/down/tree/a/1", "/d/down/tree/a/2", "/d/down/tree/b/3"},
         {"/d/down", "/d/down/tree", "/d/down/tree/a", "/d/down/tree/b"}},
        {"/d/down/", {"/d/down/tree/a/1"}, {"/d/down", "/d/down/tree", "/d/down/tree/a"}},
        {"/d/down", {"/d/down/1"}, {"/d/down"}},
        {"/d/down", {"/elsewhere/x/1"}, {"/elsewhere/x"}},
        {"/d/down", {}, {}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(FileDurability::foldersOf(each.files, each.destination), each.folders) << each.destination;
    }
}
