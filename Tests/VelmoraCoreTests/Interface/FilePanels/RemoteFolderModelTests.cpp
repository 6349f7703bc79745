#include "VelmoraCore/Interface/FilePanels/RemoteFolderModel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

using namespace velmora;

namespace {

// A server with a fixed tree; records what it was asked.
class FakeSource final : public RemoteFolderModel::Source {
public:
    std::map<std::string, std::vector<std::string>> folders{{"/home/me", {"b.txt", ".hidden", "a"}}};
    std::string home = "/home/me";
    /// Answers a missing folder as the SFTP client does.
    bool missingAsSFTP = false;
    /// Leaves every question without an answer, as the SFTP client reports it.
    bool silent = false;
    /// Runs while a question waits for its answer.
    std::function<void()> whileAsked;
    std::vector<std::string> asked;
    std::vector<bool> hiddenAsked;

    RemotePath homeDirectory() override {
        asked.push_back("home");
        wait();
        return RemotePath(home);
    }
    RemoteListing list(const RemotePath& folder, bool includeHidden) override {
        asked.push_back(folder.raw());
        hiddenAsked.push_back(includeHidden);
        wait();
        const auto found = folders.find(folder.raw());
        if (found == folders.end() && missingAsSFTP)
            throw FileTransferError::notFound(folder.raw());
        if (found == folders.end())
            throw std::runtime_error("没有这个目录");
        std::vector<RemoteEntry> entries;
        for (const std::string& name : found->second) {
            if (!includeHidden && name.starts_with('.'))
                continue;
            RemoteEntry entry;
            entry.name = name;
            entry.path = folder.child(name);
            entries.push_back(entry);
        }
        return {entries, {}};
    }

private:
    void wait() {
        if (whileAsked)
            std::exchange(whileAsked, {})();
        if (silent)
            throw FileTransferError::noAnswer("服务器 5 秒没有回应，已中止");
    }
};

RemoteFolderModel::Answer ask(FakeSource& source, const RemoteFolderModel& model,
                              const RemoteFolderModel::Request& request) {
    auto answer = RemoteFolderModel::fetch(source, request, *model.latestGeneration());
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(RemoteFolderModel::Answer{});
}

std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const RemoteEntry& entry : entries)
        out.push_back(entry.name);
    return out;
}

}  // namespace

TEST(RemoteFolderModel, AttachFindsHomeThenListsItSorted) {
    auto source = std::make_shared<FakeSource>();
    RemoteFolderModel model;
    const auto home = model.attach(source);
    EXPECT_FALSE(home.path.has_value());
    const auto found = model.accept(ask(*source, model, home));
    ASSERT_EQ(found.kind, RemoteFolderModel::Outcome::Kind::homeFound);
    EXPECT_EQ(found.path.raw(), "/home/me");

    const auto request = model.load(found.path, false);
    ASSERT_TRUE(request);
    EXPECT_TRUE(model.isLoading());
    EXPECT_FALSE(model.isReady());
    const auto listed = model.accept(ask(*source, model, *request));
    ASSERT_EQ(listed.kind, RemoteFolderModel::Outcome::Kind::listed);
    EXPECT_EQ(names(listed.entries), (std::vector<std::string>{".hidden", "a", "b.txt"}));
    EXPECT_EQ(model.currentPath(), RemotePath("/home/me"));
    EXPECT_TRUE(model.isReady());
    EXPECT_EQ(model.parentFolder(), RemotePath("/home"));
}

