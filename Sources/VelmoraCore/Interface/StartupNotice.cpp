/*
 * Collects the findings of the start checks and turns them into paragraphs with log lines. The
 * `add` methods only store data, and `entries` writes the text in a fixed order of kinds, so
 * different kinds may be added in any order; within a kind, the order of the calls is kept.
 * `entries` changes nothing and can be called again.
 */
#include "VelmoraCore/Interface/StartupNotice.hpp"

namespace velmora {

using SetAsideNotice::Store;

void StartupNotice::addTightened(std::span<const ProgramFolders::Tightened> tightened) {
    tightened_.insert(tightened_.end(), tightened.begin(), tightened.end());
}

// A later call replaces the earlier folder, whereas the tightened items and store files
// accumulate.
void StartupNotice::addProgramFolder(const LeftAloneFile& folder, bool logWritten) {
    programFolder_ = folder;
    logWritten_ = logWritten;
}

void StartupNotice::addSetAside(Store store, SetAsideFile copy) {
    kept_.emplace_back(store, std::move(copy));
}

void StartupNotice::addLeftAlone(Store store, LeftAloneFile file) {
    leftAlone_.emplace_back(store, std::move(file));
}

void StartupNotice::addKnownHosts(const std::filesystem::path& file, HostKeyStartupCheck check) {
    knownHostsFile_ = file;
    // An unreadable known_hosts joins the general list and gets its paragraph there. It is copied
    // rather than moved, because `entries` also reads `knownHosts_.leftAlone` to tell whether
    // connections work.
    if (check.leftAlone)
        leftAlone_.emplace_back(Store::knownHosts, *check.leftAlone);
    knownHosts_ = std::move(check);
}

std::vector<StartupNotice::Entry> StartupNotice::entries() const {
    std::vector<Entry> entries;
    if (!tightened_.empty()) {
        // The log has a line per folder or file of its own (ProgramFolders::record).
        entries.push_back({SetAsideNotice::tightenedParagraph(tightened_), std::nullopt});
    }
    if (programFolder_) {
        const SetAsideNotice::ProgramFolderState state{.connectionsWork = !knownHosts_.leftAlone,
                                                       .logWritten = logWritten_};
        entries.push_back({SetAsideNotice::programFolderParagraph(*programFolder_, state),
                           std::pair{std::string(SetAsideNotice::programFolderLogMessage),
                                     SetAsideNotice::logDetail(*programFolder_)}});
    }
    for (const auto& [store, copy] : kept_) {
        entries.push_back(
            {SetAsideNotice::paragraph(store, copy),
             std::pair{std::string(SetAsideNotice::logMessage), SetAsideNotice::logDetail(copy)}});
    }
    for (const auto& [store, file] : leftAlone_) {
        entries.push_back(
            {SetAsideNotice::paragraph(store, file),
             std::pair{std::string(SetAsideNotice::leftAloneLogMessage), SetAsideNotice::logDetail(file)}});
    }
    // Said once: a program folder that cannot be used already says the keys are not kept.
    const bool folderSaysIt = programFolder_ && knownHostsFile_.parent_path() == programFolder_->file;
    // With the folder /p, the file /p/known_hosts is passed over, while one elsewhere gets its own
    // paragraph. Paths are compared as written, so /p/ and /p would count as different.
    if (knownHosts_.unwritable && !folderSaysIt) {
        entries.push_back({SetAsideNotice::unwritableParagraph(Store::knownHosts, *knownHosts_.unwritable),
                           std::pair{std::string(SetAsideNotice::unwritableLogMessage),
                                     SetAsideNotice::logDetail(*knownHosts_.unwritable)}});
    }
    if (!knownHosts_.damagedLines.empty()) {
        // `front` relies on the check for an empty list above. The log names only the first
        // damaged line, while the paragraph lists several; the copy's path is a third field,
        // present only when there is a copy.
        std::string detail = knownHostsFile_.string() + "｜" + knownHosts_.damagedLines.front();
        if (knownHosts_.copy)
            detail += "｜" + knownHosts_.copy->string();
        entries.push_back(
            {SetAsideNotice::skippedLinesParagraph(knownHostsFile_, knownHosts_.damagedLines,
                                                   knownHosts_.copy),
             std::pair{std::string(SetAsideNotice::skippedLinesLogMessage), std::move(detail)}});
    }
    return entries;
}

}  // namespace velmora
