#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSettings>

namespace velmora {

namespace {

constexpr const char* themeIDKey = "themeID";
constexpr const char* operationLogEnabledKey = "operationLogEnabled";
constexpr const char* localFilePanelVisibleKey = "localFilePanelVisible";
constexpr const char* filePanelVisibleKey = "filePanelVisible";
constexpr const char* terminalVisibleKey = "terminalVisible";
constexpr const char* mainWindowGeometryKey = "VelmoraMainWindow";
// Set-asides of one file within the same second get numbered names, up to this many.
constexpr int asideAttempts = 100;

// A settings file that does not parse would be replaced by the next write: it is kept under a
// new name beside it first, and the settings start afresh.
std::unique_ptr<QSettings> keepingUnreadable(std::unique_ptr<QSettings> settings) {
    if (settings->status() != QSettings::FormatError)
        return settings;
    const QString file = settings->fileName();
    const QSettings::Format format = settings->format();
    settings.reset();
    const QString base = file + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < asideAttempts; ++attempt) {
        const QString aside = attempt == 0 ? base : base + QStringLiteral("-") + QString::number(attempt + 1);
        if (QFile::exists(aside))
            continue;
        if (QFile::rename(file, aside))
            break;
    }
    return std::make_unique<QSettings>(file, format);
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
        return PreferenceStore(keepingUnreadable(std::move(settings)));
    }();
    return store;
}

PreferenceStore::PreferenceStore(const QString& filePath)
    : settings_(keepingUnreadable(std::make_unique<QSettings>(filePath, QSettings::IniFormat))) {
    keepPrivate(filePath);
}

PreferenceStore::PreferenceStore(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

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
