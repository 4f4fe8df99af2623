#include "i18n/Translation.h"
#include "keyboard/KeyCodes.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyNames.h"

#include <QTemporaryDir>
#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

KeyLayout layoutNamed(const QString &name, const QString &variant = {})
{
    const auto layout = KeyLayout::fromNames(name, variant);
    if (!layout)
        qFatal("xkb-data has no layout %s(%s)", qPrintable(name), qPrintable(variant));
    return *layout;
}

} // namespace

class TestKeyNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void special_data();
    void special();
    void specialTableSize();
    void layouts_data();
    void layouts();
    void fallback_data();
    void fallback();
    void chord_data();
    void chord();
    void modifierFlag_data();
    void modifierFlag();
    void unknownLayout();
    void systemConfiguration();
    void evdevTable_data();
    void evdevTable();
    void evdevTableIsOneToOne();
};

void TestKeyNames::special_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");

    const QList<std::pair<int, QString>> rows = {
        {49, u"空格"_s},
        {36, u"回车"_s},
        {48, u"Tab"_s},
        {51, u"退格"_s},
        {117, u"⌦"_s},
        {53, u"Esc"_s},
        {50, u"`"_s},
        {56, u"左Shift"_s},
        {60, u"右Shift"_s},
        {59, u"左Ctrl"_s},
        {62, u"右Ctrl"_s},
        {58, u"左Alt"_s},
        {61, u"右Alt"_s},
        {55, u"左Super"_s},
        {54, u"右Super"_s},
        {57, u"Caps"_s},
        {63, u"fn"_s},
        {126, u"↑"_s},
        {125, u"↓"_s},
        {123, u"←"_s},
        {124, u"→"_s},
        {115, u"Home"_s},
        {119, u"End"_s},
        {116, u"PgUp"_s},
        {121, u"PgDn"_s},
        {122, u"F1"_s},
        {120, u"F2"_s},
        {99, u"F3"_s},
        {118, u"F4"_s},
        {96, u"F5"_s},
        {97, u"F6"_s},
        {98, u"F7"_s},
        {100, u"F8"_s},
        {101, u"F9"_s},
        {109, u"F10"_s},
        {103, u"F11"_s},
        {111, u"F12"_s},
        {76, u"小键盘 Enter"_s},
        {82, u"小键盘 0"_s},
        {83, u"小键盘 1"_s},
        {84, u"小键盘 2"_s},
        {85, u"小键盘 3"_s},
        {86, u"小键盘 4"_s},
        {87, u"小键盘 5"_s},
        {88, u"小键盘 6"_s},
        {89, u"小键盘 7"_s},
        {91, u"小键盘 8"_s},
        {92, u"小键盘 9"_s},
    };
    QCOMPARE(rows.size(), 48);
    for (const auto &[code, name] : rows)
        QTest::addRow("%d", code) << code << name;
}

void TestKeyNames::special()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    // Whatever the layout types on the key, and with no layout at all.
    QCOMPARE(KeyNames::name(quint16(code), KeyLayout()), name);
    QCOMPARE(KeyNames::name(quint16(code), layoutNamed(u"us"_s)), name);
    QCOMPARE(KeyNames::name(quint16(code), layoutNamed(u"de"_s)), name);
}

void TestKeyNames::specialTableSize()
{
    int named = 0;
    for (int code = 0; code <= 0xFFFF; ++code) {
        if (KeyNames::name(quint16(code), KeyLayout()) != u"键 %1"_s.arg(code))
            ++named;
    }
    QCOMPARE(named, 48);
}

