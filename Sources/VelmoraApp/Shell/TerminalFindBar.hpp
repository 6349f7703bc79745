#pragma once

// The small find bar over a tab's terminal: a search field, a match counter, toggles for case,
// regular expressions and whole words, previous, next and close. It drives the terminal view's
// own search and decides only when to search, with which options, and what the counter says.
// Typing searches once typing pauses for 150 ms. GUI thread only.

#include <functional>

#include <QPointer>
#include <QTimer>

#include "VelmoraApp/Kit/ThemedView.hpp"
#include "VelmoraCore/Interface/FindBarCounter.hpp"

class QLabel;
class QLineEdit;

namespace velmora {

class ChromeButton;
class TerminalView;

class TerminalFindBar final : public ThemedView {
    Q_OBJECT

public:
    static constexpr int debounceMilliseconds = 150;
    static constexpr int barHeight = 30;

    explicit TerminalFindBar(TerminalView* terminalView, QWidget* parent = nullptr,
                             ThemeProviding* themeProvider = nullptr);

    /// What the owner does when the bar closes.
    std::function<void()> onDismiss;

    [[nodiscard]] QLineEdit* field() const { return field_; }
    [[nodiscard]] QLabel* counterLabel() const { return counterLabel_; }
    [[nodiscard]] ChromeButton* caseButton() const { return caseButton_; }
    [[nodiscard]] ChromeButton* regexButton() const { return regexButton_; }
    [[nodiscard]] ChromeButton* wholeWordButton() const { return wholeWordButton_; }
    [[nodiscard]] ChromeButton* previousButton() const { return previousButton_; }
    [[nodiscard]] ChromeButton* nextButton() const { return nextButton_; }
    [[nodiscard]] ChromeButton* closeButton() const { return closeButton_; }
    /// The pending delayed search: active while typing has not paused long enough.
    [[nodiscard]] QTimer* searchDebounce() { return &searchDebounce_; }
    [[nodiscard]] bool caseSensitive() const { return caseSensitive_; }
    [[nodiscard]] bool isRegex() const { return isRegex_; }
    [[nodiscard]] bool isWholeWord() const { return isWholeWord_; }

    void findNext();
    void findPrevious();
    void toggleCaseSensitive();
    void toggleRegex();
    void toggleWholeWord();
    void dismiss();
    /// Searches for the field's text; `reset` forgets the current match first.
    void runSearch(bool reset);

    void applyTheme() override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] TerminalSearchOptions options() const;
    /// False when regular expressions are on and the term is none.
    [[nodiscard]] bool termCompiles(const QString& term) const;
    void step(bool forward);
    void updateCounter(const QString& term, bool found);
    void setCounter(const QString& text, FindBarCounter::Tone tone, const QString& toolTip);
    void textDidChange();

    QPointer<TerminalView> terminalView_;
    QLineEdit* field_;
    QLabel* counterLabel_;
    ChromeButton* caseButton_;
    ChromeButton* regexButton_;
    ChromeButton* wholeWordButton_;
    ChromeButton* previousButton_;
    ChromeButton* nextButton_;
    ChromeButton* closeButton_;
    bool caseSensitive_ = false;
    bool isRegex_ = false;
    bool isWholeWord_ = false;
    FindBarCounter::Tone counterTone_ = FindBarCounter::Tone::secondary;
    QTimer searchDebounce_;
};

}  // namespace velmora
