/*
 * Decides whether a downloaded preview copy may be opened automatically, and prepares the copy on
 * disk before that. The decision is plain text matching of the name and content types against two
 * fixed sets and touches no file. The preparation opens the copy once and does its checks, mode
 * change and attribute writes through that one descriptor, throwing as soon as a step fails. The
 * two halves do not call each other, so a caller that wants both has to ask for both.
 */
#include "VelmoraCore/Interface/FilePanels/PreviewPolicy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "VelmoraCore/Interface/Diag.hpp"
#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/Uuid.hpp"
#include "VelmoraCore/Transfers/TransferPlanner.hpp"

namespace velmora::PreviewPolicy {

namespace fs = std::filesystem;

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which the
// bytes of a UTF-8 name can be where char is signed.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Owns one file descriptor for a scope, so it is closed on the normal return and when refuse
// throws. A negative number from a failed open may be stored and is not closed. Copying is deleted
// because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Does not return, so callers need no else branch or return after it. The file's path is appended
// to the text here, and callers pass only the reason.
[[noreturn]] void refuse(const std::string& what, const fs::path& file) {
    throw FileTransferError::io(what + "：" + file.string());
}

// Writes one extended attribute, with flags 0 so that an existing value is replaced and preparing
// the same copy twice works. The value goes out with its length and no terminating zero. The name
// is copied into a string first because a string_view need not end in a zero, which the call
// requires.
void setAttribute(int fd, std::string_view name, std::string_view value, const fs::path& file) {
    if (::fsetxattr(fd, std::string(name).c_str(), value.data(), value.size(), 0) == 0)
        return;
    // Saved at once, since later library calls may overwrite errno before it is compared and
    // described.
    const int error = errno;
    // Only missing attribute support is tolerated. Other failures, such as a full disk, reach
    // refuse and stop the preparation.
    if (error == ENOTSUP || error == EOPNOTSUPP) {
        Diag::log([&] { return "预览副本所在的文件系统不支持扩展属性：" + file.string(); });
        return;
    }
    refuse("无法写入隔离属性（" + SystemErrorText::describe(error) + "）", file);
}

}  // namespace

const std::set<std::string, std::less<>>& blockedExtensions() {
    // Entries are lower-case and have no dot, because shouldAutoOpen strips the dot and lowers the
    // extension before the lookup. An entry written as ".sh" or "SH" would not match. The set is
    // built on the first call, which C++ makes thread-safe for a local static, and the returned
    // reference stays valid afterwards.
    static const std::set<std::string, std::less<>> extensions = {
        "command", "tool", "terminal", "term", "jar", "pkg", "mpkg", "mobileconfig", "dmg", "xip", "app",
        "scpt", "applescript", "action", "workflow", "inetloc", "fileloc", "webloc", "url",
        // What a Linux desktop runs or installs when such a file is opened.
        "desktop", "directory", "sh", "bash", "zsh", "ksh", "csh", "tcsh", "fish", "run", "bin", "py", "pyw",
        "pyc", "pl", "rb", "php", "lua", "tcl", "appimage", "deb", "udeb", "rpm", "flatpak", "flatpakref",
        "flatpakrepo", "snap", "exe", "msi", "com", "bat", "cmd", "scr", "pif", "ps1", "vbs", "lnk", "elf",
        "so", "ko"};
    return extensions;
}

