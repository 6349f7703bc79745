/*
 * Paints one line of text into a label, in the error or the neutral colour, and keeps each tab's
 * own message apart from general ones. Both setters go through paint, which remembers the raw text
 * and the error flag so a theme change can repaint them. On a tab switch the line's tab message is
 * put away under the old tab, and the new tab's is brought back.
 */
#include "VelmoraApp/FilePanels/LocalPanelStatus.hpp"

#include <algorithm>

#include <QLabel>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/ThemeManager.hpp"

namespace velmora {

LocalPanelStatus::LocalPanelStatus(ThemeProviding* themeProvider)
    : themeProvider_(themeProvider), label_(new QLabel) {
    label_->setTextFormat(Qt::PlainText);
    QFont font = label_->font();
    font.setPixelSize(11);
    label_->setFont(font);
    // With an ignored width the label takes the room it is given, so a long message cannot widen
    // the panel.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void LocalPanelStatus::set(const QString& text, bool isError) {
    isTabs_ = false;
    paint(text, isError);
}

void LocalPanelStatus::setForTab(const QString& text, bool isError) {
    paint(text, isError);
    isTabs_ = true;
}

bool LocalPanelStatus::showTab(const Uuid& tab, const QString& neutral) {
    if (tab_ == tab)
        return false;
    if (tab_ && isTabs_)
        tabMessages_[*tab_] = TabMessage{label_->text(), isError_};
    tab_ = tab;
    // Extracting removes the entry, so the map holds only messages of tabs not shown. Without a
    // kept message, a general message stays on the line and only another tab's is replaced.
    if (auto kept = tabMessages_.extract(tab)) {
        setForTab(kept.mapped().text, kept.mapped().isError);
        return true;
    }
    if (!isTabs_)
        return false;
    set(neutral, false);
    return true;
}

void LocalPanelStatus::keepTabs(const std::vector<Uuid>& open) {
    std::erase_if(tabMessages_, [&](const auto& kept) {
        return std::find(open.begin(), open.end(), kept.first) == open.end();
    });
}

void LocalPanelStatus::applyTheme() {
    paint(text_, isError_);
}

void LocalPanelStatus::paint(const QString& text, bool isError) {
    text_ = text;
    isError_ = isError;
    // One line: names in it come shown already; what else it holds gets marks too.
    label_->setText(displayText(text));
    label_->setToolTip(plainToolTip(label_->text()));
    const AppTheme& theme = themeProvider_->theme();
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, toQColor(isError ? theme.danger : theme.textTertiary));
    label_->setPalette(palette);
}

}  // namespace velmora
