// The local panel's file operations and their texts, on real files.

#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

// Runs on a real temporary folder, and the steps build on each other: the folder "new" made first
// is later the target of a refused rename.
TEST(LocalFileOperations, CreatesAndRenamesWithoutEverReplacing) {
    TemporaryDirectory root;
    LocalFileOperations::createFolder(root.path() / "new");
    EXPECT_TRUE(fs::is_directory(root.path() / "new"));
    // Catches by hand rather than with EXPECT_THROW because describe() takes an exception_ptr, and
    // std::current_exception() yields the exception only while a handler is running.
    try {
        LocalFileOperations::createFolder(root.path() / "new");
        FAIL() << "an existing folder was accepted";
    } catch (...) {
        EXPECT_EQ(LocalFileOperations::describe(std::current_exception()), "已存在同名项目");
    }
    // No intermediate folders.
    EXPECT_THROW(LocalFileOperations::createFolder(root.path() / "a/b"), fs::filesystem_error);

    writeFile(root.path() / "one", "one");
    writeFile(root.path() / "two", "two");
    // A plain POSIX rename would silently replace the file "two", so the refusal has to come from
    // the operation itself. Reading "two" afterwards shows that its content survived.
    EXPECT_THROW(LocalFileOperations::rename(root.path() / "one", root.path() / "two"), fs::filesystem_error);
    EXPECT_EQ(readFile(root.path() / "two"), "two");
    // A folder as the target is refused as well, rather than the file being moved into it.
    EXPECT_THROW(LocalFileOperations::rename(root.path() / "one", root.path() / "new"), fs::filesystem_error);
    LocalFileOperations::rename(root.path() / "one", root.path() / "three");
    EXPECT_EQ(readFile(root.path() / "three"), "one");
    EXPECT_FALSE(fs::exists(root.path() / "one"));
}

TEST(LocalFileOperations, ReadsAndChangesPermissionBits) {
    TemporaryDirectory root;
    writeFile(root.path() / "file", "x");
    LocalFileOperations::setPermissionMode(root.path() / "file", 0600);
    EXPECT_EQ(LocalFileOperations::permissionMode(root.path() / "file", false), 0600);
    // The text is the octal digits followed by one rwx group per digit: in 755, 7 gives rwx and
    // each 5 gives r-x.
    EXPECT_EQ(LocalFileOperations::modeDescription(0600), "600（rw-------）");
    EXPECT_EQ(LocalFileOperations::modeDescription(0755), "755（rwxr-xr-x）");
    // Unreadable items start the editor from the usual modes.
    EXPECT_EQ(LocalFileOperations::permissionMode(root.path() / "missing", false), 0644);
    // With no item to read, the flag alone picks the default: 0755 for a folder, 0644 otherwise.
    EXPECT_EQ(LocalFileOperations::permissionMode(root.path() / "missing", true), 0755);
    EXPECT_THROW(LocalFileOperations::setPermissionMode(root.path() / "missing", 0600), fs::filesystem_error);

    // Surrounding blanks are dropped and the digits are read as octal, so 640 becomes 0640, which
    // is 416 in decimal.
    EXPECT_EQ(LocalFileOperations::parseMode(" 640 "), 0640);
    // Exactly three octal digits are accepted. "64" and "6400" have the wrong length and 8 is no
    // octal digit, while "rw-" and "-44" have the right length but hold other characters.
    for (const char* refused : {"", "64", "6400", "648", "rw-", "-44"})
        EXPECT_FALSE(LocalFileOperations::parseMode(refused)) << refused;
}

TEST(LocalFileOperations, TrashTexts) {
    // Builds /h/item1, /h/item2 and so on, with only the second flagged as a folder; a list of one
    // therefore holds just a file.
    const auto items = [](int count) {
        std::vector<LocalItem> list;
        for (int index = 1; index <= count; ++index)
            list.push_back({fs::path("/h") / ("item" + std::to_string(index)), index == 2});
        return list;
    };
    EXPECT_EQ(LocalFileOperations::deleteTitle({}), "移到废纸篓");
    EXPECT_EQ(LocalFileOperations::deleteTitle(items(1)), "将「item1」移到废纸篓");
    EXPECT_EQ(LocalFileOperations::deleteTitle(items(3)), "将 3 项移到废纸篓");

    const auto one = LocalFileOperations::trashQuestion(items(1));
    EXPECT_EQ(one.message, "移到废纸篓");
    EXPECT_EQ(one.informative, "确定把「item1」移到废纸篓吗？");
    const auto folder = LocalFileOperations::trashQuestion({{"/h/docs", true}});
    EXPECT_EQ(folder.informative, "确定把文件夹「docs」及其内容移到废纸篓吗？");
    const auto eight = LocalFileOperations::trashQuestion(items(8));
    EXPECT_EQ(eight.message, "将 8 项移到废纸篓");
    // Six names are listed, folders with a trailing slash, and "…" stands for item7 and item8.
    EXPECT_EQ(eight.informative, "item1\nitem2/\nitem3\nitem4\nitem5\nitem6\n…\n\n仍可从废纸篓恢复。");
    // Exactly six is the boundary: every name fits, so no "…" follows.
    const auto six = LocalFileOperations::trashQuestion(items(6));
    EXPECT_EQ(six.informative, "item1\nitem2/\nitem3\nitem4\nitem5\nitem6\n\n仍可从废纸篓恢复。");

    using Result = std::pair<std::string, bool>;
    EXPECT_EQ(LocalFileOperations::trashResult(items(1), {}), (Result{"已将「item1」移到废纸篓", false}));
    EXPECT_EQ(LocalFileOperations::trashResult(items(3), {}), (Result{"已将 3 项移到废纸篓", false}));
    // The flag turns true as soon as one item failed, and the text then gives the failure and its
    // reason without mentioning the two items that were moved.
    EXPECT_EQ(LocalFileOperations::trashResult(items(3), {{"item2", "权限不足"}}),
              (Result{"1 项未能删除 —— item2：权限不足", true}));
}
