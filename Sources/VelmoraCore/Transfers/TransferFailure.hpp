#pragma once

// What a transfer's failure means and how it reads: a cancellation, a lost connection (the run is
// parked and kept), a server that left a step unanswered, a hiccup worth another try, and the text
// a failed task shows. Stateless; any thread may call them.

#include <exception>
#include <string>

namespace velmora::TransferFailure {

/// A task-cancellation error or FileTransferError::cancelled.
[[nodiscard]] bool isCancellation(const std::exception_ptr& error);
/// A failure that means the connection is gone: the run is parked and kept, not failed.
[[nodiscard]] bool isConnectionLoss(const std::exception_ptr& error);
/// The server left an SFTP step without an answer while the connection stayed.
[[nodiscard]] bool isServerSilence(const std::exception_ptr& error);
/// A failure that may pass, worth another try of the same file.
[[nodiscard]] bool isRetryable(const std::exception& error);
/// The text a failed task shows: a FileTransferError's description, an SSHError's message,
/// a local file error in our own words; a partial file in it is named by its target.
[[nodiscard]] std::string message(const std::exception_ptr& error);

}  // namespace velmora::TransferFailure
