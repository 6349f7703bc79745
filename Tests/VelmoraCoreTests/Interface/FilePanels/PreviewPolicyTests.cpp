/*
 * Checks the rules a downloaded preview passes through before the desktop opens it: whether its
 * name and types allow opening, where the local copy is placed, and how that copy is restricted
 * and marked. The decision, the quarantine text and the target path are computed without any file,
 * so those tests use made-up values. Preparing the copy works on real files, and its test reads
 * the mode and extended attributes back from the file system. That test ends early where user
 * attributes are not supported.
 */
#include "VelmoraCore/Interface/FilePanels/PreviewPolicy.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "Support/QuarantineValue.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"

using namespace velmora;
namespace fs = std::filesystem;

TEST(PreviewPolicy, BlocksWhatTheDesktopWouldRunOrInstallByNameAndByType) {
    struct Case {
        const char* name;
        // May be empty, in which case the name alone decides.
        std::vector<std::string> types;
        bool opens;
    };
    // Endings are matched regardless of case, as "Setup.PKG" shows. The last three rows have names
    // that reveal nothing, so a type must block them; "run-me" shows that one blocking type is
    // enough even when a harmless one comes first.
    const std::vector<Case> cases = {
        {"notes.txt", {"text/plain"}, true},
        {"backup.tar.gz", {"application/gzip"}, true},
        {"README", {}, true},
        {"Setup.PKG", {}, false},
        {"Tool.App", {}, false},
        {"site.webloc", {}, false},
        {"launcher.desktop", {}, false},
        {"install.SH", {}, false},
        {"tool.AppImage", {}, false},
        {"package.deb", {}, false},
        {"setup.exe", {}, false},
        {"app.flatpakref", {}, false},
        {"daemon", {"application/x-executable", "application/octet-stream"}, false},
        {"run-me", {"text/plain", "application/x-shellscript"}, false},
        {"renamed.txt", {"application/vnd.debian.binary-package"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewPolicy::shouldAutoOpen(c.name, c.types), c.opens) << c.name;
}

TEST(PreviewPolicy, QuarantineValueHasTheTimeAsEightHexDigits) {
    // 0x5f5e100 is 100,000,000 seconds after the epoch and has only seven hex digits, so the
    // expected 05f5e100 proves the padding to eight.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(0x5f5e100));
    EXPECT_EQ(PreviewPolicy::quarantineValue(when, "EVENT"), "0083;05f5e100;Velmora;EVENT");
    EXPECT_EQ(PreviewPolicy::quarantineValue(std::chrono::system_clock::time_point{}, "e"),
              "0083;00000000;Velmora;e");
}

TEST(PreviewPolicy, HostileNamesLandInsideTheirPreviewFolder) {
    const fs::path folder = "/cache/com.velmora/Previews/7F0C3C3A-2D55-4E2B-9D2A-1A2B3C4D5E6F";
    // These names try to climb out with "..", start with a blank, contain a backslash or, for "/",
    // have no last component to use.
    for (const char* remote : {"/srv/../escape", "/srv/ report.txt", "/srv/a\\b", "/srv/..", "/"}) {
        const fs::path target = PreviewPolicy::previewTarget(folder, RemotePath(remote));
        // parent_path() only splits the text, so "." and ".." need their own checks: folder/".."
        // has the right parent but leads outside it.
        EXPECT_EQ(target.parent_path(), folder) << remote;
        EXPECT_NE(target.filename(), "..") << remote;
        EXPECT_NE(target.filename(), ".") << remote;
    }
    // The leading blank is removed from the local name.
    EXPECT_EQ(PreviewPolicy::previewTarget(folder, RemotePath("/srv/ report.txt")).filename(), "report.txt");
    // A name with "/" from a server that lists one.
    EXPECT_EQ(PreviewPolicy::previewTarget(folder, RemotePath("/srv").appending("a/b")).parent_path(),
              folder);
}

TEST(PreviewPolicy, PreparingMakesTheCopyPrivateAndRefusesLinksAndStrayPaths) {
    test::TemporaryDirectory root("velmora-preview");
    const fs::path folder = root.path() / "0D5B2E4A-6C1F-4C1B-8A3E-2F4D5C6B7A80";
    fs::create_directories(folder);
    const fs::path copy = folder / "notes.txt";
    test::writeFile(copy, "hello");
    // Starts at 0744, wider than the expected 0600, so the check below can tell that the mode was
    // really tightened.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    PreviewPolicy::prepareForOpening(copy, folder, "sftp://me@127.0.0.1:22/srv/notes.txt");
    struct stat info {};
    ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
    // clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    char value[256] = {};
    const ssize_t length = ::getxattr(copy.c_str(), "user.velmora.quarantine", value, sizeof value - 1);
    // errno still belongs to the getxattr call here; any other call in between could overwrite it.
    if (length < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_GT(length, 0);
    EXPECT_TRUE(test::isQuarantineValue(std::string_view(value, static_cast<std::size_t>(length))));
    char origin[256] = {};
    const ssize_t originLength = ::getxattr(copy.c_str(), "user.xdg.origin.url", origin, sizeof origin - 1);
    // A failed read returns -1, which is clamped to 0 so that it shows up as an empty string that
    // does not match instead of a huge length.
    EXPECT_EQ(std::string(origin, static_cast<std::size_t>(std::max<ssize_t>(originLength, 0))),
              "sftp://me@127.0.0.1:22/srv/notes.txt");

    // A link in place of the copy, a copy outside its folder and a folder are all refused untouched.
    const fs::path outside = root.path() / "outside.txt";
    test::writeFile(outside, "keep");
    fs::permissions(outside, fs::perms::owner_all | fs::perms::others_read);
    fs::create_symlink(outside, folder / "link.txt");
    fs::create_directory(folder / "sub");
    // The last path resolves to the valid notes.txt, yet it is refused because it is not written
    // as a direct child of the folder.
    for (const fs::path& bad :
         {folder / "link.txt", outside, folder / "sub", folder / "sub" / ".." / "notes.txt"})
        EXPECT_THROW(PreviewPolicy::prepareForOpening(bad, folder, "sftp://x"), FileTransferError) << bad;
    // stat() looks at the target of link.txt. Its mode is still 0704, so preparing the link did
    // not reach through to the file behind it.
    ASSERT_EQ(::stat(outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0704u);
}
