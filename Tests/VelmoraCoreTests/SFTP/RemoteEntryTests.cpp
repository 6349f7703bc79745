/*
 * Checks the ordering and identity of remote entries, then the progress fraction and the error
 * texts of file transfers. Two small helpers build entries from a name and flags and turn a sorted
 * list back into plain names, so each expected order reads as a list literal. The later tests run
 * tables of inputs against exact fractions and texts, so rewording a message fails here.
 */
#include "VelmoraCore/SFTP/RemoteEntry.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/Transfers/TransferProgress.hpp"

using namespace velmora;

namespace {

// The path goes through child(), which cleans the name, so a name holding a slash would give an
// entry whose name and path differ.
RemoteEntry entry(const std::string& name, bool isDirectory, bool isSymlink = false) {
    FileAttributes attributes;
    attributes.isDirectory = isDirectory;
    attributes.isSymlink = isSymlink;
    return RemoteEntry{name, RemotePath("/d").child(name), attributes};
}

// The trailing slash makes a folder and a file of the same name compare as different.
std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries)
        result.push_back(e.name + (e.isDirectory() ? "/" : ""));
    return result;
}

}  // namespace

TEST(RemoteEntry, SortsFoldersFirstThenNamesCaseInsensitivelyWithNumbersByValue) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(RemoteEntry::sorted(
                  {entry("b", false), entry("z", true), entry("A", false), entry("a", true)})),
              (Names{"a/", "z/", "A", "b"}));
    // Digit runs compare as numbers and case is ignored, giving 1, 2, 10. Plain character order
    // would put file10 before file2.
    EXPECT_EQ(
        names(RemoteEntry::sorted({entry("file10", false), entry("file2", false), entry("File1", false)})),
        (Names{"File1", "file2", "file10"}));
    // Only the folder flag counts: a link to a folder that is not reported as one sorts as a file.
    EXPECT_EQ(names(RemoteEntry::sorted({entry("b", false), entry("a-link", false, true), entry("c", true)})),
              (Names{"c/", "a-link", "b"}));
    // Names the collation calls equal keep their order.
    EXPECT_EQ(names(RemoteEntry::sorted({entry("x", false), entry("X", false)})), (Names{"x", "X"}));
    // The same pair in the other order shows that the sort is stable: a tie-break on case would
    // give one fixed result and fail one of the two checks.
    EXPECT_EQ(names(RemoteEntry::sorted({entry("X", false), entry("x", false)})), (Names{"X", "x"}));
    EXPECT_TRUE(RemoteEntry::sorted({}).empty());
    EXPECT_EQ(names(RemoteEntry::sorted({entry("only", false)})), (Names{"only"}));
}

TEST(RemoteEntry, IdentityIsThePathEqualityIsEverything) {
    RemoteEntry a = entry("f", false);
    RemoteEntry b = a;
    b.attributes.size = 10;
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // The two entries share an id but differ in size, so the set keeps both and drops only the
    // repeated one. Hashing and equality have to agree for this to hold.
    std::unordered_set<RemoteEntry> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    std::unordered_set<FileAttributes> attributes{a.attributes, b.attributes, b.attributes};
    EXPECT_EQ(attributes.size(), 2u);
}

TEST(TransferProgress, FractionIsCappedAndAbsentWithoutTotal) {
    TransferProgress progress;
    progress.bytesDone = 50;
    // Both an unset total and a total of 0 give no fraction at all, which also avoids dividing by
    // zero.
    EXPECT_FALSE(progress.fractionCompleted());
    progress.bytesTotal = 0;
    EXPECT_FALSE(progress.fractionCompleted());
    // With a total of 200, 50 bytes give 0.25, and 300 are capped at 1.0 instead of reaching 1.5.
    // Zero bytes done give a present 0.0, not an absent fraction.
    const std::vector<std::pair<std::uint64_t, double>> cases = {
        {50, 0.25}, {300, 1.0}, {0, 0.0}, {200, 1.0}};
    for (const auto& [done, fraction] : cases) {
        progress.bytesDone = done;
        progress.bytesTotal = 200;
        EXPECT_EQ(progress.fractionCompleted(), fraction) << done;
    }
}

TEST(FileTransferError, TextsAndEquality) {
    const std::vector<std::pair<FileTransferError, std::string>> cases = {
        {FileTransferError::sftpUnavailable("x"), "SFTP 子系统不可用：x"},
        {FileTransferError::notFound("/a"), "远端路径不存在：/a"},
        {FileTransferError::permissionDenied("/a"), "没有权限访问：/a"},
        {FileTransferError::alreadyExists("/a"), "目标已存在：/a"},
        {FileTransferError::invalidPath("p"), "路径非法：p"},
        {FileTransferError::io("disk"), "本地文件读写失败：disk"},
        {FileTransferError::remote(4, "创建远端目录", "Failure"), "创建远端目录失败（SFTP 4）：Failure"},
        {FileTransferError::notConnected(), "SSH 会话尚未就绪，无法传输文件"},
        {FileTransferError::cancelled(), "传输已取消"},
        // A silent server is not an unavailable subsystem.
        {FileTransferError::noAnswer("服务器 5 秒没有回应，已中止"), "服务器 5 秒没有回应，已中止"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        // The text must be the same whether the error is caught by its own type or as a standard
        // exception.
        EXPECT_STREQ(error.what(), text.c_str());
    }
    EXPECT_EQ(FileTransferError::notFound("/a"), FileTransferError::notFound("/a"));
    EXPECT_NE(FileTransferError::notFound("/a"), FileTransferError::notFound("/b"));
    EXPECT_NE(FileTransferError::notFound("/a"), FileTransferError::permissionDenied("/a"));
    EXPECT_EQ(FileTransferError::cancelled(), FileTransferError::cancelled());
    // The status code alone is enough to make two remote errors differ.
    EXPECT_NE(FileTransferError::remote(4, "c", "m"), FileTransferError::remote(5, "c", "m"));
}
