#pragma once

#include "GamepadReader.h"
#include "GamepadSource.h"
#include "model/InputService.h"
#include "model/InputSource.h"
#include "model/StickPacer.h"
#include "model/StickPoint.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVarLengthArray>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

class QSettings;

namespace tovrin {

class PadState;

struct GamepadServiceOptions
{
    GamepadReaderOptions reader;
};

// The game controllers attached to the computer as input sources, one source per controller:
// their buttons and sticks feed the pad while the user allows it (saved as "gamepadsEnabled",
// on by default). Lives on the GUI thread; the controllers are read on a thread of their own.
class GamepadService : public InputService
{
    Q_OBJECT
    // The attached controllers' names, in the order they came.
    Q_PROPERTY(QStringList names READ names NOTIFY controllersChanged)
    Q_PROPERTY(int count READ count NOTIFY controllersChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    // Controllers the computer has that this user may not open (no permission on their device
    // node), by name; empty when there are none.
    Q_PROPERTY(QStringList unreadable READ unreadable NOTIFY unreadableChanged)
    // Whether controllers are read: false until the controller thread has SDL running, and for good
    // when it cannot start it.
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)

public:
    using Options = GamepadServiceOptions;

    // The gamepads' stick lines are at most one per side this often, the newest value at the end
    // of each window.
    static constexpr std::chrono::milliseconds stickInterval {8};

    // The controllers attached to the computer, read through SDL (GamepadReader). pad and
    // settings outlive this object. Nothing is read until start().
    GamepadService(PadState &pad, QSettings &settings, Options options = {}, QObject *parent = nullptr);
    // The controllers source tells of: tests hand over batches of events this way.
    GamepadService(
        PadState &pad, QSettings &settings, std::unique_ptr<GamepadSource> source, QObject *parent = nullptr);
    ~GamepadService() override;

    void start() override;
    QString displayName() const override;
    // A controller attached and allowed to play keeps the desktop awake while linked.
    bool active() const override { return m_enabled && !m_controllers.empty(); }
    // "2 controllers attached", or that they are not in use; nothing without one.
    QString summary() const override;

    QStringList names() const;
    int count() const { return int(m_controllers.size()); }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled);
    const QStringList &unreadable() const { return m_unreadable; }
    bool reading() const { return m_reading; }

    // The button every controller plays as a turbo series, by its place in allPadButtons (-1:
    // none), at rate presses a second; stored in the settings ("gamepadTurbo", "gamepadTurboRate").
    int turboButton() const { return m_turboButton; }
    int turboRate() const { return m_turboRate; }
    void setTurbo(int button, int rate);
    // Buttons that trigger a macro instead of pressing themselves: button to macro id.
    void setMacroButtons(const QHash<PadButton, int> &macros);

Q_SIGNALS:
    void controllersChanged();
    void turboChanged();
    void unreadableChanged();
    void readingChanged();

private:
    struct Controller
    {
        qint32 id = 0;
        QString name;
    };

    void apply(std::vector<GamepadEvent> &&events);
    void apply(const GamepadEvent &event);
    void moveStick(const InputSource &source, StickSide side, StickPoint point);
    void sendSticks(StickSide side, const StickPacer<LineInterval>::Pushes &pushes);
    void releaseSticks(StickSide side);
    void letGo(const InputSource &source);
    void button(const InputSource &source, PadButton button, bool down);

    void updateActive();

    PadState &m_pad;
    bool m_active = false;
    QSettings &m_settings;
    bool m_enabled = true;
    bool m_reading = false;
    std::vector<Controller> m_controllers;
    QStringList m_unreadable;

    // One line per side per stickInterval; moves within a window wait for its end, newest per
    // controller.
    QElapsedTimer m_clock;
    std::array<LineInterval, 2> m_stickLines {LineInterval(stickInterval), LineInterval(stickInterval)};
    std::array<StickPacer<LineInterval>, 2> m_sticks {StickPacer(m_stickLines[0]), StickPacer(m_stickLines[1])};
    std::array<QTimer, 2> m_stickTimers;
    // When the pad last let go of everything: stick moves read before it no longer count.
    std::chrono::steady_clock::time_point m_releasedAt;

    int m_turboButton = -1;
    int m_turboRate = 10;
    QHash<PadButton, int> m_macroButtons;
    // What each held button was pressed as, so that its release goes the same way whatever
    // changed meanwhile: by controller and button, 0 plain, > 0 a turbo rate, < 0 a macro's -id.
    QHash<std::pair<qint32, PadButton>, int> m_heldAs;

    std::unique_ptr<GamepadSource> m_source;
};

} // namespace tovrin
