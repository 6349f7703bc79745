// The local panel's folder: which answers count, and what the status line says after each.

#include "VelmoraCore/Interface/FilePanels/LocalFolderModel.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

using Status = LocalFolderModel::Status;

// The entries are handed over in the order given, so any sorting seen in an outcome was done by
// the model. They lie under /home/u whichever folder was requested, because these tests compare
// only names and statuses.
LocalFolderModel::Listing listingOf(std::vector<std::string> names) {
    LocalFolderModel::Listing listing;
    listing.writable = true;
    for (const std::string& name : names)
        listing.read.entries.push_back(
            LocalEntry{fs::path("/home/u") / name, false, std::nullopt, std::nullopt});
    return listing;
}

// Keeps the order of the entries, which is what the sorting checks compare.
std::vector<std::string> namesOf(const std::vector<LocalEntry>& entries) {
    std::vector<std::string> names;
    for (const LocalEntry& entry : entries)
        names.push_back(entry.name());
    return names;
}

}  // namespace

TEST(LocalFolderModel, OnlyTheNewestListingIsShownWhateverOrderTheAnswersComeIn) {
    LocalFolderModel model;
    const auto first = model.show("/home/u/", true);
    // The trailing slash is dropped. This matters because fs::path treats "/home/u/" and "/home/u"
    // as unequal.
    EXPECT_EQ(first.folder, fs::path("/home/u"));
    const auto second = model.show("/home/u/Documents", true);
    EXPECT_TRUE(model.isLoading());

    // The newer answer first, then the stale one: the stale one changes nothing.
    const auto shown = model.accept(second, listingOf({"b.txt", "a.txt"}));
    ASSERT_TRUE(shown.applied);
    // Without a chosen order the model sorts by ascending name.
    EXPECT_EQ(namesOf(shown.entries), (std::vector<std::string>{"a.txt", "b.txt"}));
    // When the request carried no status of its own, the line counts the entries.
    EXPECT_EQ(shown.status, (Status{"2 项", false}));
    EXPECT_FALSE(model.accept(first, listingOf({"old.txt"})).applied);
    EXPECT_FALSE(model.accept(second, listingOf({"again.txt"})).applied);  // answered once
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.shownFolder(), fs::path("/home/u/Documents"));
    // /home/u can be gone back to although its listing was never applied, so the history does not
    // depend on an answer having been shown.
    EXPECT_TRUE(model.history().canGoBack());

    // The order is the model's: a descending name order sorts the next listing so.
    model.setSortOrder(FileSortOrder{FileSortKey::name, false});
    // The new order is set before the reload's answer is accepted, since accept() is where the
    // entries come out sorted.
    const auto reread = model.reload();
    EXPECT_EQ(namesOf(model.accept(reread, listingOf({"a.txt", "c.txt", "b.txt"})).entries),
              (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
}

TEST(LocalFolderModel, AChangeOnDiskWaitsForTheListingInFlightAndIsReadAfterIt) {
    LocalFolderModel model;
    (void)model.show("/home/u", true);
    // Replaces the listing still in flight from show() and carries the text to be shown once its
    // own answer arrives.
    const auto trash = model.reload(Status{"已移到废纸篓 8 项", false});
    // While a listing is in flight no request is handed out. The change is remembered instead and
    // comes back as readAgain in the outcome, which tells the caller to ask once more.
    EXPECT_FALSE(model.reloadForChange());  // the trash's own listing is let finish
    const auto outcome = model.accept(trash, listingOf({}));
    EXPECT_EQ(outcome.status, (Status{"已移到废纸篓 8 项", false}));
    EXPECT_TRUE(outcome.readAgain);

    // Read again, it keeps the operation's outcome; and a folder shown anew forgets the change.
    const auto again = model.reloadForChange();
    ASSERT_TRUE(again);
    // One entry was listed, yet the line does not turn into a count: a reload for a change must
    // not wipe out the result the user has just been told.
    EXPECT_EQ(model.accept(*again, listingOf({"x"})).status, (Status{"已移到废纸篓 8 项", false}));
    const auto navigation = model.show("/tmp", true);
    EXPECT_FALSE(model.reloadForChange());
    (void)model.show("/home/u", false);
    // The later show() made this request stale, so its answer is dropped like any other replaced
    // one.
    EXPECT_FALSE(model.accept(navigation, listingOf({})).applied);
}

TEST(LocalFolderModel, WhatTheLineSaysAfterAReloadForAChangeOnDisk) {
    // Each case: what happens before the reload starts, what happens while it reads, and the line
    // its answer shows (none: the line is left as it is).
    struct Case {
        const char* name;
        std::optional<Status> saidBefore;
        std::optional<Status> saidWhileReading;
        bool tabWhileReading;
        std::optional<Status> shown;
    };
    // The three texts differ from each other and from a plain count, so a status taken from the
    // wrong source cannot pass as the right one.
    const Status lastListing{"已保存 2 项到 Inbox", false};
    const Status dropped{"文件已在该目录", false};
    const Status failed{"改名失败：权限不够", true};
    const std::vector<Case> cases = {
        {"nothing said: the last listing's status again", std::nullopt, std::nullopt, false, lastListing},
        {"said since the listing: kept", dropped, std::nullopt, false, dropped},
        {"a failure said since: kept as a failure", failed, std::nullopt, false, failed},
        {"said while it reads: left on the line", std::nullopt, dropped, false, std::nullopt},
        {"said before and again while it reads: left", dropped, failed, false, std::nullopt},
        {"a tab's message while it reads: the listing's status", std::nullopt, std::nullopt, true,
         lastListing},
    };
    // Each case gets a fresh model, since what was said in one case would otherwise carry over
    // into the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LocalFolderModel model;
        (void)model.show("/home/u", true);
        const auto saved = model.reload(lastListing);
        // Sets the common starting point: the listing is finished and its status is on the line.
        // With nothing in flight, reloadForChange() below does hand out a request.
        ASSERT_EQ(model.accept(saved, listingOf({"a", "b"})).status, lastListing);
        if (test.saidBefore)
            model.said(*test.saidBefore);
        const auto change = model.reloadForChange();
        ASSERT_TRUE(change);
        // Has to happen between the request and accept(), as that is the span in which a message
        // counts as said while reading.
        if (test.saidWhileReading)
            model.said(*test.saidWhileReading);
        if (test.tabWhileReading)
            model.lineTakenByTab();
        // Three entries now, so a line that fell back to counting would not match any expected
        // status.
        const auto outcome = model.accept(*change, listingOf({"a", "b", "c"}));
        ASSERT_TRUE(outcome.applied);
        // An empty status means the caller leaves the line alone; it does not mean that the line
        // is cleared.
        EXPECT_EQ(outcome.status, test.shown);

        // What was said meanwhile outlives the next reload for a change too.
        if (test.saidWhileReading) {
            // The first answer left the line untouched, but the model still noted the message, and
            // this second reload returns it as its status.
            const auto next = model.reloadForChange();
            ASSERT_TRUE(next);
            EXPECT_EQ(model.accept(*next, listingOf({})).status, test.saidWhileReading);
        }
    }
}

