#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <QSettings>

namespace velmora {

namespace {

constexpr const char* themeIDKey = "themeID";
constexpr const char* operationLogEnabledKey = "operationLogEnabled";
constexpr const char* localFilePanelVisibleKey = "localFilePanelVisible";
constexpr const char* filePanelVisibleKey = "filePanelVisible";
constexpr const char* terminalVisibleKey = "terminalVisible";
constexpr const char* mainWindowGeometryKey = "VelmoraMainWindow";

}  // namespace

PreferenceStore& PreferenceStore::shared() {
    static PreferenceStore store = [] {
        // The suite name becomes organisation "com.velmora", application "preferences":
        // ~/.config/com.velmora/preferences.conf.
        auto suite =
            std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("com.velmora"), QStringLiteral("preferences"));
        if (suite->status() != QSettings::NoError || !suite->isWritable())
            suite = std::make_unique<QSettings>();
        return PreferenceStore(std::move(suite));
    }();
    return store;
}

PreferenceStore::PreferenceStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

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
