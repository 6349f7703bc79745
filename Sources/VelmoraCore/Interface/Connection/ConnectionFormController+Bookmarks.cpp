#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

void ConnectionFormController::reloadMenus(const std::optional<Uuid>& selecting) {
    menus_.reload(repository_);
    std::optional<SessionProfile> bound = selecting ? menus_.bookmark(*selecting) : std::nullopt;
    // Otherwise the form stays bound as it was; a bookmark that is gone (deleted from the session
    // list meanwhile) unbinds, so that a save cannot bring it back under its old identifier.
    if (!bound && menus_.selectedProfile())
        bound = menus_.bookmark(menus_.selectedProfile()->id);
    menus_.bind(bound);
    changed();
}

void ConnectionFormController::bookmarkSelected(std::size_t index) {
    if (index >= 1 && index <= menus_.bookmarks().size()) {
        applyProfile(menus_.bookmarks()[index - 1]);
        menus_.selectRecent(0);
    } else {
        menus_.bind(std::nullopt);
    }
    changed();
}

void ConnectionFormController::recentSelected(std::size_t index) {
    if (index < 1 || index > menus_.recents().size())
        return;
    const SessionProfile recent = menus_.recents()[index - 1];
    const std::optional<SessionProfile> bookmark = menus_.bookmarkWithEndpoint(recent);
    applyProfile(bookmark ? *bookmark : recent);
    menus_.bind(bookmark);
    menus_.selectRecent(index);
    changed();
}

void ConnectionFormController::applyProfile(const SessionProfile& profile) {
    rememberEditedByUser_ = false;
    // The secrets go: a profile carries none.
    static_cast<ConnectionFormTexts&>(values_) = formTexts(connectionDraft(profile));
    values_.name = profile.name;
    passwordEndpoint_.reset();
    passphraseEndpoint_.reset();
    values_.remember = false;

    const std::optional<SessionProfile> bound = menus_.bookmark(profile.id);
    menus_.bind(bound ? bound : menus_.bookmarkWithEndpoint(profile));
    // A bookmark or recent that signs in with the agent says so, as choosing the method does.
    if (values_.authMode == SessionAuthMode::agent)
        setMessage(agentHintText(), false);
    else
        setMessage(std::nullopt, false);
    fillStoredCredentials();
    updateRemember();
    changed();
}

std::optional<BookmarkReplacement> ConnectionFormController::replacementQuestion() const {
    if (isBusy_ || isClosing_)
        return std::nullopt;
    const auto result = validatedDraft(texts(), false);
    const auto* draft = std::get_if<ConnectionDraft>(&result);
    if (!draft)
        return std::nullopt;
    const SessionProfile profile = draft->profile();
    // A save by the bound bookmark's identifier updates that bookmark and replaces no other.
    if (menus_.selectedProfile() && menus_.bookmark(menus_.selectedProfile()->id))
        return std::nullopt;
    const std::optional<SessionProfile> replaced = menus_.bookmarkWithEndpoint(profile);
    if (!replaced || UnicodeText::equivalent(replaced->name, profile.name))
        return std::nullopt;
    return BookmarkReplacement{
        *replaced, "替换书签「" + replaced->name + "」？",
        "「" + replaced->name + "」连接的是同一个地址（" + replaced->endpointDescription() +
            "），每个地址只保留一条书签。替换后它改名为「" + profile.name + "」，设置也改成现在填写的。"};
}

void ConnectionFormController::saveBookmark() {
    if (isBusy_ || isClosing_)
        return;
    const std::optional<ConnectionDraft> draft = validated(false);
    if (!draft)
        return;
    SessionProfile profile = draft->profile();  // never carries a secret
    if (menus_.selectedProfile())
        profile.id = menus_.selectedProfile()->id;
    try {
        repository_.store.upsertBookmark(profile);
    } catch (const SessionStoreError& error) {
        showKeptError("保存书签失败：" + error.description());
        changed();
        return;
    } catch (const std::exception& error) {
        showKeptError(std::string("保存书签失败：") + error.what());
        changed();
        return;
    }
    reloadMenus(std::nullopt);
    const std::optional<SessionProfile> saved = menus_.bookmarkWithEndpoint(profile);
    if (saved)
        menus_.bind(saved);
    // In memory for this run only: the file could not be read and is left as it is.
    if (const std::optional<SessionStoreError> unsaved = repository_.unsavedChanges())
        showKeptError("保存书签失败：" + unsaved->description());
    else
        setMessage("已保存书签「" + (saved ? saved->name : profile.name) + "」", false);
    changed();
}

std::optional<BookmarkDeletion> ConnectionFormController::deletionQuestion() const {
    const std::optional<SessionProfile>& bound = menus_.selectedProfile();
    if (isBusy_ || !bound)
        return std::nullopt;
    return BookmarkDeletion{*bound, "删除书签「" + bound->name + "」？",
                            "只删除本机的书签和已保存的密钥环凭据，不影响服务器上的任何内容。"};
}

