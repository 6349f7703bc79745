#pragma once

// The terminal pane of one tab: a rounded card in the terminal's background colour with a header
// line ("命令行", the endpoint as subtitle, a transfer badge and a bell indicator) above the
// terminal view. For two seconds at a time the subtitle shows a notice instead of the endpoint, or
// after progress such as a countdown (a failure until the next notice, attempt or success, or a
// click on it); this is how a tab reports failures without writing into the terminal. The find bar is placed
// over the terminal's top right corner on demand. Files dropped here go to the drop receiver the
// tab sets (its remote panel); a local tab sets none. GUI thread only.

#include <QPointer>
#include <QTimer>

#include "VelmoraApp/Kit/DropTargetView.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"
#include "VelmoraCore/Interface/WorkspaceState.hpp"

class QLabel;

namespace velmora {

class PanelHeaderView;
class TransferBadge;

class TerminalDropContainer final : public DropTargetView {
    Q_OBJECT

public:
    /// The hint names the binding that opens a tab while the terminal has the keyboard.
    [[nodiscard]] static QString notConnectedText();

    static constexpr int noticeMilliseconds = 2000;
    static constexpr int badgeMilliseconds = 2000;
    static constexpr int bellMilliseconds = 1000;
    static constexpr int findBarWidth = 430;
    static constexpr int cornerRadius = 10;

    explicit TerminalDropContainer(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    [[nodiscard]] PanelHeaderView* header() const { return header_; }
    [[nodiscard]] TransferBadge* statusBadge() const { return statusBadge_; }
    [[nodiscard]] QLabel* bellIndicator() const { return bellIndicator_; }
    [[nodiscard]] const TerminalHeaderSubtitle& subtitle() const { return subtitle_; }
    [[nodiscard]] bool endpointIsLocal() const { return endpointIsLocal_; }
    /// The pending timers, for the tab's owner and tests: active while their state lasts.
    [[nodiscard]] QTimer* systemNoticeTimer() { return &systemNoticeTimer_; }
    [[nodiscard]] QTimer* bellTimer() { return &bellTimer_; }
    [[nodiscard]] QTimer* statusTimer() { return &statusTimer_; }

    /// Called once: places the header and the terminal, and the badge and bell in the header.
    void mount(QWidget* terminalView);
    void setEndpoint(const QString& text, bool isLocal);
    /// A remote endpoint text that says something is under way: never hidden by a notice.
    void setProgress(const QString& text);
    void showTransferStatus(const TransferNotice& notice);
    void showSystemNotice(const QString& text, bool isError);
    void clearSystemNotice();
    /// The state a failure notice described is over: a failure showing ends.
    void endFailureNotice();
    void flashBell();
    void installFindBar(QWidget* findBar);

    void applyTheme() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void renderSubtitle();
    void tintIcon();
    void layoutChildren();

    PanelHeaderView* header_;
    TransferBadge* statusBadge_;
    QLabel* bellIndicator_;
    QPointer<QWidget> terminalView_;
    QPointer<QWidget> findBar_;
    QTimer statusTimer_;
    QTimer bellTimer_;
    QTimer systemNoticeTimer_;
    TerminalHeaderSubtitle subtitle_;
    bool endpointIsLocal_ = false;
};

}  // namespace velmora
