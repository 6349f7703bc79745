#include "VelmoraApp/Connection/HostKeyPrompt.hpp"

#include <future>
#include <mutex>

#include <QPointer>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

AlertDialog* confirmHostKey(const HostKeyQuestion& question, QWidget* parent,
                            std::function<void(bool)> completion) {
    auto* alert = new AlertDialog(toQString(question.title), toQString(question.text),
                                  {QStringLiteral("信任并继续"), QStringLiteral("取消")});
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
    explicit PromptContext(QWidget* parent) : parent(parent) {}
    const QPointer<QWidget> parent;
    QPointer<AlertDialog> alert;
};

}  // namespace

QtHostKeyPrompter::QtHostKeyPrompter(QWidget* parent)
    : context(new PromptContext(parent)), pending(std::make_shared<Pending>()) {}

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
                [pending, answer](bool trusted) { pending->settle(answer, trusted); });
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
