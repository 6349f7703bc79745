#pragma once

// The update framework on Linux: it fetches the signed feed and its detached signature over
// HTTPS, checks the signature against the public key built into the program, compares the feed's
// build with ours and, when the feed is newer, only tells the user: a dialog whose "前往下载"
// opens the download page. It never downloads or runs code. A build without a feed address or key
// fails to start and never touches the network. GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "VelmoraApp/Kit/LinkOpener.hpp"
#include "VelmoraCore/Interface/SoftwareUpdater.hpp"
#include "VelmoraCore/Interface/UpdateFeed.hpp"

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace velmora {

class AlertDialog;

class FeedUpdateFramework final : public QObject, public UpdateFramework {
    Q_OBJECT

public:
    struct Configuration {
        /// The feed's https address; the signature lies beside it with ".sig" appended.
        QString feedURL;
        /// The raw Ed25519 public key as Base64.
        QString publicKey;
        /// Our own build number and version text.
        std::uint64_t currentBuild = 0;
        QString currentVersion;
        /// Whom the feed's server must prove itself to; the system's certificate authorities when
        /// none.
        std::optional<QSslConfiguration> tls;
        /// The window the dialogs belong to; none makes them windows of their own.
        std::function<QWidget*()> dialogParent;
        /// Opens the download page; the desktop's URL opener when empty.
        LinkOpener::Opener opener;
        /// The first automatic check waits this long after start, so launching stays quick.
        std::chrono::milliseconds firstCheckDelay = std::chrono::seconds(10);

        /// The feed and key this build was configured with (empty when none) and our version.
        [[nodiscard]] static Configuration builtIn();
    };

    static constexpr const char* errorDomain = "VelmoraUpdate";
    enum ErrorCode : long {
        notConfigured = 1,
        insecureFeed = 2,
        badPublicKey = 3,
        downloadFailed = 4,
        badSignature = 5,
        unreadableFeed = 6,
    };

    explicit FeedUpdateFramework(Configuration configuration, QObject* parent = nullptr);
    ~FeedUpdateFramework() override;

    // UpdateFramework.
    void setDelegate(UpdateFrameworkDelegate* delegate) override { delegate_ = delegate; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic_ = on; }
    void setUpdateCheckInterval(double seconds) override { interval_ = seconds; }
    std::optional<UpdateError> start() override;
    [[nodiscard]] bool canCheckForUpdates() const override;
    void checkForUpdates() override { check(true); }
    void checkForUpdatesInBackground() override { check(false); }

    /// What the last check shows the user, while it is open.
    [[nodiscard]] AlertDialog* dialog() const;

private:
    void check(bool userInitiated);
    void fetch(const QUrl& url, std::function<void(QByteArray)> done);
    void evaluate(const QByteArray& feed, const QByteArray& signature);
    void finish(const std::optional<UpdateError>& error, const std::optional<UpdateFeed::Item>& newer);
    void scheduleNextCheck(std::chrono::milliseconds delay);
    void showNewer(const UpdateFeed::Item& item);
    void show(const QString& message, const QString& detail, const QStringList& buttons,
              std::function<void(int)> completion);

    Configuration configuration_;
    UpdateFrameworkDelegate* delegate_ = nullptr;
    bool automatic_ = false;
    double interval_ = SoftwareUpdater::checkInterval;
    bool started_ = false;
    bool userInitiated_ = false;
    QUrl feedURL_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer nextCheck_;
    QPointer<AlertDialog> dialog_;
};

}  // namespace velmora
