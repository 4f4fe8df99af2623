// The consoles remembered by hardware address: what settings of before become, what linking
// teaches, names and forgetting, and what a hand-edited file cannot do to the list.
#include "console/KnownConsoles.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

HardwareAddress mac(const char *text)
{
    return HardwareAddress::parse(QString::fromLatin1(text)).value();
}

struct Saved
{
    QTemporaryDir dir;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};

    // What another run of Tovrin reads back.
    QList<KnownConsoles::Console> reread()
    {
        settings.sync();
        QSettings again(settings.fileName(), QSettings::IniFormat);
        return KnownConsoles(again).consoles();
    }
};

} // namespace

class TestKnownConsoles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneAddressOfBeforeBecomesTheFirst();
    void linkingTeaches();
    void namesAndForgetting();
    void handEditedSettings();
};

void TestKnownConsoles::oneAddressOfBeforeBecomesTheFirst()
{
    Saved saved;
    saved.settings.setValue(u"switchHost"_s, u" 192.168.1.23 "_s);
    KnownConsoles known(saved.settings);
    QCOMPARE(known.consoles(), (QList<KnownConsoles::Console> {{HardwareAddress(), u"游戏机 1"_s, u"192.168.1.23"_s}}));
    QCOMPARE(saved.reread(), known.consoles());
    QCOMPARE(saved.settings.value(u"switchHost"_s).toString(), u" 192.168.1.23 "_s);

    // Nothing saved: nothing known.
    Saved empty;
    QVERIFY(KnownConsoles(empty.settings).consoles().isEmpty());
    QVERIFY(!empty.settings.childGroups().contains(u"consoles"_s));
}

void TestKnownConsoles::linkingTeaches()
{
    Saved saved;
    saved.settings.setValue(u"switchHost"_s, u"192.168.1.23"_s);
    KnownConsoles known(saved.settings);
    QSignalSpy changed(&known, &KnownConsoles::changed);
    QSignalSpy current(&known, &KnownConsoles::currentChanged);

    // Linked where it was saved: the entry learns its hardware address.
    QCOMPARE(known.learn(u"192.168.1.23"_s, mac("98:e8:fa:00:00:01")), 0);
    QCOMPARE(known.consoles().first().hardware, mac("98:e8:fa:00:00:01"));
    QCOMPARE(known.current(), 0);
    // The same again changes nothing.
    QCOMPARE(known.learn(u"192.168.1.23"_s, mac("98:e8:fa:00:00:01")), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(current.count(), 1);

    // A new address (DHCP): the same entry, under its name.
    known.rename(0, u"Living room"_s);
    QCOMPARE(known.learn(u"192.168.1.40"_s, mac("98:e8:fa:00:00:01")), 0);
    QCOMPARE(known.consoles(),
        (QList<KnownConsoles::Console> {{mac("98:e8:fa:00:00:01"), u"Living room"_s, u"192.168.1.40"_s}}));

    // Another console, even at the first one's old address, is one of its own; the table did not
    // say whose it is: the entry at that address, if any, is taken to be it.
    QCOMPARE(known.learn(u"192.168.1.40"_s, mac("98:e8:fa:00:00:02")), 1);
    QCOMPARE(known.learn(u"10.0.0.7"_s, HardwareAddress()), 2);
    QCOMPARE(known.learn(u"10.0.0.7"_s, HardwareAddress()), 2);
    QCOMPARE(known.labels(),
        (QStringList {u"Living room · 192.168.1.40"_s, u"游戏机 1 · 192.168.1.40"_s, u"游戏机 2 · 10.0.0.7"_s}));
    QCOMPARE(known.current(), 2);
    QCOMPARE(saved.reread(), known.consoles());

    // The session moves to an address: the current console follows, by the first entry there.
    known.follow(u"192.168.1.40"_s);
    QCOMPARE(known.current(), 0);
    known.follow(u"172.16.0.1"_s);
    QCOMPARE(known.current(), -1);
}

void TestKnownConsoles::namesAndForgetting()
{
    Saved saved;
    KnownConsoles known(saved.settings);
    known.learn(u"192.168.1.21"_s, mac("98:e8:fa:00:00:01"));
    known.learn(u"192.168.1.22"_s, mac("98:e8:fa:00:00:02"));
    known.learn(u"192.168.1.23"_s, mac("98:e8:fa:00:00:03"));
    QCOMPARE(known.names(), (QStringList {u"游戏机 1"_s, u"游戏机 2"_s, u"游戏机 3"_s}));

    // Names are trimmed and capped; an empty one keeps the old.
    known.rename(0, u"  Bed\troom  "_s);
    known.rename(1, QString(200, u'x'));
    known.rename(2, u"   "_s);
    QCOMPARE(known.names(), (QStringList {u"Bed room"_s, QString(KnownConsoles::maxNameLength, u'x'), u"游戏机 3"_s}));

    // Forgetting the current one leaves none current; one before it moves the index along.
    QCOMPARE(known.current(), 2);
    known.forget(0);
    QCOMPARE(known.current(), 1);
    known.forget(1);
    QCOMPARE(known.current(), -1);
    known.forget(5);
    QCOMPARE(known.consoles().size(), 1);
    // A new one takes the first free default name.
    known.learn(u"192.168.1.24"_s, mac("98:e8:fa:00:00:04"));
    QCOMPARE(known.names().last(), u"游戏机 1"_s);
    QCOMPARE(saved.reread(), known.consoles());
}

void TestKnownConsoles::handEditedSettings()
{
    Saved saved;
    QSettings &s = saved.settings;
    s.beginWriteArray(u"consoles"_s);
    const QStringList rows[] {
        {u"98:e8:fa:00:00:01"_s, u"Good"_s, u"192.168.1.20"_s},
        // A second entry for the same console.
        {u"98-E8-FA-00-00-01"_s, u"Again"_s, u"192.168.1.21"_s},
        // Not a hardware address: the entry stays, without one.
        {u"not a mac"_s, u"Odd"_s, u"192.168.1.22"_s},
        // No address: nothing to link to.
        {u"98:e8:fa:00:00:03"_s, u"Nowhere"_s, u""_s},
        {u""_s, u""_s, u"192.168.1.23"_s},
    };
    for (int i = 0; i < 5; ++i) {
        s.setArrayIndex(i);
        s.setValue(u"hardware"_s, rows[i][0]);
        s.setValue(u"name"_s, rows[i][1]);
        s.setValue(u"address"_s, rows[i][2]);
    }
    for (int i = 5; i < 60; ++i) {
        s.setArrayIndex(i);
        s.setValue(u"address"_s, u"10.0.%1.1"_s.arg(i));
    }
    s.endArray();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"consoles/3/hardware: not a hardware address"_s));
    KnownConsoles known(s);
    QCOMPARE(known.consoles().size(), KnownConsoles::maxConsoles);
    QCOMPARE(known.consoles().mid(0, 3),
        (QList<KnownConsoles::Console> {{mac("98:e8:fa:00:00:01"), u"Good"_s, u"192.168.1.20"_s},
            {HardwareAddress(), u"Odd"_s, u"192.168.1.22"_s}, {HardwareAddress(), u"游戏机 1"_s, u"192.168.1.23"_s}}));
}

QTEST_GUILESS_MAIN(TestKnownConsoles)
#include "tst_knownconsoles.moc"
