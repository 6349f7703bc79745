// The update framework against a real HTTPS server on 127.0.0.1 (a certificate made for the test,
// trusted only through the framework's configuration) with a key pair made for the test: what the
// user sees and what the updater logs for a newer feed, a current one, every kind of bad feed, a
// server outside the trust, and a build that has no https feed.

#include "VelmoraApp/Shell/FeedUpdateFramework.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "Support/Ed25519TestSigner.hpp"
#include "Support/Subprocess.hpp"
#include "VelmoraApp/App/VelmoraAppDelegate.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Shell/MainThreadUpdateScheduler.hpp"
#include "VelmoraApp/Shell/MainWindow.hpp"
#include "VelmoraApp/Shell/MenuActions.hpp"
#include "VelmoraApp/Shell/MenuController.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraAppTests/ThemeTestSupport.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/SecretBackend.hpp"
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {
namespace {

using testing::waitUntil;

// Serves fixed files over HTTPS (or plain HTTP without a certificate), one request per connection.
class FeedServer final {
public:
    // Keyed by the path exactly as the request line carries it, leading slash included
    // ("/feed.json"). It is looked up at each request, so a test may add or change files after the
    // server has started.
    std::map<QString, QByteArray> files;

    explicit FeedServer(bool tls) {
        if (tls) {
            const auto made = test::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                                (folder_.path() / "key.pem").string(), "-out",
                                                (folder_.path() / "cert.pem").string(), "-days", "1", "-subj",
                                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
            // Google Test's fatal ASSERT_ macros cannot be used in a constructor, so a failed
            // openssl run is recorded with its output and construction goes on.
            EXPECT_EQ(made.exitStatus, 0) << made.output;
            certificate_ =
                QSslCertificate(QByteArray::fromStdString(test::readFile(folder_.path() / "cert.pem")));
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificate_);
            // QSslKey has to be told the algorithm; it must stay in step with the "ec" passed to
            // openssl above.
            configuration.setPrivateKey(
                QSslKey(QByteArray::fromStdString(test::readFile(folder_.path() / "key.pem")), QSsl::Ec));
            auto* server = new QSslServer(&owner_);
            server->setSslConfiguration(configuration);
            server_ = server;
        } else {
            server_ = new QTcpServer(&owner_);
        }
        // QSslServer announces a connection here once its handshake is done, whereas newConnection
        // comes earlier. With TLS, serve() thus gets sockets ready for HTTP; without it, it gets
        // each accepted TCP connection.
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, &owner_, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* socket = server_->nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system choose a free port, so servers can run side by side. url() and
        // port() mean something only after this call.
        EXPECT_TRUE(server_->listen(QHostAddress::LocalHost, 0));
    }

    // The scheme is https even for a server made without TLS; the address of a plain one has to be
    // built from port().
    [[nodiscard]] QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server_->serverPort()).arg(path);
    }
    [[nodiscard]] quint16 port() const { return server_->serverPort(); }
    /// Trusts this server's certificate and nothing else.
    [[nodiscard]] QSslConfiguration clientTrust() const {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The certificate is self-signed and so is its own authority: replacing the default list
        // with it makes this server verifiable and leaves out the system's authorities.
        configuration.setCaCertificates({certificate_});
        return configuration;
    }
    // Counts requests whose headers arrived in full, those answered with 404 included;
    // connections() also counts clients that connected and sent nothing.
    [[nodiscard]] int requests() const { return requests_; }
    [[nodiscard]] int connections() const { return connections_; }

private:
    void serve(QTcpSocket* socket) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is also the context object, so this handler goes away with it and cannot run
        // on a deleted socket.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // Headers may arrive in pieces. Peeking leaves the bytes in the buffer, so the next
            // readyRead sees the request from its beginning again; the blank line marks the end of
            // the headers.
            const QByteArray request = socket->peek(8192);
            if (!request.contains("\r\n\r\n"))
                return;
            // Takes the request out of the buffer, so that a later readyRead does not find it
            // again and answer twice.
            socket->readAll();
            ++requests_;
            // "GET /feed.json HTTP/1.1" split at spaces gives "/feed.json" at index 1. A line
            // without spaces gives an empty path, which ends in a 404 unless a file is stored
            // under that name.
            const QString path = QString::fromLatin1(request.split(' ').value(1));
            const auto found = files.find(path);
            const QByteArray body = found == files.end() ? QByteArray("missing") : found->second;
            socket->write((found == files.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n") +
                          QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending response has been written; the disconnected signal
            // then deletes the socket.
            socket->disconnectFromHost();
        });
    }

    test::TemporaryDirectory folder_{"velmora-feed"};
    QSslCertificate certificate_;
    // Parent of the server and context of its connection handler. Being declared after `files`, it
    // is destroyed before it, and the server goes with it.
    QObject owner_;
    QTcpServer* server_ = nullptr;
    int requests_ = 0;
    int connections_ = 0;
};

