/*
 * Tests PhoneDoctor from its text helpers up to whole checks. The first tests hand strings to the
 * parsers and command builders. The ufw test then writes files into a temporary directory and
 * gives the doctor an unconnected bus, while the firewalld test names files that do not exist and
 * puts a mock service on a test bus, so each check can find one firewall at most. Results from
 * files are read as soon as check() returns; those from the bus are awaited through changed.
 */
#include "DbusMockBus.h"
#include "app/PhoneDoctor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// Two neighbouring ports, so the commands expected below join them into one range.
const QList<quint16> ports = {8787, 8788};
// Serves as both the bus name and the main interface of the mock, and as the prefix of the zone
// interface.
const QString firewalld = u"org.fedoraproject.FirewallD1"_s;
const QString firewalldPath = u"/org/fedoraproject/FirewallD1"_s;

// Opening this way truncates an existing file. A failed open or a short write gives false, so a
// test stops before it reads a half-made setup.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// What keeps phones from the page: ufw read from its files, firewalld over the bus, the exact
// command that opens the ports, and nothing once a phone has come.
class TestPhoneDoctor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ufwRules_data();
    void ufwRules();
    void commands();
    void ufwFromItsFiles_data();
    void ufwFromItsFiles();
    void firewalldOverTheBus();
};

void TestPhoneDoctor::ufwRules_data()
{
    QTest::addColumn<QByteArray>("rules");
    // Verdicts travel as int and are cast back in ufwRules.
    QTest::addColumn<int>("verdict");
    // Each tuple ends in a newline, so several can be joined into one rules text. The "-A" line
    // stands for the rule lines between tuples, which must not disturb the reading.
    const auto tuple = [](const char *rest) -> QByteArray {
        return QByteArray("### tuple ### ") + rest + "\n-A ufw-user-input ...\n";
    };
    // Empty text means the rules could not be read, which is unknown and not blocked.
    QTest::newRow("not readable") << QByteArray() << int(PhoneDoctor::Verdict::unknown);
    // No single rule has to cover everything: one opens 8787, the other 8788, and together they
    // are enough.
    QTest::newRow("both ports") << tuple("allow tcp 8787 0.0.0.0/0 any 0.0.0.0/0 in")
            + tuple("allow tcp 8788 0.0.0.0/0 any 0.0.0.0/0 in")
                                << int(PhoneDoctor::Verdict::allowed);
    QTest::newRow("a range") << tuple("allow tcp 8787:8788 0.0.0.0/0 any 0.0.0.0/0 in")
                             << int(PhoneDoctor::Verdict::allowed);
    // "any" includes tcp, and the list holds both ports beside an unrelated 80.
    QTest::newRow("a list, any protocol")
        << tuple("allow any 80,8787,8788 0.0.0.0/0 any 0.0.0.0/0 in") << int(PhoneDoctor::Verdict::allowed);
    // 8788 stays closed, and one closed port is enough for blocked.
    QTest::newRow("one port only") << tuple("allow tcp 8787 0.0.0.0/0 any 0.0.0.0/0 in")
                                   << int(PhoneDoctor::Verdict::blocked);
    QTest::newRow("udp") << tuple("allow udp 8787:8788 0.0.0.0/0 any 0.0.0.0/0 in")
                         << int(PhoneDoctor::Verdict::blocked);
    QTest::newRow("denied") << tuple("deny tcp 8787:8788 0.0.0.0/0 any 0.0.0.0/0 in")
                            << int(PhoneDoctor::Verdict::blocked);
    QTest::newRow("outgoing") << tuple("allow tcp 8787:8788 0.0.0.0/0 any 0.0.0.0/0 out")
                              << int(PhoneDoctor::Verdict::blocked);
    // An application name and a dash stand before the direction here, so the direction is not at a
    // fixed place counted from the start.
    QTest::newRow("only other ports") << tuple("allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 OpenSSH - in")
                                      << int(PhoneDoctor::Verdict::blocked);
}

void TestPhoneDoctor::ufwRules()
{
    QFETCH(QByteArray, rules);
    QFETCH(int, verdict);
    QCOMPARE(PhoneDoctor::ufwAllows(rules, ports), PhoneDoctor::Verdict(verdict));
}

void TestPhoneDoctor::commands()
{
    QCOMPARE(PhoneDoctor::ufwCommand(ports), u"sudo ufw allow 8787:8788/tcp"_s);
    // The ports come unsorted and with a gap: they are put in ascending order, and each gets its
    // own command instead of a range.
    QCOMPARE(PhoneDoctor::ufwCommand({9000, 8787}), u"sudo ufw allow 8787/tcp && sudo ufw allow 9000/tcp"_s);
    // firewall-cmd writes a range with a dash where ufw uses a colon. The reload is needed because
    // --permanent alone leaves the running firewall as it was.
    QCOMPARE(PhoneDoctor::firewalldCommand(u"home"_s, ports),
        u"sudo firewall-cmd --permanent --zone=home --add-port=8787-8788/tcp && sudo firewall-cmd --reload"_s);
    // The value may be quoted, comments and other settings are passed over, and the key must match
    // whole: ENABLED_NOT=yes does not count.
    QVERIFY(PhoneDoctor::ufwEnabled("# comment\nENABLED=yes\nLOGLEVEL=low\n"));
    QVERIFY(PhoneDoctor::ufwEnabled("ENABLED=\"yes\"\n"));
    QVERIFY(!PhoneDoctor::ufwEnabled("ENABLED=no\n"));
    QVERIFY(!PhoneDoctor::ufwEnabled("ENABLED_NOT=yes\n"));
    QVERIFY(PhoneDoctor::ufwAcceptsByDefault("DEFAULT_INPUT_POLICY=\"ACCEPT\"\n"));
    QVERIFY(!PhoneDoctor::ufwAcceptsByDefault("DEFAULT_INPUT_POLICY=\"DROP\"\n"));
}

