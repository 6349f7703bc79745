// Every file the program keeps in ~/.velmora, met at start in each state a user's disk can hold it:
// a folder in its place, unreadable (mode 000 to an ordinary user, as a file left to root by a run
// with sudo is), empty, damaged, 50 MB, 17 MB of known_hosts lines revoking the key used; and each
// state of the folder around it: a file in its place, a link leading nowhere, read-only (0555, as
// the user made it), not writable with a damaged file inside (0500). Whatever the state, opening
// and then using the store neither aborts nor loses the user's bytes, and what start-up tells (the
// notice the program shows) names the file and the folder.

#include "VelmoraCore/Interface/SetAsideNotice.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/Unprivileged.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/Interface/StartupNotice.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"
#include "VelmoraCore/Support/Base64.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using SetAsideNotice::Store;

// The last five spoil the folder the file lives in: a file stands there, the user may not write
// in it (shown as an ordinary user in a folder of root's), it is a link to a drive that is not
// mounted, the user made it read-only, or it is not writable and holds the damaged file.
enum class Damage {
    folder,
    unreadable,
    empty,
    damaged,
    huge,
    revokingLines,
    homeIsAFile,
    homeNotWritable,
    homeDanglingLink,
    homeReadOnly,
    homeLockedDamaged,
};

std::string nameOf(Damage damage) {
    switch (damage) {
        case Damage::folder:
            return "folder";
        case Damage::unreadable:
            return "unreadable";
        case Damage::empty:
            return "empty";
        case Damage::damaged:
            return "damaged";
        case Damage::huge:
            return "huge";
        case Damage::revokingLines:
            return "revokingLines";
        case Damage::homeIsAFile:
            return "homeIsAFile";
        case Damage::homeNotWritable:
            return "homeNotWritable";
        case Damage::homeDanglingLink:
            return "homeDanglingLink";
        case Damage::homeReadOnly:
            return "homeReadOnly";
        case Damage::homeLockedDamaged:
            return "homeLockedDamaged";
    }
    return "?";
}

bool spoilsHome(Damage damage) {
    return damage >= Damage::homeIsAFile;
}

// Runs as an ordinary user: root may read and write anything.
bool runsUnprivileged(Damage damage) {
    return damage == Damage::unreadable || damage == Damage::homeNotWritable ||
           damage == Damage::homeReadOnly || damage == Damage::homeLockedDamaged;
}

constexpr std::uintmax_t hugeSize = 50u * 1024u * 1024u;
const std::string damagedBytes = "{\"version\": 1, \"endpoints\": {\"u@h\": [\"8080:loc";

HostKeyInfo someKey() {
    std::vector<std::uint8_t> blob = {0, 0, 0, 11};
    const std::string type = "ssh-ed25519";
    blob.insert(blob.end(), type.begin(), type.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    blob.insert(blob.end(), 32, 7);
    return HostKeyInfo{"127.0.0.1", 2222, blob, 6};
}

// 17 MB of whole known_hosts records of other hosts, then a line revoking the key the stores' use
// trusts.
std::string revokingLines() {
    const HostKeyInfo key = someKey();
    const std::string record = " " + key.keyTypeName() + " " + Base64::encode(key.keyData) + "\n";
    std::string text;
    for (int i = 0; text.size() < 17u * 1024u * 1024u; ++i)
        text += "host" + std::to_string(i) + record;
    return text + "@revoked " + key.knownHostsHost() + record;
}

// What start-up told and what using the store afterwards did, as "key=value" lines: the
// unprivileged cases run in a child process and send it back as text.
struct Report {
    std::string notice;  // every paragraph the user reads, each on a line
    std::string use;     // "ok", or the text of the refusal

    [[nodiscard]] std::string text() const { return "use=" + use + "\nnotice=" + notice + "\n"; }
    static Report parse(const std::string& text) {
        Report report;
        std::istringstream lines(text);
        const std::map<std::string, std::string*> fields = {{"use", &report.use}, {"notice", &report.notice}};
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (const auto field = fields.find(line.substr(0, equals));
                equals != std::string::npos && field != fields.end())
                *field->second = line.substr(equals + 1);
        }
        if (report.use.empty())
            report.use = text;  // the child's own failure
        return report;
    }
    [[nodiscard]] bool tells(std::string_view words) const { return notice.find(words) != std::string::npos; }
};

