// The console holds what the sources hold: random runs of what happens in real use, checked at
// every quiet point against a model of the sources kept by the test itself.
//
// A run is a seed: the seed makes the steps, and the steps drive the real application model (its
// input path on a thread of its own, as the program has it), the simulated console, phones on the
// WebSocket, the keyboard through its capture core and an SDL virtual controller. At a quiet point the console is
// healed and left alone until the session has settled; it must then hold exactly the merged state of the sources (or
// nothing when unlinked). A failing run prints its seed and the shortest prefix of its steps that still fails.
//
// TOVRIN_CONVERGENCE_SEEDS=FIRST-LAST (and TOVRIN_CONVERGENCE_SECONDS, a limit) runs many seeds;
// scripts/convergence.sh does that for as long as it is given.

#include "AppFixture.h"
#include "VirtualGamepad.h"
#include "keyboard/KeyCodes.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using std::chrono::milliseconds;

constexpr int maxPhones = 4;
constexpr int quietLimitMs = 15000;

enum class Act : quint8 {
    linkOn,
    linkOff,
    reset,
    freeze,
    thaw,
    drop,
    restart,
    consoleBack,
    slowReplies,
    phoneJoins,
    phoneVanishes,
    phoneLeaves,
    phoneButton,
    phoneStick,
    phoneBurst,
    phoneStream,
    key,
    gamepadButton,
    gamepadReplug,
    sessionActive,
    pause,
    quiet,
};

struct Step
{
    Act act = Act::quiet;
    int who = 0; // a phone's slot
    int what = 0; // a button, a key, a stick side, a delay
    bool down = false;
    double x = 0;
    double y = 0;
};

QString describe(const Step &step)
{
    switch (step.act) {
    case Act::linkOn:
        return u"link on"_s;
    case Act::linkOff:
        return u"link off"_s;
    case Act::reset:
        return u"reset"_s;
    case Act::freeze:
        return u"console freezes"_s;
    case Act::thaw:
        return u"console thaws"_s;
    case Act::drop:
        return u"console drops its connections"_s;
    case Act::restart:
        return u"console restarts, refusing"_s;
    case Act::consoleBack:
        return u"console listens again"_s;
    case Act::slowReplies:
        return u"console replies %1 ms late"_s.arg(step.what);
    case Act::phoneJoins:
        return u"phone %1 joins"_s.arg(step.who);
    case Act::phoneVanishes:
        return u"phone %1 vanishes"_s.arg(step.who);
    case Act::phoneLeaves:
        return u"phone %1 leaves"_s.arg(step.who);
    case Act::phoneButton:
        return u"phone %1 %2 %3"_s.arg(step.who)
            .arg(step.down ? u"presses"_s : u"releases"_s)
            .arg(rawValue(allPadButtons[std::size_t(step.what)]));
    case Act::phoneStick:
        return u"phone %1 stick %2 (%3, %4)"_s.arg(step.who).arg(step.what).arg(step.x).arg(step.y);
    case Act::phoneBurst:
        return u"phone %1 bursts on %2"_s.arg(step.who).arg(rawValue(allPadButtons[std::size_t(step.what)]));
    case Act::phoneStream:
        return u"phone %1 streams stick %2 to (%3, %4)"_s.arg(step.who).arg(step.what).arg(step.x).arg(step.y);
    case Act::key:
        return u"key %1 %2"_s.arg(step.what).arg(step.down ? u"down"_s : u"up"_s);
    case Act::gamepadButton:
        return u"controller button %1 %2"_s.arg(step.what).arg(step.down ? u"down"_s : u"up"_s);
    case Act::gamepadReplug:
        return u"controller unplugged and plugged again"_s;
    case Act::sessionActive:
        return step.down ? u"login session inactive"_s : u"login session active"_s;
    case Act::pause:
        return u"%1 ms pass"_s.arg(step.what);
    case Act::quiet:
        return u"quiet point"_s;
    }
    return {};
}

