#include "VelmoraCore/Transfers/TransferFailure.hpp"

#include <filesystem>
#include <string_view>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SFTP/TransferStaging.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"
#include "VelmoraCore/Support/SystemErrorText.hpp"

namespace velmora::TransferFailure {

namespace {

// Our own words for a local file-system failure; the library's text names the call, not the
// user's problem, and is English.
std::string localFailureText(const std::filesystem::filesystem_error& error) {
    std::string text = "本地文件操作失败：";
    text += error.path1().empty() ? std::string("（未知路径）") : error.path1().string();
    text += "（" + SystemErrorText::describe(error.code()) + "）";
    return text;
}

// The client's failures may name a partial file ("/srv/.notes.txt.velmora-part"); the user
// knows it as "/srv/notes.txt".
std::string namingTargets(std::string text) {
    const std::string_view suffix = TransferStaging::suffix;
    std::size_t end = 0;
    while ((end = text.find(suffix, end)) != std::string::npos) {
        const std::size_t slash = text.rfind('/', end);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (start < end && text[start] == '.') {
            text.erase(end, suffix.size());
            text.erase(start, 1);
            end = start;
        } else {
            end += suffix.size();
        }
    }
    return text;
}

std::string failureText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& failure) {
        return failure.errorDescription();
    } catch (const SSHError& failure) {
        return failure.message();
    } catch (const RemotePathError& failure) {
        return failure.description();
    } catch (const std::filesystem::filesystem_error& failure) {
        return localFailureText(failure);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace

// Connection hiccups and SFTP failures that may pass are tried again; what the user must fix
// (permissions, missing files, a full disk) is not. Nor is a server that left a step unanswered
// for the whole answer limit: another try would wait that long again before the transfer stops,
// and the window says it stops after the limit.
bool isRetryable(const std::exception& error) {
    if (const auto* ssh = dynamic_cast<const SSHError*>(&error))
        return ssh->kind() == SSHError::Kind::socket || ssh->kind() == SSHError::Kind::timeout;
    if (const auto* transfer = dynamic_cast<const FileTransferError*>(&error))
        return transfer->kind() == FileTransferError::Kind::sftpUnavailable ||
               transfer->kind() == FileTransferError::Kind::remote;
    return false;
}

bool isConnectionLoss(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SSHError& failure) {
        return failure.kind() == SSHError::Kind::socket || failure.kind() == SSHError::Kind::timeout ||
               failure.kind() == SSHError::Kind::channel;
    } catch (const FileTransferError& failure) {
        // sftpUnavailable is what an SFTP failure without a status reply (a dead link) becomes.
        return failure.kind() == FileTransferError::Kind::notConnected ||
               failure.kind() == FileTransferError::Kind::sftpUnavailable ||
               failure.kind() == FileTransferError::Kind::noAnswer;
    } catch (...) {
        return false;
    }
}

bool isServerSilence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& failure) {
        return failure.kind() == FileTransferError::Kind::noAnswer;
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileTransferError& failure) {
        return failure.kind() == FileTransferError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

std::string message(const std::exception_ptr& error) {
    return namingTargets(failureText(error));
}

}  // namespace velmora::TransferFailure
