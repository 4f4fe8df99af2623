#include "GamepadReader.h"

#include "ControllerNodes.h"
#include "GamepadLog.h"
#include "GamepadMapping.h"

#include <SDL.h>

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <future>

namespace tovrin::gamepad {

namespace {

// SDL's joystick and event state is global: one reader at a time may own it.
std::atomic<bool> sdlClaimed {false};

} // namespace

struct GamepadReader::Pad
{
    SDL_GameController *controller = nullptr;
    qint32 id = 0;
    // Our own descriptor on the controller's device node: readable when SDL has input to read.
    // -1 for a virtual controller, whose input only changes through call(), and for one whose node
    // could not be opened (read every unwatchedPoll instead).
    int watchFd = -1;
    bool watched = false;
    std::array<qint16, 4> axes {};
    std::array<bool, 2> stickMoved {};
    std::array<StickPoint, 2> posted {};
    std::array<TriggerLatch, 2> triggers {};
};

GamepadReader::GamepadReader(Sink sink, Options options) : m_sink(std::move(sink)), m_options(std::move(options))
{ }

GamepadReader::~GamepadReader()
{
    if (m_thread.joinable()) {
        m_stop = true;
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_claimed)
        sdlClaimed = false;
}

bool GamepadReader::start()
{
    if (m_thread.joinable())
        return true;
    bool expected = false;
    if (!sdlClaimed.compare_exchange_strong(expected, true)) {
        qCWarning(lcGamepad) << "Game controllers are already read elsewhere in this process";
        return false;
    }
    m_claimed = true;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qCWarning(lcGamepad) << "No eventfd:" << qt_error_string(errno);
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void GamepadReader::call(const std::function<void()> &work)
{
    if (!m_thread.joinable())
        return;
    std::promise<void> done;
    {
        const std::lock_guard lock(m_mutex);
        m_work.push_back([&] {
            work();
            pump();
            done.set_value();
        });
    }
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    done.get_future().wait();
}

void GamepadReader::run()
{
    pthread_setname_np(pthread_self(), "tovrin.gamepad");
    const bool sdl = initSdl();
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd >= 0
        && ::inotify_add_watch(m_inotifyFd, QFile::encodeName(m_options.devInput).constData(),
               IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO)
            < 0) {
        ::close(m_inotifyFd);
        m_inotifyFd = -1;
    }
    rescanUnreadable();
    pump();
    loop();

    for (Pad &pad : m_pads) {
        if (pad.watchFd >= 0)
            ::close(pad.watchFd);
        SDL_GameControllerClose(pad.controller);
    }
    m_pads.clear();
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
    if (sdl)
        SDL_Quit();
}

bool GamepadReader::initSdl()
{
    // Signals stay Qt's (quit on SIGINT and SIGTERM); face buttons by position, not by label.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(lcGamepad) << "SDL could not start its game controller support:" << SDL_GetError();
        return false;
    }
    return true;
}

int GamepadReader::timeoutMs() const
{
    for (const Pad &pad : m_pads) {
        if (!pad.watched)
            return int(m_options.unwatchedPoll.count());
    }
    return int(m_options.hotplugPoll.count());
}

void GamepadReader::loop()
{
    std::vector<pollfd> fds;
    std::array<char, 4096> scratch;
    while (!m_stop) {
        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        if (m_inotifyFd >= 0)
            fds.push_back({m_inotifyFd, POLLIN, 0});
        for (const Pad &pad : m_pads) {
            if (pad.watchFd >= 0)
                fds.push_back({pad.watchFd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR)
            break;
        if (m_stop)
            break;

        if (fds[0].revents != 0) {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
            std::deque<std::function<void()>> work;
            {
                const std::lock_guard lock(m_mutex);
                work.swap(m_work);
            }
            for (const auto &item : work)
                item();
        }
        if (m_inotifyFd >= 0 && fds[1].revents != 0) {
            while (::read(m_inotifyFd, scratch.data(), scratch.size()) > 0) { }
            rescanUnreadable();
        }
        // Our copy of the input is only a wake-up: SDL reads its own.
        for (Pad &pad : m_pads) {
            if (pad.watchFd < 0)
                continue;
            ssize_t got = 0;
            while ((got = ::read(pad.watchFd, scratch.data(), scratch.size())) > 0) { }
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Gone or broken: SDL will say which; until then poll it.
                ::close(pad.watchFd);
                pad.watchFd = -1;
                pad.watched = false;
            }
        }
        pump();
    }
}

void GamepadReader::pump()
{
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        SDL_PumpEvents();
        std::array<SDL_Event, 64> events;
        int count = 0;
        while ((count = SDL_PeepEvents(events.data(), int(events.size()), SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT))
            > 0) {
            for (int i = 0; i < count; ++i)
                handle(&events[i]);
        }
        flushSticks();
    }
    if (!m_batch.empty()) {
        m_sink(std::move(m_batch));
        m_batch.clear();
    }
}

