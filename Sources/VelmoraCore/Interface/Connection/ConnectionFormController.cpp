/*
 * Runs the connection form behind its window: it holds the entered values, tracks where filled-in
 * secrets came from, and drives one connect attempt at a time. submit() validates, creates an
 * attempt and hands it to the connect function, whose callback leads to finishAttempt(); success
 * closes the form with an outcome, failure leaves it open with a message. An attempt counts only
 * while `activeAttempt_` points to it, so stopping means cancelling it and letting go. Methods
 * change the state first and then call changed() so that the window redraws.
 */
#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

#include "VelmoraCore/Interface/Connection/ConnectAttempt.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

// What was submitted, frozen at that moment: edits made in the form afterwards do not change the
// draft or the remember choice that end up in the outcome.
struct ConnectionFormController::Attempt {
    // Shared separately from the attempt, so the connect flow can still read the flag after the
    // form has dropped the attempt.
    std::shared_ptr<ConnectionCancellation> cancellation = std::make_shared<ConnectionCancellation>();
    ConnectionDraft draft;
    bool remember = false;
};

namespace {

ConnectionFormFocus focusFor(ConnectionFormField field) {
    switch (field) {
        case ConnectionFormField::host:
            return ConnectionFormFocus::host;
        case ConnectionFormField::port:
            return ConnectionFormFocus::port;
        case ConnectionFormField::username:
            return ConnectionFormFocus::username;
        case ConnectionFormField::proxyJump:
            return ConnectionFormFocus::proxyJump;
        case ConnectionFormField::password:
            return ConnectionFormFocus::password;
        case ConnectionFormField::privateKey:
            return ConnectionFormFocus::privateKey;
        case ConnectionFormField::publicKey:
            return ConnectionFormFocus::publicKey;
    }
    return ConnectionFormFocus::host;
}

// The port a keyring lookup uses: the text as a 16-bit number (a leading "+" allowed), else 22.
std::uint16_t lookupPort(const std::string& text) {
    const std::string trimmed = UnicodeText::trimmed(text);
    const std::string_view digits = trimmed.starts_with('+') ? std::string_view(trimmed).substr(1) : trimmed;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 22;
    return NumberParsing::parseInteger<std::uint16_t>(digits).value_or(22);
}

}  // namespace

ConnectionDraft blankConnectionDraft() {
    ConnectionDraft draft;
    draft.profileID = Uuid::random();
    return draft;
}

// Password and passphrase stay empty, as a profile has none. The identifier is carried over
// because apply() uses it to find the bookmark again.
ConnectionDraft connectionDraft(const SessionProfile& profile) {
    ConnectionDraft draft;
    draft.host = profile.host;
    draft.port = profile.port;
    draft.username = profile.username;
    draft.authMode = profile.authMode;
    draft.privateKeyPath = profile.privateKeyPath.value_or("");
    draft.publicKeyPath = profile.publicKeyPath.value_or("");
    draft.proxyJump = profile.proxyJump.value_or("");
    draft.profileID = profile.id;
    draft.profileName = profile.name;
    return draft;
}

ConnectionFormController::ConnectionFormController(const ConnectionDraft& initial,
                                                   SessionRepository& repository,
                                                   const CredentialStore& credentialStore,
                                                   ConnectionFormConnect connect, CredentialLookup::Post post)
    : repository_(repository),
      connect_(std::move(connect)),
      lookup_(std::make_unique<CredentialLookup>(credentialStore, std::move(post))) {
    // The menus have to be loaded before apply(), which searches their bookmarks and recents to
    // bind the draft.
    reloadMenus(std::nullopt);
    apply(initial);
    // Decided by the initial draft's name, not by whether a bookmark was bound, so a bound draft
    // without a name still opens as a new session.
    isEditingExisting_ = initial.profileName && !UnicodeText::trimmed(*initial.profileName).empty();
}

ConnectionFormController::~ConnectionFormController() {
    // An attempt nobody can stop any more must not keep running.
    if (activeAttempt_)
        activeAttempt_->cancellation->cancel();
}

