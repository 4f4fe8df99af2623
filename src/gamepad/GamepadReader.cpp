/*
 * Runs one thread that sleeps in ppoll() until a device node, the wake eventfd, inotify or a
 * timeout ends the wait, then pumps SDL. Each SDL event goes through the translator, whose results
 * are stamped, passed through the stick coalescer and given to the sink on that same thread.
 * start() claims SDL for the process before the thread exists, and the destructor gives the claim
 * back after joining it. The two threads share only the stop flag, the wake descriptor and the
 * sink, which is set before the thread starts.
 */
#include "GamepadReader.h"

#include "ControllerNodes.h"
#include "GamepadLog.h"
#include "model/ErrnoName.h"

#include <SDL.h>

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>

namespace tovrin {

namespace {

using Clock = StickCoalescer::Clock;

// SDL's joystick and event state is global: one reader at a time may own it.
std::atomic<bool> sdlClaimed {false};

// Whether this thread is a reader's: what SDL queues while we read it needs no wake-up.
thread_local bool onReaderThread = false;

// SDL's name lookups may return null, which %s must not be given.
const char *orEmpty(const char *text)
{
    return text ? text : "";
}

// SDL calls this on the thread that queues an event, before it is queued.
int SDLCALL wakeOnForeignEvent(void *wakeFd, SDL_Event *)
{
    if (!onReaderThread)
        ::eventfd_write(*static_cast<const int *>(wakeFd), 1);
    return 0;
}

} // namespace

// One opened controller. It has no destructor, so close() and the end of run() must release both
// the SDL handle and watchFd.
struct GamepadReader::Controller
{
    SDL_GameController *sdl = nullptr;
    qint32 id = 0;
    // Our own descriptor on the controller's device node: readable when SDL has input to read. -1
    // for a virtual controller, whose changes come with an SDL event queued from another thread,
    // and for one whose node could not be opened (read every unwatchedPoll instead).
    int watchFd = -1;
    // False makes timeout() fall back to unwatchedPoll; a virtual controller counts as watched
    // although it has no descriptor.
    bool watched = false;
};

GamepadReader::GamepadReader(Options options, std::chrono::nanoseconds stickWindow)
    : m_options(std::move(options)), m_coalescer(std::chrono::duration_cast<Clock::duration>(stickWindow))
{ }

GamepadReader::~GamepadReader()
{
    if (m_thread.joinable()) {
        // The flag is set before the wake-up so the woken loop sees it. The descriptor may be
        // closed only after the join, since the thread polls it and SDL's event watch writes to it
        // until then.
        m_stop = true;
        ::eventfd_write(m_wakeFd, 1);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_claimed)
        sdlClaimed = false;
}

bool GamepadReader::start(Sink sink)
{
    // A second call while the thread runs keeps the first sink; the new one is dropped.
    if (m_thread.joinable())
        return true;
    bool expected = false;
    if (!sdlClaimed.compare_exchange_strong(expected, true)) {
        qCWarning(lcGamepad, "game controllers are already read elsewhere in this process");
        return false;
    }
    // Recorded before anything else can fail, so the destructor gives the claim back even when no
    // thread was started.
    m_claimed = true;
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qCWarning(lcGamepad, "no eventfd: %s", errnoName(errno).constData());
        return false;
    }
    m_sink = std::move(sink);
    m_thread = std::thread([this] { run(); });
    return true;
}

void GamepadReader::run()
{
    pthread_setname_np(pthread_self(), "tovrin.gamepad");
    // Set before SDL starts, so events SDL queues from this thread don't write to the wake
    // descriptor.
    onReaderThread = true;
    const bool sdl = initSdl();
    if (sdl)
        SDL_AddEventWatch(wakeOnForeignEvent, &m_wakeFd);
    // IN_ATTRIB matters as much as creation: a node may appear first and get its permissions
    // later, which changes whether it is readable.
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd >= 0
        && ::inotify_add_watch(m_inotifyFd, QFile::encodeName(m_options.devInput).constData(),
               IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO)
            < 0) {
        ::close(m_inotifyFd);
        m_inotifyFd = -1;
    }
    if (sdl)
        hand({GamepadEvent::started()});
    // Runs even without SDL: the pump() after it still delivers the names of unreadable
    // controllers.
    rescanUnreadable();
    pump();
    loop();

    for (const Controller &controller : m_controllers) {
        if (controller.watchFd >= 0)
            ::close(controller.watchFd);
        SDL_GameControllerClose(controller.sdl);
    }
    m_controllers.clear();
    if (m_inotifyFd >= 0)
        ::close(m_inotifyFd);
    if (sdl) {
        // The watch points at m_wakeFd, so it goes before SDL shuts down and before the destructor
        // closes the descriptor.
        SDL_DelEventWatch(wakeOnForeignEvent, &m_wakeFd);
        SDL_Quit();
    }
}

