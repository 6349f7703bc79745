#pragma once

// One drag of remote rows out of a file panel: what to fetch, through which connection, and whom to
// tell how it went. Nothing is fetched when the drag starts; `write` runs only when a drop target
// asks for the files. The owner files the delegate under `id` and drops it when `onFinish` reports
// that id. Fields are set once; `write` runs on a worker thread, and the callbacks are called on it.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmoraCore/Interface/DropMaterializer.hpp"
#include "VelmoraCore/SFTP/RemoteEntry.hpp"
#include "VelmoraCore/SFTP/SFTPClient.hpp"
#include "VelmoraCore/Support/Uuid.hpp"

namespace velmora {

class RemotePromiseDelegate final {
    struct Token {};

public:
    /// A readable message when a write fails; callable from any thread.
    using ErrorCallback = std::function<void(const std::string&)>;
    /// The delegate's id once a write has ended, successfully or not; callable from any thread.
    using FinishCallback = std::function<void(const Uuid&)>;

    /// Made only through `make`, with a fresh id.
    [[nodiscard]] static std::shared_ptr<RemotePromiseDelegate> make(std::vector<RemoteEntry> entries,
                                                                     SFTPClient client, ErrorCallback onError,
                                                                     FinishCallback onFinish);
    RemotePromiseDelegate(Token, std::vector<RemoteEntry> entries, SFTPClient client, ErrorCallback onError,
                          FinishCallback onFinish);

    /// The local names the destination gets, one per row in order (links included).
    [[nodiscard]] std::vector<std::string> fileNames() const;

    /// Fetches every row into `stagingFolder` and returns the written top-level items. A failure goes
    /// to `onError` (a stop the user asked for is no failure to report), leaves nothing in the
    /// staging folder and is rethrown; `onFinish` comes last either way. Blocking.
    std::vector<std::filesystem::path> write(
        const std::filesystem::path& stagingFolder, std::stop_token stop = {},
        const DropMaterializer::TreeProgressCallback& progress = {}) const;

    const Uuid id;
    const std::vector<RemoteEntry> entries;
    const SFTPClient client;
    const ErrorCallback onError;
    const FinishCallback onFinish;
};

}  // namespace velmora
