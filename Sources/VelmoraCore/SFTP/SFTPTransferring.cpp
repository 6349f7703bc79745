#include "VelmoraCore/SFTP/SFTPTransferring.hpp"

#include "VelmoraCore/SFTP/FileTransferError.hpp"

namespace velmora {

void SFTPTransferring::putFiles(std::span<SFTPSmallUpload>, std::stop_token) {}

void SFTPTransferring::getFiles(std::span<SFTPSmallDownload>, std::stop_token) {}

bool SFTPTransferring::exists(const RemotePath& path) {
    try {
        (void)attributes(path);
        return true;
    } catch (const FileTransferError& error) {
        if (error.kind() == FileTransferError::Kind::notFound)
            return false;
        throw;
    }
}

void SFTPTransferring::upload(const std::filesystem::path& localFile, const RemotePath& target,
                              std::uint64_t resumeFrom, const ProgressCallback& progress,
                              std::stop_token stop) {
    upload(localFile, target, resumeFrom, progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::download(const RemotePath& source, const std::filesystem::path& localTarget,
                                std::uint64_t resumeFrom, const ProgressCallback& progress,
                                std::stop_token stop) {
    download(source, localTarget, resumeFrom, progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::upload(const std::filesystem::path& localFile, const RemotePath& target,
                              const ProgressCallback& progress, std::stop_token stop) {
    upload(localFile, target, 0, progress, PauseCheck{}, std::move(stop));
}

void SFTPTransferring::download(const RemotePath& source, const std::filesystem::path& localTarget,
                                const ProgressCallback& progress, std::stop_token stop) {
    download(source, localTarget, 0, progress, PauseCheck{}, std::move(stop));
}

}  // namespace velmora
