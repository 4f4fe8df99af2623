// The focus-only backend under Qt's xcb platform on an Xvfb server of its own: what only a real
// X server tells, the keyboard layout in effect and the caps lock state from before we started.
#include "FocusCaptureRig.h"
#include "keyboard/KeyNames.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

#include "X11TestSupport.h"

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

constexpr quint16 macY = 16;
constexpr quint16 macQ = 12;
constexpr int capsKeycode = 66;
constexpr int kKeycode = 45;

// The server every test here shares: Qt's xcb platform connects once, at the start.
test::XvfbServer &server()
{
    static test::XvfbServer instance;
    return instance;
}

using Rig = test::FocusCaptureRig;

} // namespace

class TestFocusXcb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void namesFollowServerLayout();
    void capsLockLockedBeforeStart();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::X11Victim> m_control;
};

void TestFocusXcb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
    m_control = std::make_unique<test::X11Victim>(server().display());
    QVERIFY(m_control->isValid());
}

void TestFocusXcb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY2(test::setXkbMap(server().display(), "us,de"), "setxkbmap failed");
    XkbLockGroup(m_control->display(), XkbUseCoreKbd, 0);
    XkbLockModifiers(m_control->display(), XkbUseCoreKbd, LockMask, 0);
    XSync(m_control->display(), False);
}

void TestFocusXcb::namesFollowServerLayout()
{
    // No system-wide backend runs, yet names follow a layout switch (another group) and a new
    // keymap, and the key map tells the views.
    Rig rig(m_dir->filePath(u"f.conf"_s));
    QVERIFY(!rig.capture.hasTap());
    QTRY_COMPARE_WITH_TIMEOUT(KeyNames::name(macY), u"Y"_s, 5000);

    QSignalSpy names(&rig.keymap, &KeyMap::namesChanged);
    XkbLockGroup(m_control->display(), XkbUseCoreKbd, 1);
    XSync(m_control->display(), False);
    QTRY_COMPARE_WITH_TIMEOUT(KeyNames::name(macY), u"Z"_s, 5000);
    QCOMPARE(names.count(), 1);

    QVERIFY2(test::setXkbMap(server().display(), "fr"), "setxkbmap failed");
    QTRY_COMPARE_WITH_TIMEOUT(KeyNames::name(macQ), u"A"_s, 5000);
    QVERIFY(names.count() >= 2);
}

void TestFocusXcb::capsLockLockedBeforeStart()
{
    // Caps lock was on before we started; a key bound to it is down while the lock is on.
    XkbLockModifiers(m_control->display(), XkbUseCoreKbd, LockMask, LockMask);
    XSync(m_control->display(), False);
    Rig rig(m_dir->filePath(u"f.conf"_s));
    rig.keymap.bind(MacKey::capsLock, PadAction::button(PadButton::b));
    rig.capture.setCapturing(true);

    QWindow window;
    window.resize(100, 100);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const auto type = [&](bool press, int keycode = capsKeycode) {
        m_control->inject(keycode, press);
        XSync(m_control->display(), False);
    };
    // Lines written from now until the first arrives.
    const auto nextLines = [&] {
        QByteArrayList lines;
        [[maybe_unused]] const bool arrived
            = QTest::qWaitFor([&] { return !(lines += rig.output.take()).isEmpty(); }, 5000);
        return lines;
    };
    // The first press unlocks: nothing was down, nothing comes up. K (A by default) comes after
    // it, so its line is the first to arrive unless the first press and release wrote one.
    type(true);
    type(false);
    type(true, kKeycode);
    QCOMPARE(nextLines(), QByteArrayList {"press A"});
    type(false, kKeycode);
    QCOMPARE(nextLines(), QByteArrayList {"release A"});
    type(true);
    QCOMPARE(nextLines(), QByteArrayList {"press B"});
    type(false);
    type(true);
    QCOMPARE(nextLines(), QByteArrayList {"release B"});
    type(false);
}

int main(int argc, char **argv)
{
    if (test::XvfbServer::executable().isEmpty() || QStandardPaths::findExecutable(u"setxkbmap"_s).isEmpty()) {
        qInfo("SKIP: Xvfb or setxkbmap is not installed (Debian packages xvfb, x11-xkb-utils)");
        return 0;
    }
    const QString error = server().start();
    if (!error.isEmpty())
        qFatal("%s", qPrintable(error));
    // The test's own display, whatever the environment says.
    qputenv("DISPLAY", server().display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        TestFocusXcb test;
        status = QTest::qExec(&test, argc, argv);
    }
    server().stop();
    return status;
}

#include "tst_focusxcb.moc"
