/*
 * Runs one update check at a time as a chain of asynchronous steps: check fetches the feed and
 * then its signature, evaluate verifies and parses them, and finish reports the outcome and arms
 * the next automatic check. reply_ marks a check as in progress across both downloads, and the
 * single-shot nextCheck_ carries the wait between checks. start must succeed before a check can
 * run, since it parses the address and creates the network manager. Failed downloads and rejected
 * feeds also end in finish, so the delegate hears of them and the schedule goes on.
 */
#include "VelmoraApp/Shell/FeedUpdateFramework.hpp"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

// Build settings (CMake cache variables); empty unless the build was configured with a feed.
#ifndef VELMORA_UPDATE_FEED_URL
#define VELMORA_UPDATE_FEED_URL ""
#endif
#ifndef VELMORA_UPDATE_PUBLIC_KEY
#define VELMORA_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VELMORA_BUILD_NUMBER
// With this default, a feed with any build above 0 counts as newer.
#define VELMORA_BUILD_NUMBER 0
#endif

namespace velmora {

namespace {

// A feed is a few hundred bytes and its signature under 100: anything far larger is not ours.
constexpr qint64 maximumDownloadBytes = 64 * 1024;
// Applies to each request separately. Qt counts the time in which no bytes move; when it runs out,
// the reply ends with an error and the check reports downloadFailed.
constexpr std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);

UpdateError feedError(FeedUpdateFramework::ErrorCode code, const char* description,
                      std::shared_ptr<const UpdateError> underlying = {}) {
    return {.domain = FeedUpdateFramework::errorDomain,
            .code = code,
            .description = description,
            .underlying = std::move(underlying)};
}

bool isHTTPS(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

FeedUpdateFramework::Configuration FeedUpdateFramework::Configuration::builtIn() {
    Configuration configuration;
    configuration.feedURL = QString::fromUtf8(VELMORA_UPDATE_FEED_URL);
    configuration.publicKey = QString::fromUtf8(VELMORA_UPDATE_PUBLIC_KEY);
    configuration.currentBuild = VELMORA_BUILD_NUMBER;
    const QString version = QCoreApplication::applicationVersion();
    configuration.currentVersion = version.isEmpty() ? QStringLiteral("dev") : version;
    return configuration;
}

FeedUpdateFramework::FeedUpdateFramework(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {
    nextCheck_.setSingleShot(true);
    connect(&nextCheck_, &QTimer::timeout, this, [this] {
        // A check that falls due while a result dialog is still open is put off by a whole
        // interval. If a download is running, nothing is armed here, because finish does that.
        if (canCheckForUpdates())
            check(false);
        else if (!reply_)
            scheduleNextCheck(std::chrono::milliseconds(static_cast<long long>(interval_ * 1000)));
    });
}

FeedUpdateFramework::~FeedUpdateFramework() {
    delegate_ = nullptr;
    // Aborting finishes the reply at once: nothing may answer it any more.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    // A dialog that has closed and deleted itself has already reset this pointer, and deleting
    // null does nothing.
    delete dialog_.data();
}

// Returns the first problem found, or nullopt on success. After a failure started_ stays false, so
// canCheckForUpdates refuses and no request goes out.
std::optional<UpdateError> FeedUpdateFramework::start() {
    if (configuration_.feedURL.trimmed().isEmpty() || configuration_.publicKey.trimmed().isEmpty())
        return feedError(notConfigured, "未配置更新源");
    feedURL_ = QUrl(configuration_.feedURL.trimmed(), QUrl::StrictMode);
    if (!isHTTPS(feedURL_))
        return feedError(insecureFeed, "更新源必须使用 HTTPS 地址");
    // A key that can verify nothing would fail every check: say so once, at start.
    if (!UpdateFeed::isPublicKey(toStdString(configuration_.publicKey)))
        return feedError(badPublicKey, "更新源公钥无效");
    network_ = new QNetworkAccessManager(this);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    started_ = true;
    // After the start is told, so the log reads in order.
    QTimer::singleShot(0, this, [this] {
        // Tested when the event loop gets here, not at start: a check begun in the meantime
        // schedules its own successor in finish.
        if (automatic_ && !reply_)
            scheduleNextCheck(configuration_.firstCheckDelay);
    });
    return std::nullopt;
}

AlertDialog* FeedUpdateFramework::dialog() const {
    return dialog_;
}

// Also false while a result dialog is visible, so a new result cannot open a second dialog beside
// it.
bool FeedUpdateFramework::canCheckForUpdates() const {
    return started_ && !reply_ && !(dialog_ && dialog_->isVisible());
}

// userInitiated decides what finish shows: a background check opens a dialog only for a newer
// build, a requested one also for an error or when nothing newer exists.
void FeedUpdateFramework::check(bool userInitiated) {
    if (!canCheckForUpdates())
        return;
    userInitiated_ = userInitiated;
    // The pending automatic check is dropped; finish starts a fresh interval, counted from the end
    // of this check.
    nextCheck_.stop();
    QUrl signatureURL = feedURL_;
    // Only the path gets the suffix, so a query stays behind it: /feed.json?c=1 becomes
    // /feed.json.sig?c=1.
    signatureURL.setPath(feedURL_.path() + QStringLiteral(".sig"));
    fetch(feedURL_, [this, signatureURL](QByteArray feed) {
        fetch(signatureURL,
              [this, feed = std::move(feed)](QByteArray signature) { evaluate(feed, signature); });
    });
}

// Calls done with the body only on success; a failure ends the whole check through finish, so the
// callers handle no errors.
void FeedUpdateFramework::fetch(const QUrl& url, std::function<void(QByteArray)> done) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(transferTimeout.count()));
    if (configuration_.tls)
        request.setSslConfiguration(*configuration_.tls);
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    // Shared by both handlers, so that finished can tell an abort for size from a network error.
    // abort emits finished at once, which is why the flag is set before it.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, tooLarge](qint64 received, qint64 total) {
        // total is the announced length, or -1 when unknown: a large announced body is refused
        // early, and received catches one without a length. Exactly 65536 bytes still pass.
        if (received > maximumDownloadBytes || total > maximumDownloadBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge, done = std::move(done)] {
        // Deferred because the reply is still emitting its signal here, and its body is read
        // further down.
        reply->deleteLater();
        if (*tooLarge) {
            finish(feedError(unreadableFeed, "更新源内容无法识别"), std::nullopt);
            return;
        }
        // HTTP statuses such as 404 arrive here as errors too, not only broken connections.
        if (reply->error() != QNetworkReply::NoError) {
            auto cause =
                std::make_shared<UpdateError>(UpdateError{.domain = "QNetworkReply",
                                                          .code = reply->error(),
                                                          .description = toStdString(reply->errorString())});
            finish(feedError(downloadFailed, "无法下载更新源", std::move(cause)), std::nullopt);
            return;
        }
        // Redirects never leave https (the policy), and this holds it whatever Qt decides.
        if (!isHTTPS(reply->url())) {
            finish(feedError(insecureFeed, "更新源必须使用 HTTPS 地址"), std::nullopt);
            return;
        }
        done(reply->readAll());
    });
}

