#pragma once

// Asks whether to trust a host key that no known-hosts file holds. GUI thread only; it writes
// nothing: the caller trusts the waiting session on a yes.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"

namespace velmora {

class AlertDialog;

/// A sheet on `parent` when that window shows none, else application-modal. completion(true) only
/// for "信任并继续". Answers the alert it shows.
AlertDialog* confirmHostKey(const HostKeyInfo& key, QWidget* parent,
                            std::function<void(bool trusted)> completion);

/// The attempt's host-key question: its worker waits for the answer while the GUI thread shows
/// the prompt. Create it on the GUI thread; a prompt that can no longer be shown answers false.
class QtHostKeyPrompter final : public ConnectPrompter {
public:
    explicit QtHostKeyPrompter(QWidget* parent);
    ~QtHostKeyPrompter() override;
    QtHostKeyPrompter(const QtHostKeyPrompter&) = delete;
    QtHostKeyPrompter& operator=(const QtHostKeyPrompter&) = delete;
    [[nodiscard]] bool confirmHostKey(const HostKeyInfo& key) override;

private:
    QObject* const context;  // GUI thread; other threads only queue calls to it
    QPointer<QWidget> parent;
};

}  // namespace velmora
