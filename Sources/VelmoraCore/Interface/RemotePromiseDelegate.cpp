/*
 * Passes one drag's rows to DropMaterializer and turns the outcome into callbacks. fileNames()
 * derives its names from the same entries that write() later fetches. Both paths of write() call
 * onFinish with the id, preceded on failure by onError unless a stop was requested.
 */
#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"

#include "VelmoraCore/SFTP/FileTransferError.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::shared_ptr<RemotePromiseDelegate> RemotePromiseDelegate::make(std::vector<RemoteEntry> entries,
                                                                   SFTPClient client, ErrorCallback onError,
                                                                   FinishCallback onFinish) {
    // make_shared constructs from outside the class, so the constructor has to be public; its
    // privately declared Token parameter marks make() as the way in.
    return std::make_shared<RemotePromiseDelegate>(Token{}, std::move(entries), std::move(client),
                                                   std::move(onError), std::move(onFinish));
}

RemotePromiseDelegate::RemotePromiseDelegate(Token, std::vector<RemoteEntry> entries, SFTPClient client,
                                             ErrorCallback onError, FinishCallback onFinish)
    : id(Uuid::random()),
      entries(std::move(entries)),
      client(std::move(client)),
      onError(std::move(onError)),
      onFinish(std::move(onFinish)) {}

std::vector<std::string> RemotePromiseDelegate::fileNames() const {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const RemoteEntry& entry : entries)
        names.push_back(DropMaterializer::localComponent(entry.name));
    return names;
}

std::vector<fs::path> RemotePromiseDelegate::write(
    const fs::path& stagingFolder, std::stop_token stop,
    const DropMaterializer::TreeProgressCallback& progress) const {
    // The client is shared by value between drags; a copy keeps this one's calls const.
    SFTPClient fetcher = client;
    std::vector<fs::path> written;
    try {
        written = DropMaterializer::materializeDragOut(entries, stagingFolder, fetcher, stop, progress);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (onError && !stop.stop_requested())
            onError(DropMaterializer::describe(failure));
        // Must precede the rethrow, or the owner would not learn that a failed write has ended.
        if (onFinish)
            onFinish(id);
        throw;
    }
    // The owner may release its delegate during this call, so what follows uses only the local
    // result and no members.
    if (onFinish)
        onFinish(id);
    return written;
}

}  // namespace velmora
