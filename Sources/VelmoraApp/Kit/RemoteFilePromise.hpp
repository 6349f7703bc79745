#pragma once

// Dragging remote rows out of a file panel. Linux has no file promises, so the drag carries a
// RemoteFilePromiseProvider: its file list (text/uri-list) is made only when a drop target asks for
// it, by fetching the rows over SFTP into a private staging folder under the cache while a progress
// dialog offers to cancel. Between the program's own panels the drag also carries
// DropTargetView::remoteItemsMimeType; a receiving panel takes the rows with `fromMimeData` and
// queues an ordinary download instead of asking for the files. GUI thread only.
//
// The drag owns the provider and deletes it when the drop target is done with it, or has given up
// waiting; that may happen inside the fetch's nested event loop. So the fetch keeps its state apart
// from the provider, stops as soon as the provider goes, and never touches the provider afterwards.

#include <chrono>
#include <memory>
#include <vector>

#include <QMimeData>

#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"

namespace velmora {

class RemoteFilePromiseProvider final : public QMimeData {
    Q_OBJECT

public:
    /// The staging purpose under the cache folder.
    static constexpr const char* stagingPurpose = "DragOut";
    /// How long fetched files stay after the drag has ended: the target copies them after the drop,
    /// and a file manager does so in the background at its own pace.
    static constexpr std::chrono::milliseconds defaultStagedFilesLifetime = std::chrono::minutes(10);

    explicit RemoteFilePromiseProvider(
        std::shared_ptr<RemotePromiseDelegate> delegate,
        std::chrono::milliseconds stagedFilesLifetime = defaultStagedFilesLifetime);
    /// The drag has ended: a running fetch stops at once, fetched files go after their lifetime.
    ~RemoteFilePromiseProvider() override;

    [[nodiscard]] const std::shared_ptr<RemotePromiseDelegate>& delegate() const { return delegate_; }
    /// The provider behind a drag of our own remote rows, or null for any other drag.
    [[nodiscard]] static const RemoteFilePromiseProvider* fromMimeData(const QMimeData* data);

    [[nodiscard]] QStringList formats() const override;
    [[nodiscard]] bool hasFormat(const QString& mimeType) const override;

protected:
    /// text/uri-list fetches the rows (once; later asks get the same list), the panels' own type
    /// gives the dragged remote paths as JSON.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct DragState;

    /// Fetches the rows with a progress dialog and a nested event loop (the drop target waits for
    /// the answer of the very call that runs it) and leaves the answer in `state`. Static and given
    /// its own references: the drag may delete the provider while the loop runs.
    static void fetch(std::shared_ptr<DragState> state, std::shared_ptr<RemotePromiseDelegate> delegate);

    std::shared_ptr<RemotePromiseDelegate> delegate_;
    std::shared_ptr<DragState> state_;
};

/// What a drag of remote rows is made of: the provider to hand to a QDrag (`setMimeData(provider.release())`)
/// and the delegate for the owner's table.
struct RemoteFilePromise {
    std::unique_ptr<RemoteFilePromiseProvider> provider;
    std::shared_ptr<RemotePromiseDelegate> delegate;
};

/// A provider and delegate for the dragged rows, with a fresh id. `onError` and `onFinish` may be
/// called on a worker thread; the owner hops to the GUI thread itself.
[[nodiscard]] RemoteFilePromise makeRemoteFilePromiseProvider(
    std::vector<RemoteEntry> entries, SFTPClient client, RemotePromiseDelegate::ErrorCallback onError,
    RemotePromiseDelegate::FinishCallback onFinish,
    std::chrono::milliseconds stagedFilesLifetime = RemoteFilePromiseProvider::defaultStagedFilesLifetime);

}  // namespace velmora
