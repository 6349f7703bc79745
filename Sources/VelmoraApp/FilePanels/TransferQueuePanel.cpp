#include "VelmoraApp/FilePanels/TransferQueuePanel.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/MiddleElidedLabel.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraApp/Kit/SymbolIcons.hpp"
#include "VelmoraCore/Interface/FilePanels/TransferQueueModel.hpp"

namespace velmora {

namespace {

constexpr int rowHeight = 42;

template <typename Label = QLabel>
Label* rowLabel(QWidget* parent, int pixelSize) {
    auto* label = new Label(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void setColour(QLabel* label, const ThemeColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    label->setPalette(palette);
}

}  // namespace

TransferQueueRow::TransferQueueRow(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      nameLabel_(rowLabel<MiddleElidedLabel>(this, 12)),
      detailLabel_(rowLabel(this, 11)),
      toggleButton_(new ChromeButton(ChromeButtonVariant::icon, QString(), std::string("pause.fill"), this,
                                     themeProvider)),
      retryButton_(new ChromeButton(ChromeButtonVariant::icon, QString(), std::string("arrow.clockwise"),
                                    this, themeProvider)),
      cancelButton_(
          new ChromeButton(ChromeButtonVariant::icon, QString(), std::string("xmark"), this, themeProvider)) {
    retryButton_->setToolTip(QStringLiteral("重试这一条（从断点继续）"));
    retryButton_->hide();
    connect(toggleButton_, &QAbstractButton::clicked, this, [this] {
        if (onToggle)
            onToggle(state_);
    });
    connect(retryButton_, &QAbstractButton::clicked, this, [this] {
        if (onRetry)
            onRetry();
    });
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(nameLabel_);
    texts->addWidget(detailLabel_);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addLayout(texts, 1);
    line->addWidget(toggleButton_, 0, Qt::AlignVCenter);
    line->addWidget(retryButton_, 0, Qt::AlignVCenter);
    line->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    setFixedHeight(rowHeight);
    applyTheme();
}

void TransferQueueRow::update(const TransferTask& task) {
    state_ = task.state;
    // Shortened in the middle when narrow: both ends of the name stay.
    nameLabel_->setText(displayText(TransferQueueModel::rowName(task)));
    nameLabel_->setToolTip(plainToolTip(nameLabel_->text()));
    task_ = task;
    showDetail();
    const AppTheme& palette = theme();
    switch (TransferQueueModel::detailTone(task.state)) {
        case TransferQueueModel::DetailTone::success:
            setColour(detailLabel_, palette.success);
            break;
        case TransferQueueModel::DetailTone::danger:
            setColour(detailLabel_, palette.danger);
            break;
        case TransferQueueModel::DetailTone::secondary:
            setColour(detailLabel_, palette.textSecondary);
            break;
    }
    const TransferQueueModel::RowButtons buttons = TransferQueueModel::rowButtons(task);
    cancelButton_->setToolTip(toQString(buttons.cancelTooltip));
    toggleButton_->setVisible(buttons.toggle);
    cancelButton_->setVisible(buttons.cancel);
    retryButton_->setVisible(buttons.retry);
    if (buttons.toggle && toggleButton_->symbol() != buttons.toggleSymbol) {
        toggleButton_->setSymbol(buttons.toggleSymbol);
    }
    toggleButton_->setToolTip(toQString(buttons.toggleTooltip));
}

void TransferQueueRow::showDetail() {
    if (!task_)
        return;
    const QFontMetrics metrics(detailLabel_->font());
    const int width = detailLabel_->contentsRect().width();
    const std::string fitted = TransferQueueModel::fittedDetailText(*task_, [&](std::string_view text) {
        // Not laid out yet: whole, until the row has its width.
        return width <= 0 || metrics.horizontalAdvance(displayText(text)) <= width;
    });
    detailLabel_->setText(displayText(fitted));
    // The whole text, also where the row shows it shortened.
    detailLabel_->setToolTip(plainToolTip(displayText(TransferQueueModel::detailText(*task_))));
}

void TransferQueueRow::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    showDetail();
}

void TransferQueueRow::applyTheme() {
    setColour(nameLabel_, theme().textPrimary);
    setColour(detailLabel_, theme().textSecondary);
}

TransferQueuePanel::TransferQueuePanel(QWidget* parent, ThemeProviding* themeProvider)
    : ThemedView(parent, themeProvider),
      titleButton_(new QPushButton(this)),
      rowsScroll_(new QScrollArea(this)),
      rowsHost_(new QWidget),
      rowsStack_(new QVBoxLayout(rowsHost_)) {
    titleButton_->setFlat(true);
    QFont font = titleButton_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    titleButton_->setFont(font);
    titleButton_->setStyleSheet(QStringLiteral("text-align: left; border: none; padding: 2px;"));
    titleButton_->setText(QStringLiteral("传输队列"));
    // It asks for the room of its whole text and takes less: the text is fitted to what it gets.
    titleButton_->setMinimumWidth(1);
    connect(titleButton_, &QPushButton::clicked, this, &TransferQueuePanel::toggleExpanded);

    rowsStack_->setContentsMargins(0, 0, 0, 0);
    rowsStack_->setSpacing(2);
    rowsStack_->addStretch(1);
    rowsScroll_->setWidget(rowsHost_);
    rowsScroll_->setWidgetResizable(true);
    rowsScroll_->setFrameShape(QFrame::NoFrame);
    rowsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsScroll_->viewport()->setAutoFillBackground(false);
    rowsHost_->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(titleButton_);
    column->addWidget(rowsScroll_, 1);
    hide();
    applyTheme();
    refreshExpansion();
}

TransferQueueRow* TransferQueuePanel::row(const TransferID& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

void TransferQueuePanel::update(const std::vector<TransferTask>& tasks) {
    const std::vector<TransferTask> shown = TransferQueueModel::shownTasks(tasks);
    shown_ = shown;
    titleButton_->setText(toQString(TransferQueueModel::title(shown)));
    setVisible(!shown.empty());
    syncRows(shown);
    showTitle();
    refreshExpansion();
}

void TransferQueuePanel::showTitle() {
    const QFontMetrics metrics(titleButton_->font());
    // The button's padding, its icon and the gap after it.
    const int width = titleButton_->width() - titleButton_->iconSize().width() - 8;
    const std::string fitted = TransferQueueModel::fittedTitle(shown_, [&](std::string_view text) {
        return !titleButton_->isVisible() || metrics.horizontalAdvance(toQString(text)) <= width;
    });
    titleButton_->setText(toQString(fitted));
    const std::string whole = TransferQueueModel::title(shown_);
    titleButton_->setToolTip(fitted == whole ? QString() : toQString(whole));
}

void TransferQueuePanel::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    showTitle();
}

void TransferQueuePanel::showEvent(QShowEvent* event) {
    ThemedView::showEvent(event);
    showTitle();
}

void TransferQueuePanel::toggleExpanded() {
    isExpanded_ = !isExpanded_;
    refreshExpansion();
}

void TransferQueuePanel::refreshExpansion() {
    const bool hasRows = !rows_.empty();
    const char* symbol = isExpanded_ ? "chevron.down" : "chevron.right";
    if (const auto icon = SymbolIconCache::image(symbol, 10, QFont::DemiBold))
        titleButton_->setIcon(QIcon(SymbolIcons::tinted(*icon, 10, toQColor(theme().textSecondary), 2.0)));
    titleButton_->setAccessibleDescription(isExpanded_ ? QStringLiteral("收起传输队列")
                                                       : QStringLiteral("展开传输队列"));
    rowsScroll_->setVisible(isExpanded_ && hasRows);
    titleButton_->setEnabled(hasRows);
    setFixedHeight(TransferQueueModel::height(rows_.size(), isExpanded_));
}

void TransferQueuePanel::syncRows(const std::vector<TransferTask>& shown) {
    std::vector<TransferID> ids;
    for (const TransferTask& task : shown)
        ids.push_back(task.id);
    for (auto entry = rows_.begin(); entry != rows_.end();) {
        if (std::find(ids.begin(), ids.end(), entry->first) == ids.end()) {
            entry->second->deleteLater();
            entry = rows_.erase(entry);
        } else {
            ++entry;
        }
    }
    for (const TransferTask& task : shown) {
        TransferQueueRow* shownRow = row(task.id);
        if (shownRow == nullptr)
            shownRow = rows_[task.id] = makeRow(task.id);
        shownRow->update(task);
    }
    if (ids == order_)
        return;  // progress only: the stack stays as it is
    order_ = ids;
    for (const TransferID& id : order_)
        rowsStack_->removeWidget(rows_[id]);
    int at = 0;
    for (const TransferID& id : order_)
        rowsStack_->insertWidget(at++, rows_[id]);
}

TransferQueueRow* TransferQueuePanel::makeRow(const TransferID& id) {
    auto* made = new TransferQueueRow(rowsHost_, themeProvider());
    const QPointer<TransferQueuePanel> self(this);
    made->onToggle = [self, id](TransferState state) {
        if (!self)
            return;
        if (state == TransferState::paused) {
            if (self->onResume)
                self->onResume(id);
        } else if (self->onPause) {
            self->onPause(id);
        }
    };
    made->onCancel = [self, id] {
        if (self && self->onCancel)
            self->onCancel(id);
    };
    made->onRetry = [self, id] {
        if (self && self->onRetry)
            self->onRetry(id);
    };
    return made;
}

void TransferQueuePanel::applyTheme() {
    QPalette palette = titleButton_->palette();
    palette.setColor(QPalette::ButtonText, toQColor(theme().textSecondary));
    titleButton_->setPalette(palette);
}

}  // namespace velmora