// Build 140 against the fixture's 120 is what makes this feed newer.
const std::string newerFeed =
    R"({"build": 140, "displayVersion": "1.4", "url": "https://example.com/velmora/download"})";

// The updater over the real framework, logging into a list; we are version 1.2, build 120.
struct UpdaterFixture {
    // Members are built in the order declared, and later ones use earlier ones: the configuration
    // needs the signer's key and the server's port, the updater needs the scheduler. The updater
    // comes last so that it is destroyed first, while what it refers to still exists.
    test::Ed25519TestSigner signer;
    FeedServer server{true};
    MainThreadUpdateScheduler scheduler;
    std::vector<std::string> lines;
    std::vector<QUrl> opened;
    // Not owned: the updater holds the framework. Null until the factory below has run.
    FeedUpdateFramework* framework = nullptr;
    FeedUpdateFramework::Configuration configuration{
        .feedURL = server.url("/feed.json"),
        .publicKey = QString::fromStdString(signer.publicKey()),
        .currentBuild = 120,
        .currentVersion = "1.2",
        .tls = server.clientTrust(),
        .dialogParent = {},
        .opener =
            [this](const QUrl& url) {
                // Records the address instead of opening a browser, and reports success to the
                // framework.
                opened.push_back(url);
                return true;
            },
        .firstCheckDelay = std::chrono::hours(1),
    };
    // The factory copies `configuration` at the moment it is called, not when the fixture is
    // built, so tests that alter the configuration do so before start().
    SoftwareUpdater updater{[this] {
                                auto made = std::make_unique<FeedUpdateFramework>(configuration);
                                framework = made.get();
                                return made;
                            },
                            scheduler, [this](const std::string& line) { lines.push_back(line); }};

    // The signature is served beside the feed under the same name plus ".sig". The two strings are
    // stored as given, which lets a test pair a feed with a signature that does not match it.
    void serve(const std::string& feed, const std::string& signature) {
        server.files[QStringLiteral("/feed.json")] = QByteArray::fromStdString(feed);
        server.files[QStringLiteral("/feed.json.sig")] = QByteArray::fromStdString(signature);
    }
    bool logged(const std::string& line) const { return std::ranges::find(lines, line) != lines.end(); }
    // For lines whose end varies, such as those closing with Qt's own error text.
    bool loggedPrefix(const std::string& prefix) const {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
    }
    // Null before the framework exists, before it has a dialog and once the dialog is hidden, so
    // the same call serves to wait for opening and for closing.
    AlertDialog* openDialog() const {
        return framework != nullptr && framework->dialog() != nullptr && framework->dialog()->isVisible()
                   ? framework->dialog()
                   : nullptr;
    }
    // Reads the dialog without a null check: call it only after openDialog() has returned one.
    std::vector<QString> buttonTitles() const {
        std::vector<QString> titles;
        for (const ChromeButton* button : framework->dialog()->buttons())
            titles.push_back(button->text());
        return titles;
    }
};

