// The evdev backend as KeyboardCapture runs it: its device thread over the fake device layer,
// observed events posted to this (GUI) thread, the policy crossing back; and how
// PlatformCaptureBackends chooses between evdev, X11 and nothing.
#include "FakeEvdevDeviceLayer.h"
#include "PadRig.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "keyboard/backends/evdev/EvdevCaptureBackend.h"
#include "model/PadState.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using Keys = QList<std::pair<quint16, qint32>>;

// Generous next to the one-second poll.
constexpr int pollWait = 3500;

QByteArray stick(double x, double y)
{
    return PadState::stickCommand(StickSide::left, {x, y});
}

// The session as a test wants it: Xorg or Wayland or neither, restored afterwards.
class SessionEnvironment
{
public:
    enum class Kind { xorg, wayland };

    explicit SessionEnvironment(Kind kind)
    {
        for (const char *name : names)
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("DISPLAY");
        if (kind == Kind::xorg) {
            qputenv("DISPLAY", ":4093");
            qputenv("XDG_SESSION_TYPE", "x11");
        } else {
            qputenv("WAYLAND_DISPLAY", "wayland-4093");
            qputenv("XDG_SESSION_TYPE", "wayland");
        }
    }
    ~SessionEnvironment()
    {
        for (const auto &[name, value, set] : m_saved) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

private:
    static constexpr const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    QList<std::tuple<const char *, QByteArray, bool>> m_saved;
};

struct Rig : test::PadRig<>
{
    explicit Rig(const QString &settingsPath, bool permitted = true)
        : PadRig(settingsPath),
          layer(layerWith(permitted)),
          a(layer->plug("a")),
          capture(pad, keymap,
              std::make_unique<PlatformCaptureBackends>([l = layer] { return FakeEvdevDeviceLayer::sharing(l); }))
    { }

    EvdevCaptureBackend *backend() const { return qobject_cast<EvdevCaptureBackend *>(capture.tap()); }
    Keys typed() const { return layer->virtualKeyboard() ? layer->virtualKeyboard()->keys() : Keys {}; }

    static std::shared_ptr<FakeEvdevDeviceLayer> layerWith(bool permitted)
    {
        auto layer = std::make_shared<FakeEvdevDeviceLayer>();
        layer->setPermitted(permitted);
        return layer;
    }

    std::shared_ptr<FakeEvdevDeviceLayer> layer;
    std::shared_ptr<FakeEvdevKeyboard> a;
    KeyboardCapture capture;
};

} // namespace

class TestEvdevCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void keysReachPadAndVirtualKeyboard();
    void policyReachesTheDeviceThread();
    void chordThenKeysWithoutWaiting();
    void unplugReleasesAndHotplugJoins();
    void brokenVirtualKeyboardIsReplaced();
    void destructionUngrabsAndReleases();
    void permissionPollInstallsEvdev();
    void choice_data();
    void choice();
    void failedEvdevAlternatesWithX11();
    void grabWaitsForAnnouncementAndSettle();
    void heldElsewhereKeepsOneVirtualKeyboard();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEvdevCapture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestEvdevCapture::keysReachPadAndVirtualKeyboard()
{
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.capture.start();
    QVERIFY(rig.capture.hasTap());
    QVERIFY(rig.capture.trusted());
    QCOMPARE(rig.capture.tap()->name(), u"evdev"_s);
    QTRY_VERIFY(rig.a->grabbed());
    rig.capture.setCapturing(true);

    rig.a->key(KEY_W, 1);
    QTRY_COMPARE(rig.output.lines, QByteArrayList {stick(0, 1)});
    rig.a->key(KEY_T, 1);
    rig.a->key(KEY_T, 0);
    rig.a->key(KEY_W, 0);
    QTRY_COMPARE(rig.output.lines, (QByteArrayList {stick(0, 1), stick(0, 0)}));
    QTRY_COMPARE(rig.typed(), (Keys {{KEY_T, 1}, {KEY_T, 0}}));
    QVERIFY(rig.a->seenByCompositor().isEmpty());
}

