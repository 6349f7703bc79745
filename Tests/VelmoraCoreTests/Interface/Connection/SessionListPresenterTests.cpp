#include "VelmoraCore/Interface/Connection/SessionListPresenter.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono;

namespace {

SessionProfile profile(const std::string& name, const std::string& host, std::uint16_t port = 22,
                       SessionAuthMode mode = SessionAuthMode::password,
                       std::optional<SessionProfile::Time> lastUsed = std::nullopt) {
    return SessionProfile(Uuid::random(), name, host, port, "root", mode, std::nullopt, std::nullopt,
                          std::nullopt, lastUsed);
}

const SessionListButtons noRowButtons{false, false, false, true, true};
const SessionListButtons rowButtons{true, true, true, true, true};
const SessionListButtons busyButtons{false, false, false, false, false};

}  // namespace

TEST(SessionListPresenter, EmptyLibrary) {
    SessionListPresenter list;
    EXPECT_EQ(list.status().text, "双击会话即可连接。");
    EXPECT_EQ(list.reload({}, {}, std::nullopt), std::nullopt);
    EXPECT_EQ(list.subtitle(), "0 个书签");
    EXPECT_EQ(list.status(),
              (SessionListStatus{"还没有会话。点「新建会话…」创建，或从 ~/.ssh/config 导入。", false}));
    EXPECT_EQ(list.buttons(), noRowButtons);
    EXPECT_FALSE(list.rowMenuOpens(0));
    EXPECT_FALSE(list.rowMenuOpens(std::nullopt));
}

TEST(SessionListPresenter, RecentsOfABookmarkedEndpointShareItsRowButCount) {
    const auto now = system_clock::now();
    std::vector<SessionProfile> bookmarks{profile("web 10", "w10"), profile("web 9", "w9"),
                                          profile("db", "db", 2222)};
    std::vector<SessionProfile> recents{profile("w9", "W9", 22, SessionAuthMode::password, now - 3min),
                                        profile("cache", "c", 22, SessionAuthMode::agent, now - 2h)};
    SessionListPresenter list;
    EXPECT_EQ(list.reload(bookmarks, recents, std::nullopt), (SessionListSelection{0, false}));
    list.selectionChanged(0);
    ASSERT_EQ(list.entries().size(), 4u);
    EXPECT_EQ(list.subtitle(), "3 个书签 · 2 条最近记录");
    std::vector<std::string> names;
    for (const auto& entry : list.entries())
        names.push_back(entry.name());
    EXPECT_EQ(names, (std::vector<std::string>{"db", "web 9", "web 10", "cache"}));
    EXPECT_EQ(list.status().text, "双击会话即可连接；选中后可用「重命名」改名称、「编辑…」改连接参数。");

    EXPECT_EQ(SessionListPresenter::detailLine(list.entries()[0], now), "root@db:2222 · 密码 · 未使用");
    EXPECT_EQ(SessionListPresenter::detailLine(list.entries()[1], now), "root@w9:22 · 密码 · 3 分钟前");
    EXPECT_EQ(SessionListPresenter::detailLine(list.entries()[3], now), "root@c:22 · ssh-agent · 2 小时前");
    EXPECT_EQ(SessionListPresenter::subtitleText(2, 0), "2 个书签");
}

TEST(SessionListPresenter, SelectionSurvivesReloadsByIdentifier) {
    std::vector<SessionProfile> bookmarks{profile("a", "a"), profile("b", "b"), profile("c", "c")};
    SessionListPresenter list;
    list.reload(bookmarks, {}, std::nullopt);
    list.selectionChanged(2);
    EXPECT_EQ(list.selectedID(), bookmarks[2].id);
    EXPECT_EQ(list.buttons(), rowButtons);

    // A new bookmark sorts in front: the kept identifier finds its new row.
    bookmarks.push_back(profile("0", "zero"));
    EXPECT_EQ(list.reload(bookmarks, {}, std::nullopt), (SessionListSelection{3, true}));
    EXPECT_EQ(list.buttons(), noRowButtons) << "nothing is selected until the table reports it";
    list.selectionChanged(3);
    // The given identifier wins over the kept one.
    EXPECT_EQ(list.reload(bookmarks, {}, bookmarks[0].id), (SessionListSelection{1, true}));
    // A deleted row: row 0 without scrolling.
    list.forgetSelection();
    bookmarks.erase(bookmarks.begin() + 2);
    EXPECT_EQ(list.reload(bookmarks, {}, std::nullopt), (SessionListSelection{0, false}));
    EXPECT_EQ(list.reload(bookmarks, {}, Uuid::random()), (SessionListSelection{0, false}));

    list.selectionChanged(7);
    EXPECT_FALSE(list.selectedID());
    EXPECT_FALSE(list.selectedEntry());
    EXPECT_EQ(list.buttons(), noRowButtons);
}