GamepadReader::Pad *GamepadReader::find(qint32 id)
{
    for (Pad &pad : m_pads) {
        if (pad.id == id)
            return &pad;
    }
    return nullptr;
}

void GamepadReader::handle(const void *raw)
{
    const SDL_Event &event = *static_cast<const SDL_Event *>(raw);
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: {
        const int index = event.cdevice.which;
        const qint32 id = SDL_JoystickGetDeviceInstanceID(index);
        if (find(id))
            return;
        SDL_GameController *controller = SDL_GameControllerOpen(index);
        if (!controller) {
            const char *name = SDL_GameControllerNameForIndex(index);
            qCInfo(lcGamepad) << "Cannot open game controller" << name << SDL_GetError();
            m_unopened.emplace_back(id, QString::fromUtf8(name ? name : ""));
            return rescanUnreadable();
        }
        Pad pad;
        pad.controller = controller;
        pad.id = id;
        SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
        if (SDL_JoystickIsVirtual(index)) {
            pad.watched = true;
        } else if (const char *path = SDL_JoystickPath(joystick); path && path[0] == '/') {
            pad.watchFd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            pad.watched = pad.watchFd >= 0;
        }
        for (int axis = 0; axis < 4; ++axis)
            pad.axes[axis] = SDL_GameControllerGetAxis(controller, SDL_GameControllerAxis(axis));
        pad.stickMoved = {true, true};
        const char *name = SDL_GameControllerName(controller);
        qCInfo(lcGamepad) << "Game controller attached:" << name << (pad.watched ? "" : "(read by polling)");
        post(GamepadEvent::attached(id, QString::fromUtf8(name ? name : "")));
        m_pads.push_back(pad);
        // The triggers' resting values count as their first update.
        for (const SDL_GameControllerAxis axis : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
            if (m_pads.back().triggers[axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT].update(
                    SDL_GameControllerGetAxis(controller, axis))) {
                post(GamepadEvent::pressed(id, *triggerOf(axis), true));
            }
        }
        return;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
        const qint32 id = event.cdevice.which;
        const auto unopened
            = std::find_if(m_unopened.begin(), m_unopened.end(), [&](const auto &entry) { return entry.first == id; });
        if (unopened != m_unopened.end()) {
            m_unopened.erase(unopened);
            return rescanUnreadable();
        }
        const auto it = std::find_if(m_pads.begin(), m_pads.end(), [&](const Pad &pad) { return pad.id == id; });
        if (it == m_pads.end())
            return;
        qCInfo(lcGamepad) << "Game controller detached:" << SDL_GameControllerName(it->controller);
        if (it->watchFd >= 0)
            ::close(it->watchFd);
        SDL_GameControllerClose(it->controller);
        m_pads.erase(it);
        post(GamepadEvent::detached(id));
        return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const std::optional<PadButton> button = buttonAt(event.cbutton.button);
        if (!button || !find(event.cbutton.which))
            return;
        // A stick move that came before the button goes before it.
        flushSticks();
        post(GamepadEvent::pressed(event.cbutton.which, *button, event.type == SDL_CONTROLLERBUTTONDOWN));
        return;
    }
    case SDL_CONTROLLERAXISMOTION: {
        Pad *pad = find(event.caxis.which);
        if (!pad)
            return;
        const int axis = event.caxis.axis;
        if (const std::optional<StickSide> side = stickOf(axis)) {
            pad->axes[axis] = event.caxis.value;
            pad->stickMoved[std::size_t(*side)] = true;
        } else if (const std::optional<PadButton> button = triggerOf(axis)) {
            if (const std::optional<bool> down
                = pad->triggers[axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT].update(event.caxis.value)) {
                flushSticks();
                post(GamepadEvent::pressed(pad->id, *button, *down));
            }
        }
        return;
    }
    default:
        return;
    }
}

void GamepadReader::flushSticks()
{
    for (Pad &pad : m_pads) {
        for (const StickSide side : allStickSides) {
            const auto s = std::size_t(side);
            if (!pad.stickMoved[s])
                continue;
            pad.stickMoved[s] = false;
            const StickPoint point = stickPoint(pad.axes[2 * s], pad.axes[2 * s + 1]);
            if (point == pad.posted[s])
                continue;
            pad.posted[s] = point;
            post(GamepadEvent::moved(pad.id, side, point));
        }
    }
}

void GamepadReader::rescanUnreadable()
{
    m_unreadableNodes = unreadableControllers(m_options.sysInput, m_options.devInput, canRead);
    QStringList all = m_unreadableNodes;
    for (const auto &entry : m_unopened)
        all << entry.second;
    if (all == m_unreadablePosted)
        return;
    m_unreadablePosted = all;
    post(GamepadEvent::cannotOpen(all));
}

} // namespace tovrin::gamepad
