/*
 * Turns the typed text and three match switches into searches of one terminal view and shows the
 * outcome in a counter. Typing waits for a debounce timer while a switch searches at once; both
 * end in runSearch, which starts from a cleared search. Return, Shift+Return and the arrow buttons
 * go through step, which keeps the current search and moves within it. Closing clears the search
 * and leaves the bar's removal to onDismiss.
 */
#include "VelmoraApp/Shell/TerminalFindBar.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"

namespace velmora {

namespace {

constexpr qreal cornerRadius = 6;
constexpr int fieldMinimumWidth = 120;

}  // namespace

TerminalFindBar::TerminalFindBar(TerminalView* terminalView, QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      terminalView_(terminalView),
      field_(new QLineEdit(this)),
      counterLabel_(new QLabel(this)),
      caseButton_(new ChromeButton(ChromeButton::Variant::ghost, QStringLiteral("Aa"), std::nullopt, this,
                                   themeProvider)),
      regexButton_(new ChromeButton(ChromeButton::Variant::ghost, QStringLiteral(".*"), std::nullopt, this,
                                    themeProvider)),
      wholeWordButton_(new ChromeButton(ChromeButton::Variant::ghost, QStringLiteral("全词"), std::nullopt,
                                        this, themeProvider)),
      previousButton_(
          new ChromeButton(ChromeButton::Variant::icon, QString(), "chevron.up", this, themeProvider)),
      nextButton_(
          new ChromeButton(ChromeButton::Variant::icon, QString(), "chevron.down", this, themeProvider)),
      closeButton_(new ChromeButton(ChromeButton::Variant::icon, QString(), "xmark", this, themeProvider)) {
    setFixedHeight(barHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 6, 4);
    row->setSpacing(4);

    field_->setPlaceholderText(QStringLiteral("在终端中查找"));
    QFont fieldFont = QApplication::font();
    fieldFont.setPixelSize(12);
    field_->setFont(fieldFont);
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setMinimumWidth(fieldMinimumWidth);
    // The filter sees keys before the field does, so Return and Escape can act as commands of the
    // bar.
    field_->installEventFilter(this);
    // textChanged also fires when code sets the text, so a term filled in that way is searched
    // like a typed one.
    connect(field_, &QLineEdit::textChanged, this, [this] { textDidChange(); });

    QFont counterFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    counterFont.setPixelSize(11);
    counterLabel_->setFont(counterFont);
    counterLabel_->setAlignment(Qt::AlignCenter);
    counterLabel_->setTextFormat(Qt::PlainText);
    // The counter does not shrink below its text; the field, which has the row's only stretch,
    // gives way down to its minimum width.
    counterLabel_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);

    caseButton_->setToolTip(QStringLiteral("区分大小写"));
    regexButton_->setToolTip(QStringLiteral("按正则表达式匹配"));
    wholeWordButton_->setToolTip(QStringLiteral("全词匹配"));
    previousButton_->setToolTip(QStringLiteral("上一个（⇧⏎）"));
    nextButton_->setToolTip(QStringLiteral("下一个（⏎）"));
    closeButton_->setToolTip(QStringLiteral("关闭（esc）"));
    connect(caseButton_, &QAbstractButton::clicked, this, [this] { toggleCaseSensitive(); });
    connect(regexButton_, &QAbstractButton::clicked, this, [this] { toggleRegex(); });
    connect(wholeWordButton_, &QAbstractButton::clicked, this, [this] { toggleWholeWord(); });
    connect(previousButton_, &QAbstractButton::clicked, this, [this] { findPrevious(); });
    connect(nextButton_, &QAbstractButton::clicked, this, [this] { findNext(); });
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { dismiss(); });

    row->addWidget(field_, 1, Qt::AlignVCenter);
    row->addWidget(counterLabel_, 0, Qt::AlignVCenter);
    for (ChromeButton* button :
         {caseButton_, regexButton_, wholeWordButton_, previousButton_, nextButton_, closeButton_})
        row->addWidget(button, 0, Qt::AlignVCenter);

    // A single shot gives one search after a burst of keystrokes instead of one for each.
    searchDebounce_.setSingleShot(true);
    searchDebounce_.setInterval(debounceMilliseconds);
    connect(&searchDebounce_, &QTimer::timeout, this, [this] { runSearch(true); });
    // Needs the field, counter and switches to exist, so it comes last.
    applyTheme();
}

// TerminalDropContainer sizes a find bar and the rows kept free for it from the hint, so the
// height here must match the fixed height set in the constructor.
QSize TerminalFindBar::sizeHint() const {
    return {ThemedView::sizeHint().width(), barHeight};
}

// Built from the switches at each call, so a find and the summary counted after it use the same
// settings.
TerminalSearchOptions TerminalFindBar::options() const {
    return {.caseSensitive = caseSensitive_, .regularExpression = isRegex_, .wholeWord = isWholeWord_};
}

// With the regex switch off any term passes: "(" is then plain text, while as a pattern it is an
// unclosed group and is refused.
bool TerminalFindBar::termCompiles(const QString& term) const {
    return !isRegex_ || TerminalView::regularExpressionError(term).isEmpty();
}