void TestEvdevCapture::policyReachesTheDeviceThread()
{
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.capture.start();
    // The keyboard is grabbed once the compositor has had the virtual keyboard for a moment.
    QTRY_VERIFY(rig.a->grabbed());
    rig.a->key(KEY_K, 1);
    rig.a->key(KEY_K, 0);
    QTRY_COMPARE(rig.typed().size(), 2);

    // No waiting between switching and typing: the device thread takes the policy before it
    // looks at the next key.
    rig.capture.setCapturing(true);
    rig.a->key(KEY_K, 1);
    rig.a->key(KEY_K, 0);
    QTRY_COMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
    rig.capture.setCapturing(false);
    rig.a->key(KEY_K, 1);
    rig.a->key(KEY_K, 0);
    QTRY_COMPARE(rig.typed().size(), 4);
    // What the device thread saw reaches this thread in order: once the chord typed after K has
    // switched capture, K has been through the core too.
    QSignalSpy capturing(&rig.capture, &KeyboardCapture::capturingChanged);
    for (const auto &[key, value] : Keys {{KEY_LEFTCTRL, 1}, {KEY_GRAVE, 1}, {KEY_GRAVE, 0}, {KEY_LEFTCTRL, 0}})
        rig.a->key(key, value);
    QVERIFY(capturing.wait());
    QCOMPARE(rig.output.lines.size(), 2);
}

void TestEvdevCapture::chordThenKeysWithoutWaiting()
{
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.capture.start();
    // The keyboard is grabbed once the compositor has had the virtual keyboard for a moment.
    QTRY_VERIFY(rig.a->grabbed());
    QSignalSpy capturing(&rig.capture, &KeyboardCapture::capturingChanged);
    // All of it reaches the device thread before the GUI thread has seen the chord.
    for (const auto &[key, value] :
        Keys {{KEY_LEFTCTRL, 1}, {KEY_GRAVE, 1}, {KEY_GRAVE, 0}, {KEY_LEFTCTRL, 0}, {KEY_K, 1}, {KEY_K, 0}})
        rig.a->key(key, value);
    QTRY_COMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
    QCOMPARE(capturing.size(), 1);
    QVERIFY(rig.capture.capturing());
    QCOMPARE(rig.typed(), (Keys {{KEY_LEFTCTRL, 1}, {KEY_LEFTCTRL, 0}}));
}

void TestEvdevCapture::unplugReleasesAndHotplugJoins()
{
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.capture.start();
    // The keyboard is grabbed once the compositor has had the virtual keyboard for a moment.
    QTRY_VERIFY(rig.a->grabbed());
    rig.capture.setCapturing(true);
    rig.a->key(KEY_K, 1);
    QTRY_COMPARE(rig.output.lines, QByteArrayList {"press A"});
    rig.layer->unplug(rig.a);
    QTRY_COMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
    QTRY_COMPARE(rig.backend()->keyboardCount(), 0);
    // With no keyboard left the backend keeps waiting for one.
    QVERIFY(rig.capture.hasTap());

    auto b = rig.layer->plug("b", true);
    QTRY_COMPARE(rig.backend()->grabbedCount(), 1);
    QVERIFY(b->grabbed());
    b->key(KEY_W, 1);
    QTRY_COMPARE(rig.output.lines.size(), 3);
    QCOMPARE(rig.output.lines.last(), stick(0, 1));
}

void TestEvdevCapture::brokenVirtualKeyboardIsReplaced()
{
    SessionEnvironment wayland(SessionEnvironment::Kind::wayland);
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.capture.start();
    // The keyboard is grabbed once the compositor has had the virtual keyboard for a moment.
    QTRY_VERIFY(rig.a->grabbed());
    rig.capture.setCapturing(true);
    rig.a->key(KEY_K, 1);
    QTRY_COMPARE(rig.output.lines, QByteArrayList {"press A"});

    QSignalSpy tapChanged(&rig.capture, &KeyboardCapture::tapChanged);
    rig.layer->virtualKeyboard()->breakDown();
    QTRY_VERIFY(!rig.capture.hasTap());
    // The keyboard is given back at once, and what it held is let go.
    QVERIFY(!rig.a->grabbed());
    QCOMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
    QVERIFY(rig.capture.watchingTrust());

    // Still permitted: the poll makes a new one, which takes the keyboard once K is up.
    QTRY_VERIFY_WITH_TIMEOUT(rig.capture.hasTap(), pollWait);
    QCOMPARE(rig.layer->virtualKeyboardsMade(), 2);
    QCOMPARE(tapChanged.size(), 2);
    // Opened after the settle, but left to the compositor while K is down.
    QTRY_COMPARE(rig.backend()->keyboardCount(), 1);
    QVERIFY(!rig.a->grabbed());
    rig.a->key(KEY_K, 0);
    QTRY_VERIFY(rig.a->grabbed());
    rig.a->key(KEY_W, 1);
    QTRY_COMPARE(rig.output.lines.size(), 3);
    QCOMPARE(rig.output.lines.last(), stick(0, 1));
}

