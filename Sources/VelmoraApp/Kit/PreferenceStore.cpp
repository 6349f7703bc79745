#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>

#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

constexpr const char* themeIDKey = "themeID";
constexpr const char* operationLogEnabledKey = "operationLogEnabled";
constexpr const char* localFilePanelVisibleKey = "localFilePanelVisible";
constexpr const char* filePanelVisibleKey = "filePanelVisible";
constexpr const char* terminalVisibleKey = "terminalVisible";
constexpr const char* mainWindowGeometryKey = "VelmoraMainWindow";

// A settings file that does not parse and cannot be moved is never written over: settings on it
// live in memory only. Its bytes are not read, and a failed write makes Qt (6.4) discard its
// temporary file instead of replacing the file.
bool readNothing(QIODevice&, QSettings::SettingsMap&) {
    return true;
}

bool writeNothing(QIODevice&, const QSettings::SettingsMap&) {
    return false;
}

QSettings::Format inMemoryFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("velmora-unsaved"), readNothing, writeNothing);
    return format;
}

// Qt writes the file anew under the creation mask (0644) but keeps the mode of one that exists:
// made empty and 0600 first, it stays the user's alone, as the program's other files are.
void keepPrivate(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made >= 0)
        ::close(made);
}

}  // namespace

PreferenceStore& PreferenceStore::shared() {
    static PreferenceStore store = [] {
        // The suite name becomes organisation "com.velmora", application "preferences":
        // ~/.config/com.velmora/preferences.conf. It is never traded for another file: settings
        // written elsewhere would be lost to the next start.
        auto settings =
            std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("com.velmora"), QStringLiteral("preferences"));
        keepPrivate(settings->fileName());
        return PreferenceStore(std::move(settings));
    }();
    return store;
}

PreferenceStore::PreferenceStore(const QString& filePath)
    : PreferenceStore(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    keepPrivate(filePath);
}

PreferenceStore::PreferenceStore(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {
    keepUnreadable();
}

void PreferenceStore::keepUnreadable() {
    if (settings_->status() != QSettings::FormatError)
        return;
    const QString file = settings_->fileName();
    const QSettings::Format format = settings_->format();
    settings_.reset();
    const std::filesystem::path path = toPath(file);
    try {
        setAside_ = setFileAside(path, setAsideName(path, "unreadable", std::chrono::system_clock::now()),
                                 "内容不是设置文件的格式");
        settings_ = std::make_unique<QSettings>(file, format);
    } catch (const SetAsideFileError& failure) {
        leftAlone_ = failure.leftAlone();
        settings_ = std::make_unique<QSettings>(file, inMemoryFormat());
    }
}

PreferenceStore::~PreferenceStore() = default;

std::optional<QString> PreferenceStore::themeID() const {
    const QVariant value = settings_->value(themeIDKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void PreferenceStore::setThemeID(const QString& rawValue) {
    settings_->setValue(themeIDKey, rawValue);
}

std::optional<bool> PreferenceStore::boolean(const char* key) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Text settings files keep Booleans as words.
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QStringLiteral("true"))
            return true;
        if (value.toString() == QStringLiteral("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<bool> PreferenceStore::operationLogEnabled() const {
    return boolean(operationLogEnabledKey);
}

void PreferenceStore::setOperationLogEnabled(bool enabled) {
    settings_->setValue(operationLogEnabledKey, enabled);
}

std::optional<bool> PreferenceStore::localFilePanelVisible() const {
    return boolean(localFilePanelVisibleKey);
}

void PreferenceStore::setLocalFilePanelVisible(bool visible) {
    settings_->setValue(localFilePanelVisibleKey, visible);
}

std::optional<bool> PreferenceStore::filePanelVisible() const {
    return boolean(filePanelVisibleKey);
}

void PreferenceStore::setFilePanelVisible(bool visible) {
    settings_->setValue(filePanelVisibleKey, visible);
}

std::optional<bool> PreferenceStore::terminalVisible() const {
    return boolean(terminalVisibleKey);
}

void PreferenceStore::setTerminalVisible(bool visible) {
    settings_->setValue(terminalVisibleKey, visible);
}

std::optional<bool> PreferenceStore::showHiddenFiles() const {
    return boolean(PreferenceStore::showHiddenFilesKey);
}

void PreferenceStore::setShowHiddenFiles(bool shown) {
    settings_->setValue(PreferenceStore::showHiddenFilesKey, shown);
}

QByteArray PreferenceStore::mainWindowGeometry() const {
    return settings_->value(mainWindowGeometryKey).toByteArray();
}

void PreferenceStore::setMainWindowGeometry(const QByteArray& geometry) {
    settings_->setValue(mainWindowGeometryKey, geometry);
}

void PreferenceStore::sync() {
    settings_->sync();
}

}  // namespace velmora
