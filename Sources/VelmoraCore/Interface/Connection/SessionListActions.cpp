/*
 * Carries out deleting, renaming and importing on the session store and words each outcome for the
 * status line or an alert. The three share one order: change the store, ask the repository for
 * `unsavedChanges`, and write the operation log only once no failure has been raised. The store's
 * errors are caught here and come back as error texts. `draft` and `forgetSecrets` work on the
 * keyring alone and `readConfig` on the file system alone, so a caller can run them apart from the
 * store work; `importRead` then takes what `readConfig` returned.
 */
#include "VelmoraCore/Interface/Connection/SessionListActions.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"
#include "VelmoraCore/Stores/SessionStore.hpp"

namespace velmora::SessionListActions {

namespace fs = std::filesystem;

namespace {

// Sentences about the aliases an import left out: each merge with the bookmark it went to, then
// those whose address a bookmark had before. A long list is cut.
std::string skippedText(const std::vector<SessionImportSkip>& skipped) {
    constexpr std::size_t shown = 5;
    std::vector<std::pair<const SessionImportSkip*, std::string>> merges;  // first skip, all names
    std::string existing;
    std::size_t existingCount = 0;
    for (const SessionImportSkip& skip : skipped) {
        if (!skip.sameImport) {
            // Counts past the limit too, since the closing sentence gives the total: seven names
            // show five and then "等 7 个别名".
            if (existingCount++ < shown)
                existing += "「" + skip.name + "」";
            continue;
        }
        // One sentence per bookmark: web2 and web3, both merged into web1, share the sentence that
        // starts "「web2」「web3」与「web1」同为". The linear search keeps the groups in the order they
        // were first met.
        const auto group = std::find_if(merges.begin(), merges.end(), [&](const auto& merge) {
            return merge.first->bookmark == skip.bookmark;
        });
        if (group == merges.end())
            merges.emplace_back(&skip, "「" + skip.name + "」");
        else
            group->second += "「" + skip.name + "」";
    }
    std::string text;
    for (std::size_t index = 0; index < merges.size() && index < shown; ++index) {
        const auto& [first, names] = merges[index];
        text += names + "与「" + first->bookmark + "」同为 " + first->endpoint + "，已合并为书签「" +
                first->bookmark + "」。";
    }
    // This number is the remainder, not the total: seven groups give five sentences and "另有 2 组".
    if (merges.size() > shown)
        text += "另有 " + std::to_string(merges.size() - shown) + " 组同一地址的别名也已合并。";
    if (existingCount > 0)
        text += existing + (existingCount > shown ? "等 " + std::to_string(existingCount) + " 个别名" : "") +
                "的地址已有书签，没有重复添加。";
    return text;
}

// The list's one line names the merges only: "web2 → web1".
std::string mergedLine(const std::vector<SessionImportSkip>& skipped) {
    constexpr std::size_t shown = 3;
    std::string names;
    std::size_t count = 0;
    for (const SessionImportSkip& skip : skipped) {
        if (!skip.sameImport)
            continue;
        if (count < shown)
            names += (count == 0 ? "" : "、") + skip.name + " → " + skip.bookmark;
        // Merges that are not named count as well, so four merges show three pairs and then " 等 4
        // 个".
        ++count;
    }
    if (count == 0)
        return {};
    return "同一地址的别名已合并：" + names + (count > shown ? " 等 " + std::to_string(count) + " 个" : "") +
           "。";
}

// "「a」「b」的跳板机（ProxyJump）互相引用成环（a → b → a），没有导入。", one sentence per circle.
std::string loopText(const std::vector<std::pair<std::string, std::vector<std::string>>>& loops) {
    // Circles are matched by their set of members, because one circle can be listed from different
    // starts: a → b → a and b → a → b both give {a, b}. The path shown is that of the first one
    // met.
    std::vector<std::pair<std::set<std::string>, std::pair<std::string, std::string>>> circles;
    for (const auto& [alias, loop] : loops) {
        const std::set<std::string> members(loop.begin(), loop.end());
        auto circle = std::find_if(circles.begin(), circles.end(),
                                   [&](const auto& known) { return known.first == members; });
        if (circle == circles.end()) {
            std::string path;
            for (const std::string& name : loop)
                path += (path.empty() ? "" : " → ") + name;
            circles.push_back({members, {"", path}});
            // `push_back` may have moved the elements, so the iterator is taken again.
            circle = circles.end() - 1;
        }
        circle->second.first += "「" + alias + "」";
    }
    std::string text;
    for (const auto& [members, names] : circles)
        text += names.first + "的跳板机（ProxyJump）互相引用成环（" + names.second + "），没有导入。";
    return text;
}

}  // namespace

ConnectionDraft draft(const SessionProfile& profile, const CredentialStore& credentials) {
    ConnectionDraft draft = connectionDraft(profile);
    const SessionProfile key = draft.profile();
    if (auto secret = credentials.read(key, CredentialKind::password).secret())
        draft.password = std::move(*secret);
    if (auto secret = credentials.read(key, CredentialKind::passphrase).secret())
        draft.passphrase = std::move(*secret);
    return draft;
}

// Looks at the draft alone, so `draft` has to fill in the stored password first: an empty field
// opens the form even when the keyring holds one.
ListConnectRoute route(const ConnectionDraft& draft) {
    return draft.authMode == SessionAuthMode::password && draft.password.empty() ? ListConnectRoute::openForm
                                                                                 : ListConnectRoute::connect;
}

DeleteReport deleteEntry(const SessionListEntry& entry, SessionRepository& repository, OperationLog& log,
                         Time now) {
    const bool isBookmark = entry.source == SessionListSource::bookmark;
    try {
        if (isBookmark)
            repository.store.deleteBookmark(entry.id());
        else
            repository.store.deleteRecent(entry.id());
        // A store that works in memory takes the change without throwing. Raising its reason here
        // reports a failure, skips the log and leaves the secrets alone, since the file was not
        // changed and may still hold the bookmark.
        if (auto unsaved = repository.unsavedChanges())
            throw std::move(*unsaved);
    } catch (const SessionStoreError& error) {
        return {.status = {"删除「" + entry.name() + "」失败：" + error.description(), true},
                .secretsToForget = {}};
    }
    log.record(OperationCategory::session, "删除会话",
               std::string(isBookmark ? "书签" : "最近连接") + "｜" + entry.name(), now);
    return {.status = {"已删除「" + entry.name() + "」。", false},
            .secretsToForget = isBookmark ? std::optional(entry.profile) : std::nullopt};
}

void forgetSecrets(const SessionProfile& profile, const CredentialStore& credentials) {
    try {
        credentials.deleteAll(profile);
    } catch (const CredentialStoreError&) {
        // The bookmark is gone either way; a secret the keyring keeps does no harm.
    }
}

SessionListStatus rename(const SessionListEntry& entry, const std::string& newName,
                         SessionRepository& repository, OperationLog& log, Time now) {
    try {
        if (entry.source == SessionListSource::bookmark)
            repository.store.renameBookmark(entry.id(), newName);
        else
            repository.store.renameRecent(entry.id(), newName);
        if (auto unsaved = repository.unsavedChanges())
            throw std::move(*unsaved);
    } catch (const SessionStoreError& error) {
        return {"重命名失败：" + error.description(), true};
    }
    // `entry` must still carry the old name here, as the line records old → new.
    log.record(OperationCategory::session, "重命名会话", entry.name() + " → " + newName, now);
    return {"已重命名为「" + newName + "」。", false};
}

ReadConfig readConfig(const fs::path& file) {
    ReadConfig read;
    std::error_code error;
    // The `error_code` overload does not throw; a path whose state cannot be determined also
    // counts as not existing.
    read.exists = fs::exists(file, error);
    if (!read.exists)
        return read;
    try {
        read.entries = SSHConfigParser::parse(file);
    } catch (const std::exception& failure) {
        // Kept as text so that `importRead` can report it later, possibly on another thread.
        read.failure = failure.what();
    }
    return read;
}

ImportReport importRead(const ReadConfig& read, bool announceWithAlert, SessionRepository& repository,
                        OperationLog& log, Time now) {
    if (!read.exists) {
        if (announceWithAlert)
            return {"没有找到 ~/.ssh/config", "先创建该文件，或直接把主机保存为书签。", false};
        return {"没有找到 ~/.ssh/config。", "", false};
    }
    SessionImportResult imported;
    try {
        // Raised again inside this `try` so that a parse failure and a store failure end in the
        // same report.
        if (read.failure)
            throw std::runtime_error(*read.failure);
        imported = repository.importSSHConfigEntries(read.entries);
        // An import that added nothing has nothing to lose, so an in-memory store does not make it
        // a failure.
        if (auto unsaved = repository.unsavedChanges(); unsaved && imported.added > 0)
            throw std::move(*unsaved);
    } catch (const std::exception& failure) {
        // A failed write keeps the new bookmarks in memory: the list shows what the store holds.
        if (announceWithAlert)
            return {"导入 ~/.ssh/config 失败", failure.what(), true, true};
        return {"导入 ~/.ssh/config 失败：" + std::string(failure.what()), "", true, true};
    }
    const std::size_t added = imported.added;
    const std::string count = std::to_string(added);
    // Logged even when the count is 0, since the import itself ran through.
    log.record(OperationCategory::session, "导入 SSH 配置", "新增 " + count + " 个书签", now);
    // The single line leaves out aliases whose address already had a bookmark; only the alert
    // mentions them. With two added and web2 merged it reads "已导入 2 个书签。同一地址的别名已合并：web2 → web1。"
    if (!announceWithAlert)
        return {(added == 0 ? "没有新增书签。" : "已导入 " + count + " 个书签。") +
                    mergedLine(imported.skipped) + loopText(imported.jumpLoops),
                "", true};
    return {added == 0 ? "没有新增书签" : "已导入 " + count + " 个书签",
            "当前共 " + std::to_string(repository.store.bookmarks().size()) + " 个书签。" +
                skippedText(imported.skipped) + loopText(imported.jumpLoops) +
                "通配写法（Host *、含 * 或 ?）和 Match 块会被跳过。",
            true};
}

ImportReport importConfig(const fs::path& file, bool announceWithAlert, SessionRepository& repository,
                          OperationLog& log, Time now) {
    return importRead(readConfig(file), announceWithAlert, repository, log, now);
}

std::string importingText() {
    return "正在导入 ~/.ssh/config…";
}

}  // namespace velmora::SessionListActions
