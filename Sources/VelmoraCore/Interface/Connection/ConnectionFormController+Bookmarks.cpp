#include "VelmoraCore/Interface/Connection/ConnectionFormController.hpp"

#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"

namespace velmora {

std::string ConnectionFormController::bookmarkPlaceholder() const {
    return bookmarks_.empty() ? "暂无书签" : "选择书签…";
}

std::string ConnectionFormController::recentPlaceholder() const {
    return recents_.empty() ? "暂无最近连接" : "最近连接…";
}

std::string ConnectionFormController::recentTitle(const SessionProfile& profile) {
    const std::string endpoint = profile.endpointDescription();
    // A recent named after its own endpoint ("user@host") would say it twice.
    if (profile.name.empty() || profile.name == endpoint ||
        (endpoint.starts_with(profile.name) && endpoint[profile.name.size()] == ':'))
        return endpoint;
    return profile.name + " — " + endpoint;
}

std::optional<SessionProfile> ConnectionFormController::bookmarkWithEndpoint(
    const SessionProfile& profile) const {
    for (const SessionProfile& bookmark : bookmarks_) {
        if (bookmark.isSameEndpoint(profile))
            return bookmark;
    }
    return std::nullopt;
}

void ConnectionFormController::bind(const std::optional<SessionProfile>& bookmark) {
    selectedProfile_ = bookmark;
    bookmarkMenuIndex_ = 0;
    if (!bookmark)
        return;
    for (std::size_t i = 0; i < bookmarks_.size(); ++i) {
        if (bookmarks_[i].id == bookmark->id) {
            bookmarkMenuIndex_ = i + 1;
            return;
        }
    }
}

void ConnectionFormController::reloadMenus(const std::optional<Uuid>& selecting) {
    bookmarks_ = repository_.sortedBookmarks();
    recents_ = repository_.store.recents();
    recentMenuIndex_ = 0;
    const auto find = [this](const Uuid& id) -> std::optional<SessionProfile> {
        for (const SessionProfile& bookmark : bookmarks_) {
            if (bookmark.id == id)
                return bookmark;
        }
        return std::nullopt;
    };
    std::optional<SessionProfile> bound = selecting ? find(*selecting) : std::nullopt;
    // Otherwise the form stays bound as it was; a bookmark that is gone (deleted from the session
    // list meanwhile) unbinds, so that a save cannot bring it back under its old identifier.
    if (!bound && selectedProfile_)
        bound = find(selectedProfile_->id);
    bind(bound);
    changed();
}

void ConnectionFormController::bookmarkSelected(std::size_t index) {
    if (index >= 1 && index <= bookmarks_.size()) {
        applyProfile(bookmarks_[index - 1]);
        recentMenuIndex_ = 0;
    } else {
        bind(std::nullopt);
    }
    changed();
}

void ConnectionFormController::recentSelected(std::size_t index) {
    if (index < 1 || index > recents_.size())
        return;
    const SessionProfile recent = recents_[index - 1];
    const std::optional<SessionProfile> bookmark = bookmarkWithEndpoint(recent);
    applyProfile(bookmark ? *bookmark : recent);
    bind(bookmark);
    recentMenuIndex_ = index;
    changed();
}

void ConnectionFormController::applyProfile(const SessionProfile& profile) {
    rememberEditedByUser_ = false;
    values_.host = profile.host;
    values_.port = std::to_string(profile.port);
    values_.username = profile.username;
    values_.name = profile.name;
    values_.authMode = profile.authMode;
    values_.privateKey = profile.privateKeyPath.value_or("");
    values_.publicKey = profile.publicKeyPath.value_or("");
    values_.proxyJump = profile.proxyJump.value_or("");
    values_.password.clear();
    values_.passphrase.clear();
    passwordEndpoint_.reset();
    passphraseEndpoint_.reset();
    values_.remember = false;

    std::optional<SessionProfile> bound;
    for (const SessionProfile& bookmark : bookmarks_) {
        if (bookmark.id == profile.id) {
            bound = bookmark;
            break;
        }
    }
    bind(bound ? bound : bookmarkWithEndpoint(profile));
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
    if (selectedProfile_) {
        for (const SessionProfile& bookmark : bookmarks_) {
            if (bookmark.id == selectedProfile_->id)
                return std::nullopt;
        }
    }
    const std::optional<SessionProfile> replaced = bookmarkWithEndpoint(profile);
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
    if (selectedProfile_)
        profile.id = selectedProfile_->id;
    try {
        repository_.store.upsertBookmark(profile);
    } catch (const SessionStoreError& error) {
        setMessage("保存书签失败：" + error.description(), true);
        changed();
        return;
    } catch (const std::exception& error) {
        setMessage(std::string("保存书签失败：") + error.what(), true);
        changed();
        return;
    }
    reloadMenus(std::nullopt);
    const std::optional<SessionProfile> saved = bookmarkWithEndpoint(profile);
    if (saved)
        bind(saved);
    setMessage("已保存书签「" + (saved ? saved->name : profile.name) + "」", false);
    changed();
}

std::optional<BookmarkDeletion> ConnectionFormController::deletionQuestion() const {
    if (isBusy_ || !selectedProfile_)
        return std::nullopt;
    return BookmarkDeletion{*selectedProfile_, "删除书签「" + selectedProfile_->name + "」？",
                            "只删除本机的书签和已保存的密钥环凭据，不影响服务器上的任何内容。"};
}

void ConnectionFormController::deleteBookmark(const BookmarkDeletion& question) {
    if (isBusy_ || isClosing_)
        return;
    try {
        repository_.store.deleteBookmark(question.bookmark.id);
    } catch (const SessionStoreError& error) {
        setMessage("删除书签失败：" + error.description(), true);
        changed();
        return;
    } catch (const std::exception& error) {
        setMessage(std::string("删除书签失败：") + error.what(), true);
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
    bind(std::nullopt);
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
        const std::string kindTitle(title(kind));
        setMessage(CredentialStore::isAuthorizationFailure(*status)
                       ? "密钥环里有已保存的" + kindTitle + "，但当前版本无权读取：" +
                             CredentialStore::message(*status)
                       : "读取已保存的" + kindTitle + "失败：" + CredentialStore::message(*status),
                   true);
    }
    changed();
}

}  // namespace velmora
