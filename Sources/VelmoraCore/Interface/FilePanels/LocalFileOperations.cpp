/*
 * Makes single changes to the local disk and words the questions and results around them. The
 * changing functions report failure by throwing filesystem_error with the system's code, which the
 * describe overloads turn into text for the user. The permission helpers convert between mode
 * bits, typed digits and display text without touching the item, apart from the two that read and
 * set its mode. The trash functions build text only and move nothing.
 */
#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"

#include <cerrno>
#include <cstddef>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The trash question names at most this many items; the rest are summed up by "…".
constexpr std::size_t trashNamesShown = 6;

[[noreturn]] void throwErrno(const char* what, const fs::path& first, const fs::path& second = {}) {
    // errno is read before anything else can change it; callers must therefore come here straight
    // from the failing call.
    const std::error_code code(errno, std::generic_category());
    if (second.empty())
        throw fs::filesystem_error(what, first, code);
    throw fs::filesystem_error(what, first, second, code);
}

}  // namespace

void LocalFileOperations::createFolder(const fs::path& folder) {
    // The process's umask is taken off 0777, so the folder gets the user's usual permissions.
    if (::mkdir(folder.c_str(), 0777) != 0)
        throwErrno("mkdir", folder);
}

void LocalFileOperations::rename(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // EINVAL and ENOSYS can mean the flag is not supported; any other error is a real answer.
    // EINVAL also stands for moving a folder into itself, and the plain rename below then reports
    // it again.
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno("rename", from, to);
    // A file system without the no-replace flag: check first, then rename (a race may still replace).
    struct stat existing {};
    // lstat also finds a link whose target is gone, which a rename would replace just the same.
    if (::lstat(to.c_str(), &existing) == 0) {
        // Set by hand, since lstat succeeded and throwErrno takes its code from errno.
        errno = EEXIST;
        throwErrno("rename", from, to);
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwErrno("rename", from, to);
}

std::uint16_t LocalFileOperations::permissionMode(const fs::path& path, bool isDirectory) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return isDirectory ? defaultDirectoryMode : defaultFileMode;
    return static_cast<std::uint16_t>(status.st_mode & 0777);
}

std::string LocalFileOperations::modeDescription(std::uint16_t mode) {
    std::string octal;
    std::string symbolic;
    // Takes the owner, group and other digits in turn. For 0640 the digits 6, 4 and 0 give
    // "640（rw-r-----）".
    for (int shift = 6; shift >= 0; shift -= 3) {
        const int digit = (mode >> shift) & 7;
        octal += static_cast<char>('0' + digit);
        symbolic += (digit & 4) != 0 ? 'r' : '-';
        symbolic += (digit & 2) != 0 ? 'w' : '-';
        symbolic += (digit & 1) != 0 ? 'x' : '-';
    }
    return octal + "（" + symbolic + "）";
}

std::optional<std::uint16_t> LocalFileOperations::parseMode(const std::string& text) {
    const std::string trimmed = UnicodeText::trimmed(text);
    // Exactly three digits, so "0644" is turned down as well as "64".
    if (trimmed.size() != 3)
        return std::nullopt;
    std::uint16_t mode = 0;
    for (const char digit : trimmed) {
        if (digit < '0' || digit > '7')
            return std::nullopt;
        // Builds the value in base 8: "644" goes 6, 52, 420, which is 0644. Three digits reach at
        // most 0777, so nothing overflows.
        mode = static_cast<std::uint16_t>(mode * 8 + (digit - '0'));
    }
    return mode;
}

void LocalFileOperations::setPermissionMode(const fs::path& path, std::uint16_t mode) {
    std::error_code code;
    // With replace the given bits become the whole mode instead of being added to the old one.
    fs::permissions(path, static_cast<fs::perms>(mode & 07777), fs::perm_options::replace, code);
    if (code)
        throw fs::filesystem_error("chmod", path, code);
}

std::string LocalFileOperations::describe(const std::error_code& code) {
    return SystemErrorText::describe(code);
}

std::string LocalFileOperations::describe(const std::exception_ptr& error) {
    try {
        // The pointer must hold an exception, as rethrowing a null one is undefined. The clauses
        // run from the most derived type to the base; std::exception placed first would catch the
        // system errors and lose their codes.
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& failure) {
        return describe(failure.code());
    } catch (const std::system_error& failure) {
        return describe(failure.code());
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "未知错误";
    }
}

std::string LocalFileOperations::deleteTitle(const std::vector<LocalItem>& items) {
    if (items.empty())
        return "移到废纸篓";
    if (items.size() == 1)
        return "将「" + FileNameDisplay::visible(items.front().name()) + "」移到废纸篓";
    return "将 " + std::to_string(items.size()) + " 项移到废纸篓";
}

LocalFileOperations::TrashQuestion LocalFileOperations::trashQuestion(const std::vector<LocalItem>& items) {
    // A single item is named in the message itself and needs no list.
    if (items.size() == 1) {
        const LocalItem& item = items.front();
        return {"移到废纸篓",
                item.isDirectory
                    ? "确定把文件夹「" + FileNameDisplay::visible(item.name()) + "」及其内容移到废纸篓吗？"
                    : "确定把「" + FileNameDisplay::visible(item.name()) + "」移到废纸篓吗？"};
    }
    std::string names;
    // Eight items give six names and then "…". An empty list gives no names, only the closing note
    // under deleteTitle's general wording.
    for (std::size_t index = 0; index < items.size() && index < trashNamesShown; ++index) {
        if (index > 0)
            names += "\n";
        names += FileNameDisplay::visible(items[index].name()) + (items[index].isDirectory ? "/" : "");
    }
    if (items.size() > trashNamesShown)
        names += "\n…";
    return {deleteTitle(items), names + "\n\n仍可从废纸篓恢复。"};
}

std::pair<std::string, bool> LocalFileOperations::trashResult(const std::vector<LocalItem>& items,
                                                              const std::vector<TrashFailure>& failures) {
    // One failure makes the whole result an error, even if other items were moved; only the first
    // failure's name and reason are shown beside the count.
    if (!failures.empty()) {
        return {std::to_string(failures.size()) + " 项未能删除 —— " +
                    FileNameDisplay::visible(failures.front().name) + "：" + failures.front().reason,
                true};
    }
    if (items.size() == 1)
        return {"已将「" + FileNameDisplay::visible(items.front().name()) + "」移到废纸篓", false};
    return {"已将 " + std::to_string(items.size()) + " 项移到废纸篓", false};
}

}  // namespace velmora
