// Which event nodes the evdev backend takes, and the shape of its own virtual keyboard, as tables
// over the pure rules. Capabilities are written with libevdev's names; "keyboard" stands for the
// keys of an ordinary keyboard (Esc to Menu).
#include "keyboard/backends/evdev/EvdevNodeRules.h"

#include <QTest>

#include <libevdev/libevdev.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

// Judges event nodes from plain data, so no device is opened. The first helpers turn lists of
// names and of udev "NAME=value" strings into the two structures the rules read, and the table
// rows feed these with a sysfs path to evdevNodeVerdict. Separate tests pin down the sysfs bitmap
// parser and the key set of the virtual keyboard. The last test joins both sides by passing the
// virtual keyboard's own capabilities through the pointer and node rules.
Q_DECLARE_METATYPE(tovrin::EvdevNodeVerdict)

namespace {

// Tries each name as the "keyboard" shorthand, then as a device property, then as an event type,
// and last as a key, button or axis code. {"keyboard", "ABS_VOLUME"} gives the types SYN, KEY and
// ABS, the key codes 1 to 127 and one absolute axis.
EvdevCapabilities capabilities(const QByteArrayList &names)
{
    EvdevCapabilities caps;
    caps.types.set(EV_SYN);
    for (const QByteArray &name : names) {
        if (name == "keyboard") {
            caps.types.set(EV_KEY);
            for (unsigned code = KEY_ESC; code <= KEY_COMPOSE; ++code)
                caps.keys.set(code);
            continue;
        }
        // libevdev answers -1 for a name it does not know, which here only means that the next
        // kind of name is tried.
        if (const int prop = libevdev_property_from_name(name.constData()); prop >= 0) {
            caps.props.set(std::size_t(prop));
            continue;
        }
        if (const int type = libevdev_event_type_from_name(name.constData()); type >= 0) {
            caps.types.set(std::size_t(type));
            continue;
        }
        // The lookup gives the code without its event type, and the same number means different
        // things under different types, so the prefix has to choose the bitmap. Other prefixes,
        // such as LED_, leave type at -1 and end in qFatal.
        int type = -1;
        const int code = libevdev_event_code_from_code_name(name.constData());
        if (name.startsWith("KEY_") || name.startsWith("BTN_"))
            type = EV_KEY;
        else if (name.startsWith("REL_"))
            type = EV_REL;
        else if (name.startsWith("ABS_"))
            type = EV_ABS;
        // A misspelt name stops the whole run: were it skipped, the row would quietly test a
        // different device.
        if (code < 0 || type < 0)
            qFatal("unknown capability %s", name.constData());
        // Naming a code also sets its type, as on a real node: REL_HWHEEL alone brings EV_REL with
        // it.
        caps.types.set(std::size_t(type));
        if (type == EV_KEY)
            caps.keys.set(std::size_t(code));
        else if (type == EV_REL)
            caps.rel.set(std::size_t(code));
        else
            caps.abs.set(std::size_t(code));
    }
    return caps;
}

// Splits at the first '=', so a value may itself contain one. Each string needs an '='.
EvdevUdevProperties properties(const QByteArrayList &pairs)
{
    EvdevUdevProperties result;
    for (const QByteArray &pair : pairs)
        result.insert(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));
    return result;
}

// The tags shared by the keyboard rows. The power button row lacks only the last one.
const QByteArrayList keyboardTags {"ID_INPUT=1", "ID_INPUT_KEY=1", "ID_INPUT_KEYBOARD=1"};

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills the table, then its partner runs
// once per row.
class TestEvdevNodeRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nodes_data();
    void nodes();
    void sysfsBitmaps();
    void virtualKeys_data();
    void virtualKeys();
    void virtualKeyboardIsAKeyboard();
};

