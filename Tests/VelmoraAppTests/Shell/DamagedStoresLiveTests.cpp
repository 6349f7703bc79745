// The program started over each file of ~/.velmora in a state a user's disk can leave it (a folder
// in its place, empty, damaged, 50 MB), then connected to the test sshd: start-up and the
// connection survive (the connection restores the endpoint's queue and forwarding rules, which read
// those files again), the user's bytes are still there afterwards, and the alert at start names
// the file; a known_hosts that cannot be read refuses the connection with the reason instead.
// Unreadable files are met as an ordinary user in the core's tests and in the real program, since
// these tests run as root, who reads everything.

#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/TestSSHServer.hpp"
#include "VelmoraApp/FilePanels/FilePanelController.hpp"
#include "VelmoraApp/Kit/ChromeButton.hpp"
#include "VelmoraApp/Kit/PanelDialogs.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraAppTests/Shell/DelegateTestEnvironment.hpp"
#include "VelmoraAppTests/Shell/ShellTestSupport.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// lockImpossible: damaged, and a folder stands where its lock file would be made.
enum class Damage { folder, empty, damaged, huge, lockImpossible };

const char* nameOf(Damage damage) {
    switch (damage) {
        case Damage::folder:
            return "folder";
        case Damage::empty:
            return "empty";
        case Damage::damaged:
            return "damaged";
        case Damage::huge:
            return "huge";
        case Damage::lockImpossible:
            return "lockImpossible";
    }
    return "?";
}

constexpr std::uintmax_t hugeSize = 50u * 1024u * 1024u;

// Each file where the program looks for it: in the environment's folder for the files the
// delegate is handed, under HOME for the ones the tabs open themselves.
enum class File { sessions, preferences, operationLog, knownHosts, transfers, forwards };

const char* nameOf(File file) {
    switch (file) {
        case File::sessions:
            return "sessions.json";
        case File::preferences:
            return "preferences.json";
        case File::operationLog:
            return "operations.log";
        case File::knownHosts:
            return "known_hosts";
        case File::transfers:
            return "transfers.json";
        case File::forwards:
            return "forwards.json";
    }
    return "?";
}

AlertDialog* shownAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<AlertDialog*>(widget); alert != nullptr && alert->isVisible())
            return alert;
    }
    return nullptr;
}

class DamagedStoresLive : public ::testing::TestWithParam<std::tuple<File, Damage>> {
protected:
    static void SetUpTestSuite() {
        keys = std::make_unique<test::TemporaryDirectory>("velmora-damaged-stores");
        server = std::make_unique<test::TestSSHServer>();
        key = test::generateKey(keys->path(), test::KeyType::ed25519);
        server->authorizeKey(key);
    }
    static void TearDownTestSuite() {
        server.reset();
        keys.reset();
    }
    ~DamagedStoresLive() override {
        std::error_code ignored;
        for (const fs::path& file :
             {TransferQueueStore::defaultFileURL(), PortForwardRuleStore::defaultFileURL()}) {
            for (const auto& entry : fs::directory_iterator(file.parent_path(), ignored)) {
                if (entry.path().filename().string().starts_with(file.filename().string()))
                    fs::remove_all(entry.path(), ignored);
            }
        }
    }

    fs::path pathOf(File file, const fs::path& folder) const {
        switch (file) {
            case File::transfers:
                return TransferQueueStore::defaultFileURL();
            case File::forwards:
                return PortForwardRuleStore::defaultFileURL();
            case File::knownHosts:
                return knownHosts();
            default:
                return folder / nameOf(file);
        }
    }
    fs::path knownHosts() const { return hostsFolder.path() / "known_hosts"; }

    // What the user had at the file's path; found again afterwards by `bytesKept`.
    static std::string damage(const fs::path& file, Damage kind) {
        fs::create_directories(file.parent_path());
        const std::string bytes = "{\"version\": 1, \"endpoints\": {\"u@h\": [\"8080:loc";
        switch (kind) {
            case Damage::folder:
                fs::create_directories(file);
                test::writeFile(file / "keep.txt", "inside");
                return "inside";
            case Damage::empty:
                test::writeFile(file, "");
                return "";
            case Damage::damaged:
                test::writeFile(file, bytes);
                return bytes;
            case Damage::huge:
                test::writeFile(file, bytes);
                if (::truncate(file.c_str(), static_cast<off_t>(hugeSize)) != 0)
                    ADD_FAILURE() << "cannot grow " << file;
                return bytes;
            case Damage::lockImpossible:
                test::writeFile(file, bytes);
                fs::create_directories(file.string() + ".lock");
                return bytes;
        }
        return {};
    }

