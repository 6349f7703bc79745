#pragma once

// What start-up tells the user, once, about the program's folders and saved files: a paragraph for
// folders and files whose access was narrowed, for a program folder that cannot be used, for each
// store whose file was kept aside or left where it is (it cannot be read, or it does not read and
// could not be moved), and for the own known_hosts' skipped lines or its being unwritable; each
// with its line for the operation log. Every store is checked before anything reads it as empty
// and writes over it. One instance per start; one thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelmoraCore/Interface/SetAsideNotice.hpp"
#include "VelmoraCore/SSH/HostKeyStore.hpp"
#include "VelmoraCore/Stores/ProgramFolders.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

namespace velmora {

class StartupNotice final {
public:
    struct Entry {
        std::string paragraph;
        /// The operation log's line for it; none when the paragraph needs none of its own.
        std::optional<std::pair<std::string, std::string>> log;
    };

    /// Folders and files whose group and world access start-up took away.
    void addTightened(std::span<const ProgramFolders::Tightened> tightened);
    /// The program's folder when it cannot hold its files; whether the log's file is there and
    /// can still be written.
    void addProgramFolder(const LeftAloneFile& folder, bool logWritten);

    /// A store's start check through its `setAsideFile()` and `unreadableFile()`: its damaged file
    /// kept aside, or left where it is. A check that throws is told as a file left alone, with why.
    template <typename Owner>
    void checkStore(SetAsideNotice::Store store, const std::filesystem::path& file, const Owner& owner) {
        try {
            if (std::optional<SetAsideFile> copy = owner.setAsideFile())
                addSetAside(store, std::move(*copy));
            if (std::optional<LeftAloneFile> left = owner.unreadableFile())
                addLeftAlone(store, std::move(*left));
        } catch (const SetAsideFileError& failure) {
            addLeftAlone(store, failure.leftAlone());
        } catch (const std::exception& error) {
            addLeftAlone(store, LeftAloneFile{file, error.what()});
        }
    }
    void addSetAside(SetAsideNotice::Store store, SetAsideFile copy);
    void addLeftAlone(SetAsideNotice::Store store, LeftAloneFile file);
    /// The own known_hosts at `file` as its start check found it.
    void addKnownHosts(const std::filesystem::path& file, HostKeyStartupCheck check);

    /// The paragraphs in the order the user reads them, each with its log line.
    [[nodiscard]] std::vector<Entry> entries() const;

private:
    std::vector<ProgramFolders::Tightened> tightened_;
    std::optional<LeftAloneFile> programFolder_;
    bool logWritten_ = false;
    std::vector<std::pair<SetAsideNotice::Store, SetAsideFile>> kept_;
    std::vector<std::pair<SetAsideNotice::Store, LeftAloneFile>> leftAlone_;
    std::filesystem::path knownHostsFile_;
    HostKeyStartupCheck knownHosts_;
};

}  // namespace velmora
