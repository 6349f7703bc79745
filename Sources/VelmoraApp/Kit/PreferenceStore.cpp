#include "VelmoraApp/Kit/PreferenceStore.hpp"

#include <QSettings>

namespace velmora {

namespace {

constexpr const char* themeIDKey = "themeID";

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

void PreferenceStore::sync() {
    settings_->sync();
}

}  // namespace velmora
