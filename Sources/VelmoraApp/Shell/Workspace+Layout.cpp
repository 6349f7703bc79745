// The tab's layout (terminal and remote cards with remembered widths), theme, context menu,
// clearing and the find bar.

#include <algorithm>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Kit/ThemedSplitView.hpp"
#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraApp/Shell/TerminalDropContainer.hpp"
#include "VelmoraApp/Shell/TerminalFindBar.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"

namespace velmora {

namespace {

// ESC [2J erases the screen, ESC [3J the scrollback, ESC [H homes the cursor.
constexpr char clearSequence[] = "\x1b[2J\x1b[3J\x1b[H";

}  // namespace

// The fraction is dropped: a position of 612.8 puts the divider at 612.
void Workspace::moveDivider(double position) {
    // Divider 0 sits where the terminal card ends.
    split_->setDividerPosition(static_cast<int>(position), 0);
}

void Workspace::setTerminalVisible(bool visible) {
    if (!visible) {
        // Measured before hiding. A width not worth remembering leaves the earlier one in place
        // for the next show.
        if (WorkspaceLayout::isWorthRemembering(card_->width()))
            lastTerminalWidth = card_->width();
        card_->hide();
        return;
    }
    card_->show();
    // With a single card in the split there is no divider to place.
    if (split_->count() < 2)
        return;
    moveDivider(WorkspaceLayout::terminalShownDivider(split_->width(), lastTerminalWidth));
}

// The wish is recorded even when there is no card yet. On a tab that is not remote the card is
// hidden even if visible is true.
void Workspace::setRemotePanelVisible(bool visible) {
    isRemotePanelVisible = visible;
    if (remoteCard_ == nullptr)
        return;
    if (kind_ == Kind::remote && visible) {
        remoteCard_->show();
        applyRemoteWidth();
        return;
    }
    if (WorkspaceLayout::isWorthRemembering(remoteCard_->width()))
        lastRemoteWidth = remoteCard_->width();
    remoteCard_->hide();
}

// Needs a split wide enough to lay out and both cards in it; otherwise the divider stays where it
// is and lastRemoteWidth is kept for a later call.
void Workspace::applyRemoteWidth() {
    if (!WorkspaceLayout::canLayOut(split_->width()) || split_->count() < 2)
        return;
    moveDivider(WorkspaceLayout::remoteShownDivider(split_->width(), lastRemoteWidth));
}

// isHidden tells whether the card itself was hidden, so a card in a window not yet on screen still
// gets its width.
void Workspace::reflow() {
    if (WorkspaceLayout::canLayOut(split_->width()) && kind_ == Kind::remote && remoteCard_ != nullptr &&
        !remoteCard_->isHidden())
        applyRemoteWidth();
}

// Both cards must be showing: with one hidden, the other can fill the whole split, and that width
// would be stored as its normal share.
void Workspace::rememberPanelSizes() {
    if (kind_ != Kind::remote || remoteCard_ == nullptr || remoteCard_->isHidden() || card_->isHidden())
        return;
    if (WorkspaceLayout::isWorthRemembering(remoteCard_->width()))
        lastRemoteWidth = remoteCard_->width();
    if (WorkspaceLayout::isWorthRemembering(card_->width()))
        lastTerminalWidth = card_->width();
}

// Works once per tab; a later call returns early and ignores its content. The card starts hidden
// with the flag cleared, so showing it takes setRemotePanelVisible(true).
void Workspace::prepareRemoteCard(QWidget* content) {
    if (remoteCard_ != nullptr)
        return;
    remoteCard_ = new PanelCardView(content, nullptr, themeProvider_);
    // Its content may ask for more; a narrow window takes it from this card before the terminal.
    remoteCard_->setMinimumWidth(static_cast<int>(WorkspaceLayout::remoteWidthNarrowest));
    remoteCard_->hide();
    split_->addWidget(remoteCard_);
    isRemotePanelVisible = false;
}

void Workspace::collapseScroller() {
    QScrollBar* scroller = terminalView_->scrollBar();
    if (scroller == nullptr)
        return;
    scroller->hide();
    // Lay the grid out again for the width the scroller gave back.
    QResizeEvent relayout(terminalView_->size(), terminalView_->size());
    // sendEvent delivers at once and does not take ownership, which is why an event on the stack
    // will do. Old and new size are equal, as the view itself has not changed.
    QCoreApplication::sendEvent(terminalView_, &relayout);
}

void Workspace::applyTheme() {
    if (!pane_)
        return;  // the window that held the views has destroyed them
    const AppTheme& theme = themeProvider_ ? themeProvider_->theme() : ThemeCatalog::deepSignal();
    // Starts from the current palette, so settings not assigned below keep their values.
    TerminalPalette palette = terminalView_->terminalPalette();
    palette.background = toQColor(theme.terminalBackground);
    palette.foreground = toQColor(theme.terminalForeground);
    palette.caret = toQColor(theme.terminalCaret);
    palette.selection = toQColor(theme.terminalSelection);
    palette.installColors(theme.terminalColors());
    terminalView_->setTerminalPalette(palette);
    terminalView_->update();
    container_->applyTheme();
    // The find bar is made on first use and the remote card only for a remote panel, so either may
    // be null.
    if (findBar_ != nullptr)
        findBar_->applyTheme();
    card_->applyTheme();
    if (remoteCard_ != nullptr)
        remoteCard_->applyTheme();
}

void Workspace::installContextMenu() {
    // The pane owns the menu and deletes it along with itself.
    contextMenu_ = new QMenu(pane_);
    connect(contextMenu_->addAction(QStringLiteral("复制")), &QAction::triggered, terminalView_,
            &TerminalView::copy);
    connect(contextMenu_->addAction(QStringLiteral("粘贴")), &QAction::triggered, terminalView_,
            &TerminalView::paste);
    connect(contextMenu_->addAction(QStringLiteral("全选")), &QAction::triggered, terminalView_,
            &TerminalView::selectAll);
    contextMenu_->addSeparator();
    connect(contextMenu_->addAction(QStringLiteral("查找…")), &QAction::triggered, this,
            [this] { findFromMenu(); });
    connect(contextMenu_->addAction(QStringLiteral("清屏")), &QAction::triggered, this,
            [this] { clearScrollback(); });
    terminalView_->setContextMenu(contextMenu_);
}

// As the shell does not redraw its prompt, its next output starts at the top left corner.
void Workspace::clearScrollback() {
    // Our own screen only: the shell is not told.
    terminalView_->feedText(QString::fromLatin1(clearSequence));
}

void Workspace::findFromMenu() {
    showFind();
}

// The bar is created once and then hidden and shown again, so the last term survives between
// searches.
void Workspace::showFind(const std::optional<QString>& prefill) {
    if (findBar_ != nullptr) {
        findBar_->show();
    } else {
        findBar_ = new TerminalFindBar(terminalView_, nullptr, themeProvider_);
        // Guarded pointers, because the bar or the tab may be gone when the callback runs.
        findBar_->onDismiss = [self = QPointer<Workspace>(this), bar = QPointer<TerminalFindBar>(findBar_)] {
            if (bar)
                bar->hide();
            // A terminal that is not on screen, such as one whose card was hidden, is not given
            // focus.
            if (self && self->terminalView_->isVisible())
                self->terminalView_->setFocus(Qt::OtherFocusReason);
        };
        container_->installFindBar(findBar_);
    }
    // No prefill keeps the earlier term, while an empty one clears it.
    if (prefill)
        findBar_->field()->setText(*prefill);
    findBar_->raise();
    if (findBar_->isVisible())
        findBar_->field()->setFocus(Qt::OtherFocusReason);
    // Typing replaces the term the bar kept; the arrow keys still edit it.
    findBar_->field()->selectAll();
}

}  // namespace velmora
