// Dropping files into a local folder, on real files in a temporary folder.

#include "VelmoraCore/Interface/FilePanels/LocalDropPlan.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no fixed order, so the names are sorted for comparison. Dot files are
// included, which lets the tests notice hidden leftovers.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(LocalDropPlan, PlansTargetsConflictsAndWhatIsAlreadyThere) {
    TemporaryDirectory root;
    const fs::path outside = root.path() / "outside";
    const fs::path destination = root.path() / "destination";
    fs::create_directories(outside / "folder");
    fs::create_directories(destination);
    writeFile(outside / "a.txt", "new a");
    writeFile(outside / "b.txt", "new b");
    writeFile(destination / "b.txt", "old b");
    writeFile(destination / "here.txt", "here");

    const LocalDropPlan plan = LocalDrop::plan({outside / "a.txt", outside / "b.txt", outside / "folder/",
                                                outside / "missing", destination / "here.txt"},
                                               destination);
    EXPECT_FALSE(plan.refusal);
    // Four of the five sources exist; outside/missing is skipped without refusing the drop.
    // here.txt counts as existing but gives no item because it already lies in the destination,
    // which leaves three items.
    EXPECT_EQ(plan.existingCount, 4u);
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[0], (LocalDropItem{outside / "a.txt", destination / "a.txt", false}));
    EXPECT_EQ(plan.items[1], (LocalDropItem{outside / "b.txt", destination / "b.txt", true}));
    // The source was given as "folder/", whose filename() is empty. Without dropping the slash the
    // target would be the destination folder itself.
    EXPECT_EQ(plan.items[2], (LocalDropItem{outside / "folder", destination / "folder", false}));
    ASSERT_EQ(plan.conflicts().size(), 1u);
    EXPECT_EQ(LocalDrop::conflictQuestion(plan.conflicts()), "继续会覆盖：\nb.txt");
    EXPECT_FALSE(LocalDrop::emptyOutcome(plan));

    // Nothing that exists, and everything already in place.
    const LocalDropPlan nothing = LocalDrop::plan({outside / "missing"}, destination);
    ASSERT_TRUE(LocalDrop::emptyOutcome(nothing));
    EXPECT_EQ(LocalDrop::emptyOutcome(nothing)->text, "没有可保存的文件");
    EXPECT_TRUE(LocalDrop::emptyOutcome(nothing)->isError);
    // Both plans have no items, but they are reported differently: a drop where no source exists
    // is an error, while one already in place is only a notice.
    const LocalDropPlan already = LocalDrop::plan({destination / "here.txt"}, destination);
    ASSERT_TRUE(LocalDrop::emptyOutcome(already));
    EXPECT_EQ(LocalDrop::emptyOutcome(already)->text, "文件已在该目录");
    EXPECT_FALSE(LocalDrop::emptyOutcome(already)->isError);
}

TEST(LocalDropPlan, OverwriteQuestionNamesFiveConflicts) {
    TemporaryDirectory root;
    fs::create_directories(root.path() / "from");
    fs::create_directories(root.path() / "to");
    std::vector<fs::path> sources;
    for (int index = 1; index <= 7; ++index) {
        const std::string name = "f" + std::to_string(index);
        writeFile(root.path() / "from" / name, "new");
        writeFile(root.path() / "to" / name, "old");
        sources.push_back(root.path() / "from" / name);
    }
    const LocalDropPlan plan = LocalDrop::plan(sources, root.path() / "to");
    EXPECT_EQ(plan.conflicts().size(), 7u);
    // The question stops after five names, in the order of the sources, while conflicts() still
    // holds all seven.
    EXPECT_EQ(LocalDrop::conflictQuestion(plan.conflicts()), "继续会覆盖：\nf1\nf2\nf3\nf4\nf5");
}

