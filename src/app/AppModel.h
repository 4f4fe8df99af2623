#pragma once

#include "InputCore.h"
#include "LinkAttempt.h"
#include "MacroLibrary.h"
#include "Opener.h"
#include "PhoneDoctor.h"
#include "console/ConsoleFront.h"
#include "console/Discovery.h"
#include "console/GameFront.h"
#include "console/KnownConsoles.h"
#include "console/LinkDiagnosis.h"
#include "console/LinkHealth.h"
#include "console/ScreenFront.h"
#include "gamepad/GamepadFront.h"
#include "keyboard/CaptureBackends.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/KeyboardPermission.h"
#include "model/PadFront.h"
#include "phone/DnsSdPublisher.h"
#include "phone/PhoneFront.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tovrin {

class IdleInhibitor;
class SessionWatch;

// Everything the application model takes from outside: where settings live, and the seams tests
// use to keep every service on loopback and away from real devices.
struct AppEnvironment
{
    SysBotBaseOptions console;
    DiscoveryOptions discovery;
    PhoneServerOptions phone;
    GamepadServiceOptions gamepads;
    // How the running game is watched.
    GameWatch::Timing game;
    // How the console's screen is watched.
    ScreenWatch::Timing screen;
    // Null: the platform's (Avahi when a daemon runs).
    std::unique_ptr<DnsSdPublisher> publisher;
    // Null: the platform's keyboard backends.
    std::unique_ptr<CaptureBackends> keyboardBackends;
    // Null: the desktop's.
    std::unique_ptr<Opener> opener;
    // Ends the application once the quit sequence is done; empty: QCoreApplication::exit(0).
    std::function<void()> terminate;
    // Where logind (the login session) and the desktop portal are asked; empty: the machine's
    // system and session buses. Tests give private buses, or none.
    std::optional<QDBusConnection> systemBus;
    std::optional<QDBusConnection> sessionBus;
    // How long a link attempt waits for the saved address before it searches the LAN.
    std::chrono::milliseconds linkWait = LinkAttempt::defaultWait;
    // Input sources beyond the built-in ones, for tests: each made on the pad, owned by the model.
    std::vector<std::function<InputService *(PadState &pad, QObject *parent)>> moreSources;
    // Where ufw's state is read.
    FirewallFiles firewallFiles;
    // The input path on a thread of its own, as the program runs it; tests that drive each step
    // keep it on theirs.
    InputThread::Kind inputThread = InputThread::Kind::own;
};

// The one application object: owns and wires every service, and runs link attempts. The input
// path (console session, pad, phones, game controllers) lives in an InputCore on its own thread;
// this object, the keyboard and the views see it through its fronts and send it calls.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MainTab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY linkedChanged)
    Q_PROPERTY(tovrin::LinkAttempt::Step linkStep READ linkStep NOTIFY linkStepChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY discoveringChanged)
    Q_PROPERTY(QVariant discoverMessage READ discoverMessageValue NOTIFY discoverMessageChanged)
    Q_PROPERTY(tovrin::ConsoleFront *console READ console CONSTANT)
    // The game the console runs: its name and icon on the card; its own key map, if it has one.
    Q_PROPERTY(tovrin::GameFront *game READ game CONSTANT)
    // The console's screen, for the play tab's panel.
    Q_PROPERTY(tovrin::ScreenFront *screen READ screen CONSTANT)
    // The consoles linked before, by hardware address; the card offers them.
    Q_PROPERTY(tovrin::KnownConsoles *consoles READ consoles CONSTANT)
    Q_PROPERTY(tovrin::LinkHealth *health READ health CONSTANT)
    Q_PROPERTY(tovrin::LinkDiagnosis *diagnosis READ diagnosis CONSTANT)
    // What may keep phones from the page.
    Q_PROPERTY(tovrin::PhoneDoctor *doctor READ doctor CONSTANT)
    Q_PROPERTY(tovrin::KeyMap *keymap READ keymap CONSTANT)
    Q_PROPERTY(tovrin::PadFront *pad READ pad CONSTANT)
    Q_PROPERTY(tovrin::KeyboardCapture *keyboard READ keyboard CONSTANT)
    Q_PROPERTY(tovrin::PhoneFront *phone READ phone CONSTANT)
    Q_PROPERTY(tovrin::GamepadFront *gamepads READ gamepads CONSTANT)
    Q_PROPERTY(tovrin::MacroLibrary *macros READ macros CONSTANT)
    // Every source of input, in the order their cards and tray lines come.
    Q_PROPERTY(QList<tovrin::InputService *> sources READ sources CONSTANT)
    // Installs what the system-wide keyboard backend needs.
    Q_PROPERTY(tovrin::KeyboardPermission *permission READ permission CONSTANT)
    // This machine has a program for its network settings.
    Q_PROPERTY(bool canOpenNetworkSettings READ canOpenNetworkSettings CONSTANT)

