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
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling");
    const std::vector<RemoteEntry> entries = {
        remoteEntry(" report.txt"),   // written as "report.txt": a conflict
        remoteEntry("photos", true),  // a folder merges into the local one
        remoteEntry("fresh.txt"),     // nothing there
        remoteEntry("notes"),         // plainly taken
        remoteEntry("dangling"),      // a link that points nowhere is still a name in use
    };
    const auto conflicts = TransferConflicts::downloadConflicts(entries, folder.path());
    EXPECT_EQ(conflicts, (std::vector<fs::path>{folder.path() / "report.txt", folder.path() / "notes",
                                                folder.path() / "dangling"}));
    // The engine writes the same paths.
    EXPECT_EQ(TransferPlanner::downloadDestination(folder.path(), entries[0].path),
              folder.path() / "report.txt");
    EXPECT_EQ(TransferPlanner::downloadDestination("/tmp/x", RemotePath("/")), fs::path("/tmp/x/_"));
}

TEST(TransferConflicts, UploadDestinationsUseTheComponentRule) {
    const auto destinations = TransferConflicts::uploadDestinations(
        {"/home/me/ report.txt", "/home/me/photos/", "/home/me/a b"}, RemotePath("/srv/www"));
    ASSERT_EQ(destinations.size(), 3u);
    EXPECT_EQ(destinations[0], RemotePath("/srv/www/report.txt"));
    EXPECT_EQ(destinations[1], RemotePath("/srv/www/photos"));
    EXPECT_EQ(destinations[2], RemotePath("/srv/www/a b"));
}

TEST(TransferConflicts, QuestionsListAtMostFivePaths) {
    EXPECT_FALSE(TransferConflicts::uploadQuestion({}));
    const std::vector<std::string> six = {"/r/1", "/r/2", "/r/3", "/r/4", "/r/5", "/r/6"};
    EXPECT_EQ(
        TransferConflicts::uploadQuestion(six),
        (TransferConflicts::Question{"远端已存在同名文件", "继续会覆盖：\n/r/1\n/r/2\n/r/3\n/r/4\n/r/5"}));
    EXPECT_EQ(TransferConflicts::dropQuestion(six)->informative,
              "拖入会覆盖：\n/r/1\n/r/2\n/r/3\n/r/4\n/r/5");
    EXPECT_EQ(TransferConflicts::downloadQuestion({"/l/a"}),
              (TransferConflicts::Question{"本地已存在同名文件", "继续会覆盖：\n/l/a"}));
    EXPECT_EQ(TransferConflicts::downloadQuestion(six)->message, "本地已存在 6 个同名文件");
}

TEST(TransferConflicts, QueueingTextsAndLogDetails) {
    EXPECT_EQ(TransferConflicts::uploadLogDetail({"/home/me/a.txt", "/home/me/pics/"}, RemotePath("/srv")),
              "2 个｜→ /srv｜a.txt, pics");
    EXPECT_EQ(
        TransferConflicts::downloadLogDetail({remoteEntry("a"), remoteEntry("b", true)}, "/home/me/下载"),
        "2 个｜→ /home/me/下载｜a, b");
    // A server's names once reached the log raw: ESC ran its sequence under `cat`, U+202E turned
    // the line around, and a line feed read as a blank. They carry the panel's marks.
    EXPECT_EQ(
        TransferConflicts::downloadLogDetail(
            {remoteEntry("esc\x1b[31mred.txt"), remoteEntry("rtl\u202Etxt.exe"), remoteEntry("two\nlines")},
            "/home/me"),
        "3 个｜→ /home/me｜esc<U+001B>[31mred.txt, rtl<U+202E>txt.exe, two<U+000A>lines");
    EXPECT_EQ(TransferConflicts::uploadLogDetail({"/home/me/two\nlines"}, RemotePath("/srv/\x1b]0;x\x07")),
              "1 个｜→ /srv/<U+001B>]0;x<U+0007>｜two<U+000A>lines");
    EXPECT_EQ(TransferConflicts::downloadQueued(1), "已加入下载队列");
    EXPECT_EQ(TransferConflicts::downloadQueued(2), "已加入 2 项的下载队列");
}
