#include "VelmoraApp/Kit/LinkOpener.hpp"

#include <QDesktopServices>

#include "VelmoraApp/Kit/QtConversions.hpp"
#include "VelmoraCore/Interface/LinkPolicy.hpp"

namespace velmora::LinkOpener {

bool open(const QString& text, const Opener& opener) {
    const std::string utf8 = toStdString(text);
    if (!LinkPolicy::isAllowed(utf8))
        return false;
    // Qt must read the same scheme we checked, or the check would not cover what is opened.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || toStdString(url.scheme().toLower()) != LinkPolicy::scheme(utf8))
        return false;
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

}  // namespace velmora::LinkOpener
