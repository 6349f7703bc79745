#pragma once

// The two places transfer and connection progress reaches the user: the one-line status strip
// under the remote file panel's table (FilePanelStatusView) and the compact badge in the
// terminal pane's header (TransferBadge). Both show a TransferNotice and re-colour from the
// notice they hold at every theme change. Names and texts are shown as plain text. GUI thread only.

#include <optional>

#include <QIcon>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/TransferNotice.hpp"

class QLabel;

namespace velmora {

class FilePanelStatusView final : public ThemedView {
    Q_OBJECT

public:
    explicit FilePanelStatusView(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    using QWidget::show;
    void show(const TransferNotice& notice);
    [[nodiscard]] const std::optional<TransferNotice>& notice() const { return notice_; }

    [[nodiscard]] QLabel* iconView() const { return iconView_; }
    [[nodiscard]] QLabel* headlineLabel() const { return headlineLabel_; }
    [[nodiscard]] QLabel* percentLabel() const { return percentLabel_; }
    [[nodiscard]] QLabel* fileSeparator() const { return fileSeparator_; }
    [[nodiscard]] QLabel* fileLabel() const { return fileLabel_; }
    [[nodiscard]] QLabel* metricsLabel() const { return metricsLabel_; }
    /// The symbol the icon shows, empty while hidden or unknown.
    [[nodiscard]] const std::string& iconSymbol() const { return iconSymbol_; }

    void applyTheme() override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutStrip();

    QLabel* iconView_;
    QLabel* headlineLabel_;
    QLabel* percentLabel_;
    QLabel* fileSeparator_;
    QLabel* fileLabel_;
    QLabel* metricsLabel_;
    std::optional<TransferNotice> notice_;
    QString headlineText_;
    QString fileText_;
    QString metricsText_;
    QIcon icon_;
    std::string iconSymbol_;
};

class TransferBadge final : public ThemedView {
    Q_OBJECT

public:
    explicit TransferBadge(QWidget* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    static constexpr int maximumBadgeWidth = 320;

    using QWidget::show;
    void show(const TransferNotice& notice);
    [[nodiscard]] const std::optional<TransferNotice>& notice() const { return notice_; }
    [[nodiscard]] QLabel* iconView() const { return iconView_; }
    [[nodiscard]] QLabel* label() const { return label_; }
    /// The full line, before any shortening to fit.
    [[nodiscard]] const QString& labelText() const { return labelText_; }
    [[nodiscard]] const std::string& iconSymbol() const { return iconSymbol_; }

    void applyTheme() override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutBadge();

    QLabel* iconView_;
    QLabel* label_;
    std::optional<TransferNotice> notice_;
    QString labelText_;
    QIcon icon_;
    std::string iconSymbol_;
};

}  // namespace velmora
