/*
 * Checks how name conflicts are found before a transfer and how the question about them is worded.
 * The download tests build a real folder tree and compare the conflicts with the paths that would
 * be written, including file counts for folders that would be merged into. The wording tests need
 * no disk: they pass literal conflicts or paths and compare whole strings. A Folder pairs a file
 * count with a flag telling whether that count is exact, and the flag later decides the phrase
 * shown.
 */
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

RemoteEntry remoteEntry(const std::string& name, bool folder = false) {
    RemoteEntry made;
    made.name = name;
    made.path = RemotePath("/srv").child(name);
    made.attributes.isDirectory = folder;
    return made;
}

}  // namespace

TEST(TransferConflicts, DownloadsAreCheckedOnTheNamesTheyWillWrite) {
    const test::TemporaryDirectory folder("velmora-conflicts");
    test::writeFile(folder.path() / "report.txt", "mine");
    test::writeFile(folder.path() / "notes", "mine");
    fs::create_directories(folder.path() / "photos");
    // The target is never created, so a check that follows links, as std::filesystem::exists does,
    // would miss this name.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
    // A folder downloaded before, one file edited since: the merge would replace it.
    fs::create_directories(folder.path() / "project" / "sub" / "empty");
    test::writeFile(folder.path() / "project" / "r1.txt", "edited");
    test::writeFile(folder.path() / "project" / "sub" / "r2.txt", "kept");
    // Counts as a file although it points nowhere: r1.txt, sub/r2.txt and this link make the 3
    // expected for project, while the empty directory adds nothing.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "project" / "link");
    fs::create_symlink(folder.path() / "project", folder.path() / "linked");
    test::writeFile(folder.path() / "plainfile", "a file where a folder would go");
    const std::vector<RemoteEntry> entries = {
        remoteEntry(" report.txt"),         // written as "report.txt": a conflict
        remoteEntry("photos", true),        // an empty local folder has nothing to lose
        remoteEntry("fresh.txt"),           // nothing there
        remoteEntry("notes"),               // plainly taken
        remoteEntry("dangling"),            // a link that points nowhere is still a name in use
        remoteEntry("project", true),       // merged into: its files are at risk
        remoteEntry("linked", true),        // written through the link into the same files
        remoteEntry("plainfile", true),     // the download fails there and replaces nothing
        remoteEntry("fresh-folder", true),  // nothing there
    };
    using Folder = TransferConflicts::DownloadConflict::Folder;
    const auto conflicts = TransferConflicts::downloadConflicts(entries, folder.path());
    // Conflicts come back in the order of the entries, and those with nothing to lose are left
    // out. A plain name in use has no Folder; a merged directory has one.
    EXPECT_EQ(conflicts, (std::vector<TransferConflicts::DownloadConflict>{
                             {folder.path() / "report.txt", std::nullopt},
                             {folder.path() / "notes", std::nullopt},
                             {folder.path() / "dangling", std::nullopt},
                             {folder.path() / "project", Folder{3, true}},
                             {folder.path() / "linked", Folder{3, true}},
                         }));
    // The engine writes the same paths.
    EXPECT_EQ(TransferPlanner::downloadDestination(folder.path(), entries[0].path),
              folder.path() / "report.txt");
    // The root path has no last component to use as a local name, so "_" stands in for it.
    EXPECT_EQ(TransferPlanner::downloadDestination("/tmp/x", RemotePath("/")), fs::path("/tmp/x/_"));

    // Counting stops at its limit and says the number is a lower bound.
    const fs::path three = folder.path() / "three";
    fs::create_directories(three);
    for (const char* name : {"a", "b", "c"})
        test::writeFile(three / name, name);
    // Three files against a limit of 2 give 2, marked inexact. A limit of 3 is reached but not
    // passed, so that count is still exact; stopping as soon as the limit is hit would lose this
    // difference.
    EXPECT_EQ(TransferConflicts::countFiles(three, 2), (Folder{2, false}));
    EXPECT_EQ(TransferConflicts::countFiles(three, 3), (Folder{3, true}));
    // A folder that can't be read as present gives 0 marked inexact, which keeps it apart from a
    // folder known to be empty.
    EXPECT_EQ(TransferConflicts::countFiles(folder.path() / "gone"), (Folder{0, false}));
}