TEST(LocalDropPlan, RefusesADropIntoItselfOrOverWhatHoldsIt) {
    TemporaryDirectory root;
    const fs::path h = root.path() / "h";
    fs::create_directories(h / "B/B/inner");
    writeFile(h / "B/keep.txt", "keep");
    // A second path to h/B. Comparing path text alone would miss that a drop into link-to-B lands
    // inside h/B, so the checks must see through links.
    fs::create_directory_symlink(h / "B", root.path() / "link-to-B");

    struct Case {
        fs::path source;
        fs::path destination;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        // A folder into its own subfolder.
        {h / "B", h / "B/B", "不能把「B」放进它自己里面"},
        {h / "B", h / "B/B/inner", "不能把「B」放进它自己里面"},
        // A source nested under the target's name: replacing /h/B would take /h/B/B with it.
        {h / "B/B", h, "不能用「B」替换包含它的文件夹"},
        // The same folder reached through a link.
        {h / "B/keep.txt", root.path() / "link-to-B", "「keep.txt」已在目标文件夹中"},
        {h / "B", root.path() / "link-to-B", "不能把「B」放进它自己里面"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.source.string() + " -> " + test.destination.string());
        const LocalDropPlan plan = LocalDrop::plan({test.source}, test.destination);
        // A refusal covers the whole drop: it comes with a message and an empty item list, so
        // there is nothing to place.
        ASSERT_TRUE(plan.refusal);
        EXPECT_EQ(*plan.refusal, test.refusal);
        EXPECT_TRUE(plan.items.empty());
    }
    // Planning must not touch the disk, so after all the refusals the folder still holds what it
    // was given.
    EXPECT_EQ(namesIn(h / "B"), (std::vector<std::string>{"B", "keep.txt"}));
    EXPECT_EQ(readFile(h / "B/keep.txt"), "keep");

    // A name that merely starts like the source's is no nesting.
    fs::create_directories(h / "Bx");
    // "h/Bx" begins with the text "h/B", so a raw string prefix test would wrongly refuse it.
    // Nesting has to be judged by whole path components.
    EXPECT_FALSE(LocalDrop::plan({h / "B"}, h / "Bx").refusal);
}

TEST(LocalDropPlan, AFailingItemLeavesItsTargetAndAllLaterOnesAsTheyWere) {
    // Broke: every conflicting target was removed before anything was copied, so one failing
    // item lost the old content of every later target too.
    TemporaryDirectory root;
    const fs::path from = root.path() / "from";
    const fs::path to = root.path() / "to";
    fs::create_directories(from);
    fs::create_directories(to / "three");
    writeFile(from / "one", "new one");
    // A named pipe cannot be copied: the second item fails however privileged the test runs.
    ASSERT_EQ(::mkfifo((from / "two").c_str(), 0600), 0);
    fs::create_directories(from / "three");
    writeFile(from / "three/inside", "new three");
    writeFile(to / "one", "old one");
    writeFile(to / "two", "old two");
    writeFile(to / "three/old-inside", "old three");

    const LocalDropPlan plan = LocalDrop::plan({from / "one", from / "two", from / "three"}, to);
    // All three names exist in the target, so all three are conflicts. Planning does not object to
    // the pipe; that failure appears only when the item is placed.
    ASSERT_EQ(plan.conflicts().size(), 3u);
    // Items are placed in order and the first failure ends the run: one is finished, two throws
    // and three is never started. What was already placed is not rolled back.
    EXPECT_THROW(LocalDrop::place(plan.items), fs::filesystem_error);

    EXPECT_EQ(readFile(to / "one"), "new one");
    // The old file must outlive the failed copy. Removing it before the new content is complete
    // would leave nothing under this name.
    EXPECT_EQ(readFile(to / "two"), "old two");
    EXPECT_EQ(namesIn(to / "three"), (std::vector<std::string>{"old-inside"}));
    // No hidden copy is left behind.
    EXPECT_EQ(namesIn(to), (std::vector<std::string>{"one", "three", "two"}));
}