// Answers to requests that a newer request or a detach replaced change nothing, and a request
// still waiting for the worker when it is replaced asks the server nothing.
TEST(RemoteFolderModel, StaleAnswersAndRequestsAreDropped) {
    auto source = std::make_shared<FakeSource>();
    source->folders["/srv"] = {"x"};
    RemoteFolderModel model;
    (void)model.attach(source);
    const auto first = *model.load(RemotePath("/home/me"), false);
    const auto firstAnswer = ask(*source, model, first);
    const auto second = *model.load(RemotePath("/srv"), false);
    EXPECT_FALSE(RemoteFolderModel::fetch(*source, first, *model.latestGeneration()));
    EXPECT_EQ(model.accept(firstAnswer).kind, RemoteFolderModel::Outcome::Kind::ignored);
    EXPECT_FALSE(model.currentPath());

    const auto secondAnswer = ask(*source, model, second);
    model.detach();
    EXPECT_EQ(model.accept(secondAnswer).kind, RemoteFolderModel::Outcome::Kind::ignored);
    EXPECT_FALSE(model.load(RemotePath("/srv"), false));
    EXPECT_FALSE(model.isLoading());

    (void)model.attach(source);
    const auto waiting = *model.load(RemotePath("/srv"), false);
    model.close();
    EXPECT_FALSE(RemoteFolderModel::fetch(*source, waiting, *model.latestGeneration()));
    EXPECT_EQ(source->asked, (std::vector<std::string>{"/home/me", "/srv"}));
}

// A folder the user goes to that cannot be read becomes the folder shown, unreadable: its failure
// no longer stands over the rows of the folder before. A failed follow keeps the shown folder,
// stops following and says so.
TEST(RemoteFolderModel, FailedListingsShowTheFolderOrKeepItAndStopFollowing) {
    auto source = std::make_shared<FakeSource>();
    RemoteFolderModel model;
    (void)model.attach(source);

    const struct {
        bool causedByFollow;
        const char* headline;
        const char* shown;
    } cases[] = {{false, "没有这个目录", "/home/gone"},
                 {true, "无法同步到终端目录：没有这个目录", "/home/me"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.causedByFollow);
        (void)model.accept(ask(*source, model, *model.load(RemotePath("/home/me"), false)));
        model.follower().reset();
        const auto outcome =
            model.accept(ask(*source, model, *model.load(RemotePath("/home/gone"), each.causedByFollow)));
        EXPECT_EQ(outcome.kind, RemoteFolderModel::Outcome::Kind::failed);
        EXPECT_EQ(outcome.headline, each.headline);
        EXPECT_EQ(outcome.followStopped, each.causedByFollow);
        EXPECT_EQ(outcome.coversListing, !each.causedByFollow);
        EXPECT_EQ(model.follower().machine().shouldFollowTerminal(), !each.causedByFollow);
        EXPECT_EQ(model.currentPath(), RemotePath(each.shown));
        EXPECT_EQ(model.isUnreadable(), !each.causedByFollow);
        EXPECT_EQ(model.isReady(), each.causedByFollow);
        EXPECT_EQ(model.parentFolder(), RemotePath(each.shown).parent());
        EXPECT_FALSE(model.isLoading());
    }
    // A listing that answers ends it.
    (void)model.accept(ask(*source, model, *model.load(RemotePath("/home/gone"), false)));
    ASSERT_TRUE(model.isUnreadable());
    (void)model.accept(ask(*source, model, *model.load(RemotePath("/home/me"), false)));
    EXPECT_FALSE(model.isUnreadable());
    EXPECT_TRUE(model.isReady());
}