template <typename Body>
std::string used(Body&& body) {
    try {
        body();
        return "ok";
    } catch (const std::exception& error) {
        return std::string("refused: ") + error.what();
    }
}

struct StoredFile {
    std::string name;
    Store store;
    // Opens the store as start-up does, tells start-up's notice what it found, then changes
    // something through it; how the change went.
    std::function<std::string(const fs::path& file, StartupNotice& notice)> startAndUse;
    // Whether an empty file is simply a valid one of its kind.
    bool emptyIsValid = false;
};

std::vector<StoredFile> storedFiles() {
    return {
        {"sessions.json", Store::sessions,
         [](const fs::path& file, StartupNotice& notice) {
             SessionRepository repository(file);
             notice.checkStore(Store::sessions, file, repository);
             SessionProfile profile(Uuid::random(), "db", "db.example", 22, "me", SessionAuthMode::agent,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
             return used([&] {
                 repository.store.upsertBookmark(profile);
                 if (auto unsaved = repository.unsavedChanges())
                     throw *unsaved;
             });
         }},
        {"preferences.json", Store::preferences,
         [](const fs::path& file, StartupNotice& notice) {
             const TerminalPreferenceStore store(file);
             notice.checkStore(Store::preferences, file, store);
             (void)store.load();
             return used([&] { store.save(TerminalAppearancePreferences("Mono", 15)); });
         }},
        {"transfers.json", Store::transfers,
         [](const fs::path& file, StartupNotice& notice) {
             const TransferQueueStore store(file);
             notice.checkStore(Store::transfers, file, store);
             (void)store.entries("u@h");
             store.prune(3600);
             (void)store.migrateLegacyKeys("u@h");
             const auto request = TransferRequest::download({RemotePath("/r/a")}, "/tmp",
                                                            TransferConflictPolicy::overwrite, true);
             const auto entry = TransferQueueEntry::make(request, false, std::nullopt, Uuid::random(),
                                                         std::chrono::system_clock::now());
             return used([&] { store.save({entry}, {}, std::nullopt, "u@h"); });
         }},
        {"forwards.json", Store::forwards,
         [](const fs::path& file, StartupNotice& notice) {
             const PortForwardRuleStore store(file);
             notice.checkStore(Store::forwards, file, store);
             (void)store.specs("u@h");
             return used([&] {
                 store.remember(PortForwardSpec::parse("8080:localhost:80", PortForwardKind::local), "u@h");
             });
         }},
        {"known_hosts", Store::knownHosts,
         [](const fs::path& file, StartupNotice& notice) {
             const HostKeyStore store(file.string());
             notice.addKnownHosts(file, store.checkOwnFileAtStart());
             // A key the user accepts is kept in the file, or for the run when it cannot be
             // written; one the file revokes is refused and never trusted.
             return used([&] {
                 LIBSSH2_SESSION* session = libssh2_session_init();
                 const HostKeyStatus before = store.verify(someKey(), session);
                 if (before.kind == HostKeyStatus::Kind::unknown)
                     store.trust(someKey());
                 const HostKeyStatus after = store.verify(someKey(), session);
                 libssh2_session_free(session);
                 if (after.kind == HostKeyStatus::Kind::revoked)
                     throw std::runtime_error(
                         "revoked; asked first: " +
                         std::string(before.kind == HostKeyStatus::Kind::unknown ? "yes" : "no"));
                 if (after != HostKeyStatus::trusted())
                     throw std::runtime_error("not trusted afterwards: " + after.text);
             });
         },
         true},
        {"operations.log", Store::operationLog,
         [](const fs::path& file, StartupNotice& notice) {
             OperationLog log(file, OperationLogConfiguration{}, true);
             log.record(OperationCategory::app, "启动 Velmora", "", std::chrono::system_clock::now());
             notice.checkStore(Store::operationLog, file, log);
             std::error_code error;
             return std::string(fs::is_regular_file(file, error) ? "ok" : "refused: no log written");
         },
         true},
    };
}

// The user running the unprivileged cases, who owns what they own.
uid_t testUser() {
    return ::geteuid() == 0 ? 65534 : ::geteuid();
}

// The file as the damage leaves it; what the user had there, to be found again afterwards.
std::string damage(const fs::path& file, Damage kind) {
    const fs::path home = file.parent_path();
    switch (kind) {
        case Damage::folder:
            fs::create_directories(file);
            test::writeFile(file / "keep.txt", "inside");
            return "inside";
        case Damage::unreadable:
            test::writeFile(file, damagedBytes);
            fs::permissions(file, fs::perms::none);
            return damagedBytes;
        case Damage::empty:
            test::writeFile(file, "");
            return "";
        case Damage::damaged:
            test::writeFile(file, damagedBytes);
            return damagedBytes;
        case Damage::huge: {
            test::writeFile(file, damagedBytes);
            // Sparse: cheap to make, 50 MB to anyone who reads it.
            if (::truncate(file.c_str(), static_cast<off_t>(hugeSize)) != 0)
                ADD_FAILURE() << "cannot grow " << file;
            return damagedBytes;
        }
        case Damage::revokingLines: {
            const std::string text = revokingLines();
            test::writeFile(file, text);
            return text;
        }
        case Damage::homeIsAFile:
            test::writeFile(home, "a file");
            return "a file";
        case Damage::homeNotWritable:
            // Root's, and nobody else's to write in.
            fs::create_directories(home);
            fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
            return "";
        case Damage::homeDanglingLink:
            fs::create_symlink(home.parent_path() / "unmounted" / ".velmora", home);
            return "";
        case Damage::homeReadOnly:
        case Damage::homeLockedDamaged: {
            // The user's own folder, which they made read-only.
            fs::create_directories(home);
            if (kind == Damage::homeLockedDamaged)
                test::writeFile(file, damagedBytes);
            for (const fs::path& owned : {home, file}) {
                if (fs::exists(owned) && ::chown(owned.c_str(), testUser(), testUser()) != 0)
                    ADD_FAILURE() << "cannot give " << owned << " to the test user";
            }
            ::chmod(home.c_str(), kind == Damage::homeReadOnly ? 0555 : 0500);
            return kind == Damage::homeLockedDamaged ? damagedBytes : "";
        }
    }
    return {};
}

// Whether the user's bytes are still at the file's path or in a sibling named after it.
bool bytesKept(const fs::path& file, Damage kind, const std::string& bytes) {
    if (kind == Damage::folder)
        return fs::is_directory(file) && test::readFile(file / "keep.txt") == bytes;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name != file.filename().string() && !name.starts_with(file.filename().string() + "."))
            continue;
        if (!entry.is_regular_file())
            continue;
        fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
        const std::string held = test::readFile(entry.path());
        if (kind == Damage::huge ? fs::file_size(entry.path()) == hugeSize && held.starts_with(bytes)
                                 : held == bytes)
            return true;
    }
    return false;
}

