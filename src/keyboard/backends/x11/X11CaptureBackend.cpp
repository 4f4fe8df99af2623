#include "X11CaptureBackend.h"

#include "X11LayoutReader.h"

#include "keyboard/KeyCodes.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyboardLog.h"
#include "keyboard/ModifierTracker.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <bitset>
#include <vector>

// X headers last: they define macros (None, Bool, KeyPress...) that clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Events handled per turn of the event loop before the rest wait for the next turn, so that a
// flood of keys cannot starve the GUI.
constexpr int eventsPerTurn = 256;

void setMaskBit(unsigned char *mask, int event)
{
    mask[event >> 3] = static_cast<unsigned char>(mask[event >> 3] | (1u << (event & 7)));
}

struct ErrorSink
{
    Display *display;
    int *lastError;
};

// Xlib has one error handler per process, and its default one ends the process: a grab another
// client holds, or a window gone meanwhile, must not take Tovrin down. Errors on our own
// connections are noted; others go to whoever handled them before.
std::vector<ErrorSink> &errorSinks()
{
    static std::vector<ErrorSink> sinks;
    return sinks;
}

XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;
bool errorHandlerInstalled = false;

int onXError(Display *display, XErrorEvent *error)
{
    for (const ErrorSink &sink : errorSinks()) {
        if (sink.display == display) {
            *sink.lastError = error->error_code;
            return 0;
        }
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// The default reaction to a broken connection prints and exits; ours just returns, and the
// per-display exit handler marks the backend broken so that capture falls back.
int onXIOError(Display *display)
{
    for (const ErrorSink &sink : errorSinks()) {
        if (sink.display == display)
            return 0;
    }
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

} // namespace

struct X11CaptureBackend::Private
{
    X11CaptureBackend *q = nullptr;
    QByteArray displayName;
    Display *display = nullptr;
    Window root = 0;
    int xiOpcode = 0;
    int xkbEventBase = -1;
    // Set from Xlib's I/O error path: the connection is gone, no Xlib call may follow but close.
    bool broken = false;
    int lastError = 0;

    Sink sink;
    CapturePolicy policy;
    X11ModifierBits bits;
    // The grabs the policy asks for, and those in place.
    X11GrabSet wanted;
    X11GrabSet installed;
    int refused = 0;
    // Physical key state from raw events: a key already down that goes down again is a repeat,
    // and the grabs and autorepeat of a key that is down never change until it comes up.
    std::bitset<256> down;
    std::bitset<256> deferred;
    std::bitset<256> repeatWasOn;
    std::bitset<256> repeatTakenOff;
    ModifierTracker modifiers;

    QSocketNotifier *notifier = nullptr;
    QMetaObject::Connection beforeBlocking;
    bool drainQueued = false;
    std::unique_ptr<X11LayoutReader> layoutReader;
    KeyLayout layout;

    bool open();
    void close();
    void drain();
    void queueDrain();
    void handle(XEvent &event);
    void handleRaw(int keycode, bool pressed);
    void handleXkb(const XkbEvent &event);
    void readModifierMapping();
    void refreshLayout();
    void applyGrabs();
    bool applyKeycode(quint8 keycode);
    bool applyKey(quint8 keycode, const std::bitset<256> &want, bool repeatOff);
    void fail();
};

X11CaptureBackend::X11CaptureBackend(QByteArray displayName, QObject *parent)
    : CaptureBackend(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->displayName = std::move(displayName);
}

X11CaptureBackend::~X11CaptureBackend()
{
    d->close();
}

QString X11CaptureBackend::name() const
{
    return u"x11"_s;
}

bool X11CaptureBackend::isX11Session()
{
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY")
        && qgetenv("XDG_SESSION_TYPE") != "wayland";
}

const X11GrabSet &X11CaptureBackend::installedGrabs() const
{
    return d->installed;
}

int X11CaptureBackend::refusedGrabs() const
{
    return d->refused;
}

bool X11CaptureBackend::start(Sink sink)
{
    if (d->display)
        return false;
    if (!d->open()) {
        d->close();
        return false;
    }
    d->sink = std::move(sink);
    return true;
}

void X11CaptureBackend::setPolicy(const CapturePolicy &policy)
{
    d->policy = policy;
    if (d->display && !d->broken)
        d->applyGrabs();
}

bool X11CaptureBackend::Private::open()
{
    display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        qCWarning(lcKeyboard, "X11 capture: cannot open display \"%s\"",
            XDisplayName(displayName.isEmpty() ? nullptr : displayName.constData()));
        return false;
    }
    if (!errorHandlerInstalled) {
        previousErrorHandler = XSetErrorHandler(onXError);
        previousIOErrorHandler = XSetIOErrorHandler(onXIOError);
        errorHandlerInstalled = true;
    }
    errorSinks().push_back({display, &lastError});
    XSetIOErrorExitHandler(
        display, [](Display *, void *self) { static_cast<Private *>(self)->broken = true; }, this);

    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) {
        qCWarning(lcKeyboard, "X11 capture: the X server has no XInput extension");
        return false;
    }
    // 2.2: raw events reach every client that asks, grabs or not, and key events mark repeats.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major * 100 + minor < 202) {
        qCWarning(lcKeyboard, "X11 capture: the X server has XInput %d.%d, 2.2 is needed", major, minor);
        return false;
    }
    root = XDefaultRootWindow(display);

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    setMaskBit(mask, XI_RawKeyPress);
    setMaskBit(mask, XI_RawKeyRelease);
    XIEventMask eventMask {XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(display, root, &eventMask, 1);

    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display, &xkbOpcode, &xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned long mapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, mapEvents, mapEvents);
        const unsigned long stateDetails = XkbGroupStateMask | XkbModifierLockMask;
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, stateDetails, stateDetails);
        XkbStateRec state {};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success)
            modifiers.setCapsLock((state.locked_mods & LockMask) != 0);
    } else {
        xkbEventBase = -1;
    }

    XKeyboardState keyboard {};
    XGetKeyboardControl(display, &keyboard);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int keycode = 0; keycode < 256; ++keycode) {
        const auto byte = static_cast<unsigned>(static_cast<unsigned char>(keys[keycode / 8]));
        down[std::size_t(keycode)] = (byte >> (keycode % 8)) & 1u;
        repeatWasOn[std::size_t(keycode)] = (keyboard.auto_repeats[keycode / 8] >> (keycode % 8)) & 1u;
    }

    readModifierMapping();
    refreshLayout();
    applyGrabs();
    XSync(display, False);
    if (broken) {
        qCWarning(lcKeyboard, "X11 capture: the connection to the X server broke while starting");
        return false;
    }

    notifier = new QSocketNotifier(XConnectionNumber(display), QSocketNotifier::Read, q);
    QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { drain(); });
    // Xlib buffers requests (an ungrab must leave at once) and may read events into its queue
    // during a round trip, where no socket notification will ever announce them.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(q->thread())) {
        beforeBlocking = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, q, [this] {
            if (broken || !display)
                return;
            XFlush(display);
            if (XEventsQueued(display, QueuedAlready) > 0)
                queueDrain();
        });
    }
    queueDrain();
    return true;
}