// Puts a draft into the form. The texts go in first because endpoint() reads them, then the
// bookmark is bound, and last the keyring is asked. Its answer arrives through a callback and
// fills a secret only if that field is still empty, so a secret given with the draft wins.
void ConnectionFormController::apply(const ConnectionDraft& draft) {
    rememberEditedByUser_ = false;
    // Assigns only the base part of `values_`; `remember` is not among the form texts and keeps
    // its value here.
    static_cast<ConnectionFormTexts&>(values_) = formTexts(draft);
    // A secret handed in with the draft (the launch environment, a stored one) belongs to its
    // endpoint just as one filled here from the keyring does.
    passwordEndpoint_ = draft.password.empty() ? std::nullopt : std::optional(endpoint());
    passphraseEndpoint_ = draft.passphrase.empty() ? std::nullopt : std::optional(endpoint());

    // The identifier decides first. Failing that, a bookmark with the same endpoint is taken only
    // if the endpoint is also among the recents; otherwise the form stays unbound.
    std::optional<SessionProfile> bound = menus_.bookmark(draft.profileID);
    if (!bound) {
        const SessionProfile profile = draft.profile();
        for (const SessionProfile& recent : menus_.recents()) {
            if (recent.isSameEndpoint(profile)) {
                bound = menus_.bookmarkWithEndpoint(profile);
                break;
            }
        }
    }
    menus_.bind(bound);
    if (values_.name.empty() && bound)
        values_.name = bound->name;
    fillStoredCredentials();
    updateRemember();
}

ConnectionFormFocus ConnectionFormController::initialFocus() const {
    if (UnicodeText::trimmed(values_.host).empty())
        return ConnectionFormFocus::host;
    if (UnicodeText::trimmed(values_.username).empty())
        return ConnectionFormFocus::username;
    if (values_.authMode == SessionAuthMode::password && values_.password.empty())
        return ConnectionFormFocus::password;
    return ConnectionFormFocus::host;
}

void ConnectionFormController::changed() {
    if (onChange)
        onChange();
}

void ConnectionFormController::focus(ConnectionFormFocus target) {
    if (onFocus)
        onFocus(target);
}

// Identifies the target independently of how it was typed: surrounding blanks do not matter, and
// an empty port equals "22". Comparing these values decides whether a filled-in secret still
// belongs to the form.
ConnectionFormController::Endpoint ConnectionFormController::endpoint() const {
    return Endpoint{UnicodeText::trimmed(values_.host), lookupPort(values_.port),
                    UnicodeText::trimmed(values_.username)};
}

void ConnectionFormController::setText(ConnectionFormText which, const std::string& text) {
    std::string& value = values_.text(which);
    // Writing the same text back must not count as typing. It would reset the endpoint of a secret
    // filled from the keyring, and that secret would then survive a change of host.
    if (value == text)
        return;
    value = text;
    switch (which) {
        case ConnectionFormText::password:
            // With no endpoint recorded, dropSecretsOfOtherEndpoints() leaves the text alone, so a
            // typed password stays when the host changes.
            passwordEndpoint_.reset();  // typed by the user now
            break;
        case ConnectionFormText::passphrase:
            passphraseEndpoint_.reset();
            break;
        case ConnectionFormText::host:
        case ConnectionFormText::port:
        case ConnectionFormText::username:
            dropSecretsOfOtherEndpoints();
            break;
        default:
            break;
    }
    recheckShownProblem(which);
    changed();
}