void TestKeyNames::layouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");

    QTest::newRow("us A, upper-cased") << u"us"_s << QString() << 0 << u"A"_s;
    QTest::newRow("us Q") << u"us"_s << QString() << 12 << u"Q"_s;
    QTest::newRow("us digit") << u"us"_s << QString() << 18 << u"1"_s;
    QTest::newRow("us punctuation") << u"us"_s << QString() << 41 << u";"_s;
    QTest::newRow("us keypad multiply") << u"us"_s << QString() << 67 << u"*"_s;
    QTest::newRow("de Y key types z") << u"de"_s << QString() << 16 << u"Z"_s;
    QTest::newRow("de Z key types y") << u"de"_s << QString() << 6 << u"Y"_s;
    QTest::newRow("de umlaut") << u"de"_s << QString() << 41 << u"Ö"_s;
    QTest::newRow("de sharp s, full case mapping") << u"de"_s << QString() << 27 << u"SS"_s;
    QTest::newRow("de ISO key") << u"de"_s << QString() << 10 << u"<"_s;
    QTest::newRow("de dead acute, spacing form") << u"de"_s << QString() << 24 << u"´"_s;
    QTest::newRow("de nodeadkeys acute") << u"de"_s << u"nodeadkeys"_s << 24 << u"´"_s;
    QTest::newRow("fr A on the Q key") << u"fr"_s << QString() << 12 << u"A"_s;
    QTest::newRow("fr Q on the A key") << u"fr"_s << QString() << 0 << u"Q"_s;
    QTest::newRow("fr 1 key types &") << u"fr"_s << QString() << 18 << u"&"_s;
    QTest::newRow("fr 2 key types é") << u"fr"_s << QString() << 19 << u"É"_s;
    QTest::newRow("fr dead circumflex") << u"fr"_s << QString() << 33 << u"^"_s;
    QTest::newRow("fr grave key stays `") << u"fr"_s << QString() << 50 << u"`"_s;
}

void TestKeyNames::layouts()
{
    QFETCH(QString, layout);
    QFETCH(QString, variant);
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(KeyNames::name(quint16(code), layoutNamed(layout, variant)), name);
}

void TestKeyNames::fallback_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("F13 types nothing") << 105 << u"键 105"_s;
    QTest::newRow("Help") << 114 << u"键 114"_s;
    QTest::newRow("keypad Delete is a control character") << 65 << u"键 65"_s;
    QTest::newRow("no such key") << 127 << u"键 127"_s;
    QTest::newRow("beyond the keyboard") << 65535 << u"键 65535"_s;
}

void TestKeyNames::fallback()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(KeyNames::name(quint16(code), layoutNamed(u"us"_s)), name);
}

void TestKeyNames::chord_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<QString>("text");

    const TextLanguage zh = TextLanguage::chinese;
    QTest::newRow("default chord") << zh << 50 << EventFlags::control << u"Ctrl+`"_s;
    QTest::newRow("fixed order") << zh << 0
                                 << (EventFlags::command | EventFlags::shift | EventFlags::option | EventFlags::control)
                                 << u"Ctrl+Alt+Shift+Super+A"_s;
    QTest::newRow("caps lock and fn never show") << zh << 0 << (EventFlags::capsLock | EventFlags::fn) << u"A"_s;
    QTest::newRow("special name") << zh << 49 << (EventFlags::command | EventFlags::shift) << u"Shift+Super+空格"_s;
    QTest::newRow("fallback name") << zh << 105 << EventFlags::option << u"Alt+键 105"_s;

    const TextLanguage en = TextLanguage::english;
    QTest::newRow("English default chord") << en << 50 << EventFlags::control << u"Ctrl+`"_s;
    QTest::newRow("English special name")
        << en << 49 << (EventFlags::command | EventFlags::shift) << u"Shift+Super+Space"_s;
    QTest::newRow("English fallback name") << en << 105 << EventFlags::option << u"Alt+Key 105"_s;
    QTest::newRow("English Left Shift") << en << 56 << quint64(0) << u"Left Shift"_s;
    QTest::newRow("English forward delete") << en << 117 << quint64(0) << u"Delete"_s;
    QTest::newRow("English keypad") << en << 76 << quint64(0) << u"Keypad Enter"_s;
}

void TestKeyNames::chord()
{
    QFETCH(TextLanguage, language);
    QFETCH(int, code);
    QFETCH(quint64, flags);
    QFETCH(QString, text);
    const Translation translation(language);
    QCOMPARE(KeyNames::chord(quint16(code), flags, layoutNamed(u"us"_s)), text);
}

