/*
 * Checks the texts shown and logged for operations on remote entries: delete questions and
 * results, permission changes, and download subjects, plus the choice the pause button offers.
 * Entries are built by hand, and a delete is played through by recording each removal or failure
 * in an outcome, from which both the notice and the log detail are made. The later tests follow
 * names with broken UTF-8, line breaks or blanks through the same texts, and the last one writes
 * them to a real log file and reads it back.
 */
#include "VelmoraCore/Interface/FilePanels/RemoteFileOperationText.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferConflicts.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferLogBook.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
namespace Text = velmora::RemoteFileOperationText;

namespace {

// Without a mode the entry looks like one whose listing carried no permissions.
RemoteEntry entry(const std::string& name, bool folder = false,
                  std::optional<std::uint16_t> mode = std::nullopt) {
    RemoteEntry made;
    made.name = name;
    made.path = RemotePath("/home/u").child(name);
    made.attributes.isDirectory = folder;
    made.attributes.permissions = mode;
    return made;
}

// Names run f1, f2 and so on, and only f2 is a folder, so lists of two or more show both ways of
// writing a name.
std::vector<RemoteEntry> entries(std::size_t count) {
    std::vector<RemoteEntry> made;
    for (std::size_t index = 1; index <= count; ++index)
        made.push_back(entry("f" + std::to_string(index), index == 2));
    return made;
}

}  // namespace

TEST(RemoteFileOperationText, DeleteConfirmationsNameUpToSixEntries) {
    EXPECT_EQ(Text::deleteConfirmation({entry("logs", true)}),
              (Text::Confirmation{"删除远端条目", "确定删除目录「logs」及其全部内容吗？此操作不可撤销。"}));
    EXPECT_EQ(Text::deleteConfirmation({entry("a.txt")}).informative,
              "确定删除文件「a.txt」吗？此操作不可撤销。");

    // The first six names are shared by both cases: seven entries add "…", while six are the most
    // that fit without it.
    const std::string head = "此操作不可撤销，目录会连同内容一起删除：\nf1\nf2/\nf3\nf4\nf5\nf6";
    EXPECT_EQ(Text::deleteConfirmation(entries(7)), (Text::Confirmation{"删除 7 个远端条目", head + "\n…"}));
    EXPECT_EQ(Text::deleteConfirmation(entries(6)), (Text::Confirmation{"删除 6 个远端条目", head}));
    EXPECT_EQ(Text::deleteConfirmation(entries(2)).informative,
              "此操作不可撤销，目录会连同内容一起删除：\nf1\nf2/");
}

TEST(RemoteFileOperationText, ADeleteWithOneFailureAmongThreeReportsBothSides) {
    const std::vector<RemoteEntry> selected = entries(3);
    Text::DeleteOutcome outcome;
    outcome.recordRemoved(selected[0]);
    outcome.recordFailure(selected[1], "权限不足");
    outcome.recordRemoved(selected[2]);
    // Removed entries appear with their full paths, failed ones with name and reason.
    EXPECT_EQ(Text::deleteLogDetail(outcome), "成功 2 /home/u/f1, /home/u/f3｜失败 1：f2：权限不足");
    const TransferNotice notice = Text::deleteNotice(outcome, selected);
    EXPECT_EQ(notice.kind, TransferNotice::Kind::failed);
    // Once anything failed, the headline speaks only of the failure; the two removals are left to
    // the log.
    EXPECT_EQ(notice.headline, "1 项删除失败 —— f2：权限不足");

    // All removed: one names the entry, several count them; a lone failure is still a failure.
    Text::DeleteOutcome clean;
    clean.recordRemoved(selected[0]);
    EXPECT_EQ(Text::deleteNotice(clean, {selected[0]}).headline, "已删除「f1」");
    EXPECT_EQ(Text::deleteLogDetail(clean), "成功 1 /home/u/f1");
    clean.recordRemoved(selected[2]);
    EXPECT_EQ(Text::deleteNotice(clean, {selected[0], selected[2]}).headline, "已删除 2 项");
    Text::DeleteOutcome lone;
    lone.recordFailure(selected[0], "不存在");
    EXPECT_EQ(Text::deleteNotice(lone, {selected[0]}).headline, "1 项删除失败 —— f1：不存在");
    // The count of removals is written even when it is zero, followed by an empty place where the
    // paths would stand.
    EXPECT_EQ(Text::deleteLogDetail(lone), "成功 0 ｜失败 1：f1：不存在");
}

