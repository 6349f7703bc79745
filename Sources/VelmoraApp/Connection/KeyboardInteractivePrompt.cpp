#include "VelmoraApp/Connection/KeyboardInteractivePrompt.hpp"

#include <limits>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

constexpr int rowHeight = 34;
constexpr int contentWidth = 320;
constexpr int visibleLimit = 204;

QString serverText(const KeyboardInteractiveChallenge& challenge) {
    const QString name = toQString(challenge.name);
    const QString instruction = toQString(challenge.instruction);
    if (!name.isEmpty() && !instruction.isEmpty())
        return name + "\n" + instruction;
    if (!name.isEmpty() || !instruction.isEmpty())
        return name.isEmpty() ? instruction : name;
    return QStringLiteral("按服务器提示逐项填写后点「继续」。");
}

// A chain's jump hosts and its target ask alike: the first line says which one asks.
QString informativeText(const KeyboardInteractiveChallenge& challenge) {
    if (challenge.asker.empty())
        return serverText(challenge);
    return QStringLiteral("提问的主机：") + toQString(challenge.asker) + "\n" + serverText(challenge);
}

// Remembers which alert shows which reply box, so that only that alert is ended.
class PromptTracker final : public QObject {
public:
    PromptTracker(QObject* parent, std::shared_ptr<KeyboardReplyBox> replyBox)
        : QObject(parent), replyBox(std::move(replyBox)) {}
    const std::shared_ptr<KeyboardReplyBox> replyBox;
    QPointer<AlertDialog> alert;
};

}  // namespace

AlertDialog* presentKeyboardInteractive(
    const KeyboardInteractiveChallenge& challenge,
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    const int count = static_cast<int>(challenge.prompts.size());
    const int height = std::max(rowHeight * count, rowHeight);
    auto* content = new QWidget;
    content->setFixedSize(contentWidth, height);
    QFont labelFont = QApplication::font();
    labelFont.setPointSizeF(12);
    QFont fieldFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fieldFont.setPointSizeF(13);
    std::vector<QPointer<QLineEdit>> fields;
    for (int index = 0; index < count; ++index) {
        const KeyboardInteractivePrompt& prompt = challenge.prompts[static_cast<std::size_t>(index)];
        const QString text = toQString(prompt.text);
        const int top = rowHeight * index;
        auto* label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        label->setFont(labelFont);
        label->setGeometry(0, top + 8, 100, 20);
        const QString shown = text.isEmpty() ? QStringLiteral("第 %1 项").arg(index + 1) : text;
        label->setText(QFontMetrics(labelFont).elidedText(shown, Qt::ElideRight, 100));
        label->setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
        auto* field = new QLineEdit(content);
        field->setFont(fieldFont);
        field->setGeometry(108, top + 6, 212, 24);
        // An answer is taken whole (a line edit would keep 32767 characters of a paste).
        field->setMaxLength(std::numeric_limits<int>::max());
        if (!prompt.echo) {
            field->setEchoMode(QLineEdit::Password);
            field->setPlaceholderText(QStringLiteral("输入不回显"));
        }
        fields.emplace_back(field);
    }
    QWidget* accessory = content;
    if (height > visibleLimit) {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(content);
        scroll->setFixedSize(contentWidth + scroll->verticalScrollBar()->sizeHint().width(), visibleLimit);
        scroll->verticalScrollBar()->setValue(0);
        accessory = scroll;
    }
    auto* alert = new AlertDialog(QStringLiteral("服务器要求验证身份"), informativeText(challenge),
                                  {QStringLiteral("继续"), QStringLiteral("取消")});
    alert->setAccessoryView(accessory);
    if (!fields.empty())
        alert->setInitialFirstResponder(fields.front());
    runAlert(alert, nullptr, [fields, completion = std::move(completion)](int response) {
        if (!completion)
            return;
        if (response != AlertDialog::firstButtonResponse) {
            completion(std::nullopt);
            return;
        }
        std::vector<std::string> answers;
        for (const QPointer<QLineEdit>& field : fields)
            answers.push_back(field ? toStdString(field->text()) : std::string());
        completion(std::move(answers));
    });
    alert->raise();
    alert->activateWindow();
    return alert;
}

QtKeyboardPromptPresenter::QtKeyboardPromptPresenter() : context(new QObject) {}

// Posted, so it runs after every call queued before; later queued calls are dropped with it.
QtKeyboardPromptPresenter::~QtKeyboardPromptPresenter() {
    context->deleteLater();
}

void QtKeyboardPromptPresenter::present(const KeyboardInteractiveChallenge& challenge,
                                        const std::shared_ptr<KeyboardReplyBox>& replyBox) {
    QObject* target = context;
    QMetaObject::invokeMethod(
        target,
        [target, challenge, replyBox] {
            if (replyBox->isAbandoned()) {
                replyBox->answer(std::nullopt);
                return;
            }
            auto* tracker = new PromptTracker(target, replyBox);
            QPointer<PromptTracker> guard(tracker);
            tracker->alert = presentKeyboardInteractive(challenge, [replyBox, guard](auto answer) {
                replyBox->answer(std::move(answer));
                if (guard)
                    guard->deleteLater();
            });
        },
        Qt::QueuedConnection);
}

void QtKeyboardPromptPresenter::abandon(const std::shared_ptr<KeyboardReplyBox>& replyBox) {
    QObject* target = context;
    QMetaObject::invokeMethod(
        target,
        [target, replyBox] {
            for (QObject* child : target->children()) {
                auto* tracker = dynamic_cast<PromptTracker*>(child);
                if (tracker != nullptr && tracker->replyBox == replyBox && tracker->alert)
                    tracker->alert->done(abandonedPromptResponse);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace velmora