void X11CaptureBackend::Private::close()
{
    QObject::disconnect(beforeBlocking);
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    if (!display)
        return;
    if (!broken) {
        for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
            std::vector<XIGrabModifiers> states;
            for (int state = 0; state < 256; ++state) {
                if (it.value()[std::size_t(state)])
                    states.push_back({state, 0});
            }
            XIUngrabKeycode(display, XIAllMasterDevices, it.key(), root, int(states.size()), states.data());
        }
        // Autorepeat is a server setting that outlives us: give back what we took.
        for (int keycode = 0; keycode < 256; ++keycode) {
            if (!repeatTakenOff[std::size_t(keycode)])
                continue;
            XKeyboardControl control {};
            control.key = keycode;
            control.auto_repeat_mode = AutoRepeatModeOn;
            XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
        }
        XSync(display, False);
    }
    installed.clear();
    repeatTakenOff.reset();
    auto &sinks = errorSinks();
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(), [&](const ErrorSink &s) { return s.display == display; }),
        sinks.end());
    layoutReader.reset();
    XCloseDisplay(display);
    display = nullptr;
}

void X11CaptureBackend::Private::queueDrain()
{
    if (drainQueued)
        return;
    drainQueued = true;
    QTimer::singleShot(0, q, [this] {
        drainQueued = false;
        drain();
    });
}