// The signature covers the feed's raw bytes, so it is checked first and parse runs only on bytes
// that verify accepted.
void FeedUpdateFramework::evaluate(const QByteArray& feed, const QByteArray& signature) {
    const std::string_view feedBytes(feed.constData(), static_cast<std::size_t>(feed.size()));
    const std::string_view signatureText(signature.constData(), static_cast<std::size_t>(signature.size()));
    if (!UpdateFeed::verify(feedBytes, signatureText, toStdString(configuration_.publicKey))) {
        finish(feedError(badSignature, "更新源签名无效"), std::nullopt);
        return;
    }
    const auto item = UpdateFeed::parse(feedBytes);
    if (!item) {
        finish(feedError(unreadableFeed, "更新源内容无法识别"), std::nullopt);
        return;
    }
    // An equal or lower build counts as up to date: with current build 120, a feed of 120 yields
    // nothing and 121 is offered.
    finish(std::nullopt, item->build > configuration_.currentBuild ? item : std::nullopt);
}

void FeedUpdateFramework::finish(const std::optional<UpdateError>& error,
                                 const std::optional<UpdateFeed::Item>& newer) {
    // The reply object lives on until its deferred deletion, so the pointer is cleared by hand to
    // end the check before the delegate is told.
    reply_.clear();
    if (error) {
        if (delegate_ != nullptr)
            delegate_->didAbort(*error);
        if (userInitiated_) {
            QString detail = toQString(error->description);
            if (error->underlying)
                detail += QStringLiteral("：") + toQString(error->underlying->description);
            show(QStringLiteral("暂时无法检查更新。"), detail, {QStringLiteral("好")}, {});
        }
    } else if (newer) {
        if (delegate_ != nullptr)
            delegate_->didFindValidUpdate(
                {.displayVersion = newer->displayVersion, .version = std::to_string(newer->build)});
        showNewer(*newer);
    } else {
        if (delegate_ != nullptr)
            delegate_->didNotFindUpdate();
        if (userInitiated_)
            show(QStringLiteral("Velmora %1 已是最新版本。").arg(configuration_.currentVersion), QString(),
                 {QStringLiteral("好")}, {});
    }
    // Runs after errors as well, so a check that failed offline is repeated after the usual
    // interval. interval_ is in seconds: 1.5 becomes 1500 ms.
    if (automatic_)
        scheduleNextCheck(std::chrono::milliseconds(static_cast<long long>(interval_ * 1000)));
}

void FeedUpdateFramework::scheduleNextCheck(std::chrono::milliseconds delay) {
    // Starting a running QTimer restarts it, so at most one automatic check is pending.
    nextCheck_.start(delay);
    if (delegate_ != nullptr)
        delegate_->willScheduleCheck(std::chrono::duration<double>(delay).count());
}

void FeedUpdateFramework::showNewer(const UpdateFeed::Item& item) {
    const QString detail = QStringLiteral("当前版本：%1（build %2）\n新版本：%3（build %4）")
                               .arg(configuration_.currentVersion)
                               .arg(configuration_.currentBuild)
                               .arg(toQString(item.displayVersion))
                               .arg(item.build);
    const QString page = toQString(item.url);
    // The address and the opener are copied into the closure, because item is gone by the time the
    // user answers.
    const LinkOpener::Opener opener = configuration_.opener;
    show(QStringLiteral("Velmora %1 已可下载。").arg(toQString(item.displayVersion)), detail,
         {QStringLiteral("前往下载"), QStringLiteral("以后再说")}, [page, opener](int response) {
             if (response == AlertDialog::firstButtonResponse)
                 LinkOpener::open(page, opener);
         });
}

void FeedUpdateFramework::show(const QString& message, const QString& detail, const QStringList& buttons,
                               std::function<void(int)> completion) {
    // Not modal: an offer found in the background must not stop the user's typing.
    dialog_ = new AlertDialog(message, detail, buttons,
                              configuration_.dialogParent ? configuration_.dialogParent() : nullptr);
    // Closing deletes the dialog, which sets dialog_ back to null.
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    if (completion)
        connect(dialog_.data(), &QDialog::finished, dialog_.data(), std::move(completion));
    dialog_->show();
}

}  // namespace velmora