// A server that serves one folder as "/" cannot show the shell's folder: the root's listing stays
// without a failure over it, the panel says why once, and the shell's later folders load nothing.
TEST(RemoteFolderModel, AFollowOutsideWhatSFTPSeesKeepsTheListingAndStopsFollowing) {
    using Clock = TerminalDirectoryFollower::Clock;
    auto source = std::make_shared<FakeSource>();
    source->folders = {{"/", {"upload"}}};
    source->home = "/";
    source->missingAsSFTP = true;
    RemoteFolderModel model;
    (void)model.accept(ask(*source, model, model.attach(source)));
    ASSERT_EQ(model.accept(ask(*source, model, *model.load(RemotePath::root(), false))).kind,
              RemoteFolderModel::Outcome::Kind::listed);

    Clock::time_point now;
    (void)model.follower().report(RemotePath("/home/me"), model.currentPath(), now);
    now += TerminalDirectoryFollower::settleTime;
    const auto due = model.follower().takeDue(now);
    ASSERT_EQ(due, RemotePath("/home/me"));
    const auto outcome = model.accept(ask(*source, model, *model.load(*due, true)));
    EXPECT_EQ(outcome.kind, RemoteFolderModel::Outcome::Kind::failed);
    EXPECT_EQ(outcome.headline, "终端目录不在 SFTP 可见范围内，已停止跟随：/home/me");
    EXPECT_FALSE(outcome.coversListing);
    EXPECT_FALSE(outcome.next);
    EXPECT_EQ(model.currentPath(), RemotePath::root());
    EXPECT_TRUE(model.isReady());

    for (const char* next : {"/home/me/src", "/tmp"}) {
        EXPECT_TRUE(model.follower().report(RemotePath(next), model.currentPath(), now));
        now += TerminalDirectoryFollower::settleTime;
        EXPECT_FALSE(model.follower().takeDue(now));
    }
    // Only the user's own request follows again.
    EXPECT_EQ(model.follower().resume(model.currentPath()), RemotePath("/tmp"));
    EXPECT_TRUE(model.follower().machine().shouldFollowTerminal());
}

// When the follow replaced the panel's first listing, the home folder is listed after all: found
// already, or looked up again.
TEST(RemoteFolderModel, AFailedFollowBeforeAnyListingFallsBackToTheHome) {
    for (const bool homeKnown : {true, false}) {
        SCOPED_TRACE(homeKnown);
        auto source = std::make_shared<FakeSource>();
        source->missingAsSFTP = true;
        RemoteFolderModel model;
        const auto lookup = model.attach(source);
        if (homeKnown) {
            const auto found = model.accept(ask(*source, model, lookup));
            (void)model.load(found.path, false);
        }
        const auto follow = *model.load(RemotePath("/elsewhere"), true);
        const auto outcome = model.accept(ask(*source, model, follow));
        EXPECT_FALSE(outcome.coversListing);
        ASSERT_TRUE(outcome.next);
        const auto answer = model.accept(ask(*source, model, *outcome.next));
        if (!homeKnown) {
            ASSERT_EQ(answer.kind, RemoteFolderModel::Outcome::Kind::homeFound);
            (void)model.accept(ask(*source, model, *model.load(answer.path, false)));
        }
        EXPECT_EQ(model.currentPath(), RemotePath("/home/me"));
        EXPECT_FALSE(model.follower().machine().shouldFollowTerminal());
    }
}

TEST(RemoteFolderModel, HiddenSwitchAndSortOrderShapeTheNextListing) {
    auto source = std::make_shared<FakeSource>();
    RemoteFolderModel model(false);
    (void)model.attach(source);
    model.setSortOrder(FileSortOrder{FileSortKey::name, false});
    auto outcome = model.accept(ask(*source, model, *model.load(RemotePath("/home/me"), false)));
    EXPECT_EQ(names(outcome.entries), (std::vector<std::string>{"b.txt", "a"}));

    EXPECT_TRUE(model.toggleHidden());
    outcome = model.accept(ask(*source, model, *model.load(RemotePath("/home/me"), false)));
    EXPECT_EQ(names(outcome.entries), (std::vector<std::string>{"b.txt", "a", ".hidden"}));
    EXPECT_EQ(source->hiddenAsked, (std::vector<bool>{false, true}));
}

TEST(RemoteFolderModel, DescribeGivesAnSSHFailureItsMessage) {
    EXPECT_EQ(RemoteFolderModel::describe(std::runtime_error("坏了")), "坏了");
    const SSHError error(SSHError::Kind::channel, -7, "读取目录", "通道已关闭");
    EXPECT_EQ(RemoteFolderModel::describe(error), "通道已关闭");
}

