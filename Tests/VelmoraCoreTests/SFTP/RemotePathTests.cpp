/*
 * Checks that a remote path is absolute and normalised from the moment it is built, and how new
 * paths are derived from it. Text enters through normalize() or the constructor, which must agree
 * on every accepted case. appending() resolves dots and slashes in what it is given, while child()
 * treats its argument as one name and can only go one level down. Comparison, hashing and the
 * descendant test work on the normalised result.
 */
#include "VelmoraCore/SFTP/RemotePath.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

using velmora::RemotePath;
using velmora::RemotePathError;

namespace {

// Returns the error so that tests can compare its kind, payload and text. The view carries its
// length, so a NUL inside the text reaches normalize().
RemotePathError normalizeError(std::string_view text) {
    try {
        (void)RemotePath::normalize(text);
    } catch (const RemotePathError& error) {
        return error;
    }
    // FAIL() returns without a value and cannot be used in this function, so the failure is
    // recorded and a placeholder error is returned.
    ADD_FAILURE() << "normalize accepted " << text;
    return RemotePathError::invalid("");
}

}  // namespace

// Only "." and ".." are special: "..." is an ordinary name, a backslash does not separate, and
// spaces are kept. In "/a/b/../../c/." the two ".." remove b and then a, leaving "/c".
TEST(RemotePath, NormalizesDotsSlashesAndKeepsOddNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"//a//b/", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/a/b/..", "/a"},
        {"/a/.../b", "/a/.../b"},
        {"/ a /b ", "/ a /b "},
        {"/a\\b/c", "/a\\b/c"},
        {"/a/b/../../c/.", "/c"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RemotePath::normalize(text), expected) << text;
        EXPECT_EQ(RemotePath(text).raw(), expected) << text;
    }
}

TEST(RemotePath, RefusesEmptyRelativeNulAndEscapingText) {
    EXPECT_EQ(normalizeError(""), RemotePathError::invalid("路径为空"));
    EXPECT_STREQ(normalizeError("").what(), "非法远端路径：路径为空");
    // Nothing is trimmed or expanded first, so a leading space or a tilde makes the text relative.
    for (const std::string text : {"a/b", "~/x", " /a"}) {
        EXPECT_EQ(normalizeError(text), RemotePathError::invalid("必须是绝对路径：" + text));
        EXPECT_EQ(normalizeError(text).description(), "非法远端路径：必须是绝对路径：" + text);
    }
    // NUL is reported before the relative-path check.
    EXPECT_EQ(normalizeError(std::string("a\0b", 3)), RemotePathError::invalid("路径包含 NUL 字符"));
    // The explicit length of 3 keeps the final NUL, which a plain C string would lose.
    EXPECT_EQ(normalizeError(std::string("/a\0", 3)), RemotePathError::invalid("路径包含 NUL 字符"));
    // Climbing above the root is refused at the step where it happens, so "/../a" fails although
    // it would end below the root.
    for (const std::string text : {"/..", "/a/../..", "/../a"}) {
        EXPECT_EQ(normalizeError(text), RemotePathError::escapesRoot(text));
        EXPECT_EQ(normalizeError(text).description(), "远端路径越出根目录：" + text);
    }
    EXPECT_THROW(RemotePath("relative"), RemotePathError);
}

