#pragma once

// An Xvfb server per test and a second X client that plays the focused application: shared by
// the X11 capture tests and the X11 benchmark.

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char **environ;

namespace tovrin::test {

// Xvfb on a display number it picks itself (-displayfd), so that parallel tests never collide;
// -noreset keeps the server as it is when the last client leaves. Stopped by its PID.
class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer() { stop(); }

    static QString executable() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

    // Empty on success, else why not.
    QString start()
    {
        const QString path = executable();
        if (path.isEmpty())
            return QStringLiteral("Xvfb not found");
        int fds[2];
        if (pipe(fds) != 0)
            return QStringLiteral("pipe failed");
        // Only the write end goes to Xvfb.
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const QByteArray program = path.toLocal8Bit();
        const QByteArray fd = QByteArray::number(fds[1]);
        const char *argv[] = {program.constData(), "-displayfd", fd.constData(), "-nolisten", "tcp", "-noreset",
            "-screen", "0", "640x480x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned
            = posix_spawn(&m_pid, program.constData(), &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            m_pid = 0;
            return QStringLiteral("cannot start Xvfb");
        }
        // Xvfb writes the number once it listens; allow a slow machine ten seconds.
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.endsWith('\n') && timer.elapsed() < 10000) {
            pollfd readable {fds[0], POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, got);
        }
        close(fds[0]);
        if (!number.endsWith('\n')) {
            stop();
            return QStringLiteral("Xvfb did not report a display");
        }
        m_display = ':' + number.trimmed();
        return {};
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // Bounded: SIGKILL after five seconds.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            usleep(10000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    const QByteArray &display() const { return m_display; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
    QByteArray m_display;
};

// Sets the server's keymap to layouts ("us,de"), as a desktop's layout switcher would. False when
// setxkbmap is missing or fails.
inline bool setXkbMap(const QByteArray &display, const char *layouts)
{
    const QString path = QStandardPaths::findExecutable(QStringLiteral("setxkbmap"));
    if (path.isEmpty())
        return false;
    const QByteArray program = path.toLocal8Bit();
    const char *argv[]
        = {program.constData(), "-display", display.constData(), "-layout", layouts, "-variant", "", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mapped window holding the input focus (no window manager needed), logging the key events
// that reach it; its connection also injects keys through XTest, by keycode.
class X11Victim
{
public:
    X11Victim(const X11Victim &) = delete;
    X11Victim &operator=(const X11Victim &) = delete;

    explicit X11Victim(const QByteArray &display)
    {
        m_display = XOpenDisplay(display.constData());
        if (!m_display)
            return;
        // Xlib ends the process when a connection breaks; a test that stops the server on
        // purpose must survive its own clients.
        survivors().append(m_display);
        static const XIOErrorHandler previous = XSetIOErrorHandler(
            [](Display *broken) { return survivors().contains(broken) ? 0 : (previous ? previous(broken) : 0); });
        XSetIOErrorExitHandler(
            m_display, [](Display *, void *) {}, nullptr);
        m_window = XCreateSimpleWindow(m_display, XDefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        // Repeats as presses only, without a release before each.
        XkbSetDetectableAutoRepeat(m_display, True, nullptr);
        XSync(m_display, False);
    }

    ~X11Victim()
    {
        if (!m_display)
            return;
        XCloseDisplay(m_display);
        survivors().removeOne(m_display);
    }

    bool isValid() const { return m_display != nullptr; }
    Display *display() const { return m_display; }

    void inject(int keycode, bool press)
    {
        XTestFakeKeyEvent(m_display, unsigned(keycode), press ? True : False, CurrentTime);
        XFlush(m_display);
    }

    // Whether nobody holds the keyboard grabbed now: a core grab of our own succeeds only then
    // (and is let go at once).
    bool keyboardIsFree()
    {
        const int status = XGrabKeyboard(m_display, m_window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status != GrabSuccess)
            return false;
        XUngrabKeyboard(m_display, CurrentTime);
        XSync(m_display, False);
        return true;
    }

    // Key events received since the last call, as {keycode, pressed}.
    QList<std::pair<int, bool>> take()
    {
        XSync(m_display, False);
        QList<std::pair<int, bool>> received;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                received.append({int(event.xkey.keycode), event.type == KeyPress});
        }
        return received;
    }

    // Whether keycode repeats when held, as the server has it now.
    bool autoRepeats(int keycode)
    {
        XKeyboardState state {};
        XGetKeyboardControl(m_display, &state);
        return (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
    }

private:
    static QList<Display *> &survivors()
    {
        static QList<Display *> displays;
        return displays;
    }

    Display *m_display = nullptr;
    Window m_window = 0;
};

} // namespace tovrin::test
