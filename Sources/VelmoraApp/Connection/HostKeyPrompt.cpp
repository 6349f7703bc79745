#include "VelmoraApp/Connection/HostKeyPrompt.hpp"

#include <algorithm>
#include <future>
#include <mutex>

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

namespace {

// The question's keyboard. It may appear while the user types for the terminal, so a typed key
// never answers it: Return and Space press a button only after the user went to it with Tab (to
// "取消" first), and only while they have typed nothing else at the question. Every other key,
// and Tab once typing began, goes to the terminal. Escape still cancels.
class QuestionKeys final : public QObject {
public:
    QuestionKeys(AlertDialog& alert, TypedKeys typedKeys)
        : QObject(&alert), alert(alert), typedKeys(std::move(typedKeys)) {
        alert.setFocusPolicy(Qt::StrongFocus);
        alert.setInitialFirstResponder(&alert);
        alert.installEventFilter(this);
        for (ChromeButton* button : alert.buttons())
            button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // every key comes here as a key press
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto& key = static_cast<QKeyEvent&>(*event);
        // Answered and hidden, the question still gets the keys that were on their way to it.
        const bool answered = !alert.isVisible();
        if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier && !answered)
            return false;
        if (isModifier(key.key()))
            return true;  // Shift on its way to Shift+Tab is no typing yet
        if (answered) {
            if (typedKeys)
                typedKeys(key);
            return true;
        }
        ChromeButton* chosen = focusedButton();
        const bool tab = key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
        if (tab && !typing) {
            const auto& buttons = alert.buttons();
            // "取消" (the last) first, then "信任并继续", and back.
            ChromeButton* next = chosen == buttons.back() ? buttons.front() : buttons.back();
            next->setFocus(Qt::TabFocusReason);
            return true;
        }
        const bool presses =
            key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space;
        if (chosen != nullptr && presses && !typing) {
            if (!key.isAutoRepeat())
                chosen->click();
            return true;
        }
        typing = true;
        if (chosen != nullptr)
            alert.setFocus(Qt::OtherFocusReason);
        if (typedKeys)
            typedKeys(key);
        return true;
    }

private:
    static bool isModifier(int key) {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
               key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock ||
               key == Qt::Key_Super_L || key == Qt::Key_Super_R;
    }

    ChromeButton* focusedButton() const {
        const auto& buttons = alert.buttons();
        const auto found = std::ranges::find(buttons, alert.focusWidget());
        return found != buttons.end() ? *found : nullptr;
    }

    AlertDialog& alert;
    const TypedKeys typedKeys;
    bool typing = false;
};

}  // namespace

AlertDialog* confirmHostKey(const HostKeyQuestion& question, QWidget* parent,
                            std::function<void(bool)> completion, TypedKeys typedKeys) {
    auto* alert = new AlertDialog(toQString(question.title), toQString(question.text),
                                  {QStringLiteral("信任并继续"), QStringLiteral("取消")});
    new QuestionKeys(*alert, std::move(typedKeys));
    alert->setHandsKeyboardBack(true);
    runAlert(alert, parent, [completion = std::move(completion)](int response) {
        if (completion)
            completion(response == AlertDialog::firstButtonResponse);
    });
    return alert;
}

struct QtHostKeyPrompter::Pending {
    using Answer = std::shared_ptr<std::promise<bool>>;

    /// Gives `answer` its value unless it already has one. Any thread.
    void settle(const Answer& answer, bool trusted) {
        {
            const std::lock_guard guard(lock);
            if (current != answer)
                return;
            current.reset();
        }
        answer->set_value(trusted);
    }

    std::mutex lock;  // guards current and dismissed
    Answer current;
    bool dismissed = false;
};

namespace {

class PromptContext final : public QObject {
public:
    PromptContext(QWidget* parent, TypedKeys typedKeys) : parent(parent), typedKeys(std::move(typedKeys)) {}
    const QPointer<QWidget> parent;
    const TypedKeys typedKeys;
    QPointer<AlertDialog> alert;
};

}  // namespace

QtHostKeyPrompter::QtHostKeyPrompter(QWidget* parent, TypedKeys typedKeys)
    : context(new PromptContext(parent, std::move(typedKeys))), pending(std::make_shared<Pending>()) {}

QtHostKeyPrompter::~QtHostKeyPrompter() {
    context->deleteLater();
}

bool QtHostKeyPrompter::confirmHostKey(const HostKeyInfo&, const HostKeyQuestion& question) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    {
        const std::lock_guard guard(pending->lock);
        if (pending->dismissed)
            return false;
        pending->current = answer;
    }
    auto* prompts = static_cast<PromptContext*>(context);
    QMetaObject::invokeMethod(
        prompts,
        [prompts, question, answer, pending = pending] {
            {
                const std::lock_guard guard(pending->lock);
                if (pending->current != answer)
                    return;  // dismissed before it could show
            }
            AlertDialog* alert = velmora::confirmHostKey(
                question, prompts->parent.data(),
                [pending, answer](bool trusted) { pending->settle(answer, trusted); }, prompts->typedKeys);
            prompts->alert = alert;
            // Closed with its parent (a form that ended) without an answer: no.
            QObject::connect(alert, &QObject::destroyed,
                             [pending, answer] { pending->settle(answer, false); });
        },
        Qt::QueuedConnection);
    return future.get();
}

void QtHostKeyPrompter::dismiss() {
    Pending::Answer open;
    {
        const std::lock_guard guard(pending->lock);
        pending->dismissed = true;
        open = pending->current;
    }
    if (AlertDialog* alert = openAlert())
        alert->reject();
    if (open)
        pending->settle(open, false);
}

AlertDialog* QtHostKeyPrompter::openAlert() const {
    return static_cast<PromptContext*>(context)->alert.data();
}

}  // namespace velmora
