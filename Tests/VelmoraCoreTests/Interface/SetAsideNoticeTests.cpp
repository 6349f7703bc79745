// Every file the program keeps in ~/.velmora, met at start in each state a user's disk can hold it:
// a folder in its place, unreadable (mode 000 to an ordinary user, as a file left to root by a run
// with sudo is), empty, damaged, 50 MB. Whatever the state, opening and then using the store
// neither aborts nor loses the user's bytes, and what start-up reports names the file.

#include "VelmoraCore/Interface/SetAsideNotice.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"
#include "Support/Unprivileged.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"
#include "VelmoraCore/Interface/Connection/SessionRepository.hpp"
#include "VelmoraCore/SFTP/RemotePath.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/Stores/OperationLog.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Stores/TerminalPreferences.hpp"
#include "VelmoraCore/Transfers/TransferQueueStore.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using SetAsideNotice::Store;

// The last two spoil the folder the file lives in: a file stands there, or the user may not write
// in it (shown as an ordinary user in a folder of root's).
enum class Damage { folder, unreadable, empty, damaged, huge, homeIsAFile, homeNotWritable };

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
        case Damage::homeIsAFile:
            return "homeIsAFile";
        case Damage::homeNotWritable:
            return "homeNotWritable";
    }
    return "?";
}

constexpr std::uintmax_t hugeSize = 50u * 1024u * 1024u;
const std::string damagedBytes = "{\"version\": 1, \"endpoints\": {\"u@h\": [\"8080:loc";

// What start-up reported and what using the store afterwards did, as "key=value" lines: the
// unreadable case runs in a child process and sends it back as text.
struct Report {
    std::string copy;       // where the file was moved aside
    std::string leftAlone;  // the file left where it is
    std::string reason;
    std::string notice;  // the paragraph the user reads
    std::string use;     // "ok", or the text of the refusal
    std::string folder;  // what is told of the folder the file lives in

    [[nodiscard]] std::string text() const {
        std::string out = "copy=" + copy + "\nleftAlone=" + leftAlone + "\nuse=" + use + "\nreason=" + reason;
        const auto flat = [](std::string text) {
            std::replace(text.begin(), text.end(), '\n', ' ');
            return text;
        };
        return out + "\nnotice=" + flat(notice) + "\nfolder=" + flat(folder) + "\n";
    }
    static Report parse(const std::string& text) {
        Report report;
        std::istringstream lines(text);
        const std::map<std::string, std::string*> fields = {
            {"copy", &report.copy},     {"leftAlone", &report.leftAlone}, {"use", &report.use},
            {"reason", &report.reason}, {"notice", &report.notice},       {"folder", &report.folder}};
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
};

void fill(Report& report, Store store, const std::optional<SetAsideFile>& copy,
          const std::optional<LeftAloneFile>& left) {
    if (copy) {
        report.copy = copy->copy.string();
        report.reason = copy->reason;
        report.notice = SetAsideNotice::paragraph(store, *copy);
    }
    if (left) {
        report.leftAlone = left->file.string();
        report.reason = left->reason;
        report.notice = SetAsideNotice::paragraph(store, *left);
    }
}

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
    // Opens the store as start-up does, tells what it found, then changes something through it.
    std::function<Report(const fs::path& file)> startAndUse;
    // Whether an empty file is simply a valid one of its kind.
    bool emptyIsValid = false;
};

HostKeyInfo someKey() {
    std::vector<std::uint8_t> blob = {0, 0, 0, 11};
    const std::string type = "ssh-ed25519";
    blob.insert(blob.end(), type.begin(), type.end());
    blob.insert(blob.end(), {0, 0, 0, 32});
    blob.insert(blob.end(), 32, 7);
    return HostKeyInfo{"127.0.0.1", 2222, blob, 6};
}