TEST(RemoteFileOperationText, PermissionChangesStartFromTheListingAndKeepSpecialBits) {
    // Lacking a listed mode, a folder starts at 0755 and a file at 0644. A listed mode is taken as
    // it is, including the setuid bit in 04755.
    EXPECT_EQ(Text::startingMode(entry("bin", true)), 0755);
    EXPECT_EQ(Text::startingMode(entry("a")), 0644);
    EXPECT_EQ(Text::startingMode(entry("a", false, 0600)), 0600);
    EXPECT_EQ(Text::startingMode(entry("sudo", false, 04755)), 04755);
    EXPECT_EQ(Text::permissionChanged("a.sh", 0755), "「a.sh」权限已改为 755（rwxr-xr-x）");
    // A special bit adds a fourth octal digit, but the rwx part still describes only the lower
    // nine bits.
    EXPECT_EQ(Text::permissionChanged("sudo", 04755), "「sudo」权限已改为 4755（rwxr-xr-x）");
    EXPECT_EQ(Text::permissionLogDetail(RemotePath("/srv/a.sh"), 0700), "/srv/a.sh → 700");
}

TEST(RemoteFileOperationText, ThePauseButtonResumesOnlyWhenNothingRunsOrWaits) {
    const auto tasks = [](std::initializer_list<TransferState> states) {
        std::vector<TransferTask> made;
        for (const TransferState state : states) {
            TransferTask task;
            task.state = state;
            made.push_back(task);
        }
        return made;
    };
    using enum TransferState;
    // One running or waiting transfer is enough for pausing, whatever else is paused.
    EXPECT_EQ(Text::queueToggle(tasks({transferring, paused})), Text::QueueToggle::pauseAll);
    EXPECT_EQ(Text::queueToggle(tasks({queued, completed})), Text::QueueToggle::pauseAll);
    EXPECT_EQ(Text::queueToggle(tasks({paused, paused, failed})), Text::QueueToggle::resumeAll);
    // Resuming also needs something paused: an empty queue, or one with only finished tasks, keeps
    // offering to pause.
    EXPECT_EQ(Text::queueToggle(tasks({})), Text::QueueToggle::pauseAll);
    EXPECT_EQ(Text::queueToggle(tasks({completed, cancelled})), Text::QueueToggle::pauseAll);
}

TEST(RemoteFileOperationText, NamesThatAreNotUtf8KeepTheirOwnMarks) {
    // Made as a listing makes them: the name's text repaired, the path the server's bytes. Both
    // names once read "name��.txt" in every text and in the log.
    const auto listed = [](const std::string& bytes) {
        RemoteEntry made;
        // Repairing replaces the invalid bytes, so different names can end up as the same text;
        // only the path still tells them apart.
        made.name = Utf8::repairing(bytes);
        made.path = *RemotePath("/srv").exactChild(bytes);
        return made;
    };
    const RemoteEntry first = listed("name\xff\xfe.txt");
    const RemoteEntry second = listed("name\xfe\xff.txt");
    // The rest of the test depends on this: if the repaired names differed, the texts below would
    // be distinct without looking at the path.
    ASSERT_EQ(first.name, second.name);
    // The original bytes are recovered from the end of the path.
    EXPECT_EQ(first.listedName(), "name\xff\xfe.txt");
    EXPECT_EQ(Text::deleteConfirmation({first}).informative,
              "确定删除文件「name<0xFF><0xFE>.txt」吗？此操作不可撤销。");
    EXPECT_EQ(Text::deleteConfirmation({first, second}).informative,
              "此操作不可撤销，目录会连同内容一起删除：\nname<0xFF><0xFE>.txt\nname<0xFE><0xFF>.txt");
    // An outcome without failures counts as success, and the name is taken from the selection, not
    // from the recorded removals.
    EXPECT_EQ(Text::deleteNotice({}, {second}).headline, "已删除「name<0xFE><0xFF>.txt」");
    EXPECT_EQ(TransferSubject::download({first, second}, "/tmp/in").text(),
              "2 项：文件「name<0xFF><0xFE>.txt」、文件「name<0xFE><0xFF>.txt」 → /tmp/in");
    // Sanitizing for the log leaves the marks as they are, so the question and the log show the
    // same name.
    EXPECT_EQ(OperationLog::sanitize(TransferSubject::download({first}, "/tmp/in").text()),
              "文件「name<0xFF><0xFE>.txt」 → /tmp/in");

    // An entry whose path does not end in its name (not made by a listing) shows its name.
    RemoteEntry unrelated = listed("other");
    unrelated.name = "shown";
    EXPECT_EQ(unrelated.listedName(), "shown");
}

