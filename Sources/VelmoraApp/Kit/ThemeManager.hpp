#pragma once

// The user's theme choice. ThemeManager remembers it in the preference store under "themeID",
// switches the application between a dark and a light look and announces every change through
// themeDidChange (emitted synchronously on the GUI thread, before select returns). Themed
// widgets hold the manager through ThemeProviding and look the palette up each time they paint.
// GUI thread only.

#include <QObject>

#include "VelmoraCore/Interface/Theme.hpp"

namespace velmora {

class PreferenceStore;

/// What themed widgets ask of the current theme.
class ThemeProviding : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual ThemeID currentID() const = 0;
    /// ThemeCatalog::theme(currentID()).
    [[nodiscard]] virtual const AppTheme& theme() const = 0;
    /// Makes the id current; nothing happens when it already is.
    virtual void select(ThemeID id) = 0;
    /// Gives the whole application the current theme's look without announcing a change
    /// (the shell calls it once at launch).
    virtual void applyAppearance() = 0;

signals:
    void themeDidChange();
};

class ThemeManager final : public ThemeProviding {
    Q_OBJECT

public:
    /// The process's manager on PreferenceStore::shared(), made on first use.
    static ThemeManager& shared();

    /// Reads "themeID" (deepSignal when missing or naming no theme) and writes the id back.
    /// Neither changes the appearance nor emits.
    explicit ThemeManager(PreferenceStore& defaults, QObject* parent = nullptr);

    [[nodiscard]] ThemeID currentID() const override { return currentID_; }
    [[nodiscard]] const AppTheme& theme() const override { return ThemeCatalog::theme(currentID_); }
    void select(ThemeID id) override;
    void applyAppearance() override;

    /// The theme menu's action: selects the theme named by the raw value; text that names no
    /// theme does nothing.
    void select(const QString& rawValue);

private:
    PreferenceStore& defaults_;
    ThemeID currentID_;
};

}  // namespace velmora
