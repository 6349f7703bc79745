#pragma once

// The one failure of SFTP operations and transfers. `what()` is the Chinese text the user sees:
// a fixed prefix ending in a full-width colon followed directly by the payload; for `remote` the
// operation's context, the SFTP status code and the server's message.

#include <cstdint>
#include <exception>
#include <string>

namespace velmora {

class FileTransferError final : public std::exception {
public:
    enum class Kind {
        sftpUnavailable,
        notFound,
        permissionDenied,
        alreadyExists,
        invalidPath,
        io,
        remote,
        notConnected,
        cancelled,
        /// The server left a step without an answer for the channel's limit.
        noAnswer,
    };

    [[nodiscard]] static FileTransferError sftpUnavailable(std::string text);
    [[nodiscard]] static FileTransferError notFound(std::string path);
    [[nodiscard]] static FileTransferError permissionDenied(std::string path);
    [[nodiscard]] static FileTransferError alreadyExists(std::string path);
    [[nodiscard]] static FileTransferError invalidPath(std::string text);
    [[nodiscard]] static FileTransferError io(std::string text);
    /// `code` is the SFTP status, `context` names the operation ("创建远端目录").
    [[nodiscard]] static FileTransferError remote(std::uint32_t code, std::string context,
                                                  std::string message);
    [[nodiscard]] static FileTransferError notConnected();
    [[nodiscard]] static FileTransferError cancelled();
    /// Shown under the same prefix as `sftpUnavailable`; `text` says how long the server was silent.
    [[nodiscard]] static FileTransferError noAnswer(std::string text);

    [[nodiscard]] Kind kind() const { return kind_; }
    /// The payload of the one-text cases; empty for the others.
    [[nodiscard]] const std::string& text() const { return text_; }
    /// The three payloads of `remote`; 0 and empty for the other cases.
    [[nodiscard]] std::uint32_t code() const { return code_; }
    [[nodiscard]] const std::string& context() const { return context_; }
    [[nodiscard]] const std::string& message() const { return message_; }

    [[nodiscard]] const std::string& errorDescription() const { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    /// Same case and equal payloads.
    bool operator==(const FileTransferError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && code_ == other.code_ &&
               context_ == other.context_ && message_ == other.message_;
    }

private:
    FileTransferError(Kind kind, std::string text, std::uint32_t code = 0, std::string context = {},
                      std::string message = {});

    Kind kind_;
    std::string text_;
    std::uint32_t code_;
    std::string context_;
    std::string message_;
    std::string description_;
};

}  // namespace velmora
