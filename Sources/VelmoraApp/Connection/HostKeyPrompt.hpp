#pragma once

// Asks whether to trust a host key that no known-hosts file holds. GUI thread only; it writes
// nothing: the caller trusts the waiting session on a yes.

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"

class QKeyEvent;

namespace velmora {

class AlertDialog;

/// Where keys typed at the question go instead: the terminal of the tab being connected.
using TypedKeys = std::function<void(QKeyEvent& key)>;

/// A sheet on `parent` when that window shows none, else application-modal. completion(true) only
/// for "信任并继续", clicked or pressed once the user moved to it with Tab: the question has no
/// default button and no button has the keyboard at first. Keys typed meanwhile (the user typing
/// for the terminal, who may not have seen the question) go to `typedKeys`, or nowhere. Answers
/// the alert it shows.
AlertDialog* confirmHostKey(const HostKeyQuestion& question, QWidget* parent,
                            std::function<void(bool trusted)> completion, TypedKeys typedKeys = {});

/// The attempt's host-key question: its worker waits for the answer while the GUI thread shows
/// the prompt. Create it on the GUI thread. A prompt that can no longer be shown (dismissed, or its
/// parent went away) answers false, so the worker never waits for good.
class QtHostKeyPrompter final : public ConnectPrompter {
public:
    explicit QtHostKeyPrompter(QWidget* parent, TypedKeys typedKeys = {});
    ~QtHostKeyPrompter() override;
    QtHostKeyPrompter(const QtHostKeyPrompter&) = delete;
    QtHostKeyPrompter& operator=(const QtHostKeyPrompter&) = delete;
    [[nodiscard]] bool confirmHostKey(const HostKeyInfo& key, const HostKeyQuestion& question) override;

    /// GUI thread: answers the open prompt "no" (closing it) and every later question at once.
    void dismiss();
    /// GUI thread: the prompt showing now, if any.
    [[nodiscard]] AlertDialog* openAlert() const;

    /// The question waiting for its answer, shared with the prompt on screen.
    struct Pending;

private:
    // GUI thread: holds the parent and the prompt on screen; other threads only queue calls to it.
    QObject* const context;
    const std::shared_ptr<Pending> pending;
};

}  // namespace velmora