// Requests that queued behind a question the server left unanswered (the terminal's folder,
// reported while the home lookup waited) fail with it rather than wait again, and with nothing
// shown the panel cannot open rather than look the home folder up from the same silent server.
// A question asked afterwards asks the server again.
TEST(RemoteFolderModel, RequestsQueuedBehindASilentServerFailWithIt) {
    auto source = std::make_shared<FakeSource>();
    source->silent = true;
    RemoteFolderModel model;
    const auto home = model.attach(source);
    std::optional<RemoteFolderModel::Request> follow;
    source->whileAsked = [&] { follow = model.load(RemotePath("/home/me"), true); };
    const auto homeAnswer = ask(*source, model, home);
    EXPECT_TRUE(homeAnswer.silent);
    EXPECT_EQ(model.accept(homeAnswer).kind, RemoteFolderModel::Outcome::Kind::ignored);

    ASSERT_TRUE(follow);
    const auto followed = model.accept(ask(*source, model, *follow));
    EXPECT_EQ(source->asked, std::vector<std::string>{"home"});
    EXPECT_EQ(followed.kind, RemoteFolderModel::Outcome::Kind::failed);
    EXPECT_TRUE(followed.openFailed);
    EXPECT_TRUE(followed.followStopped);
    EXPECT_FALSE(followed.next);
    EXPECT_EQ(followed.headline, "服务器 5 秒没有回应，已中止");
    EXPECT_FALSE(model.isLoading());

    source->silent = false;
    const auto found = model.accept(ask(*source, model, *model.lookUpHome()));
    EXPECT_EQ(found.kind, RemoteFolderModel::Outcome::Kind::homeFound);
    EXPECT_EQ(source->asked, (std::vector<std::string>{"home", "home"}));
}

TEST(RemoteFolderModel, AReconnectComesBackToTheFolderShownOrSaysWhyNot) {
    // After a reconnect the panel listed the home folder, and a click meant for the rows shown
    // before landed on whatever the home folder had in their place.
    auto source = std::make_shared<FakeSource>();
    source->folders["/srv/data"] = {"x"};
    RemoteFolderModel model;
    const auto home = model.accept(ask(*source, model, model.attach(source)));
    (void)model.accept(ask(*source, model, *model.load(home.path, false)));
    (void)model.accept(ask(*source, model, *model.load(RemotePath("/srv/data"), false)));
    model.detach();

    // Another server starts at its home folder.
    const auto other = model.accept(ask(*source, model, model.attach(source, false)));
    EXPECT_EQ(other.path, RemotePath("/home/me"));
    (void)model.accept(ask(*source, model, *model.load(RemotePath("/srv/data"), false)));
    model.detach();

    // The same one again, dropped once more before the folder was listed: still that folder.
    (void)model.attach(source, true);
    model.detach();
    const auto found = model.accept(ask(*source, model, model.attach(source, true)));
    ASSERT_EQ(found.kind, RemoteFolderModel::Outcome::Kind::homeFound);
    EXPECT_EQ(found.path, RemotePath("/srv/data"));
    const auto listed = model.accept(ask(*source, model, *model.load(found.path, false)));
    EXPECT_EQ(names(listed.entries), (std::vector<std::string>{"x"}));
    EXPECT_EQ(model.currentPath(), RemotePath("/srv/data"));

    // The folder went while the connection was down: the home folder, and why.
    model.detach();
    source->folders.erase("/srv/data");
    const auto again = model.accept(ask(*source, model, model.attach(source, true)));
    const auto gone = model.accept(ask(*source, model, *model.load(again.path, false)));
    ASSERT_EQ(gone.kind, RemoteFolderModel::Outcome::Kind::failed);
    EXPECT_EQ(gone.headline, "无法回到重新连接前的目录 /srv/data：没有这个目录");
    ASSERT_TRUE(gone.next);
    EXPECT_EQ(model.accept(ask(*source, model, *gone.next)).kind, RemoteFolderModel::Outcome::Kind::listed);
    EXPECT_EQ(model.currentPath(), RemotePath("/home/me"));
}
