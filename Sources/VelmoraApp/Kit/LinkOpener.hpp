#pragma once

// Opens a link from the terminal with the desktop's URL opener when LinkPolicy allows it; every
// other link is ignored. GUI thread only.

#include <functional>

#include <QString>
#include <QUrl>

namespace velmora::LinkOpener {

using Opener = std::function<bool(const QUrl&)>;

/// True when the link was allowed and handed to the opener (QDesktopServices::openUrl unless a
/// test gives its own).
bool open(const QString& text, const Opener& opener = {});

}  // namespace velmora::LinkOpener
