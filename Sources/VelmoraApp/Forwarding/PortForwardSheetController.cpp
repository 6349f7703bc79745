#include "VelmoraApp/Forwarding/PortForwardSheetController.hpp"

#include <array>
#include <exception>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "VelmoraApp/Forwarding/PortForwardTableModel.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/PlainLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/TableStyling.hpp"
#include "VelmoraCore/Forwarding/PortForwardManager.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

namespace {

namespace Texts = PortForwardSheetTexts;

constexpr int margin = 16;
constexpr int spacing = 8;
constexpr int inputHeight = 28;
constexpr int tableMinimumHeight = 180;
constexpr int rowHeight = 34;
// The columns' shares of the table's width.
constexpr std::array<int, 3> columnWeights{230, 48, 180};

QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The status line wraps onto up to three lines, so that a server's refusal and its likely cause
// read whole beside the buttons; only what lies beyond them is cut, and the tooltip keeps it all.
class StatusLineLabel final : public QLabel {
public:
    explicit StatusLineLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

    void setFullText(const QString& text) {
        fullText_ = text;
        setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    static constexpr int maximumLines = 3;

    void fit() {
        const QFontMetrics metrics = fontMetrics();
        const QRect room(0, 0, std::max(1, width()), metrics.lineSpacing() * (maximumLines + 1));
        const auto fits = [&](const QString& text) {
            return metrics.boundingRect(room, Qt::TextWordWrap, text).height() <=
                   metrics.lineSpacing() * maximumLines;
        };
        QString shown = fullText_;
        if (!fits(shown)) {
            // The longest beginning that still fits with "…" after it.
            qsizetype low = 0;
            qsizetype high = fullText_.size();
            while (low < high) {
                const qsizetype middle = (low + high + 1) / 2;
                if (fits(fullText_.left(middle) + QStringLiteral("…")))
                    low = middle;
                else
                    high = middle - 1;
            }
            shown = fullText_.left(low) + QStringLiteral("…");
        }
        if (shown != text())
            setText(shown);
    }

    QString fullText_;
};

}  // namespace

PortForwardSheetController::PortForwardSheetController(std::shared_ptr<PortForwardManager> manager,
                                                       std::shared_ptr<const PortForwardRuleStore> store,
                                                       std::string endpointKey, QWidget* parent,
                                                       std::shared_ptr<OperationLog> log,
                                                       ThemeProviding* themeProvider)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      actions_(std::make_shared<const PortForwardSheetActions>(std::move(manager), std::move(store),
                                                               log ? std::move(log) : OperationLog::shared(),
                                                               std::move(endpointKey))),
      themeProvider_(themeProvider != nullptr ? themeProvider : &ThemeManager::shared()),
      worker_(std::make_shared<BackgroundReaper>()) {
    setWindowTitle(toQString(Texts::title));
    setFixedSize(contentSize);
    buildInterface();
    applyTheme();
    connect(themeProvider_, &ThemeProviding::themeDidChange, this, &PortForwardSheetController::applyTheme);
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(pollInterval);
    connect(refreshTimer_, &QTimer::timeout, this, &PortForwardSheetController::refresh);
    // However the sheet ends (the close button, Escape, dismiss), polling stops and it goes away.
    connect(this, &QDialog::finished, this, [this] {
        refreshTimer_->stop();
        deleteLater();
    });
}

PortForwardSheetController::~PortForwardSheetController() {
    // Joining the worker could wait for the server, and so could letting go of the manager last:
    // the reaper does both off the GUI thread.
    BackgroundReaper::shared().run([worker = std::move(worker_), actions = std::move(actions_)]() mutable {
        worker.reset();
        actions.reset();
    });
}

void PortForwardSheetController::buildInterface() {
    titleLabel_ = plainLabel(toQString(Texts::title), 12, QFont::DemiBold, this);
    // Wrapped, not shortened: cut at its tail it ended "R 9000:localhos…" in every theme.
    hintLabel_ = new QLabel(toQString(Texts::hint), this);
    hintLabel_->setTextFormat(Qt::PlainText);
    hintLabel_->setFont(systemFont(11));
    hintLabel_->setWordWrap(true);
    hintLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    inputField_ = new QLineEdit(this);
    inputField_->setPlaceholderText(toQString(Texts::placeholder));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    inputField_->setFont(mono);
    inputField_->setFixedHeight(inputHeight);
    inputField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(inputField_, &QLineEdit::returnPressed, this, &PortForwardSheetController::addRule);
    addButton_ = new ChromeButton(ChromeButton::Variant::primary, toQString(Texts::addButton), std::nullopt,
                                  this, themeProvider_);
    connect(addButton_, &QAbstractButton::clicked, this, &PortForwardSheetController::addRule);
    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(spacing);
    inputRow->addWidget(inputField_, 1, Qt::AlignVCenter);
    inputRow->addWidget(addButton_, 0, Qt::AlignVCenter);

    tableModel_ = new PortForwardTableModel(model_, themeProvider_, this);
    tableView_ = new QTableView;
    tableView_->setModel(tableModel_);
    tableView_->setItemDelegate(new PortForwardCellDelegate(tableView_));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setTextElideMode(Qt::ElideRight);
    tableView_->setWordWrap(false);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TableStyling::style(tableView_, rowHeight, themeProvider_);
    tableView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->horizontalHeader()->setSectionsClickable(false);
    tableView_->viewport()->installEventFilter(this);
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PortForwardSheetController::updateButtons);