std::vector<StoredFile> storedFiles() {
    return {
        {"sessions.json", Store::sessions,
         [](const fs::path& file) {
             Report report;
             SessionRepository repository(file);
             fill(report, Store::sessions, repository.setAsideFile(), repository.unreadableFile());
             SessionProfile profile(Uuid::random(), "db", "db.example", 22, "me", SessionAuthMode::agent,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
             report.use = used([&] {
                 repository.store.upsertBookmark(profile);
                 if (auto unsaved = repository.unsavedChanges())
                     throw *unsaved;
             });
             return report;
         }},
        {"preferences.json", Store::preferences,
         [](const fs::path& file) {
             Report report;
             const TerminalPreferenceStore store(file);
             fill(report, Store::preferences, store.setAsideFile(), store.unreadableFile());
             (void)store.load();
             report.use = used([&] { store.save(TerminalAppearancePreferences("Mono", 15)); });
             return report;
         }},
        {"transfers.json", Store::transfers,
         [](const fs::path& file) {
             Report report;
             const TransferQueueStore store(file);
             fill(report, Store::transfers, store.setAsideFile(), store.unreadableFile());
             (void)store.entries("u@h");
             store.prune(3600);
             (void)store.migrateLegacyKeys("u@h");
             const auto request = TransferRequest::download({RemotePath("/r/a")}, "/tmp",
                                                            TransferConflictPolicy::overwrite, true);
             const auto entry = TransferQueueEntry::make(request, false, std::nullopt, Uuid::random(),
                                                         std::chrono::system_clock::now());
             report.use = used([&] { store.save({entry}, {}, std::nullopt, "u@h"); });
             return report;
         }},
        {"forwards.json", Store::forwards,
         [](const fs::path& file) {
             Report report;
             const PortForwardRuleStore store(file);
             fill(report, Store::forwards, store.setAsideFile(), store.unreadableFile());
             (void)store.specs("u@h");
             report.use = used([&] {
                 store.remember(PortForwardSpec::parse("8080:localhost:80", PortForwardKind::local), "u@h");
             });
             return report;
         }},
        {"known_hosts", Store::knownHosts,
         [](const fs::path& file) {
             Report report;
             const HostKeyStore store(file.string());
             const HostKeyStartupCheck check = store.checkOwnFileAtStart();
             fill(report, Store::knownHosts, check.setAside, check.leftAlone);
             if (check.unwritable) {
                 report.reason = check.unwritable->reason;
                 report.notice = SetAsideNotice::unwritableParagraph(Store::knownHosts, *check.unwritable);
             }
             if (!check.damagedLines.empty()) {
                 report.reason = check.damagedLines.front();
                 report.notice = SetAsideNotice::skippedLinesParagraph(file, check.damagedLines);
             }
             report.use = used([&] {
                 store.trust(someKey());
                 // Kept for the run when the file cannot be read; written to it otherwise.
                 LIBSSH2_SESSION* session = libssh2_session_init();
                 const HostKeyStatus status = store.verify(someKey(), session);
                 libssh2_session_free(session);
                 if (status != HostKeyStatus::trusted())
                     throw std::runtime_error("not trusted afterwards: " + status.text);
             });
             return report;
         },
         true},
        {"operations.log", Store::operationLog,
         [](const fs::path& file) {
             Report report;
             OperationLog log(file, OperationLogConfiguration{}, true);
             log.record(OperationCategory::app, "启动 Velmora", "", std::chrono::system_clock::now());
             fill(report, Store::operationLog, log.setAsideFile(), log.unreadableFile());
             std::error_code error;
             report.use = fs::is_regular_file(file, error) ? "ok" : "refused: no log written";
             return report;
         },
         true},
    };
}

// The file as the damage leaves it; what the user had there, to be found again afterwards.
std::string damage(const fs::path& file, Damage kind) {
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
        case Damage::homeIsAFile:
            test::writeFile(file.parent_path(), "a file");
            return "a file";
        case Damage::homeNotWritable:
            // Root's, and nobody else's to write in.
            fs::create_directories(file.parent_path());
            fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
            return "";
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

class DamagedStoredFile : public ::testing::TestWithParam<std::tuple<std::size_t, Damage>> {};

TEST_P(DamagedStoredFile, StartsUsesKeepsTheBytesAndNamesTheFile) {
    const StoredFile stored = storedFiles().at(std::get<0>(GetParam()));
    const Damage kind = std::get<1>(GetParam());
    test::TemporaryDirectory folder;
    // Reachable by the ordinary user the unreadable case runs as.
    fs::permissions(folder.path(), fs::perms::all);
    const bool homeSpoilt = kind == Damage::homeIsAFile || kind == Damage::homeNotWritable;
    const fs::path file = homeSpoilt ? folder.path() / ".velmora" / stored.name : folder.path() / stored.name;
    const std::string bytes = damage(file, kind);

    const auto start = [&] {
        Report report = stored.startAndUse(file);
        if (const auto unusable = ProgramFolders::unusable(file.parent_path()))
            report.folder = SetAsideNotice::programFolderParagraph(*unusable);
        return report;
    };
    const Report report = kind == Damage::unreadable || kind == Damage::homeNotWritable
                              ? Report::parse(test::runUnprivileged([&] { return start().text(); }))
                              : start();
    SCOPED_TRACE(stored.name + " " + nameOf(kind) + ":\n" + report.text());

    if (homeSpoilt) {
        // Told once for the folder, with what still works; only the host keys live on in memory,
        // every other store refuses or drops its change rather than pretend it was saved.
        EXPECT_NE(report.folder.find("程序文件夹无法使用"), std::string::npos);
        EXPECT_NE(report.folder.find(kind == Damage::homeIsAFile ? "这里是一个文件，不是文件夹" : "权限不足"),
                  std::string::npos);
        EXPECT_NE(report.folder.find(file.parent_path().string()), std::string::npos);
        if (stored.store == Store::knownHosts) {
            EXPECT_EQ(report.use, "ok");
        }
        if (kind == Damage::homeIsAFile) {
            EXPECT_EQ(test::readFile(file.parent_path()), bytes);
        }
        return;
    }

    if (kind == Damage::empty && stored.emptyIsValid) {
        EXPECT_EQ(report.notice, "") << "an empty file of this kind is a valid one";
        EXPECT_EQ(report.use, "ok");
        return;
    }
    EXPECT_TRUE(bytesKept(file, kind, bytes)) << "the user's bytes are gone";
    // Told, by the file's name, with the reason.
    EXPECT_NE(report.notice.find(stored.name), std::string::npos);
    EXPECT_FALSE(report.reason.empty());
    // The log reads only its first line; every other file is read whole, so never past the cap.
    if (kind == Damage::huge && stored.store != Store::operationLog) {
        EXPECT_NE(report.reason.find("文件过大"), std::string::npos) << "not read whole";
    }

    const bool leftInPlace =
        kind == Damage::folder || (kind == Damage::unreadable && stored.store != Store::operationLog);
    if (leftInPlace) {
        EXPECT_EQ(report.leftAlone, file.string());
        EXPECT_EQ(report.copy, "");
        if (stored.store == Store::knownHosts) {
            // Connections go on: a key the user accepts is kept for this run, and they are told so.
            EXPECT_EQ(report.use, "ok");
            EXPECT_NE(report.notice.find("本次运行中信任的服务器密钥无法保存"), std::string::npos);
        } else {
            // Nothing is written over it; the stores that report a failed write say so.
            EXPECT_TRUE(report.use.starts_with("refused: ")) << report.use;
        }
    } else if (stored.store == Store::knownHosts && kind == Damage::damaged) {
        // Read line by line: the damaged line is named and skipped, the file stays until the next
        // write, which keeps it whole beside the new one.
        EXPECT_EQ(report.copy, "");
        EXPECT_NE(report.notice.find("已跳过"), std::string::npos);
        EXPECT_EQ(report.use, "ok");
    } else {
        // Moved aside, and the store works on a fresh file.
        EXPECT_EQ(report.leftAlone, "");
        EXPECT_TRUE(report.copy.starts_with(file.string() + ".")) << report.copy;
        EXPECT_EQ(report.use, "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileAndState, DamagedStoredFile,
                         ::testing::Combine(::testing::Range<std::size_t>(0, 6),
                                            ::testing::Values(Damage::folder, Damage::unreadable,
                                                              Damage::empty, Damage::damaged, Damage::huge,
                                                              Damage::homeIsAFile, Damage::homeNotWritable)),
                         [](const auto& info) {
                             std::string name = storedFiles().at(std::get<0>(info.param)).name + "_" +
                                                nameOf(std::get<1>(info.param));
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
             (void)store.setAsideFile();
             return refusal([&] { store.save(TerminalAppearancePreferences("Mono", 15)); });
         }},
        {"transfers.json",
         [&](const fs::path& file) {
             const TransferQueueStore store(file);
             (void)store.setAsideFile();
             return refusal([&] { store.save({}, {}, std::nullopt, "u@h"); });
         }},
        {"forwards.json",
         [&](const fs::path& file) {
             const PortForwardRuleStore store(file);
             (void)store.setAsideFile();
             return refusal([&] {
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
        EXPECT_NE(told.find("无法移到一旁：权限不足"), std::string::npos) << told;
        EXPECT_EQ(test::readFile(file), damagedBytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace velmora