TEST(TransferConflicts, UploadDestinationsUseTheComponentRule) {
    // The leading space and the trailing slash are dropped, while the space inside "a b" stays.
    const auto destinations = TransferConflicts::uploadDestinations(
        {"/home/me/ report.txt", "/home/me/photos/", "/home/me/a b"}, RemotePath("/srv/www"));
    // Stops the test here on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(destinations.size(), 3u);
    EXPECT_EQ(destinations[0], RemotePath("/srv/www/report.txt"));
    EXPECT_EQ(destinations[1], RemotePath("/srv/www/photos"));
    EXPECT_EQ(destinations[2], RemotePath("/srv/www/a b"));
}

TEST(TransferConflicts, QuestionsListAtMostFivePaths) {
    // No conflicts means no question at all, not an empty one.
    EXPECT_FALSE(TransferConflicts::uploadQuestion({}));
    const std::vector<std::string> six = {"/r/1", "/r/2", "/r/3", "/r/4", "/r/5", "/r/6"};
    // The sixth path is dropped with no mark that more exist.
    EXPECT_EQ(
        TransferConflicts::uploadQuestion(six),
        (TransferConflicts::Question{"远端已存在同名文件", "继续会覆盖：\n/r/1\n/r/2\n/r/3\n/r/4\n/r/5"}));
    EXPECT_EQ(TransferConflicts::dropQuestion(six)->informative,
              "拖入会覆盖：\n/r/1\n/r/2\n/r/3\n/r/4\n/r/5");
}

TEST(TransferConflicts, DownloadQuestionsNameFoldersAndWhatTheyHold) {
    using Folder = TransferConflicts::DownloadConflict::Folder;
    const TransferConflicts::DownloadConflict file{"/l/a", std::nullopt};
    const TransferConflicts::DownloadConflict folder{"/l/R", Folder{3, true}};
    EXPECT_FALSE(TransferConflicts::downloadQuestion({}));
    // The message depends on the mix: only files, only folders, or both, with a count from two
    // upwards. The folder line depends on the count: exact 3 is stated plainly, inexact 20000
    // becomes "at least", and inexact 0 names no number. Six copies of one file still count as
    // six, so duplicates aren't merged.
    const struct {
        std::vector<TransferConflicts::DownloadConflict> conflicts;
        std::string message;
        std::string informative;
    } cases[] = {
        {{file}, "本地已存在同名文件", "继续会覆盖：\n/l/a"},
        {std::vector(6, file), "本地已存在 6 个同名文件", "继续会覆盖：\n/l/a\n/l/a\n/l/a\n/l/a\n/l/a"},
        {{folder}, "本地已存在同名文件夹", "继续会覆盖：\n/l/R（文件夹，已有 3 个文件，同名的会被替换）"},
        {{folder, {"/l/S", Folder{20000, false}}},
         "本地已存在 2 个同名文件夹",
         "继续会覆盖：\n/l/R（文件夹，已有 3 个文件，同名的会被替换）\n/l/S（文件夹，已有至少 20000 "
         "个文件，同名的会被替换）"},
        {{file, {"/l/T", Folder{0, false}}},
         "本地已存在 2 个同名文件或文件夹",
         "继续会覆盖：\n/l/a\n/l/T（文件夹，其中同名的文件会被替换）"},
        // A name from the server shows its marks in the folder's line too.
        {{{"/l/two\nlines", Folder{1, true}}},
         "本地已存在同名文件夹",
         "继续会覆盖：\n/l/two<U+000A>lines（文件夹，已有 1 个文件，同名的会被替换）"},
    };
    for (const auto& example : cases) {
        const auto question = TransferConflicts::downloadQuestion(example.conflicts);
        // Guards the dereferences below; a missing question ends the whole test, and the expected
        // message tells which case it was.
        ASSERT_TRUE(question) << example.message;
        EXPECT_EQ(question->message, example.message);
        EXPECT_EQ(question->informative, example.informative);
    }
}

TEST(TransferConflicts, QueueingTexts) {
    // A single item is worded without a number; the count appears from two.
    EXPECT_EQ(TransferConflicts::downloadQueued(1), "已加入下载队列");
    EXPECT_EQ(TransferConflicts::downloadQueued(2), "已加入 2 项的下载队列");
}