// Removes a validation message once the field it speaks of no longer fails. Edits to other fields
// leave it standing, and the name and passphrase have no entry in the table because no problem can
// point to them.
void ConnectionFormController::recheckShownProblem(ConnectionFormText edited) {
    if (!shownProblem_)
        return;
    static constexpr std::pair<ConnectionFormText, ConnectionFormField> fields[] = {
        {ConnectionFormText::host, ConnectionFormField::host},
        {ConnectionFormText::port, ConnectionFormField::port},
        {ConnectionFormText::username, ConnectionFormField::username},
        {ConnectionFormText::proxyJump, ConnectionFormField::proxyJump},
        {ConnectionFormText::password, ConnectionFormField::password},
        {ConnectionFormText::privateKey, ConnectionFormField::privateKey},
        {ConnectionFormText::publicKey, ConnectionFormField::publicKey},
    };
    const auto field =
        std::ranges::find(fields, edited, &std::pair<ConnectionFormText, ConnectionFormField>::first);
    if (field == std::end(fields) || field->second != shownProblem_->field)
        return;
    // Repeats the check under the same `requireSecret`, so a message from saving is not judged by
    // the stricter rule for connecting. If port "0" becomes "22" while the username is empty, the
    // new problem is the username's: the port message goes and the next one waits for another
    // submit or save.
    const auto result = validatedDraft(texts(), shownProblem_->requireSecret);
    const auto* problem = std::get_if<ConnectionFormProblem>(&result);
    if (problem == nullptr || problem->field != shownProblem_->field)
        setMessage(std::nullopt, false);
}

// Clears secrets that were filled in for another endpoint. With a password recorded for port 22,
// changing the port to "2222" clears it, while emptying the port text keeps it because that still
// means 22.
void ConnectionFormController::dropSecretsOfOtherEndpoints() {
    const Endpoint now = endpoint();
    if (passwordEndpoint_ && *passwordEndpoint_ != now) {
        values_.password.clear();
        passwordEndpoint_.reset();
    }
    if (passphraseEndpoint_ && *passphraseEndpoint_ != now) {
        values_.passphrase.clear();
        passphraseEndpoint_.reset();
    }
}

// The keyring is asked when editing of an endpoint field ends, not in setText(), so half-typed
// host names cause no lookups. Other fields do not change what would be looked up.
void ConnectionFormController::endEditing(ConnectionFormText which) {
    if (which != ConnectionFormText::host && which != ConnectionFormText::port &&
        which != ConnectionFormText::username)
        return;
    fillStoredCredentials();
    changed();
}

void ConnectionFormController::setAuthMode(SessionAuthMode mode) {
    // Why the last attempt failed to sign in, or what the other method lacked, speaks of the
    // method no longer chosen.
    if (mode != values_.authMode && messageIsError_) {
        setMessage(std::nullopt, false);
        // setMessage() does not touch the kept text, so it is cleared separately; otherwise it
        // would outlive the message it belongs to.
        keptMessage_.reset();
    }
    // Has to precede the calls below, which read the new method. fillStoredCredentials() also
    // forgets a pending read, so an answer for the previous method is ignored.
    values_.authMode = mode;
    updateRemember();
    fillStoredCredentials();
    if (mode == SessionAuthMode::agent)
        setMessage(agentHintText(), false);
    else if (messageText_ == agentHintText())
        setMessage(std::nullopt, false);  // the hint spoke of the agent, not of the key fields now shown
    changed();
}

void ConnectionFormController::setRemember(bool on) {
    values_.remember = on;
    // Keeps a lookup that finds nothing from unticking the box again. A lookup that does find a
    // secret still ticks it.
    rememberEditedByUser_ = true;
    // The keyring found missing while nobody asked is asked for now: say so before a connect
    // relies on it.
    if (on && keyringUnavailable_ && values_.authMode != SessionAuthMode::agent) {
        const CredentialKind kind = values_.authMode == SessionAuthMode::password
                                        ? CredentialKind::password
                                        : CredentialKind::passphrase;
        setMessage("无法把" + std::string(title(kind)) + "存入密钥环：" +
                       CredentialStore::message(KeychainStatus::notAvailable),
                   true);
    }
    changed();
}

// Only ever clears the tick, for the agent, which has no secret to store; switching back to
// another method does not restore it.
void ConnectionFormController::updateRemember() {
    if (values_.authMode == SessionAuthMode::agent)
        values_.remember = false;
}

std::string ConnectionFormController::rememberTitle() const {
    switch (values_.authMode) {
        case SessionAuthMode::password:
            return "把密码存入密钥环";
        case SessionAuthMode::privateKey:
            return "把私钥口令存入密钥环";
        case SessionAuthMode::agent:
            break;
    }
    return "ssh-agent 无需保存凭据";
}

