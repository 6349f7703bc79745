#include "VelmoraApp/Connection/HostKeyPrompt.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/SSH/SSHError.hpp"

namespace velmora {

namespace {

// Keys the display still sends to the windows the question blocks, until it has mapped the
// question and moved the keyboard there: Qt would drop them unread. Each is sent back to the
// question through the display once the question has the keyboard, and keys that come meanwhile
// wait behind them, so the order holds. X11 only; elsewhere it does nothing.
class BlockedKeysRelay final : public QAbstractNativeEventFilter {
public:
    explicit BlockedKeysRelay(QWidget& question) : question(question) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            connection = x11->connection();
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }

    /// Answered before it ever had the keyboard: what waited for it is dropped, as Qt would have
    /// done, rather than played into the window that has the keyboard now, where Return could
    /// press a button.
    void forgetHeld() { held.clear(); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto kind = event->response_type & ~0x80;
        if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT) {
            const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
            if (focus->event == questionWindow() && focus->detail != XCB_NOTIFY_DETAIL_POINTER) {
                focused = kind == XCB_FOCUS_IN;
                if (focused)
                    sendHeld();
            }
            return false;
        }
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return false;
        const auto& key = *static_cast<const xcb_key_press_event_t*>(message);
        if ((event->response_type & 0x80) != 0) {
            if (key.event == questionWindow() && inFlight > 0)
                --inFlight;  // one sent back, now in its place
            return false;
        }
        if (!held.empty() || (!focused && question.isVisible() && blocked(key.event))) {
            held.push_back(key);
            return true;
        }
        if (inFlight > 0 || (question.isVisible() && blocked(key.event))) {
            resend(key);
            return true;
        }
        return false;
    }

private:
    void sendHeld() {
        for (const xcb_key_press_event_t& key : held)
            resend(key);
        held.clear();
    }

    xcb_window_t questionWindow() const { return static_cast<xcb_window_t>(question.internalWinId()); }

    // A window of this program under the question, which Qt gives no keys while the question shows.
    bool blocked(xcb_window_t window) const {
        const QWindow* own = question.windowHandle();
        if (own == nullptr || window == questionWindow())
            return false;
        const auto windows = QGuiApplication::topLevelWindows();
        const auto found = std::ranges::find_if(
            windows, [window](const QWindow* w) { return w->handle() != nullptr && w->winId() == window; });
        if (found == windows.end() || ((*found)->flags() & Qt::Popup) == Qt::Popup)
            return false;
        if (own->modality() == Qt::ApplicationModal)
            return true;
        for (const QWindow* parent = own->transientParent(); parent != nullptr;
             parent = parent->transientParent()) {
            if (parent == *found)
                return true;
        }
        return false;
    }

    void resend(xcb_key_press_event_t key) {
        key.event = questionWindow();
        xcb_send_event(connection, 0, key.event, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&key));
        xcb_flush(connection);
        ++inFlight;
    }

    QWidget& question;
    xcb_connection_t* connection = nullptr;
    std::deque<xcb_key_press_event_t> held;
    int inFlight = 0;
    bool focused = false;
};

// The question's keyboard. It may appear while the user types for the terminal, so a typed key
// never answers it: Return and Space press a button only after the user went to it with Tab (to
// "取消" first), and only while they have typed nothing else at the question. Every other key,
// and Tab once typing began, goes to the terminal. Escape still cancels.
class QuestionKeys final : public QObject {
public:
    QuestionKeys(AlertDialog& alert, TypedKeys typedKeys)
        : QObject(&alert), alert(alert), typedKeys(std::move(typedKeys)), relay(alert) {
        connect(&alert, &QDialog::finished, this, [this] { relay.forgetHeld(); });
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
    BlockedKeysRelay relay;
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
