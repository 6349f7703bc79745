#include "VelmoraCore/SFTP/SFTPClient.hpp"

#include <utility>

#include "VelmoraCore/SFTP/FileTransferError.hpp"
#include "VelmoraCore/SSH/SSHSession.hpp"

namespace velmora {

SFTPClient::SFTPClient(std::shared_ptr<SSHSession> session) : session_(std::move(session)) {}

const std::string& SFTPClient::host() const {
    return session_->host();
}

RemotePath SFTPClient::homeDirectory() {
    return session_->sftpHomeDirectory();
}

std::vector<RemoteEntry> SFTPClient::list(const RemotePath& folder, bool includeHidden) {
    return session_->sftpList(folder, includeHidden);
}

FileAttributes SFTPClient::attributes(const RemotePath& path) {
    return session_->sftpAttributes(path, true);
}

void SFTPClient::makeDirectory(const RemotePath& path, bool recursive) {
    if (!recursive) {
        session_->sftpCreateDirectory(path);
        return;
    }
    RemotePath current = RemotePath::root();
    for (const std::string& component : path.components()) {
        current = RemotePath(current.raw() + "/" + component);
        try {
            const FileAttributes found = session_->sftpAttributes(current, true);
            if (!found.isDirectory)
                throw FileTransferError::alreadyExists(current.raw());
            continue;
        } catch (const FileTransferError& error) {
            if (error.kind() != FileTransferError::Kind::notFound)
                throw;
        }
        session_->sftpCreateDirectory(current);
    }
}

void SFTPClient::removeFile(const RemotePath& path) {
    session_->sftpRemoveFile(path);
}

void SFTPClient::rename(const RemotePath& source, const RemotePath& target) {
    session_->sftpRename(source, target);
}

void SFTPClient::renameWithoutReplacing(const RemotePath& source, const RemotePath& target) {
    session_->sftpRenameWithoutReplacing(source, target);
}

void SFTPClient::setPermissions(const RemotePath& path, std::uint16_t mode) {
    session_->sftpSetPermissions(path, mode);
}

void SFTPClient::removeTree(const RemotePath& path) {
    // An explicit stack instead of recursion: a server decides how deep its tree is.
    struct Folder {
        RemotePath path;
        std::vector<RemoteEntry> entries;
        std::size_t next = 0;
    };
    auto removeOrDescend = [this](const RemotePath& entryPath, bool isFolder, std::vector<Folder>& stack) {
        if (!isFolder) {
            session_->sftpRemoveFile(entryPath);
            return;
        }
        stack.push_back(Folder{entryPath, session_->sftpList(entryPath, true), 0});
    };

    std::vector<Folder> stack;
    removeOrDescend(path, session_->sftpAttributes(path, false).isDirectory, stack);
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.entries.size()) {
            session_->sftpRemoveDirectory(top.path);
            stack.pop_back();
            continue;
        }
        const RemoteEntry& entry = top.entries[top.next++];
        // The listing's attributes are the entry itself (links are not followed), but only a
        // fresh lstat is sure: ask again, as a removal of the entry alone would.
        const RemotePath entryPath = entry.path;
        removeOrDescend(entryPath, session_->sftpAttributes(entryPath, false).isDirectory, stack);
    }
}

}  // namespace velmora
