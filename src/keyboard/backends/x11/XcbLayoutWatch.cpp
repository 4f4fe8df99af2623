#include "XcbLayoutWatch.h"

#include "X11LayoutReader.h"
#include "keyboard/KeyLayout.h"

#include <QGuiApplication>

#include <cstring>

// Not xcb/xkb.h: it does not compile as C++ (a member named "explicit").
#include <X11/extensions/XKB.h>
#include <xcb/xcb.h>

namespace tovrin {

namespace {

// Where an XKB state notification keeps the group in effect and which parts changed.
constexpr std::size_t stateGroupOffset = 13;
constexpr std::size_t stateChangedOffset = 26;

} // namespace

std::unique_ptr<XcbLayoutWatch> XcbLayoutWatch::forApplication()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    auto reader = std::make_unique<X11LayoutReader>(x11->connection());
    if (!reader->isReady())
        return nullptr;
    return std::unique_ptr<XcbLayoutWatch>(new XcbLayoutWatch(std::move(reader)));
}

XcbLayoutWatch::XcbLayoutWatch(std::unique_ptr<X11LayoutReader> reader) : m_reader(std::move(reader))
{
    refresh();
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_installed = true;
}

XcbLayoutWatch::~XcbLayoutWatch()
{
    if (m_installed && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void XcbLayoutWatch::refresh()
{
    if (auto layout = m_reader->read())
        KeyLayout::setCurrent(*layout);
}

bool XcbLayoutWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7F) != m_reader->eventBase())
        return false;
    // Every XKB event shares this header; pad0 is its xkbType.
    switch (event->pad0) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
        refresh();
        break;
    case XkbStateNotify: {
        const auto *bytes = static_cast<const unsigned char *>(message);
        quint16 changed = 0;
        std::memcpy(&changed, bytes + stateChangedOffset, sizeof changed);
        if (changed & XkbGroupStateMask)
            KeyLayout::setCurrent(KeyLayout::current().withLayoutIndex(bytes[stateGroupOffset]));
        break;
    }
    default:
        break;
    }
    // Qt needs every one of them too.
    return false;
}

} // namespace tovrin