void TestEvdevCapture::destructionUngrabsAndReleases()
{
    auto rig = std::make_unique<Rig>(m_dir->filePath(u"a.conf"_s));
    rig->capture.start();
    QTRY_VERIFY(rig->a->grabbed());
    rig->a->key(KEY_T, 1);
    QTRY_COMPARE(rig->typed(), (Keys {{KEY_T, 1}}));
    rig->capture.setCapturing(true);
    rig->a->key(KEY_K, 1);
    QTRY_COMPARE(rig->output.lines, QByteArrayList {"press A"});

    const auto layer = rig->layer;
    const auto a = rig->a;
    rig.reset();
    QVERIFY(!a->grabbed());
    // T comes up where it went down; K's press was never typed, so neither is a release.
    QCOMPARE(layer->virtualKeyboard()->keys(), (Keys {{KEY_T, 1}, {KEY_T, 0}}));
}

void TestEvdevCapture::permissionPollInstallsEvdev()
{
    SessionEnvironment wayland(SessionEnvironment::Kind::wayland);
    Rig rig(m_dir->filePath(u"a.conf"_s), false);
    QSignalSpy trusted(&rig.capture, &KeyboardCapture::trustedChanged);
    rig.capture.start();
    QVERIFY(!rig.capture.trusted());
    QVERIFY(!rig.capture.hasTap());
    QVERIFY(!rig.a->grabbed());

    // The rule was installed and udev applied it: no new login, the poll sees it.
    rig.layer->setPermitted(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.capture.hasTap(), pollWait);
    QVERIFY(rig.capture.trusted());
    QCOMPARE(trusted.size(), 1);
    QTRY_VERIFY(rig.a->grabbed());
}

void TestEvdevCapture::choice_data()
{
    QTest::addColumn<bool>("permitted");
    QTest::addColumn<bool>("xorg");
    QTest::addColumn<QString>("chosen");

    QTest::addRow("evdev permitted on Wayland") << true << false << u"evdev"_s;
    QTest::addRow("evdev permitted on Xorg is still preferred") << true << true << u"evdev"_s;
#ifdef TOVRIN_HAVE_X11
    QTest::addRow("Xorg without evdev permission") << false << true << u"x11"_s;
#endif
    QTest::addRow("Wayland without permission: focus only") << false << false << QString();
}

void TestEvdevCapture::choice()
{
    QFETCH(bool, permitted);
    QFETCH(bool, xorg);
    QFETCH(QString, chosen);

    SessionEnvironment session(xorg ? SessionEnvironment::Kind::xorg : SessionEnvironment::Kind::wayland);
    auto layer = std::make_shared<FakeEvdevDeviceLayer>();
    layer->setPermitted(permitted);
    PlatformCaptureBackends backends([layer] { return FakeEvdevDeviceLayer::sharing(layer); });
    QCOMPARE(backends.systemWideUsable(), !chosen.isEmpty());
    const std::unique_ptr<CaptureBackend> backend = backends.createSystemWide();
    QCOMPARE(backend ? backend->name() : QString(), chosen);
    if (backend)
        QVERIFY(backend->isSystemWide());
}

void TestEvdevCapture::failedEvdevAlternatesWithX11()
{
#ifndef TOVRIN_HAVE_X11
    QSKIP("built without the X11 backend");
#else
    SessionEnvironment xorg(SessionEnvironment::Kind::xorg);
    auto layer = std::make_shared<FakeEvdevDeviceLayer>();
    // Permitted, but another program holds the only keyboard.
    layer->plug("a")->setGrabRefused(true);
    PlatformCaptureBackends backends([layer] { return FakeEvdevDeviceLayer::sharing(layer); });

    QStringList tried;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::unique_ptr<CaptureBackend> backend = backends.createSystemWide();
        QVERIFY(backend);
        tried.append(backend->name());
        if (backend->name() == u"evdev"_s) {
            // The keyboards are taken after the settle, so the refusal comes as failed().
            QSignalSpy failed(backend.get(), &CaptureBackend::failed);
            backend->start([](const KeyEvent &) { return false; });
            QTRY_COMPARE(failed.size(), 1);
            QVERIFY(!backend->heldElsewhere());
        }
    }
    QCOMPARE(tried, (QStringList {u"evdev"_s, u"x11"_s, u"evdev"_s}));