// Keys of the default map that press a button, and the ones that push the left stick.
struct KeyRole
{
    quint16 code;
    std::optional<PadButton> button;
    StickPoint push;
};
const std::array<KeyRole, 8> keyRoles = {{
    {40, PadButton::a, {}},
    {38, PadButton::b, {}},
    {34, PadButton::x, {}},
    {6, PadButton::zl, {}},
    {MacKey::w, std::nullopt, {0, 1}},
    {MacKey::s, std::nullopt, {0, -1}},
    {MacKey::a, std::nullopt, {-1, 0}},
    {MacKey::d, std::nullopt, {1, 0}},
}};

// SDL buttons of the virtual controller, by position, and what they press.
const std::array<std::pair<int, PadButton>, 4> gamepadButtons = {{
    {SDL_CONTROLLER_BUTTON_B, PadButton::a},
    {SDL_CONTROLLER_BUTTON_A, PadButton::b},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PadButton::l},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PadButton::dup},
}};

std::vector<Step> makeSteps(quint32 seed, int count)
{
    std::mt19937 random(seed);
    const auto pick = [&](int below) { return int(random() % quint32(below)); };
    const auto coordinate = [&] { return (pick(201) - 100) / 100.0; };
    // Weights: what players do often comes often; what goes wrong, now and then.
    const std::vector<std::pair<Act, int>> weights = {
        {Act::linkOn, 3},
        {Act::linkOff, 2},
        {Act::reset, 1},
        {Act::freeze, 1},
        {Act::thaw, 1},
        {Act::drop, 1},
        {Act::restart, 1},
        {Act::consoleBack, 1},
        {Act::slowReplies, 1},
        {Act::phoneJoins, 2},
        {Act::phoneVanishes, 1},
        {Act::phoneLeaves, 1},
        {Act::phoneButton, 8},
        {Act::phoneStick, 5},
        {Act::phoneBurst, 1},
        {Act::phoneStream, 3},
        {Act::key, 6},
        {Act::gamepadButton, 4},
        {Act::gamepadReplug, 1},
        {Act::sessionActive, 1},
        {Act::pause, 3},
        {Act::quiet, 1},
    };
    int total = 0;
    for (const auto &[act, weight] : weights)
        total += weight;
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        int roll = pick(total);
        Step step;
        for (const auto &[act, weight] : weights) {
            if (roll < weight) {
                step.act = act;
                break;
            }
            roll -= weight;
        }
        step.who = pick(maxPhones);
        step.down = pick(2) == 0;
        switch (step.act) {
        case Act::slowReplies:
            step.what = pick(4) * 60;
            break;
        case Act::phoneButton:
        case Act::phoneBurst:
            step.what = pick(6);
            break;
        case Act::phoneStick:
        case Act::phoneStream:
            step.what = pick(2);
            step.x = coordinate();
            step.y = pick(3) == 0 ? 0 : coordinate();
            break;
        case Act::key:
            step.what = pick(int(keyRoles.size()));
            break;
        case Act::gamepadButton:
            step.what = pick(int(gamepadButtons.size()));
            break;
        case Act::pause:
            step.what = pick(8) * 50;
            break;
        default:
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

// One source's contribution as the test sees it: what it holds now, as the pad should count it.
struct Holds
{
    std::set<PadButton> buttons;
    std::array<StickPoint, 2> sticks;
};

// Everything a run drives, and the test's own account of what each source holds.
class Run
{
public:
    explicit Run(quint32 seed) : m_seed(seed)
    {
        m_app.consoleTimers = test::AppFixture::quickTimers();
        m_app.inputThread = InputThread::Kind::own;
        m_app.save(u"switchHost"_s, u"127.0.0.1"_s);
    }

    // Runs the steps, with a quiet point at the end; the first failure's description, if any.
    std::optional<QString> play(const std::vector<Step> &steps)
    {
        AppEnvironment environment = m_app.environment();
        environment.linkWait = milliseconds(400);
        m_backends = m_app.keyboardBackends;
        m_backends->usable = true;
        m_model = std::make_unique<AppModel>(*m_app.settings, std::move(environment));
        m_model->start();
        m_gamepad = std::make_unique<test::VirtualGamepad>(*m_model->gamepads());
        if (!QTest::qWaitFor([&] { return m_model->gamepads()->count() == 1; }, 5000))
            return u"the virtual controller never arrived"_s;

        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (std::optional<QString> problem = take(steps[i]))
                return u"step %1 (%2): %3"_s.arg(i + 1).arg(describe(steps[i]), *problem);
            QCoreApplication::processEvents();
        }
        if (std::optional<QString> problem = quiet())
            return u"at the end: "_s + *problem;
        return std::nullopt;
    }

private:
    std::optional<QString> take(const Step &step)
    {
        sim::SimulatedConsole &console = m_app.console;
        switch (step.act) {
        case Act::linkOn:
            if (m_model->linked())
                return std::nullopt;
            if (std::optional<QString> problem = heard())
                return problem;
            releaseKeys();
            {
                QSignalSpy attempt(m_model.get(), &AppModel::linkStepChanged);
                m_model->setLinked(true);
                // The attempt starts from the event loop and lets go of everything first.
                if (!attempt.wait(5000))
                    return u"no link attempt started"_s;
            }
            if (std::optional<QString> problem = settled())
                return problem;
            forgetHolds();
            return std::nullopt;
        case Act::linkOff:
            if (!m_model->linked())
                return std::nullopt;
            if (std::optional<QString> problem = heard())
                return problem;
            releaseKeys();
            m_model->setLinked(false);
            if (std::optional<QString> problem = settled())
                return problem;
            forgetHolds();
            return std::nullopt;
        case Act::reset:
            if (std::optional<QString> problem = heard())
                return problem;
            releaseKeys();
            m_model->resetController();
            if (std::optional<QString> problem = settled())
                return problem;
            forgetHolds();
            return std::nullopt;
        case Act::freeze:
            console.setFrozen(true);
            return std::nullopt;
        case Act::thaw:
            console.setFrozen(false);
            return std::nullopt;
        case Act::drop:
            if (!console.isFrozen())
                console.dropConnections();
            return std::nullopt;
        case Act::restart:
            if (!console.isFrozen()) {
                console.restart();
                console.setPaceMs(0);
                console.setRefusingConnections(true);
            }
            return std::nullopt;
        case Act::consoleBack:
            if (!console.setRefusingConnections(false))
                return u"the console cannot listen again: "_s + console.errorString();
            return std::nullopt;
        case Act::slowReplies:
            console.setReplyDelayMs(step.what);
            return std::nullopt;
        case Act::phoneJoins:
            return join(step.who);
        case Act::phoneVanishes:
        case Act::phoneLeaves:
            if (const auto it = m_phones.find(step.who); it != m_phones.end()) {
                if (step.act == Act::phoneVanishes)
                    it->second.socket->abort();
                else
                    it->second.socket->close();
                m_phones.erase(it);
            }
            return std::nullopt;
        case Act::phoneButton:
            if (Phone *phone = phoneAt(step.who)) {
                const PadButton button = allPadButtons[std::size_t(step.what)];
                send(*phone, buttonMessage(button, step.down));
                if (step.down)
                    phone->holds.buttons.insert(button);
                else
                    phone->holds.buttons.erase(button);
            }
            return std::nullopt;
        case Act::phoneStick:
            if (Phone *phone = phoneAt(step.who)) {
                const StickSide side = allStickSides[std::size_t(step.what)];
                send(*phone,
                    u"{\"t\":\"s\",\"side\":\"%1\",\"x\":%2,\"y\":%3}"_s.arg(rawValue(side))
                        .arg(step.x)
                        .arg(step.y)
                        .toUtf8());
                phone->holds.sticks[std::size_t(step.what)] = {step.x, step.y};
            }
            return std::nullopt;
        case Act::phoneBurst:
            if (Phone *phone = phoneAt(step.who)) {
                // One write of press/release pairs, as a flood or a stuck page sends them: whatever
                // the budget drops, the button ends released.
                const PadButton button = allPadButtons[std::size_t(step.what)];
                for (int i = 0; i < 100; ++i) {
                    send(*phone, buttonMessage(button, true));
                    send(*phone, buttonMessage(button, false));
                }
                phone->holds.buttons.erase(button);
            }
            return std::nullopt;
        case Act::phoneStream:
            if (Phone *phone = phoneAt(step.who)) {
                // A thumb on the page's stick: a move every 2 ms for a fifth of a second, about
                // what the page sends, ending where the thumb stops.
                const StickSide side = allStickSides[std::size_t(step.what)];
                for (int i = 0; i < 100; ++i) {
                    const double t = i / 100.0;
                    send(*phone,
                        u"{\"t\":\"s\",\"side\":\"%1\",\"x\":%2,\"y\":%3}"_s.arg(rawValue(side))
                            .arg(std::sin(t * 6) * 0.9)
                            .arg(std::cos(t * 6) * 0.9)
                            .toUtf8());
                    QTest::qWait(2);
                }
                send(*phone,
                    u"{\"t\":\"s\",\"side\":\"%1\",\"x\":%2,\"y\":%3}"_s.arg(rawValue(side))
                        .arg(step.x)
                        .arg(step.y)
                        .toUtf8());
                phone->holds.sticks[std::size_t(step.what)] = {step.x, step.y};
            }
            return std::nullopt;
        case Act::key:
            return key(keyRoles[std::size_t(step.what)], step.down);
        case Act::gamepadButton: {
            const auto &[sdlButton, button] = gamepadButtons[std::size_t(step.what)];
            if (m_gamepadDown.contains(sdlButton) == step.down)
                return std::nullopt;
            m_gamepad->button(sdlButton, step.down);
            if (step.down) {
                m_gamepadDown.insert(sdlButton);
                m_gamepadHolds.buttons.insert(button);
            } else {
                m_gamepadDown.erase(sdlButton);
                m_gamepadHolds.buttons.erase(button);
            }
            return std::nullopt;
        }
        case Act::gamepadReplug:
            m_gamepad.reset();
            m_gamepadDown.clear();
            m_gamepadHolds = {};
            m_gamepad = std::make_unique<test::VirtualGamepad>(*m_model->gamepads());
            if (!QTest::qWaitFor([&] { return m_model->gamepads()->count() == 1; }, 5000))
                return u"the controller did not come back"_s;
            return std::nullopt;
        case Act::sessionActive:
            releaseKeys();
            m_model->keyboard()->setPaused(KeyboardCapture::Pause::sessionInactive, step.down);
            return std::nullopt;
        case Act::pause:
            // Time passing between two things a player does: the session's timers run meanwhile.
            QTest::qWait(step.what);
            return std::nullopt;
        case Act::quiet:
            return quiet();
        }
        return std::nullopt;
    }

    struct Phone
    {
        std::unique_ptr<QWebSocket> socket;
        Holds holds;
    };

    static QByteArray buttonMessage(PadButton button, bool down)
    {
        return u"{\"t\":\"%1\",\"b\":\"%2\"}"_s.arg(down ? u"d"_s : u"u"_s, rawValue(button)).toUtf8();
    }

    Phone *phoneAt(int slot)
    {
        const auto it = m_phones.find(slot);
        return it == m_phones.end() ? nullptr : &it->second;
    }

    void send(Phone &phone, const QByteArray &message) { phone.socket->sendTextMessage(QString::fromUtf8(message)); }

    std::optional<QString> join(int slot)
    {
        if (m_phones.contains(slot))
            return std::nullopt;
        auto socket = std::make_unique<QWebSocket>();
        QSignalSpy connected(socket.get(), &QWebSocket::connected);
        socket->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_model->phone()->webSocketPort())));
        if (!connected.wait(5000))
            return u"the phone could not connect"_s;
        m_phones[slot] = {std::move(socket), {}};
        return std::nullopt;
    }

    std::optional<QString> key(const KeyRole &role, bool down)
    {
        FakeCaptureBackend *tap = m_backends->systemWide;
        if (!tap || !tap->started() || m_keysDown.contains(role.code) == down)
            return std::nullopt;
        tap->key(role.code, down ? KeyEvent::Kind::down : KeyEvent::Kind::up);
        if (down)
            m_keysDown.insert(role.code);
        else
            m_keysDown.erase(role.code);
        return std::nullopt;
    }

    // Waits until the pad has heard everything the phones and the controller did so far, so that
    // what follows (a reset letting go of every hold) comes after it, as the model has it.
    std::optional<QString> heard()
    {
        // A phone's messages reach the pad before its answer to a ping sent after them.
        for (auto &[slot, phone] : m_phones) {
            QSignalSpy pong(phone.socket.get(), &QWebSocket::pong);
            phone.socket->ping();
            if (!pong.wait(5000))
                return u"phone %1 never answered a ping"_s.arg(slot);
        }
        // The controller's events are read on its thread and posted to the input path's, like
        // the keyboard's from this one.
        m_gamepad->read();
        return settled();
    }

    // Waits until the input path has done everything sent to it so far (a release, a key).
    std::optional<QString> settled()
    {
        const auto done = std::make_shared<bool>(false);
        onThreadOf(
            &m_model->inputCore(), [model = m_model.get(), done] { onThreadOf(model, [done] { *done = true; }); });
        if (!QTest::qWaitFor([&] { return *done; }, 5000))
            return u"the input path never got round to what it was sent"_s;
        return std::nullopt;
    }

    // The session's lines from connections that are gone, asked on its thread.
    qint64 lineDebt() const
    {
        qint64 debt = 0;
        onThreadOfAndWait(&m_model->inputCore(), [&] { debt = m_model->inputCore().console.lineDebt(); });
        return debt;
    }

    // Lets go of every key first, so the keyboard's part needs no model of what capture does with
    // a key held across a change of mode.
    void releaseKeys()
    {
        for (const KeyRole &role : keyRoles) {
            if (m_keysDown.contains(role.code))
                key(role, false);
        }
        m_keysDown.clear();
    }

    // The pad let go of every source's holds (a link attempt, unlinking, a reset): what a source
    // holds counts again only once it presses or pushes anew.
    void forgetHolds()
    {
        for (auto &[slot, phone] : m_phones)
            phone.holds = {};
        m_gamepadHolds = {};
    }

    // The merged state the sources give, as the pad should have it.
    std::pair<std::set<PadButton>, PadSticks> expected() const
    {
        std::set<PadButton> buttons;
        std::array<StickPoint, 2> sums;
        const auto add = [&](const Holds &holds) {
            buttons.insert(holds.buttons.begin(), holds.buttons.end());
            for (std::size_t side = 0; side < 2; ++side) {
                sums[side].x += holds.sticks[side].x;
                sums[side].y += holds.sticks[side].y;
            }
        };
        for (const auto &[slot, phone] : m_phones)
            add(phone.holds);
        if (m_model->gamepads()->enabled())
            add(m_gamepadHolds);
        if (m_model->keyboard()->capturing() && !m_model->keyboard()->paused()) {
            Holds keyboard;
            for (const KeyRole &role : keyRoles) {
                if (!m_keysDown.contains(role.code))
                    continue;
                if (role.button)
                    keyboard.buttons.insert(*role.button);
                keyboard.sticks[0].x += role.push.x;
                keyboard.sticks[0].y += role.push.y;
            }
            // The keyboard's own push has the full length whatever keys make it, diagonals too.
            StickPoint &push = keyboard.sticks[0];
            if (const double length = std::hypot(push.x, push.y); length > 0) {
                push.x /= length;
                push.y /= length;
            }
            add(keyboard);
        }
        for (StickPoint &sum : sums) {
            const double length = std::hypot(sum.x, sum.y);
            if (length > 1) {
                sum.x /= length;
                sum.y /= length;
            }
        }
        return {buttons, PadSticks {sums[0], sums[1]}};
    }

    // What the console should hold, in its own terms; nothing at all when unlinked.
    sim::ControllerState wanted() const
    {
        sim::ControllerState state;
        if (!m_model->linked())
            return state;
        const auto [buttons, sticks] = expected();
        for (PadButton button : buttons)
            state.buttons |= quint32 {1} << static_cast<int>(button);
        // The console reads -32768 as -32767.
        const auto axis = [](double value) { return std::max(PadState::axis(value), -32767); };
        state.leftX = axis(sticks.left.x);
        state.leftY = axis(sticks.left.y);
        state.rightX = axis(sticks.right.x);
        state.rightY = axis(sticks.right.y);
        return state;
    }

    static bool holdsTheSame(const sim::ControllerState &a, const sim::ControllerState &b)
    {
        // Sums taken in another order may differ in the last bit, and so round one step apart.
        const auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
        return a.buttons == b.buttons && near(a.leftX, b.leftX) && near(a.leftY, b.leftY) && near(a.rightX, b.rightX)
            && near(a.rightY, b.rightY);
    }

    // Heals the console, lets everything settle, and compares.
    std::optional<QString> quiet()
    {
        sim::SimulatedConsole &console = m_app.console;
        console.setFrozen(false);
        console.setReplyDelayMs(0);
        if (!console.setRefusingConnections(false))
            return u"the console cannot listen again: "_s + console.errorString();
        if (std::optional<QString> problem = heard())
            return problem;

        const ConsoleFront &session = *m_model->console();
        const bool linked = m_model->linked();
        const auto matches = [&] { return holdsTheSame(console.controller(), wanted()); };
        const auto describeBoth = [&] {
            return u"console %1, sources %2 (%3 connections, debt %4, status %5)"_s
                .arg(console.controller().describe(), wanted().describe())
                .arg(console.clientCount())
                .arg(lineDebt())
                .arg(int(session.status().kind()));
        };
        if (linked) {
            if (!QTest::qWaitFor([&] { return session.status().isConnected(); }, quietLimitMs))
                return u"the session never came back: "_s + describeBoth();
            // Older connections are done with, then a heartbeat sent after the last line of the
            // current one is answered: nothing the console holds can change after that. The first
            // answer may be to a heartbeat that went out before the connection's state (a
            // connection that settles writes its state only once answered); the second cannot.
            if (!QTest::qWaitFor([&] { return console.clientCount() == 1; }, quietLimitMs))
                return u"older connections never ended: "_s + describeBoth();
            QSignalSpy answered(&session, &ConsoleFront::heartbeatAnswered);
            if (!QTest::qWaitFor([&] { return answered.count() >= 2; }, quietLimitMs))
                return u"no heartbeat was answered: "_s + describeBoth();
            if (!QTest::qWaitFor([&] { return console.clientCount() == 1; }, quietLimitMs))
                return u"older connections never ended: "_s + describeBoth();
        } else if (!QTest::qWaitFor([&] { return console.clientCount() == 0; }, quietLimitMs)) {
            return u"connections stay open while unlinked: "_s + describeBoth();
        }
        if (!matches()) {
            // The console's last lines say what it did last, and from which connection.
            QString last;
            const QList<sim::SimulatedConsole::Line> lines = console.lines();
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
                last += u"\n    %1 ms c%2 %3"_s.arg(lines[i].ms)
                            .arg(lines[i].client)
                            .arg(QString::fromLatin1(lines[i].text.trimmed()));
            return describeBoth() + u"; the console's last lines:"_s + last;
        }
        return std::nullopt;
    }

    quint32 m_seed;
    test::AppFixture m_app;
    FakeCaptureBackends *m_backends = nullptr;
    std::unique_ptr<AppModel> m_model;
    std::map<int, Phone> m_phones;
    std::unique_ptr<test::VirtualGamepad> m_gamepad;
    std::set<int> m_gamepadDown;
    Holds m_gamepadHolds;
    std::set<quint16> m_keysDown;
};