    static bool bytesKept(const fs::path& file, Damage kind, const std::string& bytes) {
        if (kind == Damage::folder)
            return fs::is_directory(file) && test::readFile(file / "keep.txt") == bytes;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
            const std::string name = entry.path().filename().string();
            if ((name != file.filename().string() && !name.starts_with(file.filename().string() + ".")) ||
                !entry.is_regular_file())
                continue;
            const std::string held = test::readFile(entry.path());
            if (kind == Damage::huge ? fs::file_size(entry.path()) == hugeSize && held.starts_with(bytes)
                                     : held == bytes)
                return true;
        }
        return false;
    }

    // Connects a new tab, trusting the server's key when asked (a known_hosts kept aside asks);
    // `asked` counts the questions.
    std::optional<ConnectOutcome> connect(testing::DelegateTestEnvironment& f, int* asked = nullptr) {
        std::optional<ConnectOutcome> outcome;
        f.delegate.connections().connectInNewWorkspace(testing::keyDraft(*server, key), {},
                                                       [&](const ConnectOutcome& given) { outcome = given; });
        waitUntil([&] {
            if (AlertDialog* alert = shownAlert()) {
                for (ChromeButton* button : alert->buttons()) {
                    if (button->text() == "信任并继续") {
                        if (asked != nullptr)
                            ++*asked;
                        button->click();
                    }
                }
            }
            return outcome.has_value();
        });
        return outcome;
    }

    test::TemporaryDirectory hostsFolder{"velmora-damaged-hosts"};
    testing::KnownHostsOverride knownHostsOverride{knownHosts()};

    static inline std::unique_ptr<test::TemporaryDirectory> keys;
    static inline std::unique_ptr<test::TestSSHServer> server;
    static inline test::SSHKeyPair key;
};

TEST_P(DamagedStoresLive, StartsConnectsKeepsTheBytesAndNamesTheFile) {
    const auto [which, kind] = GetParam();
    testing::trustHostKey(knownHosts(), *server);
    fs::path file;
    std::string bytes;
    testing::DelegateTestEnvironment f([&](const fs::path& folder) {
        file = pathOf(which, folder);
        if (which == File::knownHosts)
            fs::remove(file);
        bytes = damage(file, kind);
    });
    f.delegate.applicationDidFinishLaunching();

    // An empty known_hosts or log is a valid one: nothing to tell.
    const bool emptyIsValid = which == File::knownHosts || which == File::operationLog;
    AlertDialog* alert = shownAlert();
    if (kind == Damage::empty && emptyIsValid) {
        EXPECT_EQ(alert, nullptr);
    } else {
        ASSERT_NE(alert, nullptr) << "nothing told about " << file;
        const std::string told = (alert->messageText() + "\n" + alert->informativeText()).toStdString();
        EXPECT_NE(told.find(file.filename().string()), std::string::npos) << told;
        alert->reject();
    }

    int asked = 0;
    const auto outcome = connect(f, &asked);
    ASSERT_TRUE(outcome.has_value()) << "no outcome of the connection";
    if (which == File::knownHosts && kind == Damage::folder) {
        // Nothing in it can be read, a revocation included: the connection is refused with the
        // reason, and the server's key is never offered as a first connection.
        ASSERT_FALSE(outcome->succeeded());
        EXPECT_EQ(asked, 0);
        EXPECT_NE(outcome->failure->detail.find("这里是一个文件夹，不是文件"), std::string::npos)
            << outcome->failure->detail;
        EXPECT_FALSE(fs::exists(file.string() + ".lock")) << "a lock file was made beside the folder";
    } else {
        ASSERT_TRUE(outcome->succeeded()) << outcome->failure->title << "\n" << outcome->failure->detail;
        Workspace* tab = f.delegate.tabs().workspace(*outcome->workspaceID);
        ASSERT_NE(tab, nullptr);
        // Attaching reads the queue and the rules again; the tab lives through it.
        ASSERT_TRUE(
            waitUntil([&] { return tab->remotePanel() != nullptr && tab->remotePanel()->isAttached(); }));
    }
    if (which == File::knownHosts && kind == Damage::lockImpossible) {
        // Nothing can be written there: the key is asked about once and kept for the rest of the
        // run.
        EXPECT_EQ(asked, 1);
        const auto again = connect(f, &asked);
        ASSERT_TRUE(again.has_value()) << "no outcome of the second connection";
        EXPECT_TRUE(again->succeeded()) << again->failure->title << "\n" << again->failure->detail;
        EXPECT_EQ(asked, 1) << "asked again in the same run";
    }
    // An empty file of a kind that may be empty holds nothing to keep.
    if (kind != Damage::empty || !emptyIsValid) {
        EXPECT_TRUE(bytesKept(file, kind, bytes)) << "the user's bytes are gone from " << file;
    }
    f.quitAndDrain();
}

INSTANTIATE_TEST_SUITE_P(
    EveryFileAndState, DamagedStoresLive,
    ::testing::Combine(::testing::Values(File::sessions, File::preferences, File::operationLog,
                                         File::knownHosts, File::transfers, File::forwards),
                       ::testing::Values(Damage::folder, Damage::empty, Damage::damaged, Damage::huge)),
    [](const auto& info) {
        std::string name =
            std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

// Start-up aborted on a damaged known_hosts whose lock file could not be made.
INSTANTIATE_TEST_SUITE_P(KnownHostsLock, DamagedStoresLive,
                         ::testing::Values(std::tuple(File::knownHosts, Damage::lockImpossible)),
                         [](const auto&) { return std::string("known_hosts_lockImpossible"); });

}  // namespace
}  // namespace velmora
