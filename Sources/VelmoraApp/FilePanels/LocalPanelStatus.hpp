#pragma once

// The local panel's status line. A message about a tab's connection (an upload, a remote drop)
// belongs to that tab: it comes back when the tab is shown again and leaves with the tab. GUI
// thread only.

#include <map>
#include <optional>
#include <vector>

#include <QString>

#include "VelmoraCore/Support/Uuid.hpp"

class QLabel;

namespace velmora {

class ThemeProviding;

class LocalPanelStatus final {
public:
    explicit LocalPanelStatus(ThemeProviding* themeProvider);

    /// The line, placed by the panel.
    [[nodiscard]] QLabel* label() const { return label_; }
    [[nodiscard]] bool isError() const { return isError_; }
    /// The line's text as it was given.
    [[nodiscard]] const QString& text() const { return text_; }
    /// The line holds a tab's message.
    [[nodiscard]] bool holdsTabMessage() const { return isTabs_; }
    void set(const QString& text, bool isError);
    /// A message of the shown tab.
    void setForTab(const QString& text, bool isError);
    /// The tab now shown: its own last message comes back; another tab's gives way to `neutral`.
    /// True when the line changed.
    bool showTab(const Uuid& tab, const QString& neutral);
    /// Tabs not in `open` are gone: their messages with them.
    void keepTabs(const std::vector<Uuid>& open);
    void applyTheme();

private:
    void paint(const QString& text, bool isError);

    ThemeProviding* themeProvider_;
    QLabel* label_;
    QString text_;
    bool isError_ = false;
    /// The line holds the message of `tab_`.
    bool isTabs_ = false;
    struct TabMessage {
        QString text;
        bool isError = false;
    };
    std::optional<Uuid> tab_;
    /// The messages of tabs not shown, kept for their return.
    std::map<Uuid, TabMessage> tabMessages_;
};

}  // namespace velmora