// An empty term clears both the search and the counter. A pattern that does not compile clears the
// search and shows the error, with its details in the tooltip. Anything else is searched and
// counted.
void TerminalFindBar::runSearch(bool reset) {
    if (!terminalView_)
        return;
    const QString term = field_->text();
    if (term.isEmpty()) {
        terminalView_->clearSearch();
        setCounter(QString(), FindBarCounter::Tone::secondary, QString());
        return;
    }
    if (isRegex_) {
        const QString error = TerminalView::regularExpressionError(term);
        if (!error.isEmpty()) {
            terminalView_->clearSearch();
            setCounter(toQString(FindBarCounter::invalidPattern), FindBarCounter::Tone::danger, error);
            return;
        }
    }
    // The debounce timer and the switches ask for a reset, so matches of the earlier term or
    // settings are dropped before the new find.
    if (reset)
        terminalView_->clearSearch();
    const bool found = terminalView_->findNext(term, options());
    updateCounter(term, found);
}

// Does not clear first, so the view can go on from its current match. With an empty or invalid
// term it returns before touching the counter, and an invalid-pattern message stays readable.
void TerminalFindBar::step(bool forward) {
    const QString term = field_->text();
    if (!terminalView_ || term.isEmpty() || !termCompiles(term))
        return;
    const bool found =
        forward ? terminalView_->findNext(term, options()) : terminalView_->findPrevious(term, options());
    updateCounter(term, found);
}

void TerminalFindBar::findNext() {
    step(true);
}

void TerminalFindBar::findPrevious() {
    step(false);
}

// Runs after the find, so the summary describes the view as that find left it. Counting is bounded
// by matchLimit.
void TerminalFindBar::updateCounter(const QString& term, bool found) {
    const auto summary = terminalView_->searchSummary(term, options(), FindBarCounter::matchLimit);
    const auto display = FindBarCounter::display(summary, found);
    setCounter(toQString(display.text), display.tone, QString());
}

void TerminalFindBar::setCounter(const QString& text, FindBarCounter::Tone tone, const QString& toolTip) {
    // Kept so that applyTheme can colour the counter again without a new search.
    counterTone_ = tone;
    counterLabel_->setText(text);
    counterLabel_->setToolTip(toolTip.isEmpty() ? QString() : plainToolTip(toolTip));
    setTextColor(counterLabel_,
                 tone == FindBarCounter::Tone::danger ? theme().danger : theme().textSecondary);
}

// The flag changes first, because applyTheme shows it on the button and runSearch reads it through
// options().
void TerminalFindBar::toggleCaseSensitive() {
    caseSensitive_ = !caseSensitive_;
    applyTheme();
    runSearch(true);
}

// Switching to regex makes "a.c" match "abc" as well. Switching back with "(" in the field
// searches for the bracket itself, and the new count replaces the error and its tooltip.
void TerminalFindBar::toggleRegex() {
    isRegex_ = !isRegex_;
    applyTheme();
    runSearch(true);
}

void TerminalFindBar::toggleWholeWord() {
    isWholeWord_ = !isWholeWord_;
    applyTheme();
    runSearch(true);
}

// The term is read when the timer fires, not here, so the search uses the latest text.
void TerminalFindBar::textDidChange() {
    // Restarting the timer drops the search the last keystroke asked for.
    searchDebounce_.start();
}

void TerminalFindBar::dismiss() {
    // A search still waiting would otherwise run after the bar is dismissed and bring matches back
    // into the terminal.
    searchDebounce_.stop();
    if (terminalView_)
        terminalView_->clearSearch();
    if (onDismiss)
        onDismiss();
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the main key as Key_Return and the keypad's as Key_Enter. Only Shift is
        // tested, so Ctrl+Shift+Return also steps back.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers().testFlag(Qt::ShiftModifier))
                findPrevious();
            else
                findNext();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return ThemedView::eventFilter(watched, event);
}

// Also brings the switch buttons in line with their flags, which is why each toggle calls it.
void TerminalFindBar::applyTheme() {
    const AppTheme& t = theme();
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, toQColor(t.textPrimary));
    palette.setColor(QPalette::PlaceholderText, toQColor(t.textTertiary));
    // Lets the raised background drawn in paintEvent show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(palette);
    // A search's colour stays through a theme change; before any search it is the secondary text.
    setTextColor(counterLabel_, counterTone_ == FindBarCounter::Tone::danger ? t.danger : t.textSecondary);
    caseButton_->setActiveState(caseSensitive_);
    regexButton_->setActiveState(isRegex_);
    wholeWordButton_->setActiveState(isWholeWord_);
    for (ChromeButton* button : {caseButton_, regexButton_, wholeWordButton_})
        button->applyTheme();
    update();
}

void TerminalFindBar::paintEvent(QPaintEvent*) {
    const AppTheme& t = theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the border sharp and
    // inside the widget: at width 100 the edges run at 0.5 and 99.5, filling the first and last
    // pixel columns.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, toQColor(t.raised));
    painter.setPen(QPen(toQColor(t.border), 1));
    painter.drawPath(shape);
}

}  // namespace velmora