std::optional<QString> playSeed(quint32 seed, const std::vector<Step> &steps)
{
    Run run(seed);
    return run.play(steps);
}

// The seed's failure with the shortest prefix of its steps that still fails, for the report.
QString shrink(quint32 seed, const std::vector<Step> &steps, const QString &failure)
{
    // Failures depend on timing as well as on the steps: try shorter prefixes a few times.
    std::size_t shortest = steps.size();
    QString why = failure;
    QElapsedTimer clock;
    clock.start();
    for (std::size_t length = std::max<std::size_t>(1, shortest / 2); length < shortest && clock.elapsed() < 120000;) {
        const std::vector<Step> prefix(steps.begin(), steps.begin() + qsizetype(length));
        if (std::optional<QString> problem = playSeed(seed, prefix)) {
            shortest = length;
            why = *problem;
            length = std::max<std::size_t>(1, length / 2);
        } else {
            length += std::max<std::size_t>(1, (shortest - length) / 2);
        }
    }
    QString text = u"seed %1 fails: %2\nshortest failing prefix, %3 steps:"_s.arg(seed).arg(why).arg(shortest);
    for (std::size_t i = 0; i < shortest; ++i)
        text += u"\n  %1. %2"_s.arg(i + 1).arg(describe(steps[i]));
    return text;
}

} // namespace

