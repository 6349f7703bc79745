#pragma once

// The user's login shell on a pseudo-terminal of this machine, offered to a terminal tab as a
// TerminalChannel. Owns the master descriptor, a wake descriptor, the shell process and the read
// thread. All operations may be called from any worker thread; `close()` may block for up to about
// three seconds while a shell that ignores hang-ups is ended, so never call it on the GUI thread.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "VelmoraCore/SSH/TerminalChannel.hpp"

namespace velmora {

/// A failed write to the local terminal.
class LocalPTYError final : public std::exception {
public:
    enum class Kind { writeFailed, closed };

    [[nodiscard]] static LocalPTYError writeFailed(int code);
    [[nodiscard]] static LocalPTYError closed();

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The system error number of `writeFailed`; 0 otherwise.
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
    LocalPTYError(Kind kind, int code, std::string text);

    Kind kind_;
    int code_;
    std::string text_;
};

class LocalPTYChannel final : public TerminalChannel {
    struct Token {};

public:
    /// Starts the login shell in `workingDirectory` (the user's home when absent) on a terminal of
    /// `cols` × `rows` (each clamped to 1…65535). Null when the pseudo-terminal or the process
    /// cannot be created.
    [[nodiscard]] static std::shared_ptr<LocalPTYChannel> make(
        int cols, int rows, const std::optional<std::string>& workingDirectory = std::nullopt);

    LocalPTYChannel(Token, std::string shellPath, int masterFD, pid_t childPID, int wakeFD);
    ~LocalPTYChannel() override;

    [[nodiscard]] TerminalOutput& output() override { return output_; }
    [[nodiscard]] std::optional<ChannelEndReason> endReason() const override { return endReason_.value(); }
    /// Throws `LocalPTYError`.
    void write(std::span<const std::uint8_t> data) override;
    /// Never throws; does nothing once closed.
    void resize(int cols, int rows) override;
    void close() noexcept override;

    /// The absolute path of the started shell.
    [[nodiscard]] const std::string& shellPath() const { return shellPath_; }
    /// Its last path component, e.g. "bash".
    [[nodiscard]] const std::string& shellName() const { return shellName_; }
    /// The shell process's own current folder (not that of a program running in it); absent once
    /// closed or when the system does not tell.
    [[nodiscard]] std::optional<std::string> currentWorkingDirectory() const;

private:
    void startReadLoop();
    /// Wakes every thread waiting in `poll` on this channel's descriptors.
    void wake() noexcept;

    TerminalOutput output_;
    TerminalOutputFeed continuation_;
    const std::string shellPath_;
    const std::string shellName_;
    EndReasonBox endReason_;

    mutable std::mutex lock_;  // guards masterFD_, childPID_ and closed_; never held across a wait
    int masterFD_;
    pid_t childPID_;
    bool closed_ = false;

    // An eventfd in every poll of the reader and of a waiting writer, so that close() can wake
    // them and be sure nobody still uses the master before it is closed (Linux reuses numbers).
    const int wakeFD_;
    // Serialises writes so typed bytes never overtake each other; close() takes it before it
    // closes the master.
    std::mutex writeMutex_;

    std::jthread reader_;  // last: joined before the fields it uses go away
};

}  // namespace velmora
