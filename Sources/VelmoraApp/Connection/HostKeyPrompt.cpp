#include "VelmoraApp/Connection/HostKeyPrompt.hpp"

#include <future>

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

QtHostKeyPrompter::QtHostKeyPrompter(QWidget* parent) : context(new QObject), parent(parent) {}

QtHostKeyPrompter::~QtHostKeyPrompter() {
    context->deleteLater();
}

bool QtHostKeyPrompter::confirmHostKey(const HostKeyInfo& key) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    QMetaObject::invokeMethod(
        context,
        // `this` outlives the call: this worker waits for the answer below.
        [this, key, answer] {
            velmora::confirmHostKey(key, parent.data(),
                                    [answer](bool trusted) { answer->set_value(trusted); });
        },
        Qt::QueuedConnection);
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;  // the prompt was dropped before it could answer
    }
}

}  // namespace velmora