bool ConnectionFormController::isRememberEnabled() const {
    return values_.authMode != SessionAuthMode::agent;
}

// Copies just the text part of `values_` and adds the bound bookmark's identifier, which the menus
// hold. validatedDraft() then keeps that identifier instead of making a new one.
ConnectionFormTexts ConnectionFormController::texts() const {
    ConnectionFormTexts texts = values_;
    texts.bookmarkID = menus_.selectedProfile() ? std::optional(menus_.selectedProfile()->id) : std::nullopt;
    return texts;
}

std::optional<ConnectionDraft> ConnectionFormController::validated(bool requireSecret) {
    auto result = validatedDraft(texts(), requireSecret);
    if (auto* problem = std::get_if<ConnectionFormProblem>(&result)) {
        setMessage(problem->message, true);
        // Has to follow setMessage(), which resets `shownProblem_`; in the other order
        // recheckShownProblem() would have nothing to check.
        shownProblem_ = ShownProblem{problem->field, requireSecret};
        changed();
        focus(focusFor(problem->field));
        return std::nullopt;
    }
    return std::get<ConnectionDraft>(std::move(result));
}

// Starts an attempt unless one is running or the form is closing. The attempt becomes active and
// the form busy before `connect_` is called, so a callback that comes before `connect_` returns is
// handled like a later one.
void ConnectionFormController::submit() {
    if (isBusy_ || isClosing_)
        return;
    std::optional<ConnectionDraft> draft = validated(true);
    if (!draft)
        return;
    auto attempt = std::make_shared<Attempt>();
    attempt->draft = *draft;
    attempt->remember = values_.remember;
    activeAttempt_ = attempt;
    setBusy(true);
    setMessage("正在连接 " + draft->endpointDescription() + "…", false);
    changed();
    focus(ConnectionFormFocus::nothing);

    // The callback must not own the attempt. A strong pointer would keep it alive after a stop or
    // after the form's destruction, and the lock below would then succeed and use a form that is
    // gone.
    std::weak_ptr<Attempt> weak = attempt;
    auto finish = [this, weak](std::optional<ConnectionFailure> failure) {
        // Expired once this attempt was stopped or replaced, or the form is gone.
        if (const std::shared_ptr<Attempt> current = weak.lock())
            finishAttempt(current, std::move(failure));
    };
    // Without a connect function the attempt ends through the same path as any failure, which also
    // clears the busy state.
    if (!connect_) {
        finish(ConnectionFailure{"应用已退出", "无法继续连接。"});
        return;
    }
    connect_(attempt->draft, attempt->cancellation, std::move(finish));
}

void ConnectionFormController::finishAttempt(const std::shared_ptr<Attempt>& attempt,
                                             std::optional<ConnectionFailure> failure) {
    // The weak pointer alone is not enough: while submit() is still running, its local pointer
    // keeps an attempt alive that has already been stopped.
    if (activeAttempt_ != attempt)
        return;
    // Released before any handler runs, so a second call for the same attempt returns above and a
    // handler sees no active attempt.
    activeAttempt_.reset();
    // Stopped from a question of the sign-in: said as the form's own Escape says it.
    if (failure && *failure == connectionCancelledFailure) {
        setBusy(false);
        setMessage("已取消连接。", false);
        changed();
        focus(ConnectionFormFocus::connectButton);
        return;
    }
    if (failure) {
        setBusy(false);
        setMessage(failure->title + "\n" + failure->detail, true);
        changed();
        // A key that could not be decrypted needs its passphrase: the field is where to type it.
        const bool askPassphrase = failure->asksPassphrase && values_.authMode == SessionAuthMode::privateKey;
        // The method is checked as well, because the passphrase field matters only for key
        // sign-in.
        focus(askPassphrase ? ConnectionFormFocus::passphrase : ConnectionFormFocus::connectButton);
        return;
    }
    // The form stays busy until its window is gone.
    outcome_ = ConnectionFormOutcome{attempt->draft, attempt->remember};
    if (isClosing_)
        return;
    // Set before `onEnd`, so a cancel() or submit() made from that handler returns at once.
    isClosing_ = true;
    changed();
    if (onEnd)
        onEnd(true);
}

