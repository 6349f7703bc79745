/*
 * Keeps the current theme id, persists it through the preference store and turns the theme's
 * colours into an application-wide Qt palette. Construction restores the id; a later selection
 * updates the id, stores it, restyles the application and only then emits the change, so a slot
 * that reads the theme already gets the new one. Selections that arrive as text are parsed first
 * and then follow the same path.
 */
#include "VelmoraApp/Kit/ThemeManager.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "VelmoraApp/Kit/PreferenceStore.hpp"
#include "VelmoraApp/Kit/QtConversions.hpp"

namespace velmora {

namespace {

std::optional<std::string> storedThemeID(const PreferenceStore& store) {
    const std::optional<QString> raw = store.themeID();
    if (!raw)
        return std::nullopt;
    return toStdString(*raw);
}

// Fusion draws every standard control from the palette, so the theme's colours give stock
// widgets (fields, menus, scroll bars) the theme's dark or light look.
QPalette paletteFor(const AppTheme& t) {
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const ThemeColor& color) {
        palette.setColor(role, toQColor(color));
    };
    set(QPalette::Window, t.window);
    set(QPalette::WindowText, t.textPrimary);
    set(QPalette::Base, t.panel);
    set(QPalette::AlternateBase, t.raised);
    set(QPalette::ToolTipBase, t.raised);
    set(QPalette::ToolTipText, t.textPrimary);
    set(QPalette::PlaceholderText, t.textTertiary);
    set(QPalette::Text, t.textPrimary);
    set(QPalette::Button, t.raised);
    set(QPalette::ButtonText, t.textPrimary);
    set(QPalette::BrightText, t.danger);
    set(QPalette::Highlight, t.accent);
    set(QPalette::HighlightedText, t.accentForeground);
    set(QPalette::Link, t.accent);
    set(QPalette::LinkVisited, t.accentPressed);
    set(QPalette::Light, t.hover);
    set(QPalette::Midlight, t.raised);
    set(QPalette::Mid, t.border);
    set(QPalette::Dark, t.canvas);
    set(QPalette::Shadow, t.canvas);
    // The calls above set each role for all colour groups, so the disabled override has to come
    // after them or it would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, toQColor(t.textTertiary));
    return palette;
}

}  // namespace

ThemeManager& ThemeManager::shared() {
    static ThemeManager manager(PreferenceStore::shared());
    return manager;
}

ThemeManager::ThemeManager(PreferenceStore& defaults, QObject* parent)
    : ThemeProviding(parent), defaults_(defaults), currentID_(themeIDOrDefault(storedThemeID(defaults))) {
    // Written back even when already stored, so the store always holds a valid value.
    defaults_.setThemeID(toQString(toString(currentID_)));
}

void ThemeManager::select(ThemeID id) {
    // Choosing the current theme again ends here, without a store write, a new palette or a
    // signal.
    if (id == currentID_)
        return;
    currentID_ = id;
    defaults_.setThemeID(toQString(toString(id)));
    applyAppearance();
    emit themeDidChange();
}

void ThemeManager::select(const QString& rawValue) {
    if (const std::optional<ThemeID> id = themeIDFromString(toStdString(rawValue)))
        select(*id);
}

void ThemeManager::applyAppearance() {
    // The cast gives null when there is no application object or only a QCoreApplication; the id
    // is still kept and stored, and just the palette step drops out.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr)
        return;
    // Replacing the style makes Qt polish the widgets again, so it happens only while another
    // style is active; later theme changes swap just the palette.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(paletteFor(theme()));
}

}  // namespace velmora