// The copies of `file` beside it (its lock file is none).
std::vector<fs::path> copiesOf(const fs::path& file) {
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator entry(file.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(file.filename().string() + ".") && name != file.filename().string() + ".lock")
            copies.push_back(entry->path());
    }
    return copies;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class DamagedStoredFile : public ::testing::TestWithParam<std::tuple<std::size_t, Damage>> {};

TEST_P(DamagedStoredFile, StartsUsesKeepsTheBytesAndNamesTheFile) {
    const StoredFile stored = storedFiles().at(std::get<0>(GetParam()));
    const Damage kind = std::get<1>(GetParam());
    test::TemporaryDirectory folder;
    // Reachable by the ordinary user the unprivileged cases run as.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path home = folder.path() / ".velmora";
    const fs::path file = home / stored.name;
    if (!spoilsHome(kind)) {
        // Private already, and the user's own, so that start-up has nothing to narrow.
        fs::create_directories(home);
        if (::chown(home.c_str(), testUser(), testUser()) != 0 || ::chmod(home.c_str(), 0700) != 0)
            FAIL() << "cannot make " << home << " the test user's";
    }
    const std::string bytes = damage(file, kind);

    // As start-up runs: the folders made private, then every check before anything is written.
    const auto start = [&] {
        StartupNotice notice;
        if (const auto previous = ProgramFolders::makePrivate(home)) {
            const ProgramFolders::Tightened tightened{home, *previous,
                                                      static_cast<mode_t>(*previous & 07700)};
            notice.addTightened(std::span(&tightened, 1));
        }
        if (const auto unusable = ProgramFolders::unusable(home))
            notice.addProgramFolder(*unusable, false);
        Report report;
        report.use = stored.startAndUse(file, notice);
        for (const StartupNotice::Entry& entry : notice.entries()) {
            std::string paragraph = entry.paragraph;
            std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
            report.notice += paragraph + " ¶ ";
        }
        return report;
    };
    const Report report = runsUnprivileged(kind)
                              ? Report::parse(test::runUnprivileged([&] { return start().text(); }))
                              : start();
    SCOPED_TRACE(stored.name + " " + nameOf(kind) + ":\n" + report.text());
    // The promise a notice that names no copy must not make.
    const auto promisesNoCopy = [&] {
        EXPECT_FALSE(report.tells("备份为")) << "a copy the notice names is not there";
        EXPECT_FALSE(report.tells("下次写入")) << "a write that will not happen";
    };

    if (spoilsHome(kind)) {
        // Told once for the folder, with what still works; only the host keys live on in memory,
        // every other store refuses or drops its change rather than pretend it was saved.
        EXPECT_TRUE(report.tells("程序文件夹无法使用"));
        const std::map<Damage, std::string> reasons = {
            {Damage::homeIsAFile, "这里是一个文件，不是文件夹"},
            {Damage::homeNotWritable, "权限不足"},
            {Damage::homeDanglingLink,
             "链接指向的位置不存在：" + (folder.path() / "unmounted" / ".velmora").string()},
            {Damage::homeReadOnly, "权限不足"},
            {Damage::homeLockedDamaged, "权限不足"},
        };
        EXPECT_TRUE(report.tells(reasons.at(kind)));
        EXPECT_TRUE(report.tells("位置：" + home.string()));
        if (stored.store == Store::knownHosts) {
            EXPECT_EQ(report.use, "ok");
            EXPECT_TRUE(report.tells("连接、终端和文件传输照常可用"));
        }
        if (kind == Damage::homeIsAFile) {
            EXPECT_EQ(test::readFile(home), bytes);
        }
        if (kind == Damage::homeDanglingLink) {
            EXPECT_FALSE(fs::exists(folder.path() / "unmounted")) << "made where the link leads";
        }
        if (kind == Damage::homeReadOnly || kind == Damage::homeLockedDamaged) {
            // Group and world access are taken away and said; the user's own read-only stays.
            const mode_t was = kind == Damage::homeReadOnly ? 0555 : 0500;
            EXPECT_EQ(modeOf(home), was & 0700);
            EXPECT_EQ(report.tells("0555 改为 0500"), kind == Damage::homeReadOnly);
            EXPECT_EQ(fs::exists(file), kind == Damage::homeLockedDamaged) << "written in a read-only folder";
        }
        if (kind == Damage::homeLockedDamaged) {
            // The damaged file stays where it is, untouched, and is named with why.
            EXPECT_EQ(test::readFile(file), bytes);
            EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
            EXPECT_TRUE(
                report.tells(stored.store == Store::knownHosts ? "已跳过" : "无法移到一旁：权限不足"));
            EXPECT_TRUE(report.tells(stored.name)) << "the damaged file is not named";
            promisesNoCopy();
        }
        return;
    }

    if (kind == Damage::empty && stored.emptyIsValid) {
        EXPECT_EQ(report.notice, "") << "an empty file of this kind is a valid one";
        EXPECT_EQ(report.use, "ok");
        return;
    }
    EXPECT_TRUE(bytesKept(file, kind, bytes)) << "the user's bytes are gone";
    if (stored.store == Store::knownHosts && kind == Damage::revokingLines) {
        // Read line by line: nothing is damaged, nothing to tell, and the revoked server is refused
        // without a first-connection question.
        EXPECT_EQ(report.notice, "");
        EXPECT_EQ(report.use, "refused: revoked; asked first: no");
        EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
        return;
    }
    // Told, by the file's name, with the reason.
    EXPECT_TRUE(report.tells(stored.name));
    // The log reads only its first line, and known_hosts line by line; every other file is read
    // whole, so never past the cap.
    if ((kind == Damage::huge || kind == Damage::revokingLines) && stored.store != Store::operationLog &&
        stored.store != Store::knownHosts) {
        EXPECT_TRUE(report.tells("文件过大")) << "not read whole";
    }

    const bool leftInPlace =
        kind == Damage::folder || (kind == Damage::unreadable && stored.store != Store::operationLog);
    if (leftInPlace) {
        EXPECT_TRUE(report.tells("文件保持原样"));
        EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
        // Nothing is written over it; connections are refused with the reason rather than a
        // revoked key offered as new.
        EXPECT_TRUE(report.use.starts_with("refused: ")) << report.use;
        if (stored.store == Store::knownHosts) {
            EXPECT_TRUE(report.tells("连接都会被拒绝"));
            EXPECT_FALSE(report.tells("照常可用"));
        }
    } else if (stored.store == Store::knownHosts) {
        // Read line by line: the damaged lines are named and skipped, and the file as it was is
        // kept once beside it, named in the notice; the next write leaves those lines out.
        ASSERT_EQ(copiesOf(file).size(), 1u);
        EXPECT_TRUE(report.tells("已跳过"));
        EXPECT_TRUE(report.tells("备份为 " + copiesOf(file).front().filename().string()));
        EXPECT_EQ(report.use, "ok");
        EXPECT_TRUE(bytesKept(file, kind, bytes));
    } else {
        // Moved aside, and the store works on a fresh file.
        ASSERT_EQ(copiesOf(file).size(), 1u);
        EXPECT_TRUE(report.tells(copiesOf(file).front().filename().string()));
        EXPECT_EQ(report.use, "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFileAndState, DamagedStoredFile,
    ::testing::Combine(::testing::Range<std::size_t>(0, 6),
                       ::testing::Values(Damage::folder, Damage::unreadable, Damage::empty, Damage::damaged,
                                         Damage::huge, Damage::revokingLines, Damage::homeIsAFile,
                                         Damage::homeNotWritable, Damage::homeDanglingLink,
                                         Damage::homeReadOnly, Damage::homeLockedDamaged)),
    [](const auto& info) {
        std::string name =
            storedFiles().at(std::get<0>(info.param)).name + "_" + nameOf(std::get<1>(info.param));
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// A damaged file in a folder the user may not write in cannot be moved out of the way: every store
// says so in the same words, with the system's reason, and leaves the file as it was. The queue,
// the rules and the preferences said it in the C library's English ("Permission denied") and the
// library without any reason at all.
TEST(SetAsideFile, OneEveryStoreCannotMoveIsToldInTheSameWordsAndStaysAsItWas) {
    const auto refusal = [](const auto& body) {
        try {
            body();
            return std::string("written");
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    // What start-up is told of the file, then what a change says: both give the reason.
    const auto startThenRefusal = [&](Store kind, const auto& store, const auto& change) {
        try {
            (void)store.setAsideFile();
            return std::string("moved");
        } catch (const SetAsideFileError& failure) {
            return SetAsideNotice::paragraph(kind, failure.leftAlone()) + "\n" + refusal(change);
        }
    };
    const std::vector<std::pair<std::string, std::function<std::string(const fs::path&)>>> stores = {
        {"sessions.json",
         [](const fs::path& file) {
             const SessionRepository repository(file);
             const auto left = repository.unreadableFile();
             return left ? SetAsideNotice::paragraph(Store::sessions, *left) : std::string("not told");
         }},
        {"preferences.json",
         [&](const fs::path& file) {
             const TerminalPreferenceStore store(file);
             return startThenRefusal(Store::preferences, store,
                                     [&] { store.save(TerminalAppearancePreferences("Mono", 15)); });
         }},
        {"transfers.json",
         [&](const fs::path& file) {
             const TransferQueueStore store(file);
             return startThenRefusal(Store::transfers, store,
                                     [&] { store.save({}, {}, std::nullopt, "u@h"); });
         }},
        {"forwards.json",
         [&](const fs::path& file) {
             const PortForwardRuleStore store(file);
             return startThenRefusal(Store::forwards, store, [&] {
                 store.remember(PortForwardSpec::parse("8080:localhost:80", PortForwardKind::local), "u@h");
             });
         }},
    };
    for (const auto& [name, tell] : stores) {
        SCOPED_TRACE(name);
        test::TemporaryDirectory root;
        fs::permissions(root.path(), fs::perms::all);
        // Root's, and nobody else's to write in.
        const fs::path folder = root.path() / ".velmora";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        const fs::path file = folder / name;
        test::writeFile(file, damagedBytes);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);

        const std::string told = test::runUnprivileged([&] { return tell(file); });
        EXPECT_FALSE(told.starts_with("threw: ")) << told;
        EXPECT_NE(told.find("文件保持原样"), std::string::npos) << "not told at start: " << told;
        EXPECT_NE(told.find("无法移到一旁：权限不足"), std::string::npos) << told;
        EXPECT_EQ(test::readFile(file), damagedBytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace velmora
