// The evdev backend end to end on the machine's kernel: a keyboard of our own made through
// /dev/uinput, captured by the real device layer, keys read back from the virtual keyboard the
// backend types on. Only devices this test made are ever grabbed: the backend's layer selects
// the test keyboard by its unique name, and the test grabs the backend's virtual keyboard itself
// so that nothing is typed into the desktop the test may run on. Skipped where /dev/uinput is
// absent or not writable, or where no udev daemon tags new keyboards.
#include "RecordingOutput.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "keyboard/backends/evdev/EvdevCaptureBackend.h"
#include "keyboard/backends/evdev/LibevdevDeviceLayer.h"
#include "model/PadState.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

constexpr int udevWait = 5000;

// A uinput keyboard that udev will tag as one (keys 1 to 31 at least), named uniquely.
class TestKeyboard
{
public:
    explicit TestKeyboard(const QByteArray &name)
    {
        libevdev *shape = libevdev_new();
        libevdev_set_name(shape, name.constData());
        libevdev_set_id_bustype(shape, BUS_VIRTUAL);
        libevdev_enable_event_type(shape, EV_KEY);
        for (unsigned code = KEY_ESC; code <= KEY_SPACE; ++code)
            libevdev_enable_event_code(shape, EV_KEY, code, nullptr);
        libevdev_enable_event_type(shape, EV_LED);
        libevdev_enable_event_code(shape, EV_LED, LED_CAPSL, nullptr);
        libevdev_uinput_create_from_device(shape, LIBEVDEV_UINPUT_OPEN_MANAGED, &m_device);
        libevdev_free(shape);
    }
    ~TestKeyboard()
    {
        if (m_device)
            libevdev_uinput_destroy(m_device);
    }

    bool valid() const { return m_device; }
    QByteArray devnode() const { return m_device ? libevdev_uinput_get_devnode(m_device) : nullptr; }
    void key(unsigned code, int value)
    {
        libevdev_uinput_write_event(m_device, EV_KEY, code, value);
        libevdev_uinput_write_event(m_device, EV_SYN, SYN_REPORT, 0);
    }

private:
    libevdev_uinput *m_device = nullptr;
};

// Reads a device node exclusively.
class Reader
{
public:
    explicit Reader(const QByteArray &devnode)
    {
        m_fd = ::open(devnode.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0 && libevdev_new_from_fd(m_fd, &m_device) == 0)
            m_grabbed = libevdev_grab(m_device, LIBEVDEV_GRAB) == 0;
    }
    ~Reader()
    {
        if (m_device)
            libevdev_free(m_device);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool grabbed() const { return m_grabbed; }
    // Key events read so far, (code, value), repeats left out.
    QList<std::pair<int, int>> keys()
    {
        input_event event {};
        for (int i = 0; i < 1000; ++i) {
            const int rc = libevdev_next_event(m_device, LIBEVDEV_READ_FLAG_NORMAL, &event);
            if (rc == -EAGAIN)
                break;
            if (rc == LIBEVDEV_READ_STATUS_SUCCESS && event.type == EV_KEY && event.value != 2)
                m_keys.append({event.code, event.value});
        }
        return m_keys;
    }

private:
    int m_fd = -1;
    libevdev *m_device = nullptr;
    bool m_grabbed = false;
    QList<std::pair<int, int>> m_keys;
};

// Whether another open of the node may grab it (false while the backend holds it).
bool grabbable(const QByteArray &devnode)
{
    Reader reader(devnode);
    return reader.grabbed();
}

} // namespace

// udev's properties of an event node, from the udev database.
static QMap<QByteArray, QByteArray> udevProperties(const QByteArray &devnode)
{
    QMap<QByteArray, QByteArray> result;
    struct stat info = {};
    if (stat(devnode.constData(), &info) != 0)
        return result;
    udev *context = udev_new();
    if (!context)
        return result;
    if (udev_device *device = udev_device_new_from_devnum(context, 'c', info.st_rdev)) {
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
        {
            result.insert(udev_list_entry_get_name(entry), udev_list_entry_get_value(entry));
        }
        udev_device_unref(device);
    }
    udev_unref(context);
    return result;
}

