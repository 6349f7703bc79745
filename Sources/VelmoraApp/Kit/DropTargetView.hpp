#pragma once

// Where files dragged onto a pane arrive. DropTargetView asks its receiver (a FileDropTarget:
// the remote or the local file panel) whether and how it would take a drop, shows a dashed
// overlay with a hint while a drag hovers, and hands the drop over. Files come as
// text/uri-list, or between the program's own panels as remoteItemsMimeType. GUI thread only.

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "VelmoraApp/Kit/ThemeManager.hpp"

class QFontMetricsF;
class QMimeData;
class QRectF;

namespace velmora {

/// What a drop receiver answers; implemented by the file panels.
class FileDropTarget {
public:
    virtual ~FileDropTarget() = default;

    /// Whether a drop can be taken now.
    [[nodiscard]] virtual bool canAcceptDrop() const = 0;
    /// The overlay text for a drop anywhere on the view.
    [[nodiscard]] virtual QString dropHint() const = 0;
    /// A more specific text for the point under the pointer (window coordinates), or none.
    [[nodiscard]] virtual std::optional<QString> dropHint(const QPoint& windowPoint) const = 0;
    /// Takes the drop; true when it was taken.
    virtual bool performDrop(const QMimeData* data) = 0;
};

class DropTargetView : public QWidget {
    Q_OBJECT

public:
    /// The MIME type with which the program's own panels drag remote rows to each other.
    static constexpr const char* remoteItemsMimeType = "application/x-velmora-remote-items";
    /// The hint shown when the receiver offers none of its own.
    static constexpr const char* defaultHint = "释放以上传到当前目录";

    explicit DropTargetView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    /// The receiver of drops. It is held weakly when it is a QObject; otherwise the owner clears
    /// it before the receiver goes away.
    void setDropDelegate(FileDropTarget* receiver);
    [[nodiscard]] FileDropTarget* dropDelegate() const;

    [[nodiscard]] ThemeProviding* themeProvider() const { return themeProvider_; }
    /// The overlay is showing for the current drag.
    [[nodiscard]] bool isTargeted() const { return isTargeted_; }
    [[nodiscard]] QString overlayHint() const;
    [[nodiscard]] QWidget* overlay() const;
    /// Where the hint's backing lies in a view of `bounds`: centred, as wide as the hint with
    /// padding, never wider than the view allows.
    [[nodiscard]] static QRectF hintBacking(const QFontMetricsF& metrics, const QString& hint,
                                            const QRectF& bounds);

    /// Repaints the view and its overlay; the owner calls it on theme changes.
    virtual void applyTheme();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class DropOverlayView;

    [[nodiscard]] static bool carriesFiles(const QMimeData* data);
    /// Offers a copy (showing the hint) or nothing; hides the overlay on refusal when asked.
    bool offer(QDropEvent* event, bool hideWhenRefused);
    void showOverlay(const QString& hint);
    void hideOverlay();

    FileDropTarget* receiver_ = nullptr;
    QPointer<QObject> receiverLifetime_;
    bool receiverIsObject_ = false;
    QPointer<ThemeProviding> themeProvider_;
    DropOverlayView* overlay_ = nullptr;
    bool isTargeted_ = false;
};

}  // namespace velmora