void TestKeyNames::modifierFlag_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("flag");

    QTest::newRow("right command") << 54 << quint64(0x100000);
    QTest::newRow("left command") << 55 << quint64(0x100000);
    QTest::newRow("left shift") << 56 << quint64(0x20000);
    QTest::newRow("right shift") << 60 << quint64(0x20000);
    QTest::newRow("caps lock") << 57 << quint64(0x10000);
    QTest::newRow("left option") << 58 << quint64(0x80000);
    QTest::newRow("right option") << 61 << quint64(0x80000);
    QTest::newRow("left control") << 59 << quint64(0x40000);
    QTest::newRow("right control") << 62 << quint64(0x40000);
    QTest::newRow("fn") << 63 << quint64(0x800000);
    QTest::newRow("A") << 0 << quint64(0);
    QTest::newRow("below the modifiers") << 53 << quint64(0);
    QTest::newRow("above the modifiers") << 64 << quint64(0);
}

void TestKeyNames::modifierFlag()
{
    QFETCH(int, code);
    QFETCH(quint64, flag);
    QCOMPARE(KeyNames::modifierFlag(quint16(code)).value_or(0), flag);
}

void TestKeyNames::unknownLayout()
{
    QVERIFY(!KeyLayout::fromNames(u"zz"_s));
    QVERIFY(!KeyLayout::fromNames(u"us"_s, u"nosuchvariant"_s));
    QVERIFY(!KeyLayout().typed(0));
}

void TestKeyNames::systemConfiguration()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"keyboard"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de,us\"\nXKBVARIANT=\"nodeadkeys,\"\n"
               "XKBOPTIONS=\"\"\n\nBACKSPACE=\"guess\"\n");
    file.close();

    const KeyLayout layout = KeyLayout::fromSystemConfiguration(path);
    QVERIFY(layout.isValid());
    QCOMPARE(KeyNames::name(16, layout), u"Z"_s);
    // The second group of the same keymap.
    QCOMPARE(KeyNames::name(16, layout.withLayoutIndex(1)), u"Y"_s);

    QVERIFY(!KeyLayout::fromSystemConfiguration(dir.filePath(u"missing"_s)).isValid());
}

void TestKeyNames::evdevTable_data()
{
    QTest::addColumn<int>("evdev");
    QTest::addColumn<int>("mac");

    QTest::newRow("KEY_A") << 30 << 0;
    QTest::newRow("KEY_W") << 17 << 13;
    QTest::newRow("KEY_GRAVE") << 41 << 50;
    QTest::newRow("KEY_BACKSPACE is Delete") << 14 << 51;
    QTest::newRow("KEY_DELETE is Forward Delete") << 111 << 117;
    QTest::newRow("KEY_LEFTALT is Option") << 56 << 58;
    QTest::newRow("KEY_LEFTMETA is Command") << 125 << 55;
    QTest::newRow("KEY_RIGHTMETA") << 126 << 54;
    QTest::newRow("KEY_KP0") << 82 << 82;
    QTest::newRow("KEY_KP7") << 71 << 89;
    QTest::newRow("KEY_F12") << 88 << 111;
    QTest::newRow("KEY_FN") << 464 << 63;
    QTest::newRow("KEY_RESERVED") << 0 << -1;
    QTest::newRow("KEY_PRINT has none") << 210 << -1;
    QTest::newRow("out of range") << 100000 << -1;
}

void TestKeyNames::evdevTable()
{
    QFETCH(int, evdev);
    QFETCH(int, mac);
    const auto found = macKeyCodeFromEvdev(quint32(evdev));
    QCOMPARE(found ? int(*found) : -1, mac);
    if (mac >= 0)
        QCOMPARE(evdevCodeFromMacKeyCode(quint16(mac)), quint32(evdev));
}

void TestKeyNames::evdevTableIsOneToOne()
{
    int pairs = 0;
    for (quint32 evdev = 0; evdev < 1024; ++evdev) {
        if (const auto mac = macKeyCodeFromEvdev(evdev)) {
            ++pairs;
            QCOMPARE(evdevCodeFromMacKeyCode(*mac), evdev);
        }
    }
    QCOMPARE(pairs, 118);
    QCOMPARE(spacingCharacterOfDeadKey(XKB_KEY_dead_circumflex), U'^');
    QCOMPARE(spacingCharacterOfDeadKey(XKB_KEY_dead_diaeresis), U'\u00A8');
    QCOMPARE(spacingCharacterOfDeadKey(XKB_KEY_a), char32_t(0));
}

QTEST_GUILESS_MAIN(TestKeyNames)
#include "tst_keynames.moc"