class TestConvergence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void seeds_data();
    void seeds();

private:
    static constexpr int stepsPerRun = 300;
};

void TestConvergence::initTestCase()
{
    // What goes wrong on purpose is logged; the runs read the state, not the log.
    QLoggingCategory::setFilterRules(u"com.ostrelle.tovrin.*.info=false\ncom.ostrelle.tovrin.*.warning=false"_s);
}

void TestConvergence::seeds_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    const QByteArray range = qgetenv("TOVRIN_CONVERGENCE_SEEDS");
    if (!range.isEmpty()) {
        const QList<QByteArray> ends = range.split('-');
        const quint32 first = ends.value(0).toUInt();
        const quint32 last = ends.size() > 1 ? ends.value(1).toUInt() : first;
        for (quint32 seed = first; seed <= last; ++seed)
            QTest::addRow("seed %u", seed) << seed << stepsPerRun;
        return;
    }
    // Seeds that once failed (5: a heartbeat answered before a settling connection's state; 2182:
    // the model summed a keyboard diagonal at more than full length; 2080: a phone's press right
    // after its burst was dropped by the budget; 2060: a press while unlinking went out after the
    // detach), then a few more.
    for (quint32 seed : {5u, 2182u, 2080u, 2060u, 19u, 1u})
        QTest::addRow("seed %u", seed) << seed << stepsPerRun;
}

void TestConvergence::seeds()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    static QElapsedTimer budget = [] {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }();
    const qint64 seconds = qgetenv("TOVRIN_CONVERGENCE_SECONDS").toLongLong();
    if (seconds > 0 && budget.elapsed() > seconds * 1000)
        QSKIP("out of time");
    const std::vector<Step> plan = makeSteps(seed, steps);
    if (const std::optional<QString> failure = playSeed(seed, plan))
        QFAIL(qPrintable(shrink(seed, plan, *failure)));
}

QTEST_MAIN(TestConvergence)
#include "tst_convergence.moc"