bool GamepadReader::initSdl()
{
    // Signals stay Qt's (quit on SIGINT and SIGTERM); face buttons by position, not by label.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(lcGamepad, "SDL could not start its game controller support: %s", SDL_GetError());
        return false;
    }
    return true;
}

std::chrono::nanoseconds GamepadReader::timeout() const
{
    const bool unwatched
        = std::any_of(m_controllers.begin(), m_controllers.end(), [](const Controller &c) { return !c.watched; });
    // A single unwatched controller sets the pace for the whole loop: by default 1 ms instead of
    // 250 ms.
    std::chrono::nanoseconds wait = unwatched ? m_options.unwatchedPoll : m_options.hotplugPoll;
    // A stick move due in 3 ms shortens a 250 ms wait to 3 ms; one already overdue gives zero, so
    // the poll returns at once.
    if (const std::optional<Clock::time_point> due = m_coalescer.due())
        wait = std::clamp<std::chrono::nanoseconds>(*due - Clock::now(), {}, wait);
    return wait;
}

void GamepadReader::loop()
{
    std::vector<pollfd> fds;
    std::array<char, 4096> scratch;
    while (!m_stop) {
        // Rebuilt on each pass because controllers come and go. The wake descriptor is at index 0
        // and inotify, if present, at index 1; the checks below rely on that.
        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        if (m_inotifyFd >= 0)
            fds.push_back({m_inotifyFd, POLLIN, 0});
        for (const Controller &controller : m_controllers) {
            if (controller.watchFd >= 0)
                fds.push_back({controller.watchFd, POLLIN, 0});
        }
        const std::chrono::nanoseconds wait = timeout();
        const timespec limit {time_t(wait / std::chrono::seconds(1)), long((wait % std::chrono::seconds(1)).count())};
        // After EINTR the revents fields are still zero, so the pass goes on and merely pumps SDL.
        if (::ppoll(fds.data(), fds.size(), &limit, nullptr) < 0 && errno != EINTR) {
            qCWarning(lcGamepad, "poll failed: %s", errnoName(errno).constData());
            break;
        }
        if (m_stop)
            break;

        if (fds[0].revents != 0) {
            eventfd_t count = 0;
            ::eventfd_read(m_wakeFd, &count);
        }
        if (m_inotifyFd >= 0 && fds[1].revents != 0) {
            // The content is irrelevant, as one rescan covers the whole burst, but unread events
            // would make the next poll return immediately.
            while (::read(m_inotifyFd, scratch.data(), scratch.size()) > 0) { }
            rescanUnreadable();
        }
        // Draining must precede pumping. Input that arrives in between leaves the descriptor
        // readable and wakes the next poll; in the reverse order it would be discarded here and
        // wait for the timeout.
        drainWatches();
        pump();
        send(m_coalescer.release(Clock::now()));
    }
}

void GamepadReader::drainWatches()
{
    // Our copy of the input is only a wake-up: SDL reads its own.
    std::array<char, 4096> scratch;
    for (Controller &controller : m_controllers) {
        if (controller.watchFd < 0)
            continue;
        ssize_t got = 0;
        while ((got = ::read(controller.watchFd, scratch.data(), scratch.size())) > 0) { }
        // EAGAIN is the normal end of the drain. errno counts only when read() returned a negative
        // value, so end of file is tested first.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Gone or broken: SDL will say which; until then poll it.
            ::close(controller.watchFd);
            controller.watchFd = -1;
            controller.watched = false;
        }
    }
}

