#include "X11LayoutReader.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace tovrin {

X11LayoutReader::X11LayoutReader(xcb_connection_t *connection)
    : m_connection(connection), m_context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref)
{
    if (!m_connection || !m_context)
        return;
    xkb_context_set_log_level(m_context.get(), XKB_LOG_LEVEL_CRITICAL);
    m_ready = xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_eventBase, nullptr)
        == 1;
}

X11LayoutReader::~X11LayoutReader() = default;

std::optional<KeyLayout> X11LayoutReader::read()
{
    if (!m_ready)
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    if (device < 0)
        return std::nullopt;
    xkb_keymap *keymap
        = xkb_x11_keymap_new_from_device(m_context.get(), m_connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return std::nullopt;
    quint32 group = 0;
    if (xkb_state *state = xkb_x11_state_new_from_device(keymap, m_connection, device)) {
        group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(state);
    }
    return KeyLayout::adopt(keymap, group);
}

} // namespace tovrin
