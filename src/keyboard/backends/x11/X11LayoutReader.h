#pragma once

#include "keyboard/KeyLayout.h"

#include <memory>
#include <optional>

struct xcb_connection_t;
struct xkb_context;

namespace tovrin {

// Reads the keyboard layout an X server uses, through libxkbcommon-x11 on any xcb connection:
// the X11 backend's own, or Qt's on the xcb platform. Key names then follow what the user types.
class X11LayoutReader
{
public:
    explicit X11LayoutReader(xcb_connection_t *connection);
    ~X11LayoutReader();
    X11LayoutReader(const X11LayoutReader &) = delete;
    X11LayoutReader &operator=(const X11LayoutReader &) = delete;

    // False when the server has no usable XKB extension; then read() gives nothing.
    bool isReady() const { return m_ready; }
    // The type of the first XKB event on this connection.
    quint8 eventBase() const { return m_eventBase; }

    // The server's keymap with the group in effect now.
    std::optional<KeyLayout> read();

private:
    xcb_connection_t *m_connection;
    std::unique_ptr<xkb_context, void (*)(xkb_context *)> m_context;
    bool m_ready = false;
    quint8 m_eventBase = 0;
};

} // namespace tovrin
