/*
 * Keeps the state behind the session list and derives the rows, the enabled buttons and the status
 * line from it. `reload` rebuilds the rows and answers a selection, which has to come back through
 * `selectionChanged`; until then no row counts as selected and the row actions are off. Several
 * events compete for the one status line: a kept failure or refusal outlasts reloads, and a
 * keyring read parks the current line in `statusBeforeReading_`. `beginConnecting`, `showFailure`
 * and `showStatus` drop the parked line, so a read that ends late cannot overwrite newer text.
 */
#include "VelmoraCore/Interface/Connection/SessionListPresenter.hpp"

#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"
#include "VelmoraCore/Interface/Connection/RelativeDateFormatter.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

namespace {

constexpr std::string_view readyStatus =
    "双击会话即可连接；选中后可用「重命名」改名称、「编辑…」改连接参数。";
constexpr std::string_view emptyStatus = "还没有会话。点「新建会话…」创建，或从 ~/.ssh/config 导入。";

}  // namespace

std::optional<SessionListSelection> SessionListPresenter::reload(const std::vector<SessionProfile>& bookmarks,
                                                                 const std::vector<SessionProfile>& recents,
                                                                 const std::optional<Uuid>& selecting) {
    entries_ = SessionCatalog::entries(bookmarks, recents);
    subtitle_ = subtitleText(bookmarks.size(), recents.size());
    // The old index may point at another row now; `selectedID_` stays, so `restoreSelection` can
    // find the entry again.
    selectedRow_.reset();
    if (!lastFailure_ && !refusalShown_) {
        // A keyring read keeps its line; the new one shows after it.
        SessionListStatus& line = statusBeforeReading_ ? *statusBeforeReading_ : status_;
        // With rows present, a running connection keeps its line; an empty list shows its hint
        // even then. A neutral result such as "已删除…" is replaced too, so it has to be shown after
        // the reload to stay visible.
        if (entries_.empty())
            line = {std::string(emptyStatus), false};
        else if (!busy_)
            line = {std::string(readyStatus), false};
    }
    return restoreSelection(selecting);
}

std::optional<SessionListSelection> SessionListPresenter::restoreSelection(
    const std::optional<Uuid>& preferring) const {
    if (entries_.empty())
        return std::nullopt;
    // The kept identifier counts only when none is given: a given one that matches no row leads to
    // row 0, not to the kept one.
    const std::optional<Uuid> wanted = preferring ? preferring : selectedID_;
    if (wanted) {
        for (std::size_t row = 0; row < entries_.size(); ++row) {
            if (entries_[row].id() == *wanted)
                return SessionListSelection{row, true};
        }
    }
    return SessionListSelection{0, false};
}

void SessionListPresenter::selectionChanged(std::optional<std::size_t> row) {
    if (row && *row < entries_.size()) {
        selectedRow_ = row;
        selectedID_ = entries_[*row].id();
    } else {
        // Reporting no selection also drops the kept identifier, so the next reload falls back to
        // row 0.
        selectedRow_.reset();
        selectedID_.reset();
    }
}

std::optional<SessionListEntry> SessionListPresenter::entry(std::optional<std::size_t> row) const {
    if (!row || *row >= entries_.size())
        return std::nullopt;
    // Returned as a copy, so it stays valid when a reload replaces the rows.
    return entries_[*row];
}

std::optional<SessionListEntry> SessionListPresenter::selectedEntry() const {
    return entry(selectedRow_);
}

SessionListButtons SessionListPresenter::buttons() const {
    const bool rowActions = !busy_ && selectedRow_.has_value() && *selectedRow_ < entries_.size();
    return {rowActions, rowActions, rowActions, !busy_, !busy_};
}

bool SessionListPresenter::rowMenuOpens(std::optional<std::size_t> clickedRow) const {
    return !busy_ && clickedRow && *clickedRow < entries_.size();
}

void SessionListPresenter::beginConnecting(const SessionListEntry& entry) {
    statusBeforeReading_.reset();
    refusalShown_ = false;
    busy_ = true;
    lastFailure_.reset();
    status_ = {"正在连接 " + entry.name() + "（" + entry.endpointDescription() + "）…", false};
}

