#pragma once

// Dragging remote rows out of a file panel. Linux has no file promises, so the drag carries a
// RemoteFilePromiseProvider: its file list (text/uri-list) is made only when a drop target asks for
// it, by fetching the rows over SFTP into a private staging folder under the cache while a progress
// dialog offers to cancel. Between the program's own panels the drag also carries
// DropTargetView::remoteItemsMimeType; a receiving panel takes the rows with `fromMimeData` and
// queues an ordinary download instead of asking for the files. GUI thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QMimeData>
#include <QUrl>

#include "VelmoraCore/Interface/RemotePromiseDelegate.hpp"

namespace velmora {

class RemoteFilePromiseProvider final : public QMimeData {
    Q_OBJECT

public:
    /// The staging purpose under the cache folder.
    static constexpr const char* stagingPurpose = "DragOut";

    explicit RemoteFilePromiseProvider(std::shared_ptr<RemotePromiseDelegate> delegate);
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
    /// Fetches with a progress dialog and a nested event loop: the drop target waits for the answer
    /// of this very call, so there is no returning early. Empty on failure or cancel.
    [[nodiscard]] QList<QUrl> materialise() const;

    std::shared_ptr<RemotePromiseDelegate> delegate_;
    mutable std::optional<QList<QUrl>> urls_;
    mutable bool materialising_ = false;
};

/// What a drag of remote rows is made of: the provider to hand to a QDrag (`setMimeData(provider.release())`)
/// and the delegate for the owner's table.
struct RemoteFilePromise {
    std::unique_ptr<RemoteFilePromiseProvider> provider;
    std::shared_ptr<RemotePromiseDelegate> delegate;
};

/// A provider and delegate for the dragged rows, with a fresh id. `onError` and `onFinish` are
/// called on a worker thread; the owner hops to the GUI thread itself.
[[nodiscard]] RemoteFilePromise makeRemoteFilePromiseProvider(std::vector<RemoteEntry> entries,
                                                              SFTPClient client,
                                                              RemotePromiseDelegate::ErrorCallback onError,
                                                              RemotePromiseDelegate::FinishCallback onFinish);

}  // namespace velmora