TEST(FeedUpdateFrameworkLive, ANewerSignedFeedOffersItsDownloadPage) {
    UpdaterFixture f;
    f.serve(newerFeed, f.signer.sign(newerFeed));
    f.updater.start();
    // The configured first delay of one hour shows up as 3600 seconds in the second line, and
    // keeps the automatic check from running in the middle of the test.
    ASSERT_TRUE(waitUntil([&] { return f.lines.size() == 2; }));
    EXPECT_EQ(f.lines, (std::vector<std::string>{"更新器已启动（间隔 1h，自动检查开启）",
                                                 "检查已排期，将在 3600 秒后执行"}));

    f.updater.checkForUpdates();
    // One check at a time.
    f.updater.checkForUpdates();
    // The refusal is logged within the call itself: no events are processed between the two checks
    // and this line, so it must already be the last one.
    EXPECT_EQ(f.lines.back(), "忽略手动检查：更新器未就绪或正忙");
    ASSERT_TRUE(waitUntil([&] { return f.openDialog() != nullptr; })) << ::testing::PrintToString(f.lines);
    EXPECT_TRUE(f.logged("手动检查更新"));
    EXPECT_TRUE(f.logged("发现更新 1.4（build 140）"));
    AlertDialog* dialog = f.openDialog();
    EXPECT_EQ(dialog->messageText(), "Velmora 1.4 已可下载。");
    EXPECT_EQ(dialog->informativeText(), "当前版本：1.2（build 120）\n新版本：1.4（build 140）");
    EXPECT_EQ(f.buttonTitles(), (std::vector<QString>{"前往下载", "以后再说"}));
    // One for the feed and one for its signature; the refused second check added none.
    EXPECT_EQ(f.server.requests(), 2);
    EXPECT_TRUE(f.opened.empty());

    dialog->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return f.openDialog() == nullptr; }));
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened.front(), QUrl("https://example.com/velmora/download"));
    // The next check may run, and the next automatic one comes after the interval.
    EXPECT_TRUE(f.framework->canCheckForUpdates());
    EXPECT_EQ(f.lines.back(), "检查已排期，将在 3600 秒后执行");
}

TEST(FeedUpdateFrameworkLive, CurrentAndBadFeedsSayWhyAndOnlyFailuresRetry) {
    const test::Ed25519TestSigner stranger;
    // The same build as the fixture's, 120, so there is nothing newer to offer.
    const std::string current =
        R"({"build": 120, "displayVersion": "1.2", "url": "https://example.com/velmora/download"})";
    const std::string plainPage =
        R"({"build": 140, "displayVersion": "1.4", "url": "http://example.com/velmora/download"})";
    const std::string huge = R"({"build": 140, "pad": ")" + std::string(70 * 1024, 'x') + "\"}";
    // `line` is compared as a prefix of a log line. An empty `detail` means the dialog's second
    // text is not compared. `serve` receives the fixture because each one makes its own key pair,
    // so a feed can be signed only once the fixture exists.
    struct Case {
        const char* name;
        std::function<void(UpdaterFixture&)> serve;
        std::string line;
        QString message;
        QString detail;
    };
    // Each case changes one thing. The "changed after signing" feed gains a trailing space, which
    // is the same JSON but different bytes, and so shows that the signature covers the raw bytes.
    // The http page is correctly signed, so it passes the signature and fails on its content, #6
    // instead of #5.
    const std::vector<Case> cases{
        {"same build", [&](UpdaterFixture& f) { f.serve(current, f.signer.sign(current)); },
         "检查完成：已是最新版本", "Velmora 1.2 已是最新版本。", ""},
        {"signed by another key", [&](UpdaterFixture& f) { f.serve(newerFeed, stranger.sign(newerFeed)); },
         "检查失败：VelmoraUpdate#5 更新源签名无效", "暂时无法检查更新。", "更新源签名无效"},
        {"changed after signing",
         [&](UpdaterFixture& f) { f.serve(newerFeed + " ", f.signer.sign(newerFeed)); },
         "检查失败：VelmoraUpdate#5 更新源签名无效", "暂时无法检查更新。", "更新源签名无效"},
        {"no signature",
         [&](UpdaterFixture& f) {
             // With no ".sig" stored, the server answers 404 for it, which Qt reports as error
             // 203, content not found.
             f.server.files[QStringLiteral("/feed.json")] = QByteArray::fromStdString(newerFeed);
         },
         "检查失败：VelmoraUpdate#4 无法下载更新源 ← QNetworkReply#203 ", "暂时无法检查更新。", ""},
        {"signed page that is not https",
         [&](UpdaterFixture& f) { f.serve(plainPage, f.signer.sign(plainPage)); },
         "检查失败：VelmoraUpdate#6 更新源内容无法识别", "暂时无法检查更新。", "更新源内容无法识别"},
        {"signed but far too large", [&](UpdaterFixture& f) { f.serve(huge, f.signer.sign(huge)); },
         "检查失败：VelmoraUpdate#6 更新源内容无法识别", "暂时无法检查更新。", "更新源内容无法识别"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so neither log lines nor a scheduled retry carry over from
        // the one before.
        UpdaterFixture f;
        c.serve(f);
        f.updater.start();
        f.updater.checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return f.openDialog() != nullptr; }))
            << ::testing::PrintToString(f.lines);
        EXPECT_TRUE(f.loggedPrefix(c.line)) << ::testing::PrintToString(f.lines);
        EXPECT_EQ(f.openDialog()->messageText(), c.message);
        if (!c.detail.isEmpty()) {
            EXPECT_EQ(f.openDialog()->informativeText(), c.detail);
        }
        EXPECT_EQ(f.buttonTitles(), std::vector<QString>{"好"});
        // A failure schedules a retry; a finished check does not.
        if (c.line.starts_with("检查失败")) {
            // Waited for, since the retry may be logged only after the dialog has appeared.
            EXPECT_TRUE(waitUntil([&] { return f.logged("将在 30 秒后补查"); }));
        } else {
            // Gives queued work a chance to log a retry before its absence is checked. The
            // ordinary "检查已排期，将在 …" line does not begin with "将在", so the prefix matches the retry
            // line and not that one.
            QCoreApplication::processEvents();
            EXPECT_FALSE(f.loggedPrefix("将在"));
        }
        EXPECT_FALSE(f.loggedPrefix("发现更新"));
    }
}