TEST(SessionListPresenter, BusyFailureAndStatusLines) {
    const std::vector<SessionProfile> bookmarks{profile("web", "web.example", 22), profile("db", "db", 2200)};
    SessionListPresenter list;
    list.reload(bookmarks, {}, std::nullopt);
    list.selectionChanged(1);

    list.beginConnecting(list.entries()[1]);
    EXPECT_TRUE(list.isBusy());
    EXPECT_EQ(list.status(), (SessionListStatus{"正在连接 web（root@web.example）…", false}));
    EXPECT_EQ(list.buttons(), busyButtons);
    EXPECT_FALSE(list.rowMenuOpens(0));
    // A reload while busy keeps the status line.
    list.reload(bookmarks, {}, std::nullopt);
    EXPECT_EQ(list.status().text, "正在连接 web（root@web.example）…");

    const ConnectionFailure failure{"认证失败", "用户名或密码不正确。"};
    list.showFailure(failure);
    EXPECT_FALSE(list.isBusy());
    EXPECT_EQ(list.lastFailure(), failure);
    EXPECT_EQ(list.status(), (SessionListStatus{"认证失败", true}));
    // The failure survives reloads, until any newer status line or a new attempt. A refused
    // rename used to leave it (and its "详情") beside the rename's own message.
    list.reload(bookmarks, {}, std::nullopt);
    list.selectionChanged(0);
    EXPECT_EQ(list.status(), (SessionListStatus{"认证失败", true}));
    EXPECT_EQ(list.buttons(), rowButtons);
    EXPECT_FALSE(list.acceptRename("db", " \n\t "));
    EXPECT_FALSE(list.lastFailure());
    list.showFailure(failure);
    EXPECT_FALSE(list.acceptRename("db", "db"));
    EXPECT_FALSE(list.lastFailure());
    EXPECT_EQ(list.status(), (SessionListStatus{"名称未变化。", false}));
    list.showFailure(failure);
    list.showStatus("已删除「x」。");
    EXPECT_FALSE(list.lastFailure());
    EXPECT_EQ(list.status(), (SessionListStatus{"已删除「x」。", false}));

    // A later connection made elsewhere ends the kept failure: it belonged to its own attempt. The
    // list used to show "主机密钥校验未通过" after later connections had worked.
    list.showFailure(failure);
    list.connectionSucceeded();
    EXPECT_FALSE(list.lastFailure());
    EXPECT_EQ(list.status().isError, false);
    EXPECT_EQ(list.status().text.find("认证失败"), std::string::npos);
    // The list's own attempt keeps its line until it ends.
    list.beginConnecting(list.entries()[0]);
    list.connectionSucceeded();
    EXPECT_EQ(list.status().text, "正在连接 db（root@db:2200）…");
    list.endConnecting();

    list.beginConnecting(list.entries()[0]);
    list.showStatus("已导入 2 个书签。");
    EXPECT_TRUE(list.isBusy()) << "a neutral status does not end the attempt";
    list.endConnecting();
    EXPECT_FALSE(list.isBusy());
    EXPECT_EQ(list.entries()[0].endpointDescription(), "root@db:2200");
}

// While a row's secrets are read the line says so; the line before comes back after, unless a
// newer one took its place. A reload meanwhile becomes the line that comes back.
TEST(SessionListPresenter, AKeyringReadShowsUntilItsAnswer) {
    const std::vector<SessionProfile> bookmarks{profile("web", "web.example")};
    SessionListPresenter list;
    list.reload(bookmarks, {}, std::nullopt);
    const ConnectionFailure failure{"认证失败", "用户名或密码不正确。"};
    list.showFailure(failure);

    list.beginReadingKeyring();
    EXPECT_TRUE(list.isReadingKeyring());
    EXPECT_EQ(list.status(), (SessionListStatus{"正在读取密钥环…", false}));
    EXPECT_FALSE(list.isBusy());
    EXPECT_EQ(list.lastFailure(), failure);
    list.endReadingKeyring();
    EXPECT_FALSE(list.isReadingKeyring());
    EXPECT_EQ(list.status(), (SessionListStatus{"认证失败", true}));

    list.showStatus("已删除「x」。");
    list.beginReadingKeyring();
    list.reload(bookmarks, {}, std::nullopt);
    EXPECT_EQ(list.status().text, "正在读取密钥环…");
    list.endReadingKeyring();
    EXPECT_EQ(list.status().text, "双击会话即可连接；选中后可用「重命名」改名称、「编辑…」改连接参数。");

    list.beginReadingKeyring();
    list.showStatus("已导入 2 个书签。");
    EXPECT_FALSE(list.isReadingKeyring());
    list.endReadingKeyring();
    EXPECT_EQ(list.status().text, "已导入 2 个书签。");
}

