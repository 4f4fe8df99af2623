#pragma once

#include "FakeCaptureBackend.h"
#include "FakeOpeners.h"
#include "OnlyVirtualGamepads.h"
#include "SimulatedConsole.h"
#include "app/AppModel.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

namespace tovrin::test {

// An application model wired to a simulated console on loopback, with fake keyboard backends, a
// phone server on free loopback ports and a scan of 127.0.0.0/24 at the console's port: nothing
// leaves the machine.
struct AppFixture
{
    AppFixture()
    {
        console.setPaceMs(0);
        // A window on screen asks for the console's screen: at once, so that it holds no test's
        // lines for long.
        console.setScreenshotMs(0);
        console.listen();
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat);
    }

    // The saved state a user would have; call before model().
    void save(const QString &key, const QVariant &value) { settings->setValue(key, value); }

    // Every seam of the application pointed at this fixture: the console, the scan, loopback
    // phones, fake keyboards, virtual controllers only, no bus and nothing opened.
    AppEnvironment environment()
    {
        AppEnvironment environment;
        environment.console = {console.port(), dir.path(), consoleTimers};
        environment.linkWait = linkWait;
        environment.moreSources = moreSources;
        environment.discovery.port = console.port();
        environment.discovery.addresses = [this] {
            ++scans;
            return scanAddresses;
        };
        environment.discovery.neighbours = [this] { return neighbours; };
        environment.discovery.beaconPort = 0;
        environment.phone.address = QHostAddress(QHostAddress::LocalHost);
        environment.phone.httpPort = 0;
        environment.phone.webSocketPort = 0;
        environment.phone.lanAddresses = [this] { return lanAddresses; };
        environment.phone.maxPhonesPerAddress = phonesPerAddress;
        environment.opener = opener ? std::move(opener) : std::make_unique<InertOpener>();
        environment.publisher = std::make_unique<NullDnsSdPublisher>();
        // Controllers the machine has stay out: SDL sees only virtual ones, and no device node
        // is looked at.
        onlyVirtualGamepads();
        environment.gamepads.reader.sysInput = dir.filePath(QStringLiteral("no-sys"));
        environment.gamepads.reader.devInput = dir.filePath(QStringLiteral("no-dev"));
        auto backends = std::make_unique<FakeCaptureBackends>();
        keyboardBackends = backends.get();
        environment.keyboardBackends = std::move(backends);
        // Never the machine's buses: a name no connection was ever made under.
        environment.systemBus = environment.sessionBus = QDBusConnection(QStringLiteral("tovrin.test.nobus"));
        environment.inputThread = inputThread;
        return environment;
    }

    AppModel &model()
    {
        if (!m_model)
            m_model = std::make_unique<AppModel>(*settings, environment());
        return *m_model;
    }

    // The lines the console got, terminators removed.
    QByteArrayList lines() const { return console.lineTexts(); }
    // The lines that act on the controller, without the queries the watches ask between them.
    QByteArrayList inputLines() const
    {
        QByteArrayList input;
        for (const QByteArray &line : lines()) {
            if (line.startsWith("press ") || line.startsWith("release ") || line.startsWith("setStick ")
                || line == "detachController")
                input << line;
        }
        return input;
    }

    QTemporaryDir dir;
    sim::SimulatedConsole console;
    std::unique_ptr<QSettings> settings;
    // Where a scan looks: the loopback /24 finds the console at 127.0.0.1.
    QStringList scanAddresses {QStringLiteral("127.0.0.9")};
    std::atomic<int> scans {0};
    // The neighbour table a scan and the model read; set before model().
    QList<NeighbourTable::Neighbour> neighbours;
    FakeCaptureBackends *keyboardBackends = nullptr;
    // The machine's LAN addresses as the phone server sees them; none by default.
    QStringList lanAddresses;
    // Phones one address may connect: every phone of a test comes from loopback.
    int phonesPerAddress = PhoneServerOptions().maxPhonesPerAddress;
    // Null: one that opens nothing.
    std::unique_ptr<Opener> opener;
    // The console session's clock; quickTimers() runs it ten times as fast.
    SysBotBaseTimers consoleTimers;
    // Sources of input beside the keyboard, the phones and the controllers.
    std::vector<std::function<InputService *(PadState &pad, QObject *parent)>> moreSources;
    // How long a link attempt waits for the saved address before searching.
    std::chrono::milliseconds linkWait = LinkAttempt::defaultWait;
    // The test's own thread, so that it can follow every step; the program's own thread where
    // the threads' interplay is what is tested.
    InputThread::Kind inputThread = InputThread::Kind::caller;
    static SysBotBaseTimers quickTimers()
    {
        using std::chrono::milliseconds;
        return {milliseconds(1000), milliseconds(300), milliseconds(150), milliseconds(30), milliseconds(300)};
    }

private:
    std::unique_ptr<AppModel> m_model;
};

} // namespace tovrin::test
