#pragma once

// What the session list window shows and allows, without a screen: its rows, subtitle, status
// line, the kept failure behind "详情", the busy state of a connection started from it, the
// selection kept across reloads by identifier, which buttons are enabled, and the rename check.
// The window draws what this says and reports the user's selection back. GUI thread only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Interface/Connection/ConnectionDraft.hpp"
#include "VelmoraCore/Stores/SessionCatalog.hpp"

namespace velmora {

struct SessionListStatus {
    std::string text;
    /// Shown in the danger colour.
    bool isError = false;
    bool operator==(const SessionListStatus&) const = default;
};

struct SessionListButtons {
    bool rename = false;
    bool edit = false;
    bool remove = false;
    bool create = true;
    bool import = true;
    bool operator==(const SessionListButtons&) const = default;
};

/// The row to select, and whether to scroll it into view.
struct SessionListSelection {
    std::size_t row = 0;
    bool reveal = false;
    bool operator==(const SessionListSelection&) const = default;
};

struct SessionListQuestion {
    std::string message;
    std::string informative;
};

class SessionListPresenter final {
public:
    using Time = std::chrono::system_clock::time_point;

    static constexpr std::string_view initialStatus = "双击会话即可连接。";

    /// Replaces the rows with the catalog of the two lists and answers the row to select, the
    /// given identifier first, else the kept one, else row 0; none when there are no rows.
    std::optional<SessionListSelection> reload(const std::vector<SessionProfile>& bookmarks,
                                               const std::vector<SessionProfile>& recents,
                                               const std::optional<Uuid>& selecting);
    [[nodiscard]] std::optional<SessionListSelection> restoreSelection(
        const std::optional<Uuid>& preferring) const;
    /// The table's selection changed: keeps the row's identifier (none outside the rows).
    void selectionChanged(std::optional<std::size_t> row);
    /// Forgets the kept identifier, so that the next reload falls back to row 0.
    void forgetSelection() { selectedID_.reset(); }

    [[nodiscard]] const std::vector<SessionListEntry>& entries() const { return entries_; }
    [[nodiscard]] const std::string& subtitle() const { return subtitle_; }
    [[nodiscard]] const SessionListStatus& status() const { return status_; }
    [[nodiscard]] bool isBusy() const { return busy_; }
    [[nodiscard]] const std::optional<ConnectionFailure>& lastFailure() const { return lastFailure_; }
    [[nodiscard]] const std::optional<Uuid>& selectedID() const { return selectedID_; }
    /// The selected row's entry when the row lies inside the rows.
    [[nodiscard]] std::optional<SessionListEntry> selectedEntry() const;
    /// The entry of a row, when the row lies inside the rows.
    [[nodiscard]] std::optional<SessionListEntry> entry(std::optional<std::size_t> row) const;
    [[nodiscard]] SessionListButtons buttons() const;
    /// Whether the row menu opens for a click on that row.
    [[nodiscard]] bool rowMenuOpens(std::optional<std::size_t> clickedRow) const;

    /// A connection to the entry starts: busy, the kept failure dropped, "正在连接 …".
    void beginConnecting(const SessionListEntry& entry);
    /// The connection failed: not busy, the failure kept and its title shown as an error.
    void showFailure(const ConnectionFailure& failure);
    /// The connection succeeded: not busy.
    void endConnecting() { busy_ = false; }
    /// A connection made anywhere (the form, a tab's reconnect) succeeded: a failure kept from an
    /// earlier attempt no longer says how things stand, and goes; an attempt of the list's own
    /// keeps its line.
    void connectionSucceeded();
    /// A neutral status line; drops the kept failure, keeps the busy state.
    void showStatus(std::string text);
    /// A line with its colour. An error is a refusal (a rename, delete or import that did not
    /// happen): it drops the kept failure and stays over reloads and keyring reads until the user
    /// acts, as the failure does.
    void showStatus(SessionListStatus status);
    /// A row's stored secrets are being read (the list stays usable): the status line says so.
    void beginReadingKeyring();
    /// The read answered: the line before comes back, unless a newer one replaced it meanwhile.
    void endReadingKeyring();
    [[nodiscard]] bool isReadingKeyring() const { return statusBeforeReading_.has_value(); }

    /// The typed name trimmed, when it is a new, non-empty name; otherwise the status says why
    /// nothing changes and the answer is none.
    [[nodiscard]] std::optional<std::string> acceptRename(const std::string& currentName,
                                                          std::string_view typed);

    [[nodiscard]] static std::string subtitleText(std::size_t bookmarks, std::size_t recents);
    /// "user@host:port · 方式 · 上次使用", the port always shown.
    [[nodiscard]] static std::string detailLine(const SessionListEntry& entry, Time now);
    /// "密码", "私钥" or "ssh-agent".
    [[nodiscard]] static std::string_view authMethodText(SessionAuthMode mode);
    [[nodiscard]] static SessionListQuestion deleteQuestion(const SessionListEntry& entry);
    [[nodiscard]] static SessionListQuestion renameQuestion();

private:
    std::vector<SessionListEntry> entries_;
    std::string subtitle_;
    SessionListStatus status_{std::string(initialStatus), false};
    std::optional<Uuid> selectedID_;
    std::optional<std::size_t> selectedRow_;
    bool busy_ = false;
    std::optional<ConnectionFailure> lastFailure_;
    /// Set while a keyring read shows in the status line.
    std::optional<SessionListStatus> statusBeforeReading_;
    /// The line says why the user's last change did not happen.
    bool refusalShown_ = false;
};

}  // namespace velmora