#endif
}

void TestEvdevCapture::grabWaitsForAnnouncementAndSettle()
{
    auto layer = std::make_shared<FakeEvdevDeviceLayer>();
    layer->setAnnouncesVirtualKeyboard(false);
    auto a = layer->plug("a");
    EvdevCaptureOptions options;
    options.announceWait = std::chrono::seconds(60);
    options.settle = std::chrono::milliseconds(300);
    EvdevCaptureBackend backend(FakeEvdevDeviceLayer::sharing(layer), options);
    QVERIFY(backend.start([](const KeyEvent &) { return false; }));

    // Typed before udev told the compositor about the virtual keyboard: straight to the compositor.
    a->key(KEY_T, 1);
    a->key(KEY_T, 0);
    // Nothing happens without the announcement; the window is the settle, which would have
    // ended by now had it counted from the start.
    QVERIFY(!QTest::qWaitFor([&] { return a->grabbed(); }, int(options.settle.count()) + 100));
    QCOMPARE(a->seenByCompositor(), (Keys {{KEY_T, 1}, {KEY_T, 0}}));

    QElapsedTimer sinceAnnounced;
    sinceAnnounced.start();
    layer->announceVirtualKeyboard();
    QTRY_VERIFY(a->grabbed());
    // The compositor gets its moment with the new keyboard before the keyboards go quiet for it.
    QVERIFY2(sinceAnnounced.elapsed() >= 290, qPrintable(QString::number(sinceAnnounced.elapsed())));
    a->key(KEY_T, 1);
    a->key(KEY_T, 0);
    QTRY_COMPARE(layer->virtualKeyboard()->keys(), (Keys {{KEY_T, 1}, {KEY_T, 0}}));
}

void TestEvdevCapture::heldElsewhereKeepsOneVirtualKeyboard()
{
    // Wayland, and keyd holds the only keyboard: no flicker of trusted or the tap, one virtual
    // keyboard, retries that thin out, and the card can say why nothing arrives.
    SessionEnvironment wayland(SessionEnvironment::Kind::wayland);
    Rig rig(m_dir->filePath(u"a.conf"_s));
    rig.a->setGrabRefused(true);
    QSignalSpy trusted(&rig.capture, &KeyboardCapture::trustedChanged);
    QSignalSpy tap(&rig.capture, &KeyboardCapture::tapChanged);
    QSignalSpy held(&rig.capture, &KeyboardCapture::heldElsewhereChanged);
    QElapsedTimer sinceStart;
    sinceStart.start();
    rig.capture.start();
    QTRY_VERIFY(rig.capture.heldElsewhere());
    // The first try once the virtual keyboard settled, then after 1 s and 2 s more: the third
    // comes no sooner than 3.2 s after the start, where one a second would have made it 2.2 s.
    QTRY_COMPARE_WITH_TIMEOUT(rig.a->grabAttempts(), 3, 8000);
    QVERIFY2(sinceStart.elapsed() >= 3200, qPrintable(QString::number(sinceStart.elapsed())));
    QVERIFY(rig.capture.hasTap());
    QVERIFY(rig.capture.trusted());
    QCOMPARE(trusted.size(), 0);
    QCOMPARE(tap.size(), 1);
    QCOMPARE(held.size(), 1);
    QCOMPARE(rig.layer->virtualKeyboardsMade(), 1);

    // keyd let go: the next retry takes the keyboard, with the same virtual keyboard.
    rig.a->setGrabRefused(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.a->grabbed(), 6000);
    QTRY_VERIFY(!rig.capture.heldElsewhere());
    QCOMPARE(rig.layer->virtualKeyboardsMade(), 1);
    rig.capture.setCapturing(true);
    rig.a->key(KEY_K, 1);
    QTRY_COMPARE(rig.output.lines, QByteArrayList {"press A"});
}

QTEST_GUILESS_MAIN(TestEvdevCapture)
#include "tst_evdevcapture.moc"