class TestEvdevUinput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void capturesOnlyItsOwnKeyboard();
};

void TestEvdevUinput::initTestCase()
{
    if (access("/dev/uinput", R_OK | W_OK) != 0)
        QSKIP("/dev/uinput is absent or not writable here: no test keyboard can be made");
}

void TestEvdevUinput::capturesOnlyItsOwnKeyboard()
{
    const QByteArray suffix
        = QByteArray::number(getpid()) + '-' + QByteArray::number(quint64(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray keyboardName = "tovrin-test-keyboard-" + suffix;
    TestKeyboard keyboard(keyboardName);
    QVERIFY2(keyboard.valid(), "/dev/uinput is writable but refused a device");

    const auto select = [keyboardName](const EvdevDeviceInfo &info) { return info.name == keyboardName; };
    // Wait until udev has tagged it a keyboard, or learn that no udev daemon runs here.
    bool tagged = false;
    for (QDeadlineTimer deadline(udevWait); !deadline.hasExpired() && !tagged; QThread::msleep(50))
        tagged = !LibevdevDeviceLayer(select).keyboards().isEmpty();
    if (!tagged)
        QSKIP("udev did not tag the test keyboard (no udev daemon here?): nothing to capture");

    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"keys.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings);
    test::RecordingOutput output;
    PadState pad(output);
    const QByteArray virtualName = "tovrin-test-virtual-" + suffix;
    auto capture = std::make_unique<KeyboardCapture>(pad, keymap, std::make_unique<PlatformCaptureBackends>([=] {
        return std::make_unique<LibevdevDeviceLayer>(select, virtualName);
    }));
    QVERIFY(capture->trusted());
    capture->start();
    QVERIFY(capture->hasTap());
    auto *backend = qobject_cast<EvdevCaptureBackend *>(capture->tap());
    QVERIFY(backend);
    QTRY_COMPARE(backend->grabbedCount(), 1);
    QCOMPARE(backend->keyboardCount(), 1);
    QVERIFY(!grabbable(keyboard.devnode()));

    // Only this test reads what the backend types.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromLocal8Bit(backend->virtualDevnode())), udevWait);
    Reader typed(backend->virtualDevnode());
    QVERIFY2(typed.grabbed(), "the backend's virtual keyboard could not be kept from the desktop");

    // udev (and after it libinput and the compositor) must take the virtual keyboard for a
    // keyboard, and for nothing else: with d-pad or joystick buttons it becomes a joystick.
    QMap<QByteArray, QByteArray> tags;
    for (QDeadlineTimer deadline(udevWait); !deadline.hasExpired() && !tags.contains("ID_INPUT"); QThread::msleep(50))
        tags = udevProperties(backend->virtualDevnode());
    QCOMPARE(tags.value("ID_INPUT"), "1");
    QCOMPARE(tags.value("ID_INPUT_KEYBOARD"), "1");
    QCOMPARE(tags.value("ID_INPUT_KEY"), "1");
    for (const char *other : {"ID_INPUT_JOYSTICK", "ID_INPUT_MOUSE", "ID_INPUT_TOUCHPAD", "ID_INPUT_TABLET",
             "ID_INPUT_TOUCHSCREEN", "ID_INPUT_POINTINGSTICK", "ID_INPUT_ACCELEROMETER"})
        QVERIFY2(!tags.contains(other), other);

    capture->setCapturing(true);
    keyboard.key(KEY_W, 1);
    QTRY_COMPARE(output.lines, QByteArrayList {PadState::stickCommand(StickSide::left, {0, 1})});
    keyboard.key(KEY_T, 1);
    keyboard.key(KEY_T, 0);
    keyboard.key(KEY_W, 0);
    QTRY_COMPARE(output.lines.size(), 2);
    QTRY_COMPARE(typed.keys(), (QList<std::pair<int, int>> {{KEY_T, 1}, {KEY_T, 0}}));

    // Going away gives the keyboard back.
    capture.reset();
    QVERIFY(grabbable(keyboard.devnode()));
}

QTEST_GUILESS_MAIN(TestEvdevUinput)
#include "tst_evdevuinput.moc"