// A name written with a mark's text and a name holding that byte, a name with a line break and one
// with a blank there, a name with a blank at its end and one without: each pair once read the same
// in the delete question and in the log.
TEST(RemoteFileOperationText, LookAlikeNamesLookDifferentInTheQuestionAndTheLog) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"c<0xFF>.txt", "c\xff.txt"},
        {"two\nlines", "two lines"},
        {"trail ", "trail"},
    };
    test::TemporaryDirectory folder("velmora-names");
    OperationLog log(folder.path() / "operations.log", OperationLogConfiguration{}, true);
    for (const auto& [one, other] : pairs) {
        SCOPED_TRACE(FileNameDisplay::visible(one));
        const auto listed = [](const std::string& name) {
            RemoteEntry made = entry(name);
            // The path is set again from the exact bytes, as a listing would do, because the log
            // details are made from the path.
            made.path = *RemotePath("/home/u").exactChild(name);
            return made;
        };
        const RemoteEntry first = listed(one);
        const RemoteEntry second = listed(other);
        EXPECT_NE(Text::deleteConfirmation({first}).informative,
                  Text::deleteConfirmation({second}).informative);
        const std::string both = Text::deleteConfirmation({first, second}).informative;
        // The first name must be followed by a line break and the second ends the text. A name's
        // own line break would split its row, and the search would fail.
        EXPECT_NE(both.find("\n" + FileNameDisplay::visible(one) + "\n"), std::string::npos) << both;
        EXPECT_NE(both.find("\n" + FileNameDisplay::visible(other)), std::string::npos) << both;
        EXPECT_NE(FileNameDisplay::visible(one), FileNameDisplay::visible(other));

        // Two records per name and two names per pair make four lines per pair, in the order
        // delete and rename of the first, then of the second.
        for (const RemoteEntry& each : {first, second}) {
            Text::DeleteOutcome outcome;
            outcome.recordRemoved(each);
            log.record(OperationCategory::file, "删除远端条目", Text::deleteLogDetail(outcome),
                       std::chrono::system_clock::now());
            log.record(OperationCategory::file, "重命名远端条目",
                       Text::renameLogDetail(each.path, RemotePath("/home/u/new")),
                       std::chrono::system_clock::now());
        }
    }
    // Every record is one line, and no two records of different names read alike.
    std::ifstream file(folder.path() / "operations.log");
    std::vector<std::string> details;
    // Cuts everything through the first " | ", so that only the detail is compared and differences
    // ahead of it cannot make two records look distinct.
    for (std::string line; std::getline(file, line);)
        details.push_back(line.substr(line.find(" | ") + 3));
    // Three pairs give twelve lines. A line break written raw into the log would raise the count.
    ASSERT_EQ(details.size(), 4 * pairs.size());
    EXPECT_EQ(std::set<std::string>(details.begin(), details.end()).size(), details.size());
    // A "<" belonging to the name is itself written as a mark, which keeps the typed text <0xFF>
    // apart from the mark for the real byte in details[2].
    EXPECT_EQ(details[0], "成功 1 /home/u/c<U+003C>0xFF>.txt");
    EXPECT_EQ(details[2], "成功 1 /home/u/c<0xFF>.txt");
    // Index 5 is the second pair's first rename: four lines for the first pair, then this name's
    // delete at 4.
    EXPECT_EQ(details[5], "/home/u/two<U+000A>lines → /home/u/new");
    // Only a blank at the end is marked; without that, this line would read the same as the one
    // for "trail".
    EXPECT_EQ(details[8], "成功 1 /home/u/trail<U+0020>");
}