TEST(FeedUpdateFrameworkLive, AServerOutsideTheConfiguredTrustIsNeverAsked) {
    UpdaterFixture f;
    f.serve(newerFeed, f.signer.sign(newerFeed));
    f.configuration.tls.reset();  // the system's authorities, which never signed the test certificate
    f.updater.start();
    f.updater.checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return f.openDialog() != nullptr; })) << ::testing::PrintToString(f.lines);
    EXPECT_TRUE(f.loggedPrefix("检查失败：VelmoraUpdate#4 无法下载更新源 ← QNetworkReply#6 "))
        << ::testing::PrintToString(f.lines);
    // The certificate is refused during the TLS handshake (Qt's error 6), before an HTTP request
    // could be sent.
    EXPECT_EQ(f.server.requests(), 0);
}

TEST(FeedUpdateFrameworkLive, WithoutAnHttpsFeedAndAKeyItNeverStartsNorTouchesTheNetwork) {
    // Serves no files. It is there to count connections: without TLS even a bare TCP connection
    // would be counted, which the last check relies on.
    FeedServer plain(false);
    const QString plainURL = QStringLiteral("http://127.0.0.1:%1/feed.json").arg(plain.port());
    const test::Ed25519TestSigner signer;
    const QString key = QString::fromStdString(signer.publicKey());
    struct Case {
        QString url;
        QString key;
        std::string line;
    };
    // A missing address or a blank key, a single space included, reads as not configured; a plain
    // http or a file address is refused for its scheme, even with a valid key.
    for (const Case& c : std::vector<Case>{
             {"", "", "更新器启动失败：未配置更新源"},
             {"", key, "更新器启动失败：未配置更新源"},
             {"https://127.0.0.1:1/feed.json", " ", "更新器启动失败：未配置更新源"},
             {plainURL, key, "更新器启动失败：更新源必须使用 HTTPS 地址"},
             {"file:///etc/velmora-feed.json", key, "更新器启动失败：更新源必须使用 HTTPS 地址"},
             {"https://127.0.0.1:1/feed.json", "c2hvcnQ=", "更新器启动失败：更新源公钥无效"},
         }) {
        SCOPED_TRACE(c.url.toStdString());
        UpdaterFixture f;
        f.configuration.feedURL = c.url;
        f.configuration.publicKey = c.key;
        f.updater.start();
        f.updater.checkForUpdates();
        // The whole log is compared: the reason from start(), then the manual check refused as
        // "not started", which differs from the wording used when a check is already running.
        EXPECT_EQ(f.lines, (std::vector<std::string>{c.line, "忽略手动检查：更新器未启动"}));
        EXPECT_FALSE(f.framework->canCheckForUpdates());
    }
    EXPECT_EQ(plain.connections(), 0);
}