    // The table in a rounded frame, with the empty text centred over it.
    tableFrame_ = new QWidget(this);
    tableFrame_->setObjectName(QStringLiteral("portForwardTableFrame"));
    tableFrame_->setAttribute(Qt::WA_StyledBackground);
    tableFrame_->setMinimumHeight(tableMinimumHeight);
    auto* frameLayout = new QGridLayout(tableFrame_);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(tableView_, 0, 0);
    emptyLabel_ = plainLabel(toQString(Texts::empty), 11, QFont::Normal, tableFrame_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    frameLayout->addWidget(emptyLabel_, 0, 0, Qt::AlignCenter);

    auto* status = new StatusLineLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setFont(systemFont(11));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_ = status;
    const auto secondary = [this](std::string_view title, void (PortForwardSheetController::*action)()) {
        auto* button = new ChromeButton(ChromeButton::Variant::secondary, toQString(title), std::nullopt,
                                        this, themeProvider_);
        connect(button, &QAbstractButton::clicked, this, action);
        return button;
    };
    startButton_ = secondary(Texts::startButton, &PortForwardSheetController::startSelected);
    stopButton_ = secondary(Texts::stopButton, &PortForwardSheetController::stopSelected);
    deleteButton_ = secondary(Texts::deleteButton, &PortForwardSheetController::deleteSelected);
    closeButton_ = secondary(Texts::closeButton, &PortForwardSheetController::closeSheet);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->setSpacing(spacing);
    bottomRow->addWidget(statusLabel_, 1, Qt::AlignVCenter);
    for (ChromeButton* button : {startButton_, stopButton_, deleteButton_, closeButton_})
        bottomRow->addWidget(button, 0, Qt::AlignVCenter);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(margin, margin, margin, margin);
    main->setSpacing(spacing);
    main->addWidget(titleLabel_);
    main->addWidget(hintLabel_);
    main->addLayout(inputRow);
    main->addWidget(tableFrame_, 1);
    main->addLayout(bottomRow);
    updateButtons();
}

void PortForwardSheetController::applyTheme() {
    if (!themeProvider_)
        return;
    const AppTheme& theme = themeProvider_->theme();
    const ThemeColor& fieldBackground = theme.isDark ? theme.canvas : theme.raised;
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toQColor(theme.raised));
    setPalette(palette);
    setTextColor(titleLabel_, theme.textPrimary);
    setTextColor(hintLabel_, theme.textSecondary);
    setTextColor(emptyLabel_, theme.textTertiary);
    inputField_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                              "border-radius: 6px; padding: 0 6px; }")
                                   .arg(toQString(fieldBackground.hexString()),
                                        toQString(theme.textPrimary.hexString()),
                                        toQString(theme.border.hexString())));
    QPalette fieldPalette = inputField_->palette();
    fieldPalette.setColor(QPalette::PlaceholderText, toQColor(theme.textTertiary));
    inputField_->setPalette(fieldPalette);
    tableFrame_->setStyleSheet(
        QStringLiteral("#portForwardTableFrame { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(toQString(fieldBackground.hexString()), toQString(theme.border.hexString())));
    TableStyling::style(tableView_, rowHeight, themeProvider_);
    QPalette tablePalette = tableView_->palette();
    tablePalette.setColor(QPalette::Base, toQColor(fieldBackground));
    tableView_->setPalette(tablePalette);
    tableModel_->themeChanged();
    // The status keeps the colour of what it says (an error stays red).
    setTextColor(statusLabel_, color(theme, status_.tone));
}

void PortForwardSheetController::present() {
    if (isVisible()) {
        raise();
        activateWindow();
        inputField_->setFocus();
        return;
    }
    if (parentWidget() != nullptr && hasAttachedSheet(parentWidget()))
        return;
    runAction(
        [](const PortForwardSheetActions& actions) {
            PortForwardSheetOutcome outcome;
            outcome.savedSpecs = actions.savedSpecs();
            return outcome;
        },
        {});
    open();
    inputField_->setFocus();
    refresh();
    refreshTimer_->start();
}

void PortForwardSheetController::followManager(std::shared_ptr<PortForwardManager> manager) {
    if (!manager || manager == actions_->manager())
        return;
    // Actions still queued finish on the manager they began with; the last hold on it may wait for
    // its threads, so it is let go of off the GUI thread.
    std::shared_ptr<const PortForwardSheetActions> previous = std::exchange(
        actions_, std::make_shared<const PortForwardSheetActions>(actions_->onManager(std::move(manager))));
    BackgroundReaper::shared().run([previous = std::move(previous)]() mutable { previous.reset(); });
    // What the status line said was about the connection that ended.
    showStatus({});
    refresh();
}

void PortForwardSheetController::dismiss() {
    closeSheet();
}

void PortForwardSheetController::closeSheet() {
    refreshTimer_->stop();
    if (isVisible())
        reject();
    else
        deleteLater();
}

void PortForwardSheetController::refresh() {
    // The manager answers from memory under a lock that no I/O holds.
    const auto& manager = actions_->manager();
    applyRules(manager->rules(), manager->failedStarts());
}

void PortForwardSheetController::applyRules(const std::vector<PortForwardRule>& rules,
                                            const std::vector<PortForwardFailedStart>& failed) {
    const PortForwardSheetModel::Reload reload = model_.apply(rules, selectedIndex(), failed);
    if (reload.reloaded) {
        tableModel_->reload();
        selectRow(reload.selection);
        emptyLabel_->setVisible(model_.rows().empty());
    }
    // A rule that started but whose connections the server refuses is no success any more.
    if (startedLine_) {
        if (const auto failure = model_.failureAfterStart(*startedLine_))
            showStatus(*failure);
    }
    updateButtons();
}

std::optional<std::size_t> PortForwardSheetController::selectedIndex() const {
    const QModelIndexList selected = tableView_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    return static_cast<std::size_t>(selected.front().row());
}

void PortForwardSheetController::selectRow(std::optional<std::size_t> row) {
    if (row && *row < model_.rows().size())
        tableView_->selectRow(static_cast<int>(*row));
    else
        tableView_->clearSelection();
    updateButtons();
}

void PortForwardSheetController::updateButtons() {
    const PortForwardSheetButtons enabled = model_.buttons(selectedIndex(), busy_);
    addButton_->setEnabled(enabled.add);
    startButton_->setEnabled(enabled.start);
    stopButton_->setEnabled(enabled.stop);
    deleteButton_->setEnabled(enabled.remove);
}

void PortForwardSheetController::showStatus(const PortForwardSheetStatus& status,
                                            std::optional<std::string> startedLine) {
    status_ = status;
    startedLine_ = std::move(startedLine);
    static_cast<StatusLineLabel*>(statusLabel_)->setFullText(toQString(status.text));
    if (themeProvider_)
        setTextColor(statusLabel_, color(themeProvider_->theme(), status.tone));
}

void PortForwardSheetController::confirmExposure(const PortForwardSpec& spec,
                                                 std::function<void(bool)> answered) {
    const std::optional<PortForwardExposureQuestion> question = PortForwardSheetModel::exposureQuestion(spec);
    if (!question) {
        answered(true);
        return;
    }
    QStringList buttons;
    for (const std::string& title : question->buttons)
        buttons << toQString(title);
    auto* alert = new AlertDialog(toQString(question->message), toQString(question->informative), buttons);
    const QPointer<PortForwardSheetController> guard(this);
    runAlert(alert, this, [guard, answered = std::move(answered)](int response) {
        if (guard)
            answered(response == AlertDialog::firstButtonResponse +
                                     static_cast<int>(PortForwardExposureQuestion::proceedIndex));
    });
}

void PortForwardSheetController::addRule() {
    if (busy_.adding)
        return;
    const PortForwardTypedRule typed = PortForwardSheetModel::typedRule(toStdString(inputField_->text()));
    if (typed.failure) {
        showStatus(*typed.failure);
        return;
    }
    if (!typed.spec)
        return;
    const PortForwardSpec spec = *typed.spec;
    busy_.adding = true;  // also while the question is open, so Return cannot ask twice
    updateButtons();
    confirmExposure(spec, [this, spec](bool proceed) {
        if (!proceed) {
            busy_.adding = false;
            updateButtons();
            showStatus(Texts::declined(spec));
            return;
        }
        runAction([spec](const PortForwardSheetActions& actions) { return actions.add(spec); },
                  [](PortForwardSheetController& sheet, const PortForwardSheetOutcome& outcome) {
                      sheet.busy_.adding = false;
                      if (outcome.started)
                          sheet.inputField_->clear();
                  });
    });
}

void PortForwardSheetController::startSelected() {
    const PortForwardSheetRow* selected = model_.row(selectedIndex());
    if (selected == nullptr || selected->isRunning() || busy_.starting)
        return;
    const PortForwardSheetRow row = *selected;
    busy_.starting = true;
    updateButtons();
    confirmExposure(row.spec, [this, row](bool proceed) {
        if (!proceed) {
            busy_.starting = false;
            updateButtons();
            return;
        }
        runAction([row](const PortForwardSheetActions& actions) { return actions.start(row); },
                  [](PortForwardSheetController& sheet, const PortForwardSheetOutcome&) {
                      sheet.busy_.starting = false;
                  });
    });
}

void PortForwardSheetController::stopSelected() {
    const PortForwardSheetRow* selected = model_.row(selectedIndex());
    if (selected == nullptr || !selected->isRunning())
        return;
    const PortForwardSheetRow row = *selected;
    runAction([row](const PortForwardSheetActions& actions) { return actions.stop(row); }, {});
}

void PortForwardSheetController::deleteSelected() {
    const PortForwardSheetRow* selected = model_.row(selectedIndex());
    if (selected == nullptr || busy_.deleting)
        return;
    const PortForwardSheetRow row = *selected;
    busy_.deleting = true;
    updateButtons();
    runAction([row](const PortForwardSheetActions& actions) { return actions.remove(row); },
              [](PortForwardSheetController& sheet, const PortForwardSheetOutcome&) {
                  sheet.busy_.deleting = false;
              });
}

void PortForwardSheetController::runAction(Job job, Done done) {
    ++pendingActions_;
    const QPointer<PortForwardSheetController> guard(this);
    worker_->run([actions = actions_, job = std::move(job), done = std::move(done), guard] {
        PortForwardSheetOutcome outcome;
        try {
            outcome = job(*actions);
        } catch (const std::exception& error) {
            outcome.status = Texts::failure(error.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, outcome = std::move(outcome)] {
                if (!guard)
                    return;
                --guard->pendingActions_;
                if (done)
                    done(*guard, outcome);
                guard->finishAction(outcome);
            },
            Qt::QueuedConnection);
    });
}

void PortForwardSheetController::finishAction(const PortForwardSheetOutcome& outcome) {
    model_.setSavedSpecs(outcome.savedSpecs);
    if (outcome.status)
        showStatus(*outcome.status, outcome.startedLine);
    refresh();
    emit actionFinished();
}

bool PortForwardSheetController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView_->viewport() && event->type() == QEvent::Resize)
        layoutColumns();
    return QDialog::eventFilter(watched, event);
}

void PortForwardSheetController::layoutColumns() {
    // The columns share the table's width in fixed proportions, the last one taking the rest.
    const int width = tableView_->viewport()->width();
    int total = 0;
    for (const int weight : columnWeights)
        total += weight;
    int used = 0;
    for (int column = 0; column + 1 < static_cast<int>(columnWeights.size()); ++column) {
        const int size = width * columnWeights[static_cast<std::size_t>(column)] / total;
        tableView_->horizontalHeader()->resizeSection(column, size);
        used += size;
    }
    tableView_->horizontalHeader()->resizeSection(static_cast<int>(columnWeights.size()) - 1,
                                                  std::max(0, width - used));
}

}  // namespace velmora
