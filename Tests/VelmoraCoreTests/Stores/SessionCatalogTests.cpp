/*
 * Merges bookmarks and recent sessions into the rows of one list and checks their order, their
 * source and the time of use they show. Matching goes through a text key built from user, host and
 * port, so a recent with the key of a bookmark gives no row of its own but lends the bookmark its
 * time.
 */
#include "VelmoraCore/Stores/SessionCatalog.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Each call draws a new random id, so a bookmark and a recent can only be matched by their
// endpoint. usedAtSecond counts from the clock's epoch; without it the profile was never used.
SessionProfile profile(const std::string& name, const std::string& host, const std::string& user = "root",
                       std::uint16_t port = 22, std::optional<int> usedAtSecond = std::nullopt) {
    std::optional<SessionProfile::Time> usedAt;
    if (usedAtSecond)
        usedAt = SessionProfile::Time{} + std::chrono::seconds{*usedAtSecond};
    return SessionProfile(Uuid::random(), name, host, port, user, SessionAuthMode::password, std::nullopt,
                          std::nullopt, std::nullopt, usedAt);
}

// Puts the source before the name, as in "书签:alpha", so one comparison covers source, name and
// order.
std::vector<std::string> rowNames(const std::vector<SessionListEntry>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(std::string(title(row.source)) + ":" + row.name());
    return result;
}

}  // namespace

TEST(SessionCatalog, SourceTexts) {
    EXPECT_EQ(title(SessionListSource::bookmark), "书签");
    EXPECT_EQ(title(SessionListSource::recent), "最近");
    // The stored word differs from the title shown to the user, and reading it is strict about
    // letter case.
    EXPECT_EQ(sessionListSourceFromString("recent"), SessionListSource::recent);
    EXPECT_EQ(sessionListSourceFromString("Recent"), std::nullopt);
}

TEST(SessionCatalog, BookmarksInNaturalNameOrderThenUnmatchedRecentsNewestFirst) {
    EXPECT_TRUE(SessionCatalog::entries({}, {}).empty());

    // Natural order puts "web 9" before "web 10", and alpha before Beta although capitals sort
    // first by bytes. "c recent" has the endpoint of alpha, root on host c, and so loses its row.
    const auto rows = SessionCatalog::entries(
        {profile("web 10", "a"), profile("web 9", "b"), profile("alpha", "c"), profile("Beta", "d")},
        {profile("zeta recent", "z", "root", 22, 30), profile("c recent", "c", "root", 22, 20),
         profile("a recent", "y", "root", 22, 10)});
    EXPECT_EQ(rowNames(rows), (std::vector<std::string>{"书签:alpha", "书签:Beta", "书签:web 9",
                                                        "书签:web 10", "最近:zeta recent", "最近:a recent"}));
    // The bookmark of host c shows its recent's time of use.
    EXPECT_EQ(rows[0].profile.lastUsedAt, SessionProfile::Time{} + std::chrono::seconds{20});
    EXPECT_EQ(rows[1].profile.lastUsedAt, std::nullopt);

    // Names the comparison does not order keep the store's order.
    const auto ties =
        SessionCatalog::entries({profile("Web", "1"), profile("web", "2"), profile("WEB", "3")}, {});
    EXPECT_EQ(ties[0].profile.host, "1");
    EXPECT_EQ(ties[1].profile.host, "2");
    EXPECT_EQ(ties[2].profile.host, "3");
}

TEST(SessionCatalog, ListKeyIgnoresHostCaseOnlyAndAlwaysHasThePort) {
    // The port is in the key even when it is 22, and the host is lower-cased.
    EXPECT_EQ(SessionCatalog::listKey(profile("x", "DB1")), "root@db1:22");

    struct Case {
        SessionProfile bookmark;
        SessionProfile recent;
        std::size_t rows;
    };
    // One row means the recent was taken into the bookmark; two mean the keys differ, by the port
    // or by the letter case of the user.
    const std::vector<Case> cases = {
        {profile("b", "DB1"), profile("r", "db1", "root", 22, 5), 1},
        {profile("b", "db1", "root", 22), profile("r", "db1", "root", 2222, 5), 2},
        {profile("b", "db1", "root"), profile("r", "db1", "Root", 22, 5), 2},
        // Full Unicode lower-casing: Σ and σ are one host.
        {profile("b", "ΣERVER"), profile("r", "σerver", "root", 22, 5), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bookmark.host + " / " + c.recent.username + "@" + c.recent.host);
        const auto rows = SessionCatalog::entries({c.bookmark}, {c.recent});
        EXPECT_EQ(rows.size(), c.rows);
        if (c.rows == 1) {
            EXPECT_EQ(rows[0].profile.lastUsedAt, c.recent.lastUsedAt);
        }
    }
}

TEST(SessionCatalog, RecentsWithOneKeyCollapseToTheNewestRowAndTheBookmarkShowsTheOldest) {
    // Db1 and db1 both give the key root@db1:22. Without a bookmark the first recent, used at
    // second 50, keeps its row; under the bookmark the time shown is 40, from the last one.
    const std::vector<SessionProfile> recents = {profile("newer", "Db1", "root", 22, 50),
                                                 profile("older", "db1", "root", 22, 40)};
    const auto alone = SessionCatalog::entries({}, recents);
    EXPECT_EQ(rowNames(alone), (std::vector<std::string>{"最近:newer"}));

    const auto withBookmark = SessionCatalog::entries({profile("db", "DB1")}, recents);
    EXPECT_EQ(rowNames(withBookmark), (std::vector<std::string>{"书签:db"}));
    EXPECT_EQ(withBookmark[0].profile.lastUsedAt, SessionProfile::Time{} + std::chrono::seconds{40});
}
