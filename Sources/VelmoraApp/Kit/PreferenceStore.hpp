#pragma once

// The application's preference suite "com.velmora.preferences" on QSettings. Every key has one
// typed accessor here; widgets never touch QSettings. GUI thread only.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"

class QSettings;

namespace velmora {

class PreferenceStore final {
public:
    /// The process's suite, opened on first use. A suite file that does not parse is kept beside
    /// it (".unreadable-" and the time) and the suite starts empty; one that cannot be moved stays
    /// as it is, and the settings of this run are kept in memory only.
    static PreferenceStore& shared();

    /// A store on one settings file (tests, other profiles); an unreadable file is kept as above.
    explicit PreferenceStore(const QString& filePath);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    /// "themeID": the raw value of the chosen theme, none when never stored.
    [[nodiscard]] std::optional<QString> themeID() const;
    void setThemeID(const QString& rawValue);

    // Booleans: a stored value that is not a Boolean counts as missing (none).
    /// "operationLogEnabled".
    [[nodiscard]] std::optional<bool> operationLogEnabled() const;
    void setOperationLogEnabled(bool enabled);
    /// "localFilePanelVisible", "filePanelVisible", "terminalVisible": the main window's panes.
    [[nodiscard]] std::optional<bool> localFilePanelVisible() const;
    void setLocalFilePanelVisible(bool visible);
    [[nodiscard]] std::optional<bool> filePanelVisible() const;
    void setFilePanelVisible(bool visible);
    [[nodiscard]] std::optional<bool> terminalVisible() const;
    void setTerminalVisible(bool visible);

    static constexpr const char* showHiddenFilesKey = "velmora.filePanel.showHiddenFiles";
    /// showHiddenFilesKey: whether the remote panels list names that begin with ".".
    [[nodiscard]] std::optional<bool> showHiddenFiles() const;
    void setShowHiddenFiles(bool shown);

    /// "VelmoraMainWindow": the main window's saved geometry, empty when none.
    [[nodiscard]] QByteArray mainWindowGeometry() const;
    void setMainWindowGeometry(const QByteArray& geometry);

    /// Writes pending changes to disk now.
    void sync();

    /// The file as it was when it did not parse, kept beside it at opening; none when it parsed.
    [[nodiscard]] const std::optional<SetAsideFile>& setAsideFile() const { return setAside_; }
    /// The file when it did not parse and could not be moved: it stays as it is and this run's
    /// settings are not written.
    [[nodiscard]] const std::optional<LeftAloneFile>& unreadableFile() const { return leftAlone_; }

private:
    explicit PreferenceStore(std::unique_ptr<QSettings> settings);
    [[nodiscard]] std::optional<bool> boolean(const char* key) const;
    /// A file that does not parse is kept aside, or left alone, before anything writes over it.
    void keepUnreadable();

    std::unique_ptr<QSettings> settings_;
    std::optional<SetAsideFile> setAside_;
    std::optional<LeftAloneFile> leftAlone_;
};

}  // namespace velmora
