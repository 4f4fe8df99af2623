#pragma once

#include "Opener.h"
#include "console/Discovery.h"
#include "console/SysBotBase.h"
#include "gamepad/GamepadService.h"
#include "keyboard/CaptureBackends.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "model/PadState.h"
#include "phone/DnsSdPublisher.h"
#include "phone/PhoneServer.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace tovrin {

class IdleInhibitor;
class KeyboardPermission;
class SessionWatch;

// Everything the application model takes from outside: where settings live, and the seams tests
// use to keep every service on loopback and away from real devices.
struct AppEnvironment
{
    SysBotBaseOptions console;
    DiscoveryOptions discovery;
    PhoneServerOptions phone;
    GamepadServiceOptions gamepads;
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
    std::chrono::milliseconds linkWait {defaultLinkWait};

    static constexpr std::chrono::milliseconds defaultLinkWait {4000};
};

// The one application object: owns and wires every service, and runs link attempts.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MainTab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY linkedChanged)
    Q_PROPERTY(LinkStep linkStep READ linkStep NOTIFY linkStepChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY discoveringChanged)
    Q_PROPERTY(QVariant discoverMessage READ discoverMessageValue NOTIFY discoverMessageChanged)
    Q_PROPERTY(tovrin::SysBotBase *console READ console CONSTANT)
    Q_PROPERTY(tovrin::KeyMap *keymap READ keymap CONSTANT)
    Q_PROPERTY(tovrin::PadState *pad READ pad CONSTANT)
    Q_PROPERTY(tovrin::KeyboardCapture *keyboard READ keyboard CONSTANT)
    Q_PROPERTY(tovrin::PhoneServer *phone READ phone CONSTANT)
    Q_PROPERTY(tovrin::GamepadService *gamepads READ gamepads CONSTANT)
    // This machine has a program for its network settings.
    Q_PROPERTY(bool canOpenNetworkSettings READ canOpenNetworkSettings CONSTANT)
    // The keyboard permission can be installed from here (a build with the evdev backend).
    Q_PROPERTY(bool canInstallPermission READ canInstallPermission CONSTANT)
    Q_PROPERTY(bool installingPermission READ installingPermission NOTIFY installingPermissionChanged)
    // How the last installation went; empty before one.
    Q_PROPERTY(QString permissionMessage READ permissionMessage NOTIFY permissionMessageChanged)

public:
    enum class LinkStep : quint8 { idle, connecting, searching };
    Q_ENUM(LinkStep)
    enum class MainTab : quint8 { play, keys };
    Q_ENUM(MainTab)

    static constexpr std::chrono::milliseconds linkWait = AppEnvironment::defaultLinkWait;
    static constexpr std::chrono::milliseconds linkPoll {100};

    // settings outlives the model.
    explicit AppModel(QSettings &settings, AppEnvironment environment = {}, QObject *parent = nullptr);
    ~AppModel() override;

    SysBotBase *console() { return &m_console; }
    KeyMap *keymap() { return &m_keymap; }
    PadState *pad() { return &m_pad; }
    KeyboardCapture *keyboard() { return &m_keyboard; }
    PhoneServer *phone() { return &m_phone; }
    GamepadService *gamepads() { return &m_gamepads; }
    // Where addresses and settings pages are opened.
    Opener &opener() { return *m_opener; }
    // Installs the keyboard permission for the evdev backend; null in a build without it.
    KeyboardPermission *keyboardPermission() const { return m_keyboardPermission; }
    // Lets go of the keyboards while our login session is not in front or locked.
    SessionWatch *sessionWatch() const { return m_sessionWatch.get(); }
    // Keeps the screen awake while a game is played.
    IdleInhibitor *idleInhibitor() const { return m_idleInhibitor.get(); }

    MainTab tab() const { return m_tab; }
    bool linked() const { return m_linked; }
    LinkStep linkStep() const { return m_linkStep; }
    bool discovering() const { return m_discovering; }
    const std::optional<QString> &discoverMessage() const { return m_discoverMessage; }
    bool canOpenNetworkSettings() const { return m_opener->networkSettings().has_value(); }
    bool canInstallPermission() const { return m_keyboardPermission != nullptr; }
    bool installingPermission() const;
    const QString &permissionMessage() const { return m_permissionMessage; }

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
    // Applies the console card's address field: a new host, or a fresh connection to the same
    // one; then links. A blank field does nothing.
    Q_INVOKABLE void applyHost(const QString &field);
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
    void installingPermissionChanged();
    void permissionMessageChanged();

private:
    void link(quint64 attempt);
    void search(quint64 attempt);
    // Calls done(connected) once the session is connected, the wish is gone, or after timeout,
    // checking every 0.1 s.
    void waitConnected(quint64 attempt, std::function<void(bool)> done);
    bool current(quint64 attempt) const { return attempt == m_attempt; }
    void onReady();
    void resetNow();

    void setLinkStep(LinkStep step);
    void setDiscovering(bool discovering);
    void setDiscoverMessage(const std::optional<QString> &message);
    QVariant discoverMessageValue() const;

    QSettings &m_settings;
    DiscoveryOptions m_discoveryOptions;
    std::chrono::milliseconds m_linkWait;
    std::unique_ptr<Opener> m_opener;

    SysBotBase m_console;
    KeyMap m_keymap;
    PadState m_pad;
    KeyboardCapture m_keyboard;
    PhoneServer m_phone;
    GamepadService m_gamepads;
    KeyboardPermission *m_keyboardPermission = nullptr;
    std::unique_ptr<SessionWatch> m_sessionWatch;
    std::unique_ptr<IdleInhibitor> m_idleInhibitor;

    MainTab m_tab = MainTab::play;
    bool m_linked = false;
    LinkStep m_linkStep = LinkStep::idle;
    bool m_discovering = false;
    std::optional<QString> m_discoverMessage;
    QString m_permissionMessage;
    bool m_pendingReset = false;
    std::function<void()> m_padReady;

    // Each link attempt has a number; a newer attempt, or unlinking, retires the older one's
    // pending waits and scan results.
    quint64 m_attempt = 0;
    QTimer m_waitTimer;
};

} // namespace tovrin