void TestPhoneDoctor::ufwFromItsFiles_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<int>("firewall");
    // Whether a command is expected; without one the doctor's command is empty.
    QTest::addColumn<bool>("command");
    QTest::newRow("inactive") << QByteArray("ENABLED=no\n") << QByteArray() << int(PhoneDoctor::Firewall::none)
                              << false;
    // The rules file is never written in this case. Not knowing the rules still leads to a
    // command, as closed ports do.
    QTest::newRow("active, rules root's")
        << QByteArray("ENABLED=yes\n") << QByteArray() << int(PhoneDoctor::Firewall::ufw) << true;
    QTest::newRow("active, ports closed")
        << QByteArray("ENABLED=yes\n") << QByteArray("### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 in\n")
        << int(PhoneDoctor::Firewall::ufw) << true;
    // ufw is still reported as the firewall; only the command goes away, since the rules cover
    // both ports.
    QTest::newRow("active, ports open") << QByteArray("ENABLED=yes\n")
                                        << QByteArray("### tuple ### allow tcp 8787:8788 0.0.0.0/0 any 0.0.0.0/0 in\n")
                                        << int(PhoneDoctor::Firewall::ufw) << false;
}

void TestPhoneDoctor::ufwFromItsFiles()
{
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, rules);
    QFETCH(int, firewall);
    QFETCH(bool, command);
    QTemporaryDir dir;
    FirewallFiles files {dir.filePath(u"ufw.conf"_s), dir.filePath(u"default"_s), dir.filePath(u"user.rules"_s)};
    QVERIFY(write(files.ufwConf, conf));
    // With incoming traffic dropped by default, the outcome rests on the rules.
    QVERIFY(write(files.ufwDefaults, "DEFAULT_INPUT_POLICY=\"DROP\"\n"));
    if (!rules.isEmpty())
        QVERIFY(write(files.ufwRules, rules));
    // No system bus: no firewalld.
    PhoneDoctor doctor(QDBusConnection(QString()), files);
    doctor.check(ports);
    QCOMPARE(doctor.firewall(), PhoneDoctor::Firewall(firewall));
    QCOMPARE(doctor.command(), command ? u"sudo ufw allow 8787:8788/tcp"_s : QString());
    // Something to say until a phone comes, the firewall or else the Wi-Fi; then nothing.
    QVERIFY(!doctor.advice().isEmpty());
    QVERIFY(doctor.reportText().contains(firewall == int(PhoneDoctor::Firewall::ufw) ? u"ufw active"_s : u"none"_s));
    // Set up after check(), so it counts only what phoneSeen() emits. The second call must stay
    // silent, hence one signal for two calls.
    QSignalSpy changed(&doctor, &PhoneDoctor::changed);
    doctor.phoneSeen();
    doctor.phoneSeen();
    QCOMPARE(changed.count(), 1);
    QVERIFY(doctor.advice().isEmpty());
}

void TestPhoneDoctor::firewalldOverTheBus()
{
    // A bus that cannot be set up skips the test, but once it is there, a mock that does not start
    // is a failure.
    test::DbusMockBus bus;
    if (!bus.problem().isEmpty())
        QSKIP(qPrintable(bus.problem()));
    QVERIFY2(bus.startMock(firewalld, firewalldPath, firewalld), qPrintable(bus.problem()));
    // The empty interface name means the mock's main one. The reply type is checked so that a
    // method the mock refused fails here, not later as a puzzling verdict.
    QCOMPARE(bus.mock(firewalld, firewalldPath, u"AddMethod"_s,
                    {QString(), u"getDefaultZone"_s, QString(), u"s"_s, u"ret = 'home'"_s})
                 .type(),
        QDBusMessage::ReplyMessage);
    // Only the page's port is open in that zone.
    QCOMPARE(bus.mock(firewalld, firewalldPath, u"AddMethod"_s,
                    {QString(firewalld + u".zone"_s), u"queryPort"_s, u"sss"_s, u"b"_s, u"ret = args[1] == '8787'"_s})
                 .type(),
        QDBusMessage::ReplyMessage);

    QTemporaryDir dir;
    // None of these files exists, so ufw cannot be found and the bus has to give the answer.
    FirewallFiles files {dir.filePath(u"none"_s), dir.filePath(u"none"_s), dir.filePath(u"none"_s)};
    PhoneDoctor doctor(bus.connection(), files);
    // Connected before check(), so the signal cannot slip by before the wait.
    QSignalSpy changed(&doctor, &PhoneDoctor::changed);
    doctor.check(ports);
    QVERIFY(changed.wait(5000));
    QCOMPARE(doctor.firewall(), PhoneDoctor::Firewall::firewalld);
    // The mock says yes to 8787 and no to 8788, so the verdict is blocked. The command below still
    // names both ports as one range.
    QCOMPARE(doctor.verdict(), PhoneDoctor::Verdict::blocked);
    QCOMPARE(doctor.command(),
        u"sudo firewall-cmd --permanent --zone=home --add-port=8787-8788/tcp && sudo firewall-cmd --reload"_s);
    // One question per port, 8787 first, in the zone "home" that getDefaultZone returned.
    const QList<QVariantList> asked = bus.callArguments(firewalld, firewalldPath, u"queryPort"_s);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.first(), (QVariantList {u"home"_s, u"8787"_s, u"tcp"_s}));
}

QTEST_MAIN(TestPhoneDoctor)
#include "tst_phonedoctor.moc"