// A refused rename, delete or import came as a grey line that the next reload replaced: it is
// red, and it stays over reloads and keyring reads until the user does something else.
TEST(SessionListPresenter, ARefusalIsRedAndStaysUntilTheUserActs) {
    const std::vector<SessionProfile> bookmarks{profile("web", "web.example")};
    const SessionListStatus refusal{"删除「web」失败：无法写入连接配置文件（/x）：权限不足", true};
    SessionListPresenter list;
    list.reload(bookmarks, {}, std::nullopt);
    list.showFailure({"认证失败", "用户名或密码不正确。"});
    list.showStatus(refusal);
    EXPECT_EQ(list.status(), refusal);
    EXPECT_FALSE(list.lastFailure()) << "no 详情 of an older attempt beside it";

    list.reload(bookmarks, {}, std::nullopt);
    list.connectionSucceeded();
    list.beginReadingKeyring();
    list.endReadingKeyring();
    EXPECT_EQ(list.status(), refusal);

    // What the user does next replaces it: a new line, a rename refused for its own reason, a
    // connection.
    const std::vector<std::function<void()>> acts{
        [&] { list.showStatus("已导入 1 个书签。"); },
        [&] { (void)list.acceptRename("web", "web"); },
        [&] { list.beginConnecting(list.entries()[0]); },
    };
    for (const auto& act : acts) {
        list.showStatus(refusal);
        act();
        EXPECT_FALSE(list.status().isError) << list.status().text;
        list.endConnecting();
        list.reload(bookmarks, {}, std::nullopt);
        EXPECT_EQ(list.status().text, "双击会话即可连接；选中后可用「重命名」改名称、「编辑…」改连接参数。");
    }
    // An empty name is a refusal of its own and stays as well.
    EXPECT_FALSE(list.acceptRename("web", " "));
    list.reload(bookmarks, {}, std::nullopt);
    EXPECT_EQ(list.status(), (SessionListStatus{"会话名称不能为空，未改动「web」。", true}));
}

TEST(SessionListPresenter, RenameIsTrimmedAndRefusedWhenEmptyOrUnchanged) {
    SessionListPresenter list;
    struct Case {
        std::string typed;
        std::optional<std::string> accepted;
        SessionListStatus status;
    };
    const SessionListStatus untouched{"before", false};
    const std::vector<Case> cases{
        {"   ", std::nullopt, {"会话名称不能为空，未改动「web」。", true}},
        {"\u3000\n", std::nullopt, {"会话名称不能为空，未改动「web」。", true}},
        {" web\n", std::nullopt, {"名称未变化。", false}},
        {"  生产 web ", "生产 web", untouched},
        {"Web", "Web", untouched},
    };
    for (const auto& [typed, accepted, status] : cases) {
        list.showStatus("before");
        EXPECT_EQ(list.acceptRename("web", typed), accepted) << typed;
        EXPECT_EQ(list.status(), status) << typed;
    }
}

TEST(SessionListPresenter, DeleteQuestionSaysWhatGoes) {
    const SessionListEntry bookmark(profile("web", "w"), SessionListSource::bookmark);
    const SessionListEntry recent(profile("web", "w"), SessionListSource::recent);
    EXPECT_EQ(SessionListPresenter::deleteQuestion(bookmark).message, "删除「web」？");
    EXPECT_EQ(SessionListPresenter::deleteQuestion(bookmark).informative,
              "会删除本机书签与该服务器的密钥环凭据，不影响服务器上的内容。");
    EXPECT_EQ(SessionListPresenter::deleteQuestion(recent).informative,
              "只删除这条最近连接记录，不影响任何书签或服务器内容。");
}