void X11CaptureBackend::Private::drain()
{
    if (!display || broken)
        return;
    // XPending reads what the socket holds without blocking.
    int budget = eventsPerTurn;
    while (budget-- > 0 && !broken && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
    if (broken) {
        fail();
        return;
    }
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) > 0)
        queueDrain();
}

void X11CaptureBackend::Private::fail()
{
    qCWarning(lcKeyboard, "X11 capture: lost the connection to the X server");
    if (notifier)
        notifier->setEnabled(false);
    QObject::disconnect(beforeBlocking);
    // Grabs and autorepeat settings died with the connection.
    installed.clear();
    repeatTakenOff.reset();
    sink = nullptr;
    Q_EMIT q->failed();
}

void X11CaptureBackend::Private::handle(XEvent &event)
{
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode) {
        if (!XGetEventData(display, &event.xcookie))
            return;
        switch (event.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease: {
            const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
            handleRaw(raw->detail, event.xcookie.evtype == XI_RawKeyPress);
            break;
        }
        case XI_KeyPress: {
            // One of our grabs took this press. Hand the keyboard back at once, or every other key
            // typed while this one is held would come to us instead of the focused window.
            const auto *key = static_cast<const XIDeviceEvent *>(event.xcookie.data);
            XIUngrabDevice(display, key->deviceid, key->time);
            XFlush(display);
            break;
        }
        default:
            break;
        }
        XFreeEventData(display, &event.xcookie);
        return;
    }
    if (xkbEventBase >= 0 && event.type == xkbEventBase) {
        handleXkb(*reinterpret_cast<const XkbEvent *>(&event));
        return;
    }
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        readModifierMapping();
        applyGrabs();
    }
}

void X11CaptureBackend::Private::handleRaw(int keycode, bool pressed)
{
    if (keycode < 8 || keycode > 255)
        return;
    const std::size_t index = std::size_t(keycode);
    Q_EMIT q->rawKey(keycode, pressed);
    // Raw events carry no repeat flag; a second press without a release is one.
    const KeyEvent::Kind kind
        = pressed ? (down[index] ? KeyEvent::Kind::repeat : KeyEvent::Kind::down) : KeyEvent::Kind::up;
    down[index] = pressed;
    if (const auto mac = macKeyCodeFromEvdev(quint32(keycode - 8))) {
        if (const auto event = modifiers.track(*mac, kind); event && sink)
            sink(*event);
    }
    // Changes held back while the key was down apply now.
    if (!pressed && deferred[index] && !broken && applyKeycode(quint8(keycode)))
        XSync(display, False);
}

void X11CaptureBackend::Private::handleXkb(const XkbEvent &event)
{
    switch (event.any.xkb_type) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
        readModifierMapping();
        applyGrabs();
        refreshLayout();
        break;
    case XkbStateNotify:
        if (event.state.changed & XkbModifierLockMask)
            modifiers.setCapsLock((event.state.locked_mods & LockMask) != 0);
        if ((event.state.changed & XkbGroupStateMask) && layout.isValid()) {
            layout = layout.withLayoutIndex(quint32(event.state.group));
            KeyLayout::setCurrent(layout);
        }
        break;
    default:
        break;
    }
}

