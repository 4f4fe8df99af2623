#include "FocusCaptureBackend.h"

#include "keyboard/KeyCodes.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyNames.h"

#ifdef TOVRIN_HAVE_X11
#include "keyboard/backends/x11/XcbLayoutWatch.h"
#endif

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The Lock bit of a key event's native modifiers: xcb hands over the X state, Wayland the xkb
// modifier mask, and in both Lock is bit 1 (xkbcommon numbers the eight core modifiers as X
// does). Either way it is the state before this event.
constexpr quint32 nativeLockMask = 0x2;

} // namespace

FocusCaptureBackend::FocusCaptureBackend(QObject *parent) : CaptureBackend(parent)
{ }

FocusCaptureBackend::~FocusCaptureBackend()
{
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

QString FocusCaptureBackend::name() const
{
    return u"focus"_s;
}

bool FocusCaptureBackend::start(Sink sink)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || m_filtering)
        return false;
    m_sink = std::move(sink);
    app->installEventFilter(this);
    m_filtering = true;
    connect(app, &QGuiApplication::applicationStateChanged, this, &FocusCaptureBackend::onApplicationStateChanged);
#ifdef TOVRIN_HAVE_X11
    m_layoutWatch = XcbLayoutWatch::forApplication();
#endif
    return true;
}

std::optional<quint16> FocusCaptureBackend::macKeyCode(const QKeyEvent &event)
{
    const quint32 scanCode = event.nativeScanCode();
    if (scanCode < 8)
        return std::nullopt;
    return macKeyCodeFromEvdev(scanCode - 8);
}

quint64 FocusCaptureBackend::flags(Qt::KeyboardModifiers modifiers)
{
    quint64 result = 0;
    if (modifiers & Qt::ShiftModifier)
        result |= EventFlags::shift;
    if (modifiers & Qt::ControlModifier)
        result |= EventFlags::control;
    if (modifiers & Qt::AltModifier)
        result |= EventFlags::option;
    if (modifiers & Qt::MetaModifier)
        result |= EventFlags::command;
    return result;
}

bool FocusCaptureBackend::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Sent to the focus object before a press reaches any window: a press that capture will
        // swallow must not trigger one of our own shortcuts on the way.
        auto &key = static_cast<QKeyEvent &>(*event);
        const auto code = macKeyCode(key);
        if (!code || !m_policy.swallowsPress(*code, flags(key.modifiers()) | m_modifiers.flags()))
            return false;
        key.accept();
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A key event travels from the window to items or widgets, passing the application's
        // filters each time; the window sees each one exactly once.
        if (!watched->isWindowType())
            return false;
        return keyEvent(static_cast<QKeyEvent &>(*event));
    default:
        return false;
    }
}

bool FocusCaptureBackend::keyEvent(QKeyEvent &event)
{
    const auto code = macKeyCode(event);
    if (!code)
        return false;
    if (event.isAutoRepeat()) {
        // Qt reports a repeat as a release and a press, both marked; only the press counts, and
        // both go where the first press went.
        const KeyEvent repeat {*code, KeyEvent::Kind::repeat, 0};
        if (event.type() == QEvent::KeyRelease)
            return m_routing.route(repeat, false);
    }
    const KeyEvent::Kind kind = event.type() == QEvent::KeyRelease
        ? KeyEvent::Kind::up
        : (event.isAutoRepeat() ? KeyEvent::Kind::repeat : KeyEvent::Kind::down);
    // Caps lock may have been locked before we started, or switched in another application: every
    // event tells the real state. Not Caps Lock's own release, which X unlocks only after it, so
    // its state still shows Lock after a press that turned it off.
    if (!(*code == MacKey::capsLock && kind == KeyEvent::Kind::up))
        m_modifiers.setCapsLock((event.nativeModifiers() & nativeLockMask) != 0);
    if (!m_layoutWatch && kind == KeyEvent::Kind::down)
        followGroup(*code, event.nativeVirtualKey());
    auto tracked = m_modifiers.track(*code, kind);
    if (!tracked)
        return false;
    if (!KeyNames::modifierFlag(*code))
        tracked->flags |= flags(event.modifiers());
    const bool answer = m_sink ? m_sink(*tracked) : false;
    return m_routing.route(*tracked, answer);
}

void FocusCaptureBackend::followGroup(quint16 keyCode, quint32 keysym)
{
    // Qt shows neither the compositor's keymap nor its group (Wayland), but every key event
    // carries the keysym the layout in effect gave: when the group names follow does not type
    // it and another group of the same keymap does, the user switched layouts.
    const KeyLayout layout = KeyLayout::current();
    if (const auto group = layout.groupTyping(keyCode, keysym); group && *group != layout.layoutIndex())
        KeyLayout::setCurrent(layout.withLayoutIndex(*group));
}

void FocusCaptureBackend::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        return;
    // Whatever is down now comes up in another application, unseen.
    m_modifiers.reset();
    m_routing.reset();
    Q_EMIT keyboardLost();
}

} // namespace tovrin