void GamepadReader::pump()
{
    // False when initSdl() failed; then only the translator's own events are left to hand on.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        SDL_PumpEvents();
        std::array<SDL_Event, 64> events;
        int count = 0;
        while ((count = SDL_PeepEvents(events.data(), int(events.size()), SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT))
            > 0) {
            for (const SDL_Event &event : std::span(events.data(), std::size_t(count))) {
                // For an added controller, which is a device index; for a removed one it is the
                // instance id.
                if (event.type == SDL_CONTROLLERDEVICEADDED)
                    open(event.cdevice.which);
                else if (event.type == SDL_CONTROLLERDEVICEREMOVED)
                    close(event.cdevice.which);
                // Comes after open(), so the translator already knows a new controller. close()
                // doesn't tell the translator anything; the removal event reaches it here.
                m_translator.translate(event);
            }
        }
    }
    hand(m_translator.take());
}

void GamepadReader::open(int deviceIndex)
{
    const qint32 id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    // A controller that is already attached is not opened a second time.
    if (m_translator.has(id))
        return;
    SDL_GameController *sdl = SDL_GameControllerOpen(deviceIndex);
    if (!sdl) {
        const char *name = orEmpty(SDL_GameControllerNameForIndex(deviceIndex));
        qCInfo(lcGamepad, "cannot open game controller %s: %s", name, SDL_GetError());
        // Kept by instance id so that close() can drop the entry and refresh the list.
        m_unopened.emplace_back(id, QString::fromUtf8(name));
        return rescanUnreadable();
    }
    Controller controller;
    controller.sdl = sdl;
    controller.id = id;
    if (SDL_JoystickIsVirtual(deviceIndex)) {
        controller.watched = true;
    } else if (const char *path = SDL_JoystickPath(SDL_GameControllerGetJoystick(sdl)); path && path[0] == '/') {
        controller.watchFd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        controller.watched = controller.watchFd >= 0;
    }
    OpenedController opened;
    opened.id = id;
    opened.name = QString::fromUtf8(orEmpty(SDL_GameControllerName(sdl)));
    // SDL reports axis changes, so the translator is given the positions held at the moment of
    // opening.
    for (std::size_t axis = 0; axis < opened.axes.size(); ++axis)
        opened.axes[axis] = SDL_GameControllerGetAxis(sdl, SDL_GameControllerAxis(axis));
    qCInfo(lcGamepad, "game controller attached: %s%s", qUtf8Printable(opened.name),
        controller.watched ? "" : " (read by polling)");
    m_controllers.push_back(controller);
    m_translator.attach(opened);
}

void GamepadReader::close(qint32 id)
{
    const auto unopened
        = std::find_if(m_unopened.begin(), m_unopened.end(), [&](const auto &entry) { return entry.first == id; });
    if (unopened != m_unopened.end()) {
        m_unopened.erase(unopened);
        return rescanUnreadable();
    }
    const auto it = std::find_if(
        m_controllers.begin(), m_controllers.end(), [&](const Controller &controller) { return controller.id == id; });
    if (it == m_controllers.end())
        return;
    // Logged before the handle is closed, because the name is looked up through it.
    qCInfo(lcGamepad, "game controller detached: %s", orEmpty(SDL_GameControllerName(it->sdl)));
    if (it->watchFd >= 0)
        ::close(it->watchFd);
    SDL_GameControllerClose(it->sdl);
    m_controllers.erase(it);
}

void GamepadReader::rescanUnreadable()
{
    // Builds the full list each time, from sysfs and from SDL's failed opens. It sends nothing
    // itself: the take() in pump() picks up the result.
    QStringList names = unreadableControllers(m_options.sysInput, m_options.devInput, canRead);
    for (const auto &entry : m_unopened)
        names << entry.second;
    m_translator.setUnreadable(names);
}

void GamepadReader::hand(std::vector<GamepadEvent> &&read)
{
    // One timestamp serves the whole batch and is also the coalescer's current time.
    const Clock::time_point now = Clock::now();
    for (GamepadEvent &event : read)
        event.readAt = now;
    send(m_coalescer.take(std::move(read), now));
}

void GamepadReader::send(std::vector<GamepadEvent> &&events)
{
    // The sink runs on the reader thread and never gets an empty batch.
    if (!events.empty())
        m_sink(std::move(events));
}

} // namespace tovrin