void X11CaptureBackend::Private::readModifierMapping()
{
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return;
    std::array<QList<quint8>, 8> keycodes;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
            if (keycode != 0)
                keycodes[std::size_t(modifier)].append(keycode);
        }
    }
    XFreeModifiermap(map);
    bits = X11ModifierBits::fromMapping(keycodes);
}

void X11CaptureBackend::Private::refreshLayout()
{
    // Key names follow the layout the server uses, including the group in effect.
    if (!layoutReader)
        layoutReader = std::make_unique<X11LayoutReader>(XGetXCBConnection(display));
    if (auto read = layoutReader->read()) {
        layout = *read;
        KeyLayout::setCurrent(layout);
    }
}

void X11CaptureBackend::Private::applyGrabs()
{
    wanted = x11Grabs(policy, bits);
    bool changed = false;
    for (int keycode = 8; keycode < 256; ++keycode)
        changed |= applyKeycode(quint8(keycode));
    // A key pressed right after capture switches must already meet the new grabs; ungrabs and
    // keyboard controls have no reply, so wait for the server here (rare: only on changes).
    if (changed)
        XSync(display, False);
}

bool X11CaptureBackend::Private::applyKeycode(quint8 keycode)
{
    // Whatever a key's press did, its repeats and release must do too: a key that is down
    // keeps its grabs and autorepeat until it comes up.
    if (down[keycode]) {
        deferred[keycode] = true;
        return false;
    }
    deferred[keycode] = false;
    const auto mac = macKeyCodeFromEvdev(keycode - 8u);
    const bool repeatOff = policy.capturing && !policy.recording && mac && policy.isMapped(*mac);
    return applyKey(keycode, wanted.value(keycode), repeatOff);
}

bool X11CaptureBackend::Private::applyKey(quint8 keycode, const std::bitset<256> &want, bool repeatOff)
{
    const std::bitset<256> have = installed.value(keycode);
    const std::bitset<256> add = want & ~have;
    const std::bitset<256> remove = have & ~want;
    std::bitset<256> now = have;

    if (remove.any()) {
        std::vector<XIGrabModifiers> states;
        for (int state = 0; state < 256; ++state) {
            if (remove[std::size_t(state)])
                states.push_back({state, 0});
        }
        XIUngrabKeycode(display, XIAllMasterDevices, keycode, root, int(states.size()), states.data());
        now &= ~remove;
    }
    if (add.any()) {
        std::vector<XIGrabModifiers> states;
        for (int state = 0; state < 256; ++state) {
            if (add[std::size_t(state)])
                states.push_back({state, 0});
        }
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        setMaskBit(mask, XI_KeyPress);
        setMaskBit(mask, XI_KeyRelease);
        // While our grab is active the raw events come through the grab, not the root selection.
        setMaskBit(mask, XI_RawKeyPress);
        setMaskBit(mask, XI_RawKeyRelease);
        XIEventMask eventMask {XIAllMasterDevices, int(sizeof mask), mask};
        const int failed = XIGrabKeycode(display, XIAllMasterDevices, keycode, root, XIGrabModeAsync, XIGrabModeAsync,
            False, &eventMask, int(states.size()), states.data());
        now |= add;
        // The server returns the refused combinations first (another client holds them).
        for (int i = 0; i < failed && i < int(states.size()); ++i) {
            now[std::size_t(states[std::size_t(i)].modifiers) & 0xFF] = false;
            ++refused;
        }
    }
    if (now.any())
        installed.insert(keycode, now);
    else
        installed.remove(keycode);

    // Each swallowed repeat would cost the focused window a FocusOut/FocusIn pair.
    const std::size_t index = keycode;
    const bool takeOff = repeatOff && repeatWasOn[index];
    if (takeOff != repeatTakenOff[index]) {
        XKeyboardControl control {};
        control.key = keycode;
        control.auto_repeat_mode = takeOff ? AutoRepeatModeOff : AutoRepeatModeOn;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
        repeatTakenOff[index] = takeOff;
        return true;
    }
    return add.any() || remove.any();
}

} // namespace tovrin
