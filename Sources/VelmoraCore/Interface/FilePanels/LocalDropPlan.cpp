/*
 * Turns dropped paths into a plan of copies and then carries the plan out on disk. plan works out
 * each target, marks the conflicts and may refuse the whole drop; the text functions then word
 * that result for the user. placeItem looks at the target again, because the disk may have changed
 * since the plan was made, and replaces something only if the plan had marked it. Failures travel
 * as exceptions, which describe turns into text.
 */
#include "VelmoraCore/Interface/FilePanels/LocalDropPlan.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FilePanels/LocalFileOperations.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

/// The item itself made absolute through its folder's real path, so that a link is compared as
/// the link it is (a drop copies links, never what they point to).
fs::path canonicalItem(const fs::path& item) {
    // Only the parent is resolved; resolving the whole path would follow a link to what it points
    // to. If the parent cannot be resolved, its unresolved form is used.
    std::error_code code;
    const fs::path folder = fs::weakly_canonical(item.parent_path(), code);
    return (code ? item.parent_path() : folder) / item.filename();
}

/// True when `inner` lies strictly below `outer`, comparing whole components.
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    // Both paths are walked in step. "/a/b" lies within "/a" because "b" is left over; "/ab" does
    // not, since "ab" differs from "a"; equal paths leave nothing over and give false.
    auto innerPart = inner.begin();
    for (auto outerPart = outer.begin(); outerPart != outer.end(); ++outerPart, ++innerPart) {
        if (innerPart == inner.end() || *innerPart != *outerPart)
            return false;
    }
    return innerPart != inner.end();
}

bool itemExists(const fs::path& path) {
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // item.
    std::error_code code;
    return fs::exists(fs::symlink_status(path, code));
}

fs::path hiddenSibling(const fs::path& target, const char* role) {
    // It must share the target's folder: rename works only within one file system. The random part
    // keeps it apart from other leftovers and from parallel drops.
    return target.parent_path() / ("." + std::string(role) + "-" + Uuid::random().toString());
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    // The path given here becomes path1, the one describe names to the user.
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void renameInto(const fs::path& from, const fs::path& to, bool mayReplace) {
    // Plain rename swaps an existing file in one step; RENAME_NOREPLACE fails with EEXIST instead
    // if something has taken the name since it was checked.
    const int result = mayReplace
                           ? ::rename(from.c_str(), to.c_str())
                           : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0)
        fail("rename", to, errno);
}

}  // namespace

std::vector<LocalDropItem> LocalDropPlan::conflicts() const {
    std::vector<LocalDropItem> found;
    std::copy_if(items.begin(), items.end(), std::back_inserter(found),
                 [](const LocalDropItem& item) { return item.replacesExisting; });
    return found;
}

LocalDropPlan LocalDrop::plan(const std::vector<fs::path>& sources, const fs::path& destination) {
    LocalDropPlan result;
    result.destination = destination.lexically_normal();
    // This overload throws when the destination cannot be resolved, so plan itself can throw.
    const fs::path realDestination = fs::weakly_canonical(result.destination);
    std::set<fs::path> claimed;
    for (const fs::path& dropped : sources) {
        fs::path source = dropped.lexically_normal();
        // A trailing slash leaves an empty file name: "/a/b/" becomes "/a/b". The root "/" still
        // has none afterwards and is skipped below.
        if (!source.has_filename())
            source = source.parent_path();
        if (!source.has_filename() || !itemExists(source))
            continue;
        // Counted before the same-path check, so that emptyOutcome can tell "nothing exists" from
        // "everything is already there".
        ++result.existingCount;
        LocalDropItem item{source, result.destination / source.filename(), false};
        if (item.target == item.source)
            continue;  // already lies in the destination

        const std::string name = FileNameDisplay::visible(source.filename().string());
        // The check above compares the paths as written; these resolved ones also catch a folder
        // reached through a link. Dropping "/a" into "/a/b" gives the target "/a/b/a", inside the
        // source; dropping "/a/b/b" into "/a" gives "/a/b", which contains the source.
        const fs::path realSource = canonicalItem(source);
        const fs::path realTarget = realDestination / source.filename();
        if (realTarget == realSource)
            result.refusal = "「" + name + "」已在目标文件夹中";
        else if (liesWithin(realTarget, realSource))
            result.refusal = "不能把「" + name + "」放进它自己里面";
        else if (liesWithin(realSource, realTarget))
            result.refusal = "不能用「" + name + "」替换包含它的文件夹";
        if (result.refusal) {
            // One refused item stops the whole drop, so items accepted before it are discarded
            // too.
            result.items.clear();
            return result;
        }
        // A second item of the same name must not replace the first one's copy.
        item.replacesExisting = itemExists(item.target) && !claimed.contains(item.target);
        // For "/x/f" and "/y/f" dropped together, the second finds the target claimed and keeps
        // replacesExisting false, so placeItem stops at it with EEXIST.
        claimed.insert(item.target);
        result.items.push_back(std::move(item));
    }
    return result;
}

