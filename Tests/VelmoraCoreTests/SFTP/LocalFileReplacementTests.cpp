#include "VelmoraCore/SFTP/LocalFileReplacement.hpp"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(LocalFileReplacement, CommitReplacesFilesAndLinksButNeverAFolder) {
    TemporaryDirectory folder;
    const fs::path dir = folder.path();
    fs::create_directories(dir / "outside");
    writeFile(dir / "outside" / "victim", "precious");

    // Nothing there, a file there, a link to a file and a link to a folder: the new file takes
    // the name, and whatever a link pointed to is untouched.
    writeFile(dir / "existing", "old");
    fs::create_symlink(dir / "outside" / "victim", dir / "file-link");
    fs::create_symlink(dir / "outside", dir / "folder-link");
    for (const char* name : {"fresh", "existing", "file-link", "folder-link"}) {
        writeFile(dir / "tmp", std::string("new ") + name);
        LocalFileReplacement::commit(dir / "tmp", dir / name);
        EXPECT_FALSE(fs::exists(dir / "tmp")) << name;
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(readFile(dir / name), std::string("new ") + name);
    }
    EXPECT_EQ(readFile(dir / "outside" / "victim"), "precious");
    EXPECT_TRUE(fs::is_directory(dir / "outside"));

    // A real folder is refused and nothing moves.
    fs::create_directories(dir / "folder" / "inside");
    writeFile(dir / "tmp", "new");
    try {
        LocalFileReplacement::commit(dir / "tmp", dir / "folder");
        ADD_FAILURE() << "a folder was replaced";
    } catch (const LocalFileReplacement::Error& error) {
        EXPECT_EQ(error, LocalFileReplacement::Error::targetIsDirectory((dir / "folder").string()));
        EXPECT_EQ(std::string(error.what()), "本地已存在同名目录：" + (dir / "folder").string());
    }
    EXPECT_TRUE(fs::exists(dir / "tmp"));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));

    EXPECT_THROW(LocalFileReplacement::commit(dir / "missing", dir / "x"), fs::filesystem_error);
}

TEST(LocalFiles, PartialFilesAreNeverOpenedThroughALinkOrAFifo) {
    TemporaryDirectory folder;
    const fs::path dir = folder.path();
    writeFile(dir / "victim", "precious");
    const mode_t previous = ::umask(0);

    // A fresh partial file replaces an old one, or a link planted in its place, with a new 0600 file.
    writeFile(dir / "old-part", "stale bytes");
    fs::create_symlink(dir / "victim", dir / "link-part");
    for (const char* name : {"old-part", "link-part", "new-part"}) {
        FileDescriptorHandle fd = LocalFiles::createPartialFile(dir / name);
        LocalFiles::writeAll(fd.get(), reinterpret_cast<const std::uint8_t*>("abc"), 3, dir / name);
        fd.close();
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(readFile(dir / name), "abc") << name;
        EXPECT_EQ(modeOf(dir / name), 0600) << name;
    }
    ::umask(previous);
    EXPECT_EQ(readFile(dir / "victim"), "precious");

    // Resuming cuts the file back to the start and writes from there.
    writeFile(dir / "resume-part", "0123456789");
    {
        FileDescriptorHandle fd = LocalFiles::openPartialFile(dir / "resume-part", 4);
        LocalFiles::writeAll(fd.get(), reinterpret_cast<const std::uint8_t*>("xy"), 2, dir / "resume-part");
    }
    EXPECT_EQ(readFile(dir / "resume-part"), "0123xy");

    // Resuming refuses a link and a FIFO (without hanging on the FIFO) and touches neither.
    fs::create_symlink(dir / "victim", dir / "resume-link");
    EXPECT_THROW((void)LocalFiles::openPartialFile(dir / "resume-link", 2), fs::filesystem_error);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_THROW((void)LocalFiles::openPartialFile(dir / "fifo", 0), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "victim"), "precious");

    // Only a regular file counts as a partial file's bytes.
    EXPECT_EQ(LocalFiles::partialFileSize(dir / "resume-part"), 6u);
    EXPECT_EQ(LocalFiles::partialFileSize(dir / "resume-link"), 0u);
    EXPECT_EQ(LocalFiles::partialFileSize(dir), 0u);
    EXPECT_EQ(LocalFiles::partialFileSize(dir / "missing"), 0u);
    EXPECT_EQ(LocalFiles::fileSize(dir / "resume-link"), 8u);
    EXPECT_EQ(LocalFiles::fileSize(dir / "missing"), 0u);
    EXPECT_EQ(LocalFiles::modeOfFile(dir / "missing"), 0644u);
}

TEST(LocalFiles, UmaskIsReadWithoutBeingChanged) {
    const mode_t previous = ::umask(027);
    EXPECT_EQ(LocalFiles::currentUmask(), 027u);
    EXPECT_EQ(::umask(previous), 027u);
}
