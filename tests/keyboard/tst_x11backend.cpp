// The X11 backend's parts that need no X server: which passive grabs a policy makes, and what
// happens when there is no display at all.
#include "RecordingOutput.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "keyboard/backends/x11/X11Grabs.h"
#include "model/PadState.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// X modifier bits.
constexpr unsigned shiftBit = 0x01, lockBit = 0x02, controlBit = 0x04, mod1 = 0x08, mod2 = 0x10, mod4 = 0x40,
                   mod5 = 0x80;

// Xvfb's and a usual desktop's US mapping: Alt on Mod1, Num Lock on Mod2, Super on Mod4,
// ISO_Level3_Shift (keycode 92, no Mac counterpart) on Mod5.
std::array<QList<quint8>, 8> usMapping()
{
    return {QList<quint8> {50, 62}, {66}, {37, 105}, {64, 108, 205}, {77}, {}, {133, 134, 206, 207}, {92, 203}};
}

// German: AltGr (keycode 108) is ISO_Level3_Shift on Mod5, so Mod5 is an Alt too.
std::array<QList<quint8>, 8> deMapping()
{
    return {QList<quint8> {50, 62}, {66}, {37, 105}, {64, 205}, {77}, {}, {133, 134, 206, 207}, {92, 108, 203}};
}

CapturePolicy policy(bool capturing, bool recording, quint64 toggleModifiers, QList<quint16> mapped)
{
    CapturePolicy result;
    result.capturing = capturing;
    result.recording = recording;
    result.toggleKey = MacKey::grave;
    result.toggleModifiers = toggleModifiers;
    result.mappedKeys = std::move(mapped);
    return result;
}

QList<unsigned> states(const std::bitset<256> &set)
{
    QList<unsigned> list;
    for (unsigned state = 0; state < 256; ++state) {
        if (set[state])
            list.append(state);
    }
    return list;
}

} // namespace

class TestX11Backend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modifierBits();
    void chordGrabs_data();
    void chordGrabs();
    void mappedKeyGrabs();
    void noGrabsWhileRecording();
    void noDisplayFallsBack();
};

void TestX11Backend::modifierBits()
{
    const auto us = X11ModifierBits::fromMapping(usMapping());
    QCOMPARE(us.shift, quint8(shiftBit));
    QCOMPARE(us.control, quint8(controlBit));
    QCOMPARE(us.option, quint8(mod1));
    QCOMPARE(us.command, quint8(mod4));
    QCOMPARE(X11ModifierBits::fromMapping(deMapping()).option, quint8(mod1 | mod5));
}

void TestX11Backend::chordGrabs_data()
{
    QTest::addColumn<bool>("german");
    QTest::addColumn<quint64>("modifiers");
    QTest::addColumn<unsigned>("required");
    QTest::addColumn<int>("count");

    // The chord's modifiers exactly, each free lock bit either way.
    QTest::newRow("Ctrl: 4 free bits") << false << EventFlags::control << controlBit << 16;
    QTest::newRow("Ctrl on German: AltGr is no free bit") << true << EventFlags::control << controlBit << 8;
    QTest::newRow("Shift+Super") << false << (EventFlags::shift | EventFlags::command) << (shiftBit | mod4) << 16;
    QTest::newRow("no modifiers") << false << quint64(0) << 0u << 16;
}

void TestX11Backend::chordGrabs()
{
    QFETCH(bool, german);
    QFETCH(quint64, modifiers);
    QFETCH(unsigned, required);
    QFETCH(int, count);

    const auto bits = X11ModifierBits::fromMapping(german ? deMapping() : usMapping());
    const X11GrabSet grabs = x11Grabs(policy(false, false, modifiers, {MacKey::w}), bits);
    QCOMPARE(grabs.keys(), QList<quint8> {49}); // capture off: the chord only
    const QList<unsigned> list = states(grabs.value(49));
    QCOMPARE(list.size(), count);
    const unsigned chordBits = shiftBit | controlBit | bits.option | mod4;
    for (unsigned state : list)
        QCOMPARE(state & chordBits, required);
    QVERIFY(list.contains(required | lockBit | mod2));
}

void TestX11Backend::mappedKeyGrabs()
{
    const auto bits = X11ModifierBits::fromMapping(usMapping());
    const X11GrabSet grabs = x11Grabs(policy(true, false, EventFlags::control, {MacKey::w, MacKey::grave, 127}), bits);
    // W, and grave for both reasons; a key without an X keycode is skipped.
    QCOMPARE(grabs.keys(), (QList<quint8> {25, 49}));
    const QList<unsigned> w = states(grabs.value(25));
    QCOMPARE(w.size(), 128);
    for (unsigned state : w)
        QCOMPARE(state & mod4, 0u);
    QCOMPARE(grabs.value(49), grabs.value(25));

    // No Super anywhere in the mapping: every state is taken, a Super chord never.
    auto noSuper = usMapping();
    noSuper[6].clear();
    const auto plain = X11ModifierBits::fromMapping(noSuper);
    QCOMPARE(states(x11Grabs(policy(true, false, EventFlags::command, {MacKey::w}), plain).value(25)).size(), 256);
    QVERIFY(!x11Grabs(policy(false, false, EventFlags::command, {MacKey::w}), plain).contains(49));
}

void TestX11Backend::noGrabsWhileRecording()
{
    const auto bits = X11ModifierBits::fromMapping(usMapping());
    QVERIFY(x11Grabs(policy(true, true, EventFlags::control, {MacKey::w}), bits).isEmpty());
    CapturePolicy modifierChord = policy(false, false, EventFlags::control, {});
    modifierChord.toggleKey = MacKey::leftShift;
    QVERIFY(x11Grabs(modifierChord, bits).isEmpty());
}

void TestX11Backend::noDisplayFallsBack()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"x.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings);
    test::RecordingOutput output;
    PadState pad(output);
    // A display nobody serves: the permission looks given, the start fails, the poll retries.
    KeyboardCapture capture(pad, keymap, std::make_unique<PlatformCaptureBackends>(":4093"));
    QVERIFY(capture.trusted());
    capture.start();
    QVERIFY(!capture.hasTap());
    QVERIFY(!capture.trusted());
    QVERIFY(capture.watchingTrust());
}

QTEST_GUILESS_MAIN(TestX11Backend)
#include "tst_x11backend.moc"