const std::set<std::string, std::less<>>& blockedMimeTypes() {
    // Matched as whole strings after lower-casing, so new entries must be lower-case and spelled
    // in full.
    static const std::set<std::string, std::less<>> types = {"application/x-executable",
                                                             "application/x-pie-executable",
                                                             "application/x-sharedlib",
                                                             "application/x-elf",
                                                             "application/x-shellscript",
                                                             "application/x-desktop",
                                                             "application/x-perl",
                                                             "application/x-ruby",
                                                             "application/x-php",
                                                             "application/x-java-archive",
                                                             "application/x-ms-dos-executable",
                                                             "application/x-msdownload",
                                                             "application/vnd.microsoft.portable-executable",
                                                             "application/x-msi",
                                                             "application/x-ms-shortcut",
                                                             "application/vnd.debian.binary-package",
                                                             "application/x-deb",
                                                             "application/x-rpm",
                                                             "application/x-redhat-package-manager",
                                                             "application/vnd.flatpak",
                                                             "application/vnd.flatpak.ref",
                                                             "application/vnd.flatpak.repo",
                                                             "application/vnd.snap",
                                                             "application/vnd.appimage",
                                                             "application/x-appimage",
                                                             "application/x-iso9660-appimage",
                                                             "text/x-python",
                                                             "text/x-python3",
                                                             "text/x-script.python",
                                                             "application/x-python-code",
                                                             "text/x-tcl",
                                                             "text/x-lua",
                                                             "application/x-csh"};
    return types;
}

bool shouldAutoOpen(std::string_view fileName, const std::vector<std::string>& mimeTypes) {
    const std::size_t dot = fileName.find_last_of('.');
    // Only the part after the last dot counts: "report.pdf.SH" gives "sh" and is blocked,
    // "setup.sh.txt" gives "txt" and is not. A name without a dot, or ending in one, gives an
    // empty extension, which is not in the set, so the content types decide.
    const std::string extension =
        dot == std::string_view::npos ? std::string() : lowered(fileName.substr(dot + 1));
    if (blockedExtensions().contains(extension))
        return false;
    // One blocked type is enough to refuse. With an empty list none_of is true, so the name alone
    // decides.
    return std::none_of(mimeTypes.begin(), mimeTypes.end(),
                        [](const std::string& type) { return blockedMimeTypes().contains(lowered(type)); });
}

std::string quarantineValue(std::chrono::system_clock::time_point now, std::string_view event) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    char stamp[16];
    // The cast to 32 bits keeps the stamp at exactly eight digits, which fit the buffer with their
    // terminator. For example, 1700000000 seconds become "6553f100", and the value starts
    // "0083;6553f100;Velmora;".
    std::snprintf(stamp, sizeof stamp, "%08x", static_cast<std::uint32_t>(seconds));
    return "0083;" + std::string(stamp) + ";Velmora;" + std::string(event);
}

fs::path previewTarget(const fs::path& folder, const RemotePath& remote) {
    return TransferPlanner::downloadDestination(folder, remote);
}

void prepareForOpening(const fs::path& file, const fs::path& folder, std::string_view originURL) {
    // Compares the paths as written, without resolving them, so both must be spelled alike. A
    // folder passed as "/c/p/" does not equal the parent "/c/p" of "/c/p/a.txt". The file name
    // test catches "/c/p/", whose parent is "/c/p" but which names no file.
    if (file.parent_path() != folder || !file.has_filename())
        refuse("预览副本不在它的预览目录里", file);
    // Opened without following links, so the checks and changes all apply to this very file.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // With O_NOFOLLOW a link as the last component makes the open fail and ends here. O_NONBLOCK
    // keeps the open from waiting for a writer if the path is a named pipe, which the regular file
    // test below then refuses.
    if (fd.get() < 0)
        refuse("无法打开预览副本（" + SystemErrorText::describe(errno) + "）", file);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        refuse("预览副本不是普通文件", file);
    // Comes before the attributes because writing user attributes needs write permission on the
    // file, which a copy saved read-only gains only here.
    if (::fchmod(fd.get(), fileMode) != 0)
        refuse("无法设置预览副本的权限（" + SystemErrorText::describe(errno) + "）", file);
    // Nothing is rolled back: if the second attribute fails, the new mode and the first attribute
    // stay on the file while the caller gets the exception.
    setAttribute(fd.get(), originAttribute, originURL, file);
    setAttribute(fd.get(), quarantineAttribute,
                 quarantineValue(std::chrono::system_clock::now(), Uuid::random().toString()), file);
}

}  // namespace velmora::PreviewPolicy
