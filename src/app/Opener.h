#pragma once

#include <QUrl>

#include <functional>

namespace tovrin {

// Opens an address or a settings page with the desktop's default handler. Every such request goes
// through one of these, so tests can watch them instead of starting a browser or a prompt.
using Opener = std::function<bool(const QUrl &url)>;

// The desktop's own handler (QDesktopServices).
Opener desktopOpener();

} // namespace tovrin