std::optional<LocalDrop::Outcome> LocalDrop::emptyOutcome(const LocalDropPlan& plan) {
    if (plan.refusal || !plan.items.empty())
        return std::nullopt;
    if (plan.existingCount == 0)
        return Outcome{"没有可保存的文件", true};
    return Outcome{"文件已在该目录", false};
}

std::string LocalDrop::conflictQuestion(const std::vector<LocalDropItem>& conflicts) {
    std::string text = "继续会覆盖：";
    for (std::size_t index = 0; index < conflicts.size() && index < conflictNamesShown; ++index)
        text += "\n" + FileNameDisplay::visible(conflicts[index].target.filename().string());
    return text;
}

std::string LocalDrop::savedStatus(std::size_t count, const fs::path& destination) {
    return "已保存 " + std::to_string(count) + " 项到 " + FileNameDisplay::visiblePath(destination.string());
}

void LocalDrop::placeItem(const LocalDropItem& item) {
    std::error_code code;
    // Read once, without following a link: the same answer decides the conflict check and the way
    // of swapping below.
    const fs::file_status targetStatus = fs::symlink_status(item.target, code);
    const bool targetExists = fs::exists(targetStatus);
    if (targetExists && !item.replacesExisting)
        fail("place", item.target, EEXIST);

    const fs::path copy = hiddenSibling(item.target, "velmora-drop");
    try {
        fs::copy(item.source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const bool copyIsFolder = fs::is_directory(fs::symlink_status(copy));
        // A direct rename serves when the name is free or when neither side is a folder. With a
        // folder on either side of a conflict, the old item has to step aside first.
        if (!targetExists || (!fs::is_directory(targetStatus) && !copyIsFolder)) {
            // One atomic step: the old file stays until the new one takes its name.
            renameInto(copy, item.target, targetExists);
            return;
        }
        // A folder cannot be renamed over: old aside, new in, old removed.
        const fs::path aside = hiddenSibling(item.target, "velmora-old");
        // From here until the next rename the target's name is free; RENAME_NOREPLACE there keeps
        // anything that takes it meanwhile from being overwritten.
        renameInto(item.target, aside, false);
        try {
            renameInto(copy, item.target, false);
        } catch (...) {
            std::error_code ignored;
            // The error_code overload does not throw, so the caller gets the failure of the swap
            // and not one from putting the old item back.
            fs::rename(aside, item.target, ignored);
            throw;
        }
        // The new copy is in place; an old tree that will not go entirely is no failure of the drop.
        fs::remove_all(aside, code);
    } catch (...) {
        // Reached also when the copy broke off halfway, so a partial tree is cleared away; an
        // error in clearing must not hide the first one.
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        throw;
    }
}

void LocalDrop::place(const std::vector<LocalDropItem>& items) {
    for (const LocalDropItem& item : items)
        placeItem(item);
}

std::string LocalDrop::describe(const std::exception_ptr& error) {
    // Rethrowing lets the catch clauses sort the error by type; only a filesystem_error carries a
    // path to name.
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& failure) {
        const fs::path& path = failure.path1();
        return "无法保存「" + FileNameDisplay::visible(path.filename().string()) + "」：" +
               LocalFileOperations::describe(failure.code());
    } catch (...) {
        return LocalFileOperations::describe(std::current_exception());
    }
}

}  // namespace velmora
