#include "VelmoraApp/Connection/HostKeyPrompt.hpp"

#include <future>
#include <mutex>

#include <QPointer>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

AlertDialog* confirmHostKey(const HostKeyInfo& key, QWidget* parent, std::function<void(bool)> completion) {
    auto* alert = new AlertDialog(QStringLiteral("首次连接 ") + toQString(key.host),
                                  QStringLiteral("服务器指纹：\n") + toQString(key.fingerprint()) +
                                      QStringLiteral("\n\n只有在你确认这是目标服务器时才应继续。"),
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

bool QtHostKeyPrompter::confirmHostKey(const HostKeyInfo& key) {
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
        [prompts, key, answer, pending = pending] {
            {
                const std::lock_guard guard(pending->lock);
                if (pending->current != answer)
                    return;  // dismissed before it could show
            }
            AlertDialog* alert = velmora::confirmHostKey(
                key, prompts->parent.data(),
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
