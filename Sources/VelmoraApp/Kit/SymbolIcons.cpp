/*
 * Resolves symbol names to themed icons. A name goes through a fixed table to a freedesktop icon
 * name, and the theme lookup turns that into a QIcon; a failure at either step gives an empty
 * optional. The first lookup of a known symbol also adjusts Qt's process-wide icon search paths
 * and theme names. The cache sits in front of this path and stores successful results only, while
 * tinting is a separate drawing step whose pixmaps are not kept here.
 */
#include "VelmoraApp/Kit/SymbolIcons.hpp"

#include <map>
#include <utility>

#include <QDir>
#include <QPainter>
#include <QStandardPaths>

namespace velmora {

namespace {

// Symbol name -> freedesktop icon name. Symbolic (single-colour) icons, so tinting keeps their shape.
constexpr std::pair<std::string_view, std::string_view> symbolTable[] = {
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"arrow.down.circle.fill", "folder-download-symbolic"},
    {"arrow.down.doc", "document-save-symbolic"},
    {"arrow.up", "go-up-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.up.doc", "document-send-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"bell.badge.fill", "preferences-system-notifications-symbolic"},
    {"bookmark.fill", "user-bookmarks-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.left", "pan-start-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"circle.fill", "media-record-symbolic"},
    {"clock", "alarm-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"doc.fill", "text-x-generic-symbolic"},
    {"doc.text", "x-office-document-symbolic"},
    {"ellipsis.circle", "view-more-horizontal-symbolic"},
    {"exclamationmark.circle", "dialog-error-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"eye", "view-reveal-symbolic"},
    {"eye.slash", "view-conceal-symbolic"},
    {"folder", "folder-symbolic"},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder.fill", "folder-symbolic"},
    {"house.fill", "user-home-symbolic"},
    {"key.fill", "dialog-password-symbolic"},
    {"laptopcomputer", "computer-symbolic"},
    {"link", "insert-link-symbolic"},
    {"lock.fill", "changes-prevent-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"network", "network-workgroup-symbolic"},
    {"network.slash", "network-offline-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
    {"plus", "list-add-symbolic"},
    {"rectangle.on.rectangle", "edit-copy-symbolic"},
    {"server.rack", "network-server-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    {"sidebar.right", "sidebar-show-right-symbolic"},
    {"square.and.arrow.down", "document-save-as-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
};

// Desktops without an icon theme (and the offscreen platform) fall back to Adwaita, which the
// set-up script installs. Without a desktop platform theme Qt searches only its resources, so
// the freedesktop icon folders are added.
void ensureFallbackTheme() {
    // The static initialiser runs the set-up once per process; later calls leave the paths and
    // theme names alone.
    static const bool done = [] {
        QStringList searchPaths = QIcon::themeSearchPaths();
        QStringList candidates{QDir::homePath() + QStringLiteral("/.icons")};
        for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            candidates.append(folder + QStringLiteral("/icons"));
        candidates.append(QStringLiteral("/usr/share/icons"));
        for (const QString& candidate : candidates) {
            // The list being checked grows inside the loop, so a folder named twice among the
            // candidates is added once. Appending keeps Qt's own paths ahead of these.
            if (!searchPaths.contains(candidate) && QDir(candidate).exists())
                searchPaths.append(candidate);
        }
        QIcon::setThemeSearchPaths(searchPaths);
        // A fallback chosen by the desktop is kept. Hicolor counts as unset, being only the base
        // theme that icon lookup ends in anyway.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

}  // namespace

QString SymbolIcons::iconName(std::string_view symbol) {
    // The match is exact and case-sensitive: "doc" does not match "doc.text". Two symbols may
    // share an icon, as "folder" and "folder.fill" do.
    for (const auto& [name, icon] : symbolTable) {
        if (name == symbol)
            return QString::fromLatin1(icon.data(), static_cast<qsizetype>(icon.size()));
    }
    return {};
}

std::optional<QIcon> SymbolIcons::icon(std::string_view symbol) {
    const QString name = iconName(symbol);
    if (name.isEmpty())
        return std::nullopt;
    // Must precede fromTheme, which searches with whatever paths and theme names are set at that
    // moment.
    ensureFallbackTheme();
    QIcon found = QIcon::fromTheme(name);
    if (found.isNull())
        return std::nullopt;
    return found;
}

QPixmap SymbolIcons::tinted(const QIcon& icon, int size, const QColor& color, qreal devicePixelRatio) {
    // Works in physical pixels: size 16 at ratio 1.5 gives a 24 x 24 pixmap.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    // A new pixmap has undefined content, and the tint below relies on the alpha being zero
    // wherever the icon draws nothing.
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        icon.paint(&painter, QRect(0, 0, pixels, pixels));
        // SourceIn replaces the icon's colours with the fill and multiplies the fill's alpha by
        // the icon's, so soft edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    // Set only after painting: with the ratio already in place the painter would scale the
    // 24-pixel rectangle of the example to 36. The result now measures 16 logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

std::optional<QIcon> SymbolIconCache::image(std::string_view symbol, double pointSize, QFont::Weight weight,
                                            const std::optional<QString>& accessibilityDescription) {
    static std::map<QString, QIcon> cache;
    // Symbol "folder" at size 13 and normal weight without a description gives "folder|13|400|"; a
    // missing and an empty description share one key.
    const QString key = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) + u'|' +
                        QString::number(pointSize) + u'|' + QString::number(static_cast<int>(weight)) + u'|' +
                        accessibilityDescription.value_or(QString());
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;
    std::optional<QIcon> made = SymbolIcons::icon(symbol);
    // A failure is not stored, so the next request looks the symbol up again.
    if (!made)
        return std::nullopt;
    cache.emplace(key, *made);
    return made;
}

}  // namespace velmora
