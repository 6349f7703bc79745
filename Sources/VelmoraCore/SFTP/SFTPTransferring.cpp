/*
 * Reduces the simpler transfer calls to fuller ones: the shorter uploads and downloads fill in
 * what the caller left out and hand on to the overload with a pause check, and existence is read
 * off an attribute query.
 */
#include "VelmoraCore/SFTP/SFTPTransferring.hpp"

#include "VelmoraCore/SFTP/FileTransferError.hpp"

namespace velmora {

// Leaves every entry untouched, so a return without a throw does not mean the files moved: callers
// must look at `done` and `failure`.
void SFTPTransferring::putFiles(std::span<SFTPSmallUpload>, std::stop_token) {}

void SFTPTransferring::getFiles(std::span<SFTPSmallDownload>, std::stop_token, const SFTPDownloadArrival&) {}

bool SFTPTransferring::exists(const RemotePath& path) {
    try {
        (void)attributes(path);
        return true;
    } catch (const FileTransferError& error) {
        // Only notFound counts as absence; any other failure goes on to the caller, since false
        // would pass off an unanswered question as a missing file.
        if (error.kind() == FileTransferError::Kind::notFound)
            return false;
        throw;
    }
}

void SFTPTransferring::upload(const std::filesystem::path& localFile, const RemotePath& target,
                              const PartialFileResume& resume, const ProgressCallback& progress,
                              std::stop_token stop) {
    // The PauseCheck argument selects the longer overload; without it this would call itself
    // endlessly.
    upload(localFile, target, resume, progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::download(const RemotePath& source, const std::filesystem::path& localTarget,
                                const PartialFileResume& resume, const ProgressCallback& progress,
                                std::stop_token stop) {
    download(source, localTarget, resume, progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::upload(const std::filesystem::path& localFile, const RemotePath& target,
                              const ProgressCallback& progress, std::stop_token stop) {
    upload(localFile, target, PartialFileResume::fresh(), progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::download(const RemotePath& source, const std::filesystem::path& localTarget,
                                const ProgressCallback& progress, std::stop_token stop) {
    download(source, localTarget, PartialFileResume::fresh(), progress, PauseCheck{}, std::move(stop));
}

}  // namespace velmora