TEST(RemotePath, RootParentAndComponents) {
    const RemotePath root = RemotePath::root();
    EXPECT_TRUE(root.isRoot());
    EXPECT_EQ(RemotePath(), root);
    // The root is its own parent, so a loop that walks upwards must stop on isRoot().
    EXPECT_EQ(root.parent(), root);
    EXPECT_EQ(root.lastComponent(), "/");
    EXPECT_TRUE(root.components().empty());

    EXPECT_EQ(RemotePath("/a").parent(), root);
    EXPECT_EQ(RemotePath("/a/b").parent().raw(), "/a");
    EXPECT_EQ(RemotePath("/a/b c").lastComponent(), "b c");
    EXPECT_EQ(RemotePath("/a/b/c").components(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(RemotePath("/x").description(), "/x");
}

TEST(RemotePath, AppendingJoinsRelativePaths) {
    const RemotePath root = RemotePath::root();
    const RemotePath a("/a");
    EXPECT_EQ(root.appending("x").raw(), "/x");
    EXPECT_EQ(a.appending("/x").raw(), "/a/x");
    EXPECT_EQ(a.appending("b/c").raw(), "/a/b/c");
    // A ".." may leave the folder being appended to, as long as it stays below the root.
    EXPECT_EQ(RemotePath("/a/b").appending("../x").raw(), "/a/x");
    EXPECT_EQ(a.appending("").raw(), "/a");
    EXPECT_THROW((void)root.appending(".."), RemotePathError);
    EXPECT_EQ(root.appending(std::vector<std::string>{"a", "b"}).raw(), "/a/b");
    try {
        (void)root.appending(std::vector<std::string>{"a", "..", "..", "b"});
        FAIL() << "climbed above the root";
    } catch (const RemotePathError& error) {
        EXPECT_EQ(error.kind(), RemotePathError::Kind::escapesRoot);
        // Components are applied one at a time: "a" gives "/a", the first ".." returns to "/", and
        // the second is joined as "/" + "/" + "..". The payload is the text of that failing step,
        // and "b" is never reached.
        EXPECT_EQ(error.payload(), "//..");
    }
}

// Slashes and NULs become "_" and outer white space is trimmed; a result that is empty, "." or
// ".." becomes "_". The slash is replaced before the dot check, so "./" ends as "._" and "../x" as
// ".._x", both plain names.
TEST(RemotePath, ChildOfUntrustedNameStaysInItsFolder) {
    const RemotePath folder("/d");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", "/d/a_b"},
        {"  x \n", "/d/x"},
        {"", "/d/_"},
        {" ", "/d/_"},
        {".", "/d/_"},
        {"..", "/d/_"},
        {"./", "/d/._"},
        {"../x", "/d/.._x"},
        {"/", "/d/_"},
        {"...", "/d/..."},
        {".hidden", "/d/.hidden"},
        {"in ner", "/d/in ner"},
        {"tab\tinside", "/d/tab\tinside"},
        {std::string("a\0b", 3), "/d/a_b"},
        // No-break and ideographic spaces are white space too.
        {"\xC2\xA0名字\xE3\x80\x80", "/d/名字"},
        {"\xE3\x80\x80", "/d/_"},
    };
    for (const auto& [name, expected] : cases) {
        const RemotePath child = folder.child(name);
        EXPECT_EQ(child.raw(), expected) << name;
        EXPECT_TRUE(child.isDescendant(folder)) << name;
        // This is stricter than the descendant check, which the folder itself or a deeper path
        // would also pass.
        EXPECT_EQ(child.parent(), folder) << name;
    }
    EXPECT_EQ(RemotePath::root().child("x").raw(), "/x");
    EXPECT_EQ(RemotePath::root().child("..").raw(), "/_");
}

TEST(RemotePath, DescendantComparesWholeComponents) {
    // A bare text prefix is not enough: "/ab" starts with "/a" but is its sibling.
    EXPECT_FALSE(RemotePath("/ab").isDescendant(RemotePath("/a")));
    EXPECT_TRUE(RemotePath("/a/b").isDescendant(RemotePath("/a")));
    EXPECT_FALSE(RemotePath("/a").isDescendant(RemotePath("/a/b")));
    for (const char* text : {"/", "/a", "/a/b"}) {
        const RemotePath path(text);
        EXPECT_TRUE(path.isDescendant(RemotePath::root())) << text;
        // A path counts as its own descendant, so code that needs something strictly inside must
        // also compare for equality.
        EXPECT_TRUE(path.isDescendant(path)) << text;
    }
}

TEST(RemotePath, EqualityAndHashFollowRawText) {
    // The first two spellings both normalise to "/a/b", so three insertions leave two paths.
    std::unordered_set<RemotePath> set{RemotePath("/a/b"), RemotePath("//a/./b/"), RemotePath("/a")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(RemotePath("/a"), RemotePath("/A"));
}