TEST(LocalDropPlan, ReplacesFoldersWholeAndFilesByKind) {
    TemporaryDirectory root;
    const fs::path from = root.path() / "from";
    const fs::path to = root.path() / "to";
    fs::create_directories(from / "tree/sub");
    writeFile(from / "tree/sub/new.txt", "new");
    // The link text is relative, so when it is copied unchanged it resolves to sub/new.txt inside
    // the new tree, not back to the source.
    fs::create_symlink("sub/new.txt", from / "tree/link");
    writeFile(from / "was-folder", "now a file");
    fs::create_directories(from / "was-file");
    fs::create_directories(to / "tree");
    writeFile(to / "tree/old.txt", "old");
    // was-folder changes from a folder to a file and was-file the other way round. A plain POSIX
    // rename refuses to put either kind over the other, so the old item has to be moved or removed
    // first.
    fs::create_directories(to / "was-folder/deep");
    writeFile(to / "was-file", "old file");

    const LocalDropPlan plan = LocalDrop::plan({from / "tree", from / "was-folder", from / "was-file"}, to);
    ASSERT_EQ(plan.conflicts().size(), 3u);
    LocalDrop::place(plan.items);

    // Replaced, not merged; links copied as links; the sources stay.
    EXPECT_EQ(namesIn(to / "tree"), (std::vector<std::string>{"link", "sub"}));
    EXPECT_TRUE(fs::is_symlink(to / "tree/link"));
    EXPECT_EQ(fs::read_symlink(to / "tree/link"), "sub/new.txt");
    EXPECT_EQ(readFile(to / "tree/sub/new.txt"), "new");
    EXPECT_EQ(readFile(to / "was-folder"), "now a file");
    EXPECT_TRUE(fs::is_directory(to / "was-file"));
    EXPECT_EQ(namesIn(to), (std::vector<std::string>{"tree", "was-file", "was-folder"}));
    // The drop copies and does not move, so the source is still readable afterwards.
    EXPECT_EQ(readFile(from / "tree/sub/new.txt"), "new");
    EXPECT_EQ(LocalDrop::savedStatus(3, to), "已保存 3 项到 " + to.string());
}

TEST(LocalDropPlan, TwoItemsOfOneNameNeverReplaceEachOther) {
    TemporaryDirectory root;
    fs::create_directories(root.path() / "x");
    fs::create_directories(root.path() / "y");
    fs::create_directories(root.path() / "to");
    writeFile(root.path() / "x/same", "from x");
    writeFile(root.path() / "y/same", "from y");

    // The target folder is empty while planning, so there is no old file to conflict with. The
    // clash arises only once the first item has been placed, and place() itself has to detect it.
    const LocalDropPlan plan =
        LocalDrop::plan({root.path() / "x/same", root.path() / "y/same"}, root.path() / "to");
    try {
        LocalDrop::place(plan.items);
        FAIL() << "the second item replaced the first";
    } catch (const fs::filesystem_error&) {
        // std::current_exception() returns the exception being handled, so it has to be called
        // inside this handler; after it the pointer would be null.
        EXPECT_EQ(LocalDrop::describe(std::current_exception()), "无法保存「same」：已存在同名项目");
    }
    // The failure of the second item leaves the first one in place with its own content.
    EXPECT_EQ(readFile(root.path() / "to/same"), "from x");

    // The same holds when both meet an old file of that name: only the first replaces it.
    writeFile(root.path() / "to/same", "old");
    const LocalDropPlan again =
        LocalDrop::plan({root.path() / "y/same", root.path() / "x/same"}, root.path() / "to");
    // The sources are swapped, so y comes first and its content must win. It may replace the old
    // file, but x must not then replace what this same drop has just placed, even though a file of
    // that name existed at planning time.
    EXPECT_THROW(LocalDrop::place(again.items), fs::filesystem_error);
    EXPECT_EQ(readFile(root.path() / "to/same"), "from y");
}