void SessionListPresenter::showFailure(const ConnectionFailure& failure) {
    statusBeforeReading_.reset();
    refusalShown_ = false;
    busy_ = false;
    lastFailure_ = failure;
    status_ = {failure.title, true};
}

void SessionListPresenter::connectionSucceeded() {
    // A running attempt owns the line, and without a kept failure there is nothing to withdraw, so
    // a refusal stays.
    if (busy_ || !lastFailure_)
        return;
    lastFailure_.reset();
    status_ = {std::string(entries_.empty() ? emptyStatus : readyStatus), false};
}

void SessionListPresenter::showStatus(std::string text) {
    showStatus(SessionListStatus{std::move(text), false});
}

void SessionListPresenter::showStatus(SessionListStatus status) {
    statusBeforeReading_.reset();
    lastFailure_.reset();
    // Ties the line's lifetime to its colour: an error survives `reload`, a neutral line gives way
    // to the next one.
    refusalShown_ = status.isError;
    status_ = std::move(status);
}

void SessionListPresenter::beginReadingKeyring() {
    // A second read that starts during the first must not park the "reading" line itself, or that
    // text would come back at the end.
    if (!statusBeforeReading_)
        statusBeforeReading_ = status_;
    status_ = {ConnectionFormController::readingKeyringText(), false};
}

void SessionListPresenter::endReadingKeyring() {
    // Of two overlapping reads the first to end restores the line; the second finds nothing parked
    // and changes nothing.
    if (!statusBeforeReading_)
        return;
    status_ = std::move(*statusBeforeReading_);
    statusBeforeReading_.reset();
}

std::optional<std::string> SessionListPresenter::acceptRename(const std::string& currentName,
                                                              std::string_view typed) {
    std::string name = UnicodeText::trimmed(typed);
    // Any newer line replaces the kept failure: its "详情" beside a rename message would read as
    // the rename's failure.
    if (name.empty()) {
        showStatus(SessionListStatus{"会话名称不能为空，未改动「" + currentName + "」。", true});
        return std::nullopt;
    }
    // Compared after trimming and by exact bytes: " web1 " equals "web1", while "Web1" is a new
    // name.
    if (name == currentName) {
        showStatus(SessionListStatus{"名称未变化。", false});
        return std::nullopt;
    }
    return name;
}

std::string SessionListPresenter::subtitleText(std::size_t bookmarks, std::size_t recents) {
    std::string text = std::to_string(bookmarks) + " 个书签";
    if (recents != 0)
        text += " · " + std::to_string(recents) + " 条最近记录";
    return text;
}

std::string_view SessionListPresenter::authMethodText(SessionAuthMode mode) {
    switch (mode) {
        case SessionAuthMode::password:
            return "密码";
        case SessionAuthMode::privateKey:
            return "私钥";
        case SessionAuthMode::agent:
            return "ssh-agent";
    }
    // Reached only by a value outside the enumerators; leaving out `default` lets compilers warn
    // when a new mode is not handled.
    return "密码";
}

std::string SessionListPresenter::detailLine(const SessionListEntry& entry, Time now) {
    const SessionProfile& profile = entry.profile;
    // A profile never used gives, for example, "ana@web1:22 · 私钥 · 未使用".
    const std::string lastUse =
        profile.lastUsedAt ? RelativeDateFormatter::text(*profile.lastUsedAt, now) : std::string("未使用");
    return profile.username + "@" + profile.host + ":" + std::to_string(profile.port) + " · " +
           std::string(authMethodText(profile.authMode)) + " · " + lastUse;
}

// The two texts must match `SessionListActions::deleteEntry`, which hands back a profile for
// keyring removal only for a bookmark.
SessionListQuestion SessionListPresenter::deleteQuestion(const SessionListEntry& entry) {
    return {"删除「" + entry.name() + "」？",
            entry.source == SessionListSource::bookmark
                ? "会删除本机书签与该服务器的密钥环凭据，不影响服务器上的内容。"
                : "只删除这条最近连接记录，不影响任何书签或服务器内容。"};
}

SessionListQuestion SessionListPresenter::renameQuestion() {
    return {"重命名会话", "名称只影响列表与标签栏的显示，不改动主机、账号或已保存的凭据。"};
}

}  // namespace velmora
