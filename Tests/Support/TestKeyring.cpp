/*
 * Brings up a private session bus, then a keyring daemon that claims the secrets name on it, and
 * then points this process's environment at that bus. The constructor does this strictly in that
 * order, since each step needs the one before it to be answering. A bus that fails leaves a reason
 * behind, while a keyring that fails throws. Teardown runs the other way round and serves both the
 * destructor and the failed starts. The helper commands get the bus address passed to them
 * explicitly.
 */
#include "Support/TestKeyring.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "VelmoraCore/Stores/SecretServiceBackend.hpp"

namespace velmora::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each wait gets its own 60 s, so a start that hangs in both phases can take about two minutes to
// fail.
constexpr auto startDeadline = 60s;
// Between two looks at a daemon that is starting; the wait as a whole is bounded by the deadline.
constexpr auto pollInterval = 20ms;

// No <servicedir>: nothing is activated behind the test's back, so only our daemon serves secrets.
std::string busConfiguration(const fs::path& socket) {
    // The literal is split around the socket path. Allowing any name to be owned is what lets the
    // keyring daemon claim org.freedesktop.secrets.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Polls on the steady clock, so a change of the system time neither shortens nor stretches the
// wait.
template <typename Condition>
bool waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + startDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(pollInterval);
    }
    // One last look: a condition that came true during the final sleep still counts.
    return condition();
}

}  // namespace

TestKeyring::TestKeyring() {
    const fs::path socket = folder_.path() / "bus";
    const fs::path home = folder_.path() / "home";
    const fs::path runtime = folder_.path() / "run";
    fs::create_directories(home);
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone; replacing the mode drops
    // whatever the umask left for others.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(folder_.path() / "bus.conf", busConfiguration(socket));
    address_ = "unix:path=" + socket.string();

    try {
        // --nofork keeps the daemon as our direct child, so the pid held here is the one to stop
        // and reap.
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder_.path() / "bus.conf").string(),
                                     "--nofork", "--nopidfile"},
            folder_.path() / "dbus.log");
    } catch (const std::exception& error) {
        // Nothing is running yet, so there is nothing to stop; keyring_ stays null, which makes
        // available() false.
        reason_ = std::string("D-Bus could not start: ") + error.what();
        return;
    }
    // The wait also ends when the daemon dies, so a broken setup fails at once. The second look at
    // the socket tells the two endings apart.
    if (!waitUntil([&] { return fs::exists(socket) || !bus_->running(); }) || !fs::exists(socket)) {
        reason_ = "D-Bus could not start: " + readFile(folder_.path() / "dbus.log");
        stop();
        return;
    }

    ProcessOptions options;
    options.setEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                              {"HOME", home.string()},
                              {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                              {"XDG_CONFIG_HOME", (home / ".config").string()},
                              {"XDG_RUNTIME_DIR", runtime.string()}};
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    // --unlock reads the password from standard input. The home is new, so this password creates
    // the login keyring instead of opening one.
    options.standardInput = "velmora-test-keyring";
    try {
        keyring_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{"gnome-keyring-daemon", "--foreground",
                                                                    "--unlock", "--components=secrets"},
                                           folder_.path() / "keyring.log", options);
    } catch (const std::exception& error) {
        // A constructor that throws gets no destructor call, so the bus has to be stopped here.
        stop();
        throw std::runtime_error(std::string("gnome-keyring-daemon did not start: ") + error.what());
    }
    // This process's environment does not point at the private bus yet, so each query carries the
    // address itself.
    const ProcessOptions busOnly{{{"DBUS_SESSION_BUS_ADDRESS", address_}}, {}, std::nullopt, 5000ms};
    const bool serving = waitUntil([&] {
        // Returning true here only ends the wait early; the check after it sorts a dead daemon
        // from a serving one.
        if (!keyring_->running())
            return true;
        const ProcessResult owner = runProcess(
            {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            busOnly);
        return owner.exitStatus == 0 && owner.output.find("boolean true") != std::string::npos;
    });
    if (!serving || !keyring_->running()) {
        const std::string log = readFile(folder_.path() / "keyring.log");
        stop();
        throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name: " + log);
    }

    // The environment changes only once both daemons answer. The old value is copied because
    // setenv may invalidate the pointer getenv returned.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        previousAddress_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // A connection cached by an earlier test would still point at its bus.
    SecretServiceBackend::disconnect();
}

TestKeyring::~TestKeyring() {
    stop();
}

void TestKeyring::stop() {
    // Drop the process's keyring connection before its bus goes away.
    SecretServiceBackend::disconnect();
    // Once both daemons are gone, a further call leaves the environment alone.
    if (keyring_ || bus_) {
        if (previousAddress_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The keyring is a client of the bus, so it goes first.
    if (keyring_) {
        keyring_->stop();
        keyring_.reset();
    }
    if (bus_) {
        bus_->stop();
        bus_.reset();
    }
}

// A failing exit status is returned, not thrown, so a test can assert on it.
ProcessResult TestKeyring::secretTool(const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& input) const {
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.setEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    options.standardInput = input;
    options.timeout = 20s;
    return runProcess(argv, options);
}

void TestKeyring::lockDefaultCollection() const {
    ProcessOptions options;
    options.setEnvironment = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    options.timeout = 20s;
    // The path names the login collection directly, the one --unlock opened.
    const ProcessResult result =
        runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"},
                   options);
    if (result.exitStatus != 0)
        throw std::runtime_error("could not lock the keyring: " + result.output);
}

}  // namespace velmora::test