void ConnectionFormController::deleteBookmark(const BookmarkDeletion& question) {
    if (isBusy_ || isClosing_)
        return;
    try {
        repository_.store.deleteBookmark(question.bookmark.id);
    } catch (const SessionStoreError& error) {
        showKeptError("删除书签失败：" + error.description());
        changed();
        return;
    } catch (const std::exception& error) {
        showKeptError(std::string("删除书签失败：") + error.what());
        changed();
        return;
    }
    lookup_->run([bookmark = question.bookmark](const CredentialStore& store) -> std::function<void()> {
        try {
            store.deleteAll(bookmark);
        } catch (const std::exception&) {
            // The bookmark is gone either way; a secret the keyring keeps is no reason to undo that.
        }
        return {};
    });
    menus_.bind(std::nullopt);
    reloadMenus(std::nullopt);
    setMessage("已删除书签「" + question.bookmark.name + "」", false);
    changed();
}

void ConnectionFormController::fillStoredCredentials() {
    // Whatever was asked before is no longer the question.
    readingKeyring_.reset();
    if (values_.authMode == SessionAuthMode::agent)
        return;
    const Endpoint at = endpoint();
    if (at.host.empty() || at.username.empty()) {
        if (!rememberEditedByUser_)
            values_.remember = false;
        return;
    }
    if (keyringUnavailable_)
        return;
    SessionProfile profile;
    profile.host = at.host;
    profile.port = at.port;
    profile.username = at.username;
    const CredentialKind kind =
        values_.authMode == SessionAuthMode::password ? CredentialKind::password : CredentialKind::passphrase;
    const std::uint64_t request = ++keyringRequests_;
    readingKeyring_ = KeyringRead{request, at, values_.authMode};
    lookup_->read(profile, kind, [this, request](const CredentialReadResult& result) {
        storedCredentialRead(request, result);
    });
}

bool ConnectionFormController::keyringAskedFor() const {
    // A bound bookmark may have a secret stored with it; a ticked box wants one stored.
    return values_.remember || menus_.selectedProfile().has_value();
}

std::string ConnectionFormController::readFailureText(CredentialKind kind, std::int32_t status) {
    const std::string kindTitle(title(kind));
    // A locked keyring forbids nothing: it wants unlocking, and the form reads it again when it
    // opens.
    if (status == KeychainStatus::interactionNotAllowed)
        return "密钥环里有已保存的" + kindTitle +
               "，但桌面密钥环已锁定，暂时读不出：解锁密钥环后重新打开本窗口即可填入，也可以直接输入" +
               kindTitle;
    if (CredentialStore::isAuthorizationFailure(status))
        return "密钥环里有已保存的" + kindTitle + "，但当前版本无权读取：" + CredentialStore::message(status);
    return "读取已保存的" + kindTitle + "失败：" + CredentialStore::message(status);
}

void ConnectionFormController::storedCredentialRead(std::uint64_t request,
                                                    const CredentialReadResult& result) {
    if (!readingKeyring_ || readingKeyring_->request != request)
        return;  // a newer question replaced this one
    const KeyringRead asked = *readingKeyring_;
    readingKeyring_.reset();
    // The user moved on to another endpoint or method meanwhile: the answer is not theirs.
    if (endpoint() != asked.endpoint || values_.authMode != asked.mode) {
        changed();
        return;
    }
    const bool isPassword = asked.mode == SessionAuthMode::password;
    const CredentialKind kind = isPassword ? CredentialKind::password : CredentialKind::passphrase;
    if (const std::optional<std::string> secret = result.secret()) {
        values_.remember = true;
        std::string& field = isPassword ? values_.password : values_.passphrase;
        if (field.empty()) {
            field = *secret;
            (isPassword ? passwordEndpoint_ : passphraseEndpoint_) = asked.endpoint;
        }
    } else if (result.isNotFound()) {
        if (!rememberEditedByUser_)
            values_.remember = false;
    } else if (const std::optional<std::int32_t> status = result.status()) {
        keyringUnavailable_ = *status == KeychainStatus::notAvailable;
        // No desktop keyring is no fault while nobody wants one: the form only looked whether a
        // secret was there to fill in. Once it is asked for, the user hears why it cannot be used.
        if (keyringUnavailable_ && !keyringAskedFor()) {
            changed();
            return;
        }
        const std::string problem = readFailureText(kind, *status);
        // Why the attempt the form was opened for failed, or why a save was refused, stays first:
        // the keyring's answer used to replace a refused save within a blink.
        const bool keptShown = keptMessage_ && messageText_ && messageText_->starts_with(*keptMessage_);
        const std::optional<std::string> kept = keptShown ? keptMessage_ : std::nullopt;
        setMessage(kept ? *kept + "\n" + problem : problem, true);
        keptMessage_ = kept;
    }
    changed();
}

}  // namespace velmora