// The whole program, its updater made by `makeFramework`.
struct UpdatingApp {
    // The delegate is given pointers to the themes and the reaper, so it is declared after them:
    // built last, destroyed first.
    explicit UpdatingApp(std::function<std::unique_ptr<UpdateFramework>()> makeFramework)
        : delegate({.preferences = &themes.store,
                    .themeProvider = &themes.manager,
                    .operationLog = std::make_shared<OperationLog>(folder.path() / "operations.log",
                                                                   OperationLogConfiguration{}, true),
                    .terminalPreferencesFile = folder.path() / "preferences.json",
                    .reaper = &reaper,
                    .startsShells = false,
                    .updateFramework = std::move(makeFramework)}) {}
    testing::TestThemes themes;
    test::TemporaryDirectory folder;
    BackgroundReaper reaper;
    VelmoraAppDelegate delegate;
};

TEST(FeedUpdateFrameworkLive, TheMenuItemChecksAndShowsTheOfferOverTheMainWindow) {
    test::Ed25519TestSigner signer;
    FeedServer server(true);
    server.files[QStringLiteral("/feed.json")] = QByteArray::fromStdString(newerFeed);
    server.files[QStringLiteral("/feed.json.sig")] = QByteArray::fromStdString(signer.sign(newerFeed));
    FeedUpdateFramework* framework = nullptr;
    // The factory is written before the delegate exists, so it reaches the window through this
    // pointer, filled in before launch. Both pointers are declared ahead of `app` and so outlive
    // the lambdas that refer to them.
    VelmoraAppDelegate* owner = nullptr;
    UpdatingApp app([&]() -> std::unique_ptr<UpdateFramework> {
        // Starts from the program's own configuration and replaces the feed, key, trust and dialog
        // parent. The build compared with 140 is therefore the program's own, and the offer
        // appears only while that is lower.
        auto configuration = FeedUpdateFramework::Configuration::builtIn();
        configuration.feedURL = server.url("/feed.json");
        configuration.publicKey = QString::fromStdString(signer.publicKey());
        configuration.tls = server.clientTrust();
        configuration.dialogParent = [&]() -> QWidget* { return owner->window(); };
        auto made = std::make_unique<FeedUpdateFramework>(configuration);
        framework = made.get();
        return made;
    });
    VelmoraAppDelegate& delegate = app.delegate;
    owner = &delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(framework, nullptr);
    QAction* check = delegate.menus().actions()->action("checkForUpdates");
    ASSERT_TRUE(check->isEnabled());
    check->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return framework->dialog() != nullptr && framework->dialog()->isVisible(); }));
    EXPECT_EQ(framework->dialog()->messageText(), "Velmora 1.4 已可下载。");
    EXPECT_EQ(framework->dialog()->parentWidget(), delegate.window());
    // Declines the offer, since no recording opener is set here as it is in UpdaterFixture.
    framework->dialog()->reject();
}

TEST(FeedUpdateFrameworkTests, MenuCheckInABuildWithoutFeedSaysSoInTheWindow) {
    UpdatingApp app([]() -> std::unique_ptr<UpdateFramework> {
        auto configuration = FeedUpdateFramework::Configuration::builtIn();
        configuration.feedURL.clear();
        return std::make_unique<FeedUpdateFramework>(configuration);
    });
    VelmoraAppDelegate& delegate = app.delegate;
    delegate.applicationDidFinishLaunching();
    const auto openBoxes = [] {
        std::vector<AlertDialog*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<AlertDialog*>(widget); box != nullptr && box->isVisible())
                boxes.push_back(box);
        return boxes;
    };
    // The updater's failure to start is not shown at launch; the dialog comes only when the user
    // asks for a check.
    ASSERT_TRUE(openBoxes().empty());
    delegate.menus().actions()->action("checkForUpdates")->trigger();
    ASSERT_TRUE(waitUntil([&] { return openBoxes().size() == 1; }));
    AlertDialog* box = openBoxes().front();
    EXPECT_EQ(box->messageText(), "检查更新");
    EXPECT_EQ(box->informativeText(), "此版本不检查更新：未配置更新源。");
    box->close();
}

}  // namespace
}  // namespace velmora