public:
    using LinkStep = LinkAttempt::Step;
    enum class MainTab : quint8 { play, keys, macros };
    Q_ENUM(MainTab)

    static constexpr std::chrono::milliseconds linkWait = LinkAttempt::defaultWait;

    // settings outlives the model.
    explicit AppModel(QSettings &settings, AppEnvironment environment = {}, QObject *parent = nullptr);
    ~AppModel() override;

    ConsoleFront *console() { return &m_console; }
    KnownConsoles *consoles() { return &m_known; }
    GameFront *game() { return &m_game; }
    ScreenFront *screen() { return &m_screen; }
    LinkHealth *health() { return &m_health; }
    LinkDiagnosis *diagnosis() { return &m_diagnosis; }
    PhoneDoctor *doctor() { return m_doctor.get(); }
    // Everything a bug report wants, as plain text: versions, session, capture, addresses and
    // ports, firewall, the console and its last round trips.
    Q_INVOKABLE QString report() const;
    // Puts report() on the clipboard.
    Q_INVOKABLE void copyReport() const;
    KeyMap *keymap() { return &m_keymap; }
    PadFront *pad() { return &m_pad; }
    KeyboardCapture *keyboard() { return &m_keyboard; }
    PhoneFront *phone() { return &m_phone; }
    GamepadFront *gamepads() { return &m_gamepads; }
    MacroLibrary *macros() { return &m_macros; }
    // The input path's own objects, for tests that keep it on their thread; from another thread
    // only its fronts above may be used.
    InputCore &inputCore() const { return m_input.core(); }
    // Where addresses and settings pages are opened.
    Opener &opener() { return *m_opener; }
    const QList<InputService *> &sources() const { return m_sources; }
    KeyboardPermission *permission() { return &m_permission; }
    // Lets go of the keyboards while our login session is not in front or locked.
    SessionWatch *sessionWatch() const { return m_sessionWatch.get(); }
    // Keeps the screen awake while a game is played.
    IdleInhibitor *idleInhibitor() const { return m_idleInhibitor.get(); }

    MainTab tab() const { return m_tab; }
    bool linked() const { return m_linked; }
    LinkStep linkStep() const { return m_link.step(); }
    bool discovering() const { return m_discovering; }
    const std::optional<QString> &discoverMessage() const { return m_discoverMessage; }
    bool canOpenNetworkSettings() const { return m_opener->networkSettings().has_value(); }

    // The address field's text with spaces and tabs trimmed, not line breaks.
    static QString trimmedHost(const QString &field);

    void setTab(MainTab tab);
    // Keyboard capture, phone listeners, game controllers, and the session when the saved wish is to be linked.
    void start();
    // The user's wish to play; saved. On starts a link attempt, off lets go of everything.
    Q_INVOKABLE void setLinked(bool on);
    // A manual search of the LAN for the console.
    Q_INVOKABLE void discover();
    // Lets go of every input and detaches the console's controller (the card's and the tray's
    // "重置虚拟手柄").
    Q_INVOKABLE void resetController();
    // For quitting: no source is heard any more, everything is let go and, when linked, the
    // controller detached. done runs on this thread once those lines are on their way, or the
    // console could not be reached.
    void finish(std::function<void()> done);
    // Applies the console card's address field: a new host, or a fresh connection to the same
    // one; then links. A blank field does nothing.
    Q_INVOKABLE void applyHost(const QString &field);
    // Links to a remembered console (consoles() index), at its last address.
    Q_INVOKABLE void chooseConsole(int index);
    Q_INVOKABLE void openNetworkSettings();
    // Starts watching for the keyboard permission once a second, so the system-wide backend
    // starts as soon as it is granted.
    Q_INVOKABLE void watchPermission();
    // With the user's consent: installs the udev rule through the desktop's admin prompt, and
    // watches for the access to appear.
    Q_INVOKABLE void installPermission();

Q_SIGNALS:
    void tabChanged();
    void linkedChanged();
    void linkStepChanged();
    void discoveringChanged();
    void discoverMessageChanged();

private:
    // While linked with a source in play, the desktop stays awake.
    void updateIdleInhibition();
    // What a search is told of the consoles linked before.
    DiscoveryHints hints() const;
    // The console the session is connected to is remembered, with its hardware address.
    void rememberConsole();
    void setFound(const Discovery::Found &found);
    void setDiscovering(bool discovering);
    void setDiscoverMessage(const std::optional<QString> &message);
    QVariant discoverMessageValue() const;

    QSettings &m_settings;
    DiscoveryOptions m_discoveryOptions;
    std::unique_ptr<Opener> m_opener;

    InputThread m_input;
    ConsoleFront m_console;
    GameFront m_game;
    ScreenFront m_screen;
    KnownConsoles m_known;
    PadFront m_pad;
    PhoneFront m_phone;
    GamepadFront m_gamepads;
    MacroLibrary m_macros;
    std::vector<std::unique_ptr<InputServiceFront>> m_moreSources;
    LinkHealth m_health;
    LinkDiagnosis m_diagnosis;
    KeyMap m_keymap;
    KeyboardCapture m_keyboard;
    QList<InputService *> m_sources;
    LinkAttempt m_link;
    KeyboardPermission m_permission;
    std::unique_ptr<SessionWatch> m_sessionWatch;
    std::unique_ptr<PhoneDoctor> m_doctor;
    std::unique_ptr<IdleInhibitor> m_idleInhibitor;

    MainTab m_tab = MainTab::play;
    bool m_linked = false;
    bool m_discovering = false;
    std::optional<QString> m_discoverMessage;
};

} // namespace tovrin
