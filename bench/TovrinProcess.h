#pragma once

// The built tovrin, started the way a user starts it, for the benchmarks that claim a figure for
// the whole program: what the shipped process adds (its window, its QML engine, every service)
// is then in the figure. Run them under scripts/in-netns.sh: the console port 6000 and the phone
// ports 8787 and 8788 are then the benchmark's own, on a loopback nobody else shares.

#include "BenchSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::bench {

// The program with a temporary HOME and XDG_CONFIG_HOME whose settings link it to the console at
// 127.0.0.1, its window on the offscreen platform or on an X display, no D-Bus, no arguments. TOVRIN_BENCH_APP names
// another build to run (an older one, to compare).
class TovrinProcess
{
public:
    // display: the X display to show the window on; empty for the offscreen platform.
    explicit TovrinProcess(QByteArray display = {}) : m_display(std::move(display)) { }
    TovrinProcess(const TovrinProcess &) = delete;
    TovrinProcess &operator=(const TovrinProcess &) = delete;
    ~TovrinProcess() { stop(); }

    // A setting beyond the link's, written before start().
    void setSetting(const QString &key, const QVariant &value) { m_extra.insert(key, value); }

    static QString program() { return qEnvironmentVariable("TOVRIN_BENCH_APP", QStringLiteral(TOVRIN_APP_PATH)); }

    // Empty once started, else why not.
    QString start()
    {
        if (!m_home.isValid())
            return QStringLiteral("no temporary directory");
        {
            QSettings saved(m_home.filePath(QStringLiteral("config/ostrelle/tovrin.conf")), QSettings::IniFormat);
            saved.setValue(QStringLiteral("linked"), true);
            saved.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
            for (auto it = m_extra.cbegin(); it != m_extra.cend(); ++it)
                saved.setValue(it.key(), it.value());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        // No session bus: never the machine's desktop, and no second instance to hand over to. No
        // system bus either: the machine's Avahi daemon, outside the namespace, would announce the
        // phone server on its real network.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        if (m_display.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            environment.remove(QStringLiteral("DISPLAY"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program(), {});
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("%1 did not start: %2").arg(program(), m_process.errorString());
        return {};
    }

    // start(), then waits until the console has the program's connection and the link's first
    // exchange, the window's first frames and the listeners' start are over.
    QString startLinked(ConsoleThread &console)
    {
        if (!console.listening())
            return QStringLiteral("the simulated console cannot listen on its port (run under scripts/in-netns.sh)");
        if (const QString problem = start(); !problem.isEmpty())
            return problem;
        if (!waitUntil([&] { return console.clientCount() > 0; }, 15000))
            return QStringLiteral("tovrin never connected to the simulated console");
        waitUntil([] { return false; }, 1500);
        return {};
    }

    pid_t pid() const { return pid_t(m_process.processId()); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // SIGTERM, as a session ending; SIGKILL after five seconds.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid(), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QByteArray m_display;
    QVariantMap m_extra;
    QTemporaryDir m_home;
    QProcess m_process;
};

} // namespace tovrin::bench