TEST(LocalFolderModel, AnExplicitListingSaysItsOwnStatusAndAFolderThatCannotBeReadSaysWhy) {
    LocalFolderModel model;
    (void)model.show("/home/u", true);
    model.said(Status{"已拷贝 1 条路径", false});
    // This reload brings its own text, which also displaces what was said before it started.
    const auto renamed = model.reload(Status{"已重命名为 b", false});
    model.said(Status{"已拷贝 2 条路径", false});  // an explicit listing's status wins over it
    EXPECT_EQ(model.accept(renamed, listingOf({"b"})).status, (Status{"已重命名为 b", false}));

    const auto missing = model.reload();
    // A listing with a problem is applied too: the problem text becomes a failure status, the
    // entries are empty and the folder does not count as writable.
    LocalFolderModel::Listing gone;
    gone.read.problem = "文件夹不存在";
    const auto outcome = model.accept(missing, gone);
    EXPECT_EQ(outcome.status, (Status{"文件夹不存在", true}));
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_FALSE(outcome.writable);
}

TEST(LocalFolderModel, ReadsARealFolderAndWhetherItTakesNewItems) {
    TemporaryDirectory root;
    writeFile(root.path() / "one.txt", "1");
    fs::create_directory(root.path() / "sub");
    // read() needs no model and goes to the disk directly. Files and subfolders both count as
    // entries, hence two.
    const LocalFolderModel::Listing listing = LocalFolderModel::read(root.path());
    EXPECT_EQ(listing.read.entries.size(), 2u);
    EXPECT_FALSE(listing.read.problem);
    EXPECT_TRUE(listing.writable);

    // A folder that does not exist is reported through the problem field rather than by an
    // exception, so the result can go straight to accept().
    const LocalFolderModel::Listing missing = LocalFolderModel::read(root.path() / "absent");
    EXPECT_TRUE(missing.read.problem);
    EXPECT_FALSE(missing.writable);
}