void TestEvdevNodeRules::nodes_data()
{
    // The rows below must stream their values in this column order and with these exact types, and
    // nodes() fetches them by these names.
    QTest::addColumn<QByteArray>("syspath");
    QTest::addColumn<QByteArrayList>("tags");
    QTest::addColumn<EvdevCapabilities>("caps");
    QTest::addColumn<EvdevNodeVerdict>("verdict");

    const auto keyboard = EvdevNodeVerdict::keyboard;
    const auto pointer = EvdevNodeVerdict::pointer;
    QTest::addRow("laptop's AT keyboard") << "/sys/devices/platform/i8042/serio0/input/input3/event3"_ba << keyboardTags
                                          << capabilities({"keyboard", "EV_MSC", "EV_LED", "EV_REP"}) << keyboard;
    // This path also lies below /sys/devices/virtual, so that prefix alone must not count as
    // virtual input. The next row differs by sitting directly in /sys/devices/virtual/input.
    QTest::addRow("Bluetooth LE keyboard, under uhid")
        << "/sys/devices/virtual/misc/uhid/0005:046D:B377.0003/0003:046D:B377.0004/input/input21/event21"_ba
        << keyboardTags << capabilities({"keyboard", "EV_MSC", "EV_LED", "EV_REP"}) << keyboard;
    QTest::addRow("another remapper's uinput keyboard")
        << "/sys/devices/virtual/input/input30/event30"_ba << keyboardTags << capabilities({"keyboard"})
        << EvdevNodeVerdict::virtualInput;
    // ABS_VOLUME turns on EV_ABS, so having an absolute axis is not enough to make a node a
    // pointer. The next row shows the same for EV_REL with a horizontal wheel.
    QTest::addRow("keyboard with a volume knob")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:045E:07A5.0002/input/input7/event7"_ba
        << keyboardTags << capabilities({"keyboard", "KEY_VOLUMEUP", "KEY_VOLUMEDOWN", "ABS_VOLUME"}) << keyboard;
    QTest::addRow("keyboard with a horizontal wheel")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.1/0003:046D:C52B.0005/input/input9/event9"_ba
        << keyboardTags << capabilities({"keyboard", "REL_HWHEEL", "REL_HWHEEL_HI_RES"}) << keyboard;
    QTest::addRow("keyboard-and-touchpad combo, its keyboard node")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/0003:046D:404D.0006/input/input11/event11"_ba
        << keyboardTags << capabilities({"keyboard", "KEY_MUTE", "KEY_PLAYPAUSE", "REL_HWHEEL", "EV_LED"}) << keyboard;
    // All the keys and keyboard tags are there, yet the pointer verdict wins, because the keys
    // cannot be taken without the pointer on the same node.
    QTest::addRow("keyboard-and-touchpad combo on one node")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/0003:04F3:0C4B.0007/input/input12/event12"_ba
        << keyboardTags
        << capabilities({"keyboard", "BTN_LEFT", "BTN_TOUCH", "BTN_TOOL_FINGER", "ABS_X", "ABS_Y", "ABS_MT_POSITION_X",
               "ABS_MT_POSITION_Y"})
        << pointer;
    QTest::addRow("wireless keyboard and mouse on one node")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/0003:1A2C:2124.0008/input/input13/event13"_ba
        << keyboardTags << capabilities({"keyboard", "BTN_LEFT", "BTN_RIGHT", "REL_X", "REL_Y", "REL_WHEEL"})
        << pointer;
    // The capabilities are those of a plain keyboard, so the extra udev tag alone must decide.
    QTest::addRow("udev (hwdb) calls it a touchpad")
        << "/sys/devices/platform/i2c/input/input14/event14"_ba
        << (keyboardTags + QByteArrayList {"ID_INPUT_TOUCHPAD=1"}) << capabilities({"keyboard"}) << pointer;
    // Here the tags are the ordinary ones, and only the device property tells this node from a
    // keyboard.
    QTest::addRow("ThinkPad keyboard node with the pointing stick property")
        << "/sys/devices/platform/i8042/serio1/input/input15/event15"_ba << keyboardTags
        << capabilities({"keyboard", "INPUT_PROP_POINTING_STICK"}) << pointer;
    // There are no axes in this row: the d-pad buttons by themselves are enough for the pointer
    // verdict.
    QTest::addRow("keyboard with a d-pad")
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0/0003:054C:0268.0009/input/input16/event16"_ba
        << keyboardTags << capabilities({"keyboard", "BTN_DPAD_UP", "BTN_DPAD_DOWN"}) << pointer;
    QTest::addRow("power button") << "/sys/devices/LNXSYSTM:00/LNXPWRBN:00/input/input0/event0"_ba
                                  << QByteArrayList {"ID_INPUT=1", "ID_INPUT_KEY=1"} << capabilities({"KEY_POWER"})
                                  << EvdevNodeVerdict::notKeyboard;
    // Tags and keys are those of a keyboard. Only the last part of the path, mouse0 instead of
    // eventN, rules the node out.
    QTest::addRow("keyboard's legacy node, not an event node")
        << "/sys/devices/platform/i8042/serio0/input/input3/mouse0"_ba << keyboardTags << capabilities({"keyboard"})
        << EvdevNodeVerdict::notKeyboard;
}

void TestEvdevNodeRules::nodes()
{
    QFETCH(QByteArray, syspath);
    QFETCH(QByteArrayList, tags);
    QFETCH(EvdevCapabilities, caps);
    QFETCH(EvdevNodeVerdict, verdict);

    QCOMPARE(evdevNodeVerdict(syspath, properties(tags), caps), verdict);
}