// Shows a failure from outside the form's own attempts, and is ignored while an attempt runs or
// the form closes. The result reads title, detail and then, if an error was already shown, that
// error on the following line.
void ConnectionFormController::showFailure(const ConnectionFailure& failure) {
    if (activeAttempt_ || isClosing_)
        return;
    std::string text = failure.title + "\n" + failure.detail;
    // A keyring read that failed as the form opened is said after it.
    const std::optional<std::string> keyring = messageIsError_ ? messageText_ : std::nullopt;
    setMessage(keyring ? text + "\n" + *keyring : text, true);
    // Only the failure is kept, without the keyring line. A later keyring answer is appended to
    // this text and so replaces the earlier keyring line instead of piling up.
    keptMessage_ = std::move(text);
    changed();
}

// Cancelling runs the registered interrupts on this thread. Dropping the attempt afterwards makes
// a late callback find nothing to finish. The message is left to the caller.
void ConnectionFormController::stopConnecting() {
    if (!activeAttempt_)
        return;
    activeAttempt_->cancellation->cancel();
    activeAttempt_.reset();
    setBusy(false);
    if (onAttemptStopped)
        onAttemptStopped();
    changed();
}

// Works in two steps: during an attempt it stops only the attempt and leaves the form open with
// its values; called again when idle, it closes the form.
void ConnectionFormController::cancel() {
    if (isClosing_)
        return;
    if (isBusy_) {
        stopConnecting();
        setMessage("已取消连接。", false);
        changed();
        focus(ConnectionFormFocus::connectButton);
        return;
    }
    endAsCancelled();
}

// Closes the form at once, even during an attempt, where cancel() would only stop it.
void ConnectionFormController::endAsCancelled() {
    if (isClosing_)
        return;
    // Set first because cancelling and the handlers below can call back into the form; a nested
    // call then returns at the top and `onEnd` is not run twice.
    isClosing_ = true;
    outcome_.reset();
    if (activeAttempt_) {
        activeAttempt_->cancellation->cancel();
        activeAttempt_.reset();
    }
    // Whatever the attempt still asks on this form gets its "no" before the form goes.
    if (onAttemptStopped)
        onAttemptStopped();
    changed();
    if (onEnd)
        onEnd(false);
}

void ConnectionFormController::setBusy(bool busy) {
    isBusy_ = busy;
}

// Each new message ends the link to a field's problem, so validated() records that link again
// afterwards. `keptMessage_` is left alone, and callers must call changed() themselves.
void ConnectionFormController::setMessage(std::optional<std::string> text, bool isError) {
    shownProblem_.reset();
    messageText_ = std::move(text);
    messageIsError_ = isError;
}

void ConnectionFormController::showKeptError(std::string text) {
    // Passes a copy before the text is moved away on the next line; in the reverse order the form
    // would show an empty message.
    setMessage(text, true);
    keptMessage_ = std::move(text);
}

std::string ConnectionFormController::windowTitle() const {
    return isEditingExisting_ ? "编辑会话" : "新建会话";
}

std::string ConnectionFormController::subtitle() const {
    return isEditingExisting_ ? "修改后点「连接」即可，或「保存」覆盖这条书签"
                              : "填写主机信息，或先从书签中选择";
}

// The same button serves both states of cancel(), so its title follows `isBusy_` just as that
// method does.
std::string ConnectionFormController::cancelTitle() const {
    return isBusy_ ? "停止连接" : "取消";
}

std::string ConnectionFormController::cancelToolTip() const {
    return isBusy_ ? "停止连接（Esc）" : "取消（Esc）";
}

std::string ConnectionFormController::closeToolTip() const {
    return isBusy_ ? "连接进行中，请先停止连接" : "关闭（Esc）";
}

}  // namespace velmora
