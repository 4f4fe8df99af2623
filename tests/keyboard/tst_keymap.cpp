/*
 * Checks KeyMap against INI files in a temporary directory: the presets, edits, the toggle chord,
 * hand-written stored values, maps of single games and key names under a keyboard layout. Each
 * test builds a QSettings and a KeyMap on top of it, acts on the map, then looks at the map, its
 * signals and what the settings hold. The change signals and the revision are counted apart,
 * because a save can happen without a change. To see what a later start would load, some tests end
 * the first map's scope and build a second map from the stored values.
 */
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyNames.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using B = PadButton;
using Bindings = KeyMap::Bindings;

// Written the way a hand edit or an older version would leave the file: INI text, so that every
// value comes back as text, exactly as in a fresh process.
QString writeIni(const QTemporaryDir &dir, const QByteArray &text)
{
    // QSettings objects on the same path share their state within a process, so each call gets a
    // path of its own: tovrin-1.conf, then tovrin-2.conf.
    static int count = 0;
    const QString path = dir.filePath(u"tovrin-%1.conf"_s.arg(++count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // QSettings reads keys of the [General] section as keys without a group, so a line
    // "toggleKey=12" is found as plain toggleKey.
    file.write("[General]\n" + text + '\n');
    return path;
}

// "classic", "" (no bindings) or "49:button:B 0:stick:LEFT:left 56:slow".
Bindings bindingsFrom(const QByteArray &description)
{
    if (description == "classic")
        return KeyMap::preset(KeyMap::Preset::classic);
    // Entry "0:stick:LEFT:left" becomes key 0 on the left stick, pushed left. Names must be
    // spelled as the raw values are, since the lookups' results are dereferenced as they come.
    Bindings bindings;
    for (const QByteArray &entry : description.split(' ')) {
        const QByteArrayList parts = entry.split(':');
        // An empty description splits into a single empty entry. It has no second part and is
        // skipped, which leaves the table empty.
        if (parts.size() < 2)
            continue;
        const auto key = quint16(parts[0].toUInt());
        if (parts[1] == "slow")
            bindings.insert(key, PadAction::slow());
        else if (parts[1] == "button")
            bindings.insert(key, PadAction::button(*padButtonFromRawValue(QString::fromLatin1(parts[2]))));
        else
            bindings.insert(key,
                PadAction::stick(*stickSideFromRawValue(QString::fromLatin1(parts[2])),
                    *stickDirectionFromRawValue(QString::fromLatin1(parts[3]))));
    }
    return bindings;
}

// A file that can't be opened reads as empty. firstLaunch counts on this, because its settings
// file may never have been created.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls init() before every test function and every data row, so tests can reuse a name
// such as t.conf without seeing each other's settings.
class TestKeyMap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void firstLaunch();
    void presetTables_data();
    void presetTables();
    void presetNames();
    void bindMovesKey();
    void turboFollowsTheButtonsKeys();
    void unbindSavesAnyway();
    void presetReplacesExtras();
    void chordIsStoredOnEveryAssignment();
    void storedBindings_data();
    void storedBindings();
    void storedChord_data();
    void storedChord();
    void roundTripThroughFile();
    void gameMapsPlayOnceAdopted();
    void firstEditMakesTheGamesMap();
    void storedGameMaps();
    void namesFollowLayout_data();
    void namesFollowLayout();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestKeyMap::init()
{
    // The new directory exists before the old one is destroyed, and destroying a QTemporaryDir
    // removes its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestKeyMap::firstLaunch()
{
    const QString path = m_dir->filePath(u"fresh.conf"_s);
    {
        // The inner scope makes QSettings write whatever is pending when it is destroyed, so the
        // file read afterwards would show any bindings stored by loading.
        QSettings settings(path, QSettings::IniFormat);
        KeyMap map(settings);
        QCOMPARE(map.bindings(), KeyMap::preset(KeyMap::Preset::classic));
        QCOMPARE(map.toggleKey(), quint16(50));
        // 0x40000 is the control flag: chordIsStoredOnEveryAssignment assigns EventFlags::control
        // and gets no change signal.
        QCOMPARE(map.toggleModifiers(), quint64(0x40000));
        QCOMPARE(map.revision(), 0);
    }
    // Loading writes nothing back.
    QVERIFY(!readFile(path).contains("keyBindings"));
}

void TestKeyMap::presetTables_data()
{
    QTest::addColumn<KeyMap::Preset>("preset");
    QTest::addColumn<int>("size");
    QTest::addColumn<PadAction>("action");
    QTest::addColumn<QList<quint16>>("keys");

    const auto stick = [](StickSide side, StickDirection direction) { return PadAction::stick(side, direction); };
    for (KeyMap::Preset preset : KeyMap::allPresets) {
        const QByteArray name = KeyMap::rawValue(preset).toLatin1();
        // The four extra entries fit the rows below: action3D moves the arrows to the right stick
        // and keeps a d-pad on the digits.
        const int size = preset == KeyMap::Preset::classic ? 24 : 28;
        // The lists are compared in order, so keys() has to return its key codes ascending: 40
        // before 49.
        QTest::addRow("%s: A on K and Space", name.constData())
            << preset << size << PadAction::button(B::a) << QList<quint16> {40, 49};
        QTest::addRow("%s: slow on Left Shift", name.constData())
            << preset << size << PadAction::slow() << QList<quint16> {56};
        QTest::addRow("%s: W up", name.constData())
            << preset << size << stick(StickSide::left, StickDirection::up) << QList<quint16> {13};
        QTest::addRow("%s: minus on Delete", name.constData())
            << preset << size << PadAction::button(B::minus) << QList<quint16> {51};
    }
    using P = KeyMap::Preset;
    // An action without a key gives an empty list.
    QTest::newRow("classic: no right stick")
        << P::classic << 24 << stick(StickSide::right, StickDirection::up) << QList<quint16> {};
    QTest::newRow("classic: arrows are the d-pad")
        << P::classic << 24 << PadAction::button(B::dleft) << QList<quint16> {123};
    QTest::newRow("action3D: arrows are the right stick")
        << P::action3D << 28 << stick(StickSide::right, StickDirection::down) << QList<quint16> {125};
    QTest::newRow("action3D: digits are the d-pad")
        << P::action3D << 28 << PadAction::button(B::dright) << QList<quint16> {21};
}

void TestKeyMap::presetTables()
{
    QFETCH(KeyMap::Preset, preset);
    QFETCH(int, size);
    QFETCH(PadAction, action);
    QFETCH(QList<quint16>, keys);

    QSettings settings(m_dir->filePath(u"t.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    map.setBindings(KeyMap::preset(preset));
    // The size catches what a row can't: a binding too many or too few for an action that no row
    // names.
    QCOMPARE(map.bindings().size(), size);
    QCOMPARE(map.keys(action), keys);
}

void TestKeyMap::presetNames()
{
    // The raw names are spelled out here because the round trip below would pass with any
    // spelling, as long as both directions agreed on it.
    QCOMPARE(KeyMap::rawValue(KeyMap::Preset::classic), u"classic"_s);
    QCOMPARE(KeyMap::rawValue(KeyMap::Preset::action3D), u"action3D"_s);
    QCOMPARE(KeyMap::label(KeyMap::Preset::classic), u"经典（方向键 = 十字键）"_s);
    QCOMPARE(KeyMap::label(KeyMap::Preset::action3D), u"3D 动作（方向键 = 右摇杆）"_s);
    for (KeyMap::Preset preset : KeyMap::allPresets)
        QCOMPARE(KeyMap::presetFromRawValue(KeyMap::rawValue(preset)), preset);
    // The lookup is case-sensitive, and an unknown name gives no preset instead of a default one.
    QCOMPARE(KeyMap::presetFromRawValue(u"Classic"), std::nullopt);
}

// A key has one action at a time. Key 49 starts on A together with 40, so binding it to B takes it
// from A and adds it to 38.
void TestKeyMap::bindMovesKey()
{
    QSettings settings(m_dir->filePath(u"t.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    QSignalSpy bindingsChanged(&map, &KeyMap::bindingsChanged);
    QSignalSpy revisionChanged(&map, &KeyMap::revisionChanged);

    map.bind(49, PadAction::button(B::b));
    QCOMPARE(map.keys(PadAction::button(B::a)), QList<quint16> {40});
    QCOMPARE(map.keys(PadAction::button(B::b)), (QList<quint16> {38, 49}));
    QCOMPARE(map.revision(), 1);
    QCOMPARE(bindingsChanged.size(), 1);
    QCOMPARE(revisionChanged.size(), 1);
    // The comparison reads the settings right after bind(), which shows that the edit is stored
    // without a separate save().
    QCOMPARE(KeyMap::decode(settings.value(u"keyBindings"_s).toByteArray()), map.bindings());

    // Binding a key to what it already does changes nothing but still saves.
    map.bind(49, PadAction::button(B::b));
    QCOMPARE(bindingsChanged.size(), 1);
    // The revision moves with the save, although the table is the same as before.
    QCOMPARE(map.revision(), 2);
}

// Turbo is set for a button but kept in the action of each of its keys. setTurbo() rewrites those
// actions, and bind() gives a new key the rate its button already has.
void TestKeyMap::turboFollowsTheButtonsKeys()
{
    const QString path = m_dir->filePath(u"t.conf"_s);
    {
        QSettings settings(path, QSettings::IniFormat);
        KeyMap map(settings);
        // Whatever keys the default gives to capture are taken away first, so that setTurbo()
        // finds none to change.
        for (quint16 key : map.keys(PadAction::button(B::capture)))
            map.unbind(key);
        QSignalSpy bindingsChanged(&map, &KeyMap::bindingsChanged);
        // Unbound: nothing to make turbo, and nothing changes.
        map.setTurbo(B::capture, 10);
        // Rate 0 means no turbo. An unbound button and a plain one both read 0.
        QCOMPARE(map.turboRate(B::capture), 0);
        QCOMPARE(bindingsChanged.size(), 0);

        map.setTurbo(B::b, 12);
        QCOMPARE(bindingsChanged.size(), 1);
        QCOMPARE(map.turboRate(B::b), 12);
        QCOMPARE(map.action(38), PadAction::turbo(B::b, 12));
        // A key added to the row plays it as turbo too, and the row still lists every key.
        map.bind(49, PadAction::button(B::b));
        QCOMPARE(map.action(49), PadAction::turbo(B::b, 12));
        // Looking up the plain button also finds keys that play it as turbo; otherwise the row
        // would lose its keys once a rate is set.
        QCOMPARE(map.keys(PadAction::button(B::b)), (QList<quint16> {38, 49}));
        // Other buttons stay plain.
        QCOMPARE(map.turboRate(B::a), 0);
    }
    QSettings settings(path, QSettings::IniFormat);
    // The second map is built from the stored bindings, so the rate of 12 must have been saved
    // with them.
    KeyMap reread(settings);
    QCOMPARE(reread.action(49), PadAction::turbo(B::b, 12));
    // Setting the rate to 0 turns both keys back into plain B and leaves them bound.
    reread.setTurbo(B::b, 0);
    QCOMPARE(reread.action(38), PadAction::button(B::b));
    QCOMPARE(reread.action(49), PadAction::button(B::b));
}

// Key 105 has no binding at first, so removing it changes nothing and signals nothing. The save
// still happens and writes the whole classic table where nothing was stored before.
void TestKeyMap::unbindSavesAnyway()
{
    QSettings settings(m_dir->filePath(u"t.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    QSignalSpy bindingsChanged(&map, &KeyMap::bindingsChanged);
    QVERIFY(!settings.contains(u"keyBindings"_s));

    map.unbind(105);
    QCOMPARE(map.revision(), 1);
    QCOMPARE(bindingsChanged.size(), 0);
    QCOMPARE(KeyMap::decode(settings.value(u"keyBindings"_s).toByteArray()), KeyMap::preset(KeyMap::Preset::classic));

    map.unbind(13);
    QCOMPARE(map.revision(), 2);
    QCOMPARE(bindingsChanged.size(), 1);
    // action() gives an empty result for a key without a binding.
    QVERIFY(!map.action(13));
    QCOMPARE(KeyMap::decode(settings.value(u"keyBindings"_s).toByteArray()), map.bindings());
}

void TestKeyMap::presetReplacesExtras()
{
    QSettings settings(m_dir->filePath(u"t.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    map.bind(105, PadAction::button(B::home));
    map.setToggleKey(12);
    map.setToggleModifiers(EventFlags::shift);
    // Taken after the bind, which has already saved once, so the checks below compare with this
    // value and not with a fixed number.
    const qint64 revision = map.revision();

    map.setBindings(KeyMap::preset(KeyMap::Preset::action3D));
    QCOMPARE(map.revision(), revision); // assigning alone does not save
    map.save();
    QCOMPARE(map.revision(), revision + 1);
    // A preset replaces the whole table: home is on key 4 alone and the added 105 is gone. The
    // chord is not part of the table and survives.
    QCOMPARE(map.keys(PadAction::button(B::home)), QList<quint16> {4});
    QCOMPARE(map.bindings(), KeyMap::preset(KeyMap::Preset::action3D));
    QCOMPARE(map.toggleKey(), quint16(12));
    QCOMPARE(map.toggleModifiers(), EventFlags::shift);
}

void TestKeyMap::chordIsStoredOnEveryAssignment()
{
    QSettings settings(m_dir->filePath(u"t.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    QSignalSpy keyChanged(&map, &KeyMap::toggleKeyChanged);
    QSignalSpy modifiersChanged(&map, &KeyMap::toggleModifiersChanged);

    map.setToggleKey(50);
    map.setToggleModifiers(EventFlags::control | EventFlags::capsLock | EventFlags::fn);
    // Same values as before: stored anyway, nobody notified.
    QCOMPARE(settings.value(u"toggleKey"_s).toInt(), 50);
    // Caps lock and fn are masked off before the value is stored and compared, so control with
    // both of them equals the default.
    QCOMPARE(settings.value(u"toggleModifiers"_s).toULongLong(), EventFlags::control);
    QCOMPARE(keyChanged.size(), 0);
    QCOMPARE(modifiersChanged.size(), 0);

    map.setToggleModifiers(0x1F0000);
    // 0x1F0000 without the caps lock bit, 0x10000, is 0x1E0000. That differs from control alone,
    // so this time the change is signalled.
    QCOMPARE(map.toggleModifiers(), quint64(0x1E0000));
    QCOMPARE(settings.value(u"toggleModifiers"_s).toULongLong(), quint64(0x1E0000));
    QCOMPARE(modifiersChanged.size(), 1);
    // The chord is stored without moving the revision.
    QCOMPARE(map.revision(), 0);
}

// Each row is one INI line, the table it must give in the form bindingsFrom() reads, and the place
// a warning must name. The raw strings use the delimiter x because the text itself contains a
// parenthesis followed by a quote, which would end a plain raw string.
void TestKeyMap::storedBindings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    // Where the log says the saved bindings went wrong; empty when they are read.
    QTest::addColumn<QString>("unreadableAt");

    const QByteArray classic = "classic";

    // QSettings quotes and escapes what it writes itself; the JSON then sits in @ByteArray(...).
    QTest::newRow("as QSettings writes it") << QByteArray(R"x(keyBindings="@ByteArray([{\"keyCode\":49,\"action\":)x"
                                                          R"x({\"button\":{\"_0\":\"B\"}}}])")x")
                                            << QByteArray("49:button:B") << u""_s;
    // Two entries for key 49 are no error: B comes first and stays, X is dropped without a
    // warning.
    QTest::newRow("duplicate key: first wins")
        << QByteArray(R"x(keyBindings="[{\"keyCode\":49,\"action\":{\"button\":{\"_0\":\"B\"}}},)x"
                      R"x({\"keyCode\":49,\"action\":{\"button\":{\"_0\":\"X\"}}}]")x")
        << QByteArray("49:button:B") << u""_s;
    // QSettings turns an unquoted value with commas into a list of strings, so the pieces have to
    // be joined again before they are JSON. Key code 0 is an ordinary key here.
    QTest::newRow("unquoted, split at commas by INI, members in any order")
        << QByteArray(R"x(keyBindings=[{\"action\": {\"slow\": {}}, \"keyCode\": 56}, {\"keyCode\": 0, \"action\": )x"
                      R"x({\"stick\": {\"_1\": \"left\", \"_0\": \"LEFT\"}}}])x")
        << QByteArray("56:slow 0:stick:LEFT:left") << u""_s;
    // A table emptied on purpose stays empty. Only a missing value, as in the last row, gives the
    // classic preset without a warning.
    QTest::newRow("empty array is an empty table") << QByteArray("keyBindings=[]") << QByteArray() << u""_s;
    // One unreadable entry rejects the whole table: the valid slow binding on key 1 is not kept.
    QTest::newRow("one bad action") << QByteArray(R"x(keyBindings="[{\"keyCode\":49,\"action\":{\"button\":)x"
                                                  R"x({\"_0\":\"Q\"}}},{\"keyCode\":1,\"action\":{\"slow\":{}}}]")x")
                                    << classic << u"keyBindings.0.action.button._0"_s;
    // 70000 doesn't fit in 16 bits. Cut to size it would become key 4464, a binding nobody asked
    // for.
    QTest::newRow("key code out of range")
        << QByteArray(R"x(keyBindings="[{\"keyCode\":70000,\"action\":{\"slow\":{}}}]")x") << classic
        << u"keyBindings.0.keyCode"_s;
    QTest::newRow("negative key code") << QByteArray(R"x(keyBindings="[{\"keyCode\":-1,\"action\":{\"slow\":{}}}]")x")
                                       << classic << u"keyBindings.0.keyCode"_s;
    QTest::newRow("fractional key code") << QByteArray(
        R"x(keyBindings="[{\"keyCode\":4.5,\"action\":{\"slow\":{}}}]")x")
                                         << classic << u"keyBindings.0.keyCode"_s;
    QTest::newRow("key code as text") << QByteArray(R"x(keyBindings="[{\"keyCode\":\"4\",\"action\":{\"slow\":{}}}]")x")
                                      << classic << u"keyBindings.0.keyCode"_s;
    QTest::newRow("no action") << QByteArray(R"x(keyBindings="[{\"keyCode\":4}]")x") << classic
                               << u"keyBindings.0.action"_s;
    QTest::newRow("element not an object") << QByteArray("keyBindings=\"[4]\"") << classic << u"keyBindings.0"_s;
    QTest::newRow("object, not array") << QByteArray(R"x(keyBindings="{\"keyCode\":4}")x") << classic
                                       << u"keyBindings"_s;
    QTest::newRow("not JSON") << QByteArray("keyBindings=hello") << classic << u"keyBindings"_s;
    QTest::newRow("nothing stored") << QByteArray("other=1") << classic << u""_s;
}

void TestKeyMap::storedBindings()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QFETCH(QString, unreadableAt);

    const QRegularExpression unreadable(u"^saved key bindings unreadable"_s);
    // Both expectations must be in place before the map is built, since loading is what warns.
    // failOnWarning() fails the test if the warning comes, ignoreMessage() if it doesn't.
    if (unreadableAt.isEmpty())
        QTest::failOnWarning(unreadable);
    else
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(u"^saved key bindings unreadable at "_s + QRegularExpression::escape(unreadableAt)
                + u": .+ Using the classic preset\\.$"_s));

    const QString path = writeIni(*m_dir, line);
    const QByteArray before = readFile(path);
    QSettings settings(path, QSettings::IniFormat);
    {
        KeyMap map(settings);
        QCOMPARE(map.bindings(), bindingsFrom(expected));
        QCOMPARE(map.revision(), 0);
    }
    // Without the sync a rewritten value could still be waiting in memory, and the file would look
    // untouched.
    settings.sync();
    // Unreadable data stays until the next save.
    QCOMPARE(readFile(path), before);
}

void TestKeyMap::storedChord_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("toggleKey");
    QTest::addColumn<quint64>("toggleModifiers");

    QTest::newRow("numbers") << QByteArray("toggleKey=12\ntoggleModifiers=131072") << 12 << quint64(0x20000);
    // 2031616 is 0x1F0000, and without caps lock 0x1E0000. The missing toggleKey falls back to 50
    // on its own.
    QTest::newRow("caps lock masked off") << QByteArray("toggleModifiers=2031616") << 50 << quint64(0x1E0000);
    // 8388608 is 0x800000, the fn flag. The number is readable, so the result is 0 and not the
    // default.
    QTest::newRow("fn alone leaves nothing") << QByteArray("toggleModifiers=8388608") << 50 << quint64(0);
    QTest::newRow("zero modifiers") << QByteArray("toggleModifiers=0") << 50 << quint64(0);
    QTest::newRow("not numbers") << QByteArray("toggleKey=grave\ntoggleModifiers=ctrl") << 50 << quint64(0x40000);
    QTest::newRow("hexadecimal is not decimal") << QByteArray("toggleModifiers=0x20000") << 50 << quint64(0x40000);
    QTest::newRow("booleans") << QByteArray("toggleKey=true\ntoggleModifiers=false") << 50 << quint64(0x40000);
    // 65536 is one past the largest 16-bit value; the next row shows that 65535 is still taken.
    QTest::newRow("key out of range") << QByteArray("toggleKey=65536") << 50 << quint64(0x40000);
    QTest::newRow("largest key") << QByteArray("toggleKey=65535") << 65535 << quint64(0x40000);
    QTest::newRow("negative") << QByteArray("toggleKey=-1\ntoggleModifiers=-1") << 50 << quint64(0x40000);
    // QSettings delivers "1, 2" as a list of strings, which is not a number, so the default
    // stands.
    QTest::newRow("a list") << QByteArray("toggleKey=1, 2") << 50 << quint64(0x40000);
}

void TestKeyMap::storedChord()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, toggleKey);
    QFETCH(quint64, toggleModifiers);

    QSettings settings(writeIni(*m_dir, lines), QSettings::IniFormat);
    KeyMap map(settings);
    QCOMPARE(map.toggleKey(), quint16(toggleKey));
    QCOMPARE(map.toggleModifiers(), toggleModifiers);
    // A bad chord must not disturb the bindings, which are loaded separately.
    QCOMPARE(map.bindings(), KeyMap::preset(KeyMap::Preset::classic));
}

void TestKeyMap::roundTripThroughFile()
{
    const QString path = m_dir->filePath(u"written.conf"_s);
    Bindings saved;
    {
        QSettings settings(path, QSettings::IniFormat);
        KeyMap map(settings);
        map.bind(105, PadAction::stick(StickSide::right, StickDirection::left));
        map.unbind(49);
        map.bind(0, PadAction::slow());
        map.setToggleKey(MacKey::escape);
        map.setToggleModifiers(EventFlags::shift | EventFlags::command | EventFlags::capsLock);
        saved = map.bindings();
    }
    // A copy under another name is parsed from disk, as a new process would, not served from
    // QSettings' in-process cache of the file it just wrote.
    const QString copy = m_dir->filePath(u"copy.conf"_s);
    // The first QSettings has been destroyed by now, so its values are on disk and can be copied.
    QVERIFY(QFile::copy(path, copy));
    QSettings settings(copy, QSettings::IniFormat);
    // Text here proves that the file was parsed. A value served from the cache would still have
    // the type it was set with.
    QCOMPARE(settings.value(u"toggleKey"_s).typeId(), QMetaType::QString);
    KeyMap map(settings);
    QCOMPARE(map.bindings(), saved);
    QCOMPARE(map.keys(PadAction::button(B::a)), QList<quint16> {40});
    QCOMPARE(map.toggleKey(), MacKey::escape);
    QCOMPARE(map.toggleModifiers(), EventFlags::shift | EventFlags::command);
    QCOMPARE(map.revision(), 0);
}

// A game with a map of its own: it plays once adopted, edits of it are its own, and forgetting
// it brings the default back at once.
void TestKeyMap::gameMapsPlayOnceAdopted()
{
    const QString path = m_dir->filePath(u"games.conf"_s);
    const PadAction jump = PadAction::button(B::b);
    {
        QSettings settings(path, QSettings::IniFormat);
        KeyMap map(settings);
        map.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
        // The game has to be set first: without one, setEditingGame(true) has no effect, as
        // firstEditMakesTheGamesMap shows.
        map.setEditingGame(true);
        map.bind(49, jump);
    }
    QSettings settings(path, QSettings::IniFormat);
    KeyMap map(settings);
    // A new map starts without a game, so the default plays even though a game's map is stored.
    QCOMPARE(map.action(49), PadAction::button(B::a));
    QSignalSpy playing(&map, &KeyMap::playingChanged);
    QSignalSpy revision(&map, &KeyMap::revisionChanged);

    // The game runs: its map is wanted, and plays only once adopted.
    map.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    QVERIFY(map.gameHasMap());
    QVERIFY(map.adoptionPending());
    QCOMPARE(map.action(49), PadAction::button(B::a));
    map.adoptGameMap();
    QCOMPARE(map.action(49), jump);
    QCOMPARE(map.playingName(), u"Sim Quest"_s);
    QCOMPARE(playing.count(), 1);
    QCOMPARE(revision.count(), 1);
    // The default is edited without touching what plays.
    QVERIFY(!map.editingGame());
    // Editing is back on the default while the game's map plays. The edit is therefore saved
    // without moving the revision, and key 50 stays unbound in play.
    map.bind(50, PadAction::button(B::x));
    QCOMPARE(revision.count(), 1);
    QVERIFY(!map.action(50));

    // Another game without a map: the default wants to play again.
    map.setGame(u"0100152000022000"_s, u"Sim Kart"_s);
    QVERIFY(!map.gameHasMap());
    QVERIFY(map.adoptionPending());
    map.adoptGameMap();
    QCOMPARE(map.action(50), PadAction::button(B::x));
    QVERIFY(map.playingName().isEmpty());

    // Back in the first game; forgetting its map plays the default at once.
    map.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    map.adoptGameMap();
    // Only the step matters here: forgetting the map that is playing moves the revision once, with
    // no call to adoptGameMap().
    const int revisions = revision.count();
    map.forgetGameMap();
    QVERIFY(!map.gameHasMap() && !map.adoptionPending());
    QCOMPARE(map.action(49), PadAction::button(B::a));
    QCOMPARE(revision.count(), revisions + 1);
    // Either result will do: the whole group is gone, or it remains without bindings for this
    // title.
    QVERIFY(!settings.childGroups().contains(u"gameKeyMaps"_s)
        || settings.value(u"gameKeyMaps/0100ABF008968000/keyBindings"_s).isNull());
}

void TestKeyMap::firstEditMakesTheGamesMap()
{
    QSettings settings(m_dir->filePath(u"edit.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    // No game: nothing but the default to edit.
    map.setEditingGame(true);
    QVERIFY(!map.editingGame());
    map.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    QSignalSpy edited(&map, &KeyMap::bindingsChanged);
    map.setEditingGame(true);
    QVERIFY(map.editingGame());
    // Until its first edit, the game's page shows the default.
    QCOMPARE(map.bindings(), map.playing());
    // The editor switched to the game's page, but the table it shows is the same, so nothing is
    // signalled.
    QCOMPARE(edited.count(), 0);
    QVERIFY(!map.gameHasMap());

    // A preset makes its own map, the default stays as it was.
    const Bindings before = map.playing();
    map.setBindings(KeyMap::preset(KeyMap::Preset::action3D));
    map.save();
    QVERIFY(map.gameHasMap());
    QCOMPARE(map.bindings(), KeyMap::preset(KeyMap::Preset::action3D));
    // The game's new map is only wanted so far. The default plays on until the map is adopted.
    QCOMPARE(map.playing(), before);
    QCOMPARE(map.gameMaps().value(u"0100ABF008968000"_s).name, u"Sim Quest"_s);
    QVERIFY(map.adoptionPending());

    // Another game starts: the editor goes back to the default.
    map.setGame(u"0100152000022000"_s, u"Sim Kart"_s);
    QVERIFY(!map.editingGame());
    QCOMPARE(map.bindings(), before);
    // What the console calls no title is none.
    map.setGame(u"not a title"_s, u"x"_s);
    // The name is dropped along with the malformed title, although one was given.
    QVERIFY(map.gameTitle().isEmpty() && map.gameName().isEmpty());
}

// Hand-edited game maps: a group that is no title, or bindings that do not read, are left out and
// said so; the rest load.
void TestKeyMap::storedGameMaps()
{
    QSettings settings(m_dir->filePath(u"stored.conf"_s), QSettings::IniFormat);
    settings.setValue(u"gameKeyMaps/0100ABF008968000/name"_s, u"Sim Quest"_s);
    settings.setValue(u"gameKeyMaps/0100ABF008968000/keyBindings"_s, KeyMap::encode({{49, PadAction::button(B::b)}}));
    // These bindings can be read, so the group's name is the only reason to leave the map out.
    settings.setValue(u"gameKeyMaps/nonsense/keyBindings"_s, KeyMap::encode({{49, PadAction::button(B::x)}}));
    // The entry says "key" where the stored form has "keyCode", so it can't be read, although its
    // title is valid.
    settings.setValue(u"gameKeyMaps/0100152000022000/keyBindings"_s, u"[{\"key\": 49}]"_s);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"gameKeyMaps/nonsense: not a title ID"_s));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"gameKeyMaps/0100152000022000: key bindings unreadable"_s));
    KeyMap map(settings);
    QCOMPARE(map.gameMaps().keys(), QList<QString> {u"0100ABF008968000"_s});
    QCOMPARE(map.gameMaps().value(u"0100ABF008968000"_s).bindings, (Bindings {{49, PadAction::button(B::b)}}));
}

void TestKeyMap::namesFollowLayout_data()
{
    // From a layout of "us,de" in its first group (Y types y) to another layout; whether the key
    // names must be made again, and what the key left of T reads then.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<quint32>("group");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QString>("keyY");

    QTest::newRow("the same keymap compiled again") << u"us,de"_s << 0u << false << u"Y"_s;
    QTest::newRow("its second group") << u"us,de"_s << 1u << true << u"Z"_s;
    // "us,de" has two groups, numbered from 0. Index 2 wraps to 2 mod 2 = 0, which is us again, so
    // no name changes.
    QTest::newRow("a group past the last wraps around to the same") << u"us,de"_s << 2u << false << u"Y"_s;
    QTest::newRow("another keymap") << u"de"_s << 0u << true << u"Z"_s;
}

void TestKeyMap::namesFollowLayout()
{
    QFETCH(QString, layout);
    QFETCH(quint32, group);
    QFETCH(bool, renamed);
    QFETCH(QString, keyY);
    constexpr quint16 macY = 16;

    const auto usDe = KeyLayout::fromNames(u"us,de"_s);
    const auto next = KeyLayout::fromNames(layout);
    QVERIFY2(usDe && next, "xkb-data lacks the us or de layout");
    // The current layout is shared by the whole process, and the row before may have left de in
    // effect. It is set before the map and the spy exist, so this change is not counted.
    KeyLayout::setCurrent(*usDe);
    QCOMPARE(KeyNames::name(macY), u"Y"_s);

    QSettings settings(m_dir->filePath(u"names.conf"_s), QSettings::IniFormat);
    KeyMap map(settings);
    QSignalSpy names(&map, &KeyMap::namesChanged);
    const qint64 revision = map.namesRevision();
    KeyLayout::setCurrent(next->withLayoutIndex(group));
    // The signal must come during setCurrent() itself, since no event loop runs between the call
    // and this check.
    QCOMPARE(names.count(), renamed ? 1 : 0);
    QCOMPARE(map.namesRevision() != revision, renamed);
    QCOMPARE(KeyNames::name(macY), keyY);
}

// No GUI application is needed: the layouts are built by name and not read from a display server.
QTEST_GUILESS_MAIN(TestKeyMap)
#include "tst_keymap.moc"
