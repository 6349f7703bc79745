/*
 * Checks how the theme manager loads, stores and announces the chosen theme, using a preference
 * file in a temporary directory. Each test opens a store on that file, builds a manager over it
 * and counts the change signals. It then reads the file through separate settings objects, so the
 * store has to be synced before each read.
 */
#include "VelmoraApp/Kit/ThemeManager.hpp"

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "VelmoraApp/Kit/PreferenceStore.hpp"

using namespace velmora;

namespace {

// Counts a provider's change announcements.
struct ChangeCounter {
    // The lambda captures this and the connection has no context object, so the counter must not
    // be moved, and no change may be announced after it is destroyed.
    explicit ChangeCounter(ThemeProviding& provider) {
        QObject::connect(&provider, &ThemeProviding::themeDidChange, [this] { ++count_; });
    }
    [[nodiscard]] int count() const { return count_; }

private:
    int count_ = 0;
};

// The directory is declared before the path, whose initializer uses it. Every read and write opens
// its own QSettings, whose destructor flushes to disk.
struct StoreFile {
    QTemporaryDir dir;
    QString path = dir.filePath("preferences.conf");

    void write(const QVariant& value) {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("themeID", value);
    }
    QVariant read() {
        QSettings settings(path, QSettings::IniFormat);
        return settings.value("themeID");
    }
};

}  // namespace

TEST(ThemeManager, StartsFromTheStoredChoiceOrDeepSignal) {
    struct Case {
        std::optional<QString> stored;
        ThemeID expected;
    };
    const Case cases[] = {
        {QString("paperInk"), ThemeID::paperInk},   {QString("duskViolet"), ThemeID::duskViolet},
        {QString("PaperInk"), ThemeID::deepSignal}, {QString(""), ThemeID::deepSignal},
        {QString("sepia"), ThemeID::deepSignal},    {std::nullopt, ThemeID::deepSignal},
    };
    for (const Case& c : cases) {
        StoreFile file;
        // With no stored value the file is not written at all, which is a different start from an
        // empty string.
        if (c.stored)
            file.write(*c.stored);
        PreferenceStore store(file.path);
        ThemeManager manager(store);
        ChangeCounter changes(manager);
        EXPECT_EQ(manager.currentID(), c.expected) << c.stored.value_or("<none>").toStdString();
        // Compares addresses: the manager hands out the catalog's own theme, not a copy.
        EXPECT_EQ(&manager.theme(), &ThemeCatalog::theme(c.expected));
        store.sync();
        // The fallback is written back as well: a file that held "sepia" holds "deepSignal"
        // afterwards.
        EXPECT_EQ(file.read().toString().toStdString(), toString(c.expected));
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST(ThemeManager, SelectStoresAppliesAndAnnouncesOnce) {
    StoreFile file;
    PreferenceStore store(file.path);
    ThemeManager manager(store);
    ChangeCounter changes(manager);
    ThemeID seenInSlot = ThemeID::deepSignal;
    // Reads the manager from inside the slot, which shows that the current theme is already
    // updated when the signal goes out.
    QObject::connect(&manager, &ThemeProviding::themeDidChange, [&] { seenInSlot = manager.currentID(); });

    manager.select(ThemeID::deepSignal);  // already current: nothing happens
    EXPECT_EQ(changes.count(), 0);

    for (const ThemeID id : {ThemeID::paperInk, ThemeID::polarBlue, ThemeID::morningFog}) {
        const int before = changes.count();
        manager.select(id);
        EXPECT_EQ(changes.count(), before + 1);  // delivered before select returned
        EXPECT_EQ(seenInSlot, id);
        store.sync();
        EXPECT_EQ(file.read().toString().toStdString(), toString(id));
        const QColor window = QApplication::palette().color(QPalette::Window);
        // A light theme must give a window colour above 128 in lightness and a dark one must not,
        // so the two sides always agree.
        EXPECT_EQ(window.lightness() > 128, !ThemeCatalog::theme(id).isDark) << toString(id);
        EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    }
    manager.select(QString("graphiteEmber"));
    EXPECT_EQ(manager.currentID(), ThemeID::graphiteEmber);
    const auto count = changes.count();
    manager.select(QString("GraphiteEmber"));  // names no theme
    manager.select(QString("graphiteEmber"));  // current
    EXPECT_EQ(changes.count(), count);
}