void TestEvdevNodeRules::sysfsBitmaps()
{
    // A laptop keyboard's capabilities/ev and capabilities/key, as sysfs prints them: 64-bit
    // words, the highest first, leading zero words left out.
    const auto types = EvdevCapabilities::parseBitmap<EV_CNT>("120013");
    // 0x120013 has bits 0, 1, 4, 17 and 20 set: EV_SYN, EV_KEY, EV_MSC, EV_LED and EV_REP.
    QCOMPARE(types, (std::bitset<EV_CNT>(0x120013)));
    // Four words cover the codes 0 to 255, the last one holding 0 to 63. KEY_SLEEP is 142 = 2 * 64
    // + 14, so it is bit 14 of the second word from the left. The final "e" leaves bit 0,
    // KEY_RESERVED, clear.
    const auto keys
        = EvdevCapabilities::parseBitmap<KEY_CNT>("402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe");
    QVERIFY(!keys[KEY_RESERVED]);
    for (unsigned code : {KEY_ESC, KEY_A, KEY_Z, KEY_F12, KEY_SLEEP, KEY_PLAYPAUSE})
        QVERIFY2(keys[code], libevdev_event_code_get_name(EV_KEY, code));
    QVERIFY(!keys[BTN_LEFT]);
    // The bits set in each word, in the order written, 144 together. The total catches stray or
    // lost bits that the few keys checked above would miss.
    QCOMPARE(keys.count(), std::size_t(2 + 18 + 61 + 63));
    // Garbage and nothing parse to nothing.
    QVERIFY(EvdevCapabilities::parseBitmap<EV_CNT>("").none());
    QVERIFY(EvdevCapabilities::parseBitmap<EV_CNT>("zz").none());
}

void TestEvdevNodeRules::virtualKeys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("has");

    // Key codes do not form one range: KEY_OK (352) lies above BTN_LEFT (272), and KEY_ALS_TOGGLE
    // (560) above BTN_DPAD_UP (544). These rows take keys from between and beyond the button
    // blocks, so a single upper limit would fail them.
    for (const char *key : {"KEY_ESC", "KEY_A", "KEY_MICMUTE", "KEY_OK", "KEY_FN", "KEY_NUMERIC_9",
             "KEY_KBDINPUTASSIST_CANCEL", "KEY_ALS_TOGGLE", "KEY_MACRO1", "KEY_KBD_LCD_MENU5"})
        QTest::addRow("%s", key) << QByteArray(key) << true;
    for (const char *button : {"BTN_LEFT", "BTN_TRIGGER", "BTN_SOUTH", "BTN_TOUCH", "BTN_DPAD_UP", "BTN_DPAD_DOWN",
             "BTN_DPAD_LEFT", "BTN_DPAD_RIGHT", "BTN_TRIGGER_HAPPY1", "BTN_TRIGGER_HAPPY40"})
        QTest::addRow("%s", button) << QByteArray(button) << false;
}

void TestEvdevNodeRules::virtualKeys()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, has);
    const int code = libevdev_event_code_from_name(EV_KEY, key.constData());
    // An unknown name gives -1, which as an unsigned index would lie far outside the key set.
    // QVERIFY leaves the function before that.
    QVERIFY(code > 0);
    QCOMPARE(bool(evdevVirtualKeys()[std::size_t(code)]), has);
}

void TestEvdevNodeRules::virtualKeyboardIsAKeyboard()
{
    const EvdevCapabilities caps = evdevVirtualCapabilities();
    // udev's keyboard test: every key from Esc up to D (codes 1 to 31).
    for (unsigned code = KEY_ESC; code <= KEY_D; ++code)
        QVERIFY(caps.keys[code]);
    // The wheels and the volume axis it types on for grabbed keyboards make no pointer.
    QVERIFY(caps.rel[REL_HWHEEL] && caps.abs[ABS_VOLUME]);
    // Asked directly as well, since the verdict below is virtualInput because of the path and
    // would not show by itself that the capabilities make no pointer.
    QVERIFY(!evdevIsPointer(caps));
    // Were it ever announced without our own check, it would count as a uinput device, not a pointer.
    QCOMPARE(evdevNodeVerdict("/sys/devices/virtual/input/input40/event40", properties(keyboardTags), caps),
        EvdevNodeVerdict::virtualInput);
}

// No application object is created: the rules work on values passed in and need no event loop.
QTEST_APPLESS_MAIN(TestEvdevNodeRules)
#include "tst_evdevnoderules.moc"
