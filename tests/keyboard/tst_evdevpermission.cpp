// The keyboard permission: the shipped udev rule, the script that installs it, and
// KeyboardPermission's flow. pkexec never runs here and the real /etc/udev is never touched: the
// script runs as this user against a temporary rules directory, with udevadm and modprobe
// replaced by stand-ins that note how they were called.
#include "keyboard/KeyboardPermission.h"
#include "keyboard/backends/evdev/LibevdevDeviceLayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using Done = KeyboardPermission::Done;

// A directory with udevadm and modprobe stand-ins; udevadm fails for the subcommand named in
// SHIM_FAIL.
struct Shims
{
    Shims()
    {
        QDir(dir.path()).mkdir(u"bin"_s);
        write(u"bin/udevadm"_s,
            "#!/bin/sh\n"
            "echo \"udevadm $*\" >> \"$SHIM_LOG\"\n"
            "if [ \"$1\" = \"$SHIM_FAIL\" ]; then echo \"udevadm: $1 failed\" >&2; exit 1; fi\n");
        write(u"bin/modprobe"_s, "#!/bin/sh\necho \"modprobe $*\" >> \"$SHIM_LOG\"\n");
    }

    void write(const QString &name, const QByteArray &text)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs what would run as root, as this user, with the stand-ins first on the path.
    void run(const QStringList &arguments, const QString &fail, Done done)
    {
        QStringList env {u"PATH="_s + dir.filePath(u"bin"_s) + u":/usr/sbin:/usr/bin:/sbin:/bin"_s,
            u"SHIM_LOG="_s + log(), u"SHIM_FAIL="_s + fail};
        runner(u"/usr/bin/env"_s, env + arguments, std::move(done));
    }

    QString log() const { return dir.filePath(u"log"_s); }
    QStringList calls() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString rulesDir() const { return dir.filePath(u"etc/udev/rules.d"_s); }
    QString quirksFile() const { return dir.filePath(u"etc/libinput/local-overrides.quirks"_s); }
    // The script's arguments after "sh -c SCRIPT sh", pointed at this directory.
    QStringList scriptArguments() const
    {
        return {u"/bin/sh"_s, u"-c"_s, KeyboardPermission::installScript(), u"sh"_s, KeyboardPermission::rule(),
            KeyboardPermission::quirk(), rulesDir(), quirksFile()};
    }
    QString read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QObject context;
    KeyboardPermission::Runner runner = KeyboardPermission::processRunner(&context);
};

QStringList ruleLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#'))
            lines.append(line);
    }
    return lines;
}

} // namespace

class TestEvdevPermission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ruleGrantsKeyboardsAndUinput();
    void quirkMarksTheVirtualKeyboardInternal();
    void script_data();
    void script();
    void quirkJoinsLocalOverridesOnce();
    void installEndToEndWithoutRoot();
    void outcomes_data();
    void outcomes();
    void onlyOneInstallAtATime();
    void processRunnerReports();
    void destroyedWhileRunning();
};

void TestEvdevPermission::ruleGrantsKeyboardsAndUinput()
{
    QCOMPARE(ruleLines(KeyboardPermission::rule()),
        (QStringList {
            uR"(SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_KEYBOARD}=="1", TAG+="uaccess")"_s,
            uR"(SUBSYSTEM=="misc", KERNEL=="uinput", OPTIONS+="static_node=uinput", TAG+="uaccess")"_s,
        }));
    // uaccess becomes an ACL in 73-seat-late.rules: the tag must be set before it runs.
    const QString name = QFileInfo(KeyboardPermission::rulePath()).fileName();
    QVERIFY(name < u"73-seat-late.rules"_s);
    QCOMPARE(QFileInfo(KeyboardPermission::rulePath()).path(), u"/etc/udev/rules.d"_s);
    // A file in /etc/udev/rules.d hides one of the same name in /usr/lib/udev/rules.d: the
    // packaged rule keeps its own name.
    QVERIFY(name != u"70-tovrin-uinput.rules"_s);
}

void TestEvdevPermission::quirkMarksTheVirtualKeyboardInternal()
{
    // libinput pairs the touchpad (disable-while-typing) and the tablet-mode switch only with
    // internal keyboards; the laptop's keys now come from our virtual keyboard.
    const QStringList lines = ruleLines(KeyboardPermission::quirk());
    QCOMPARE(lines.first(), u"[Tovrin virtual keyboard]"_s);
    QVERIFY(lines.contains(u"MatchName=%1"_s.arg(QLatin1StringView(LibevdevDeviceLayer::defaultVirtualName))));
    QVERIFY(lines.contains(u"MatchUdevType=keyboard"_s));
    QVERIFY(lines.contains(u"AttrKeyboardIntegration=internal"_s));
    QCOMPARE(KeyboardPermission::quirksPath(), u"/etc/libinput/local-overrides.quirks"_s);
}

void TestEvdevPermission::script_data()
{
    QTest::addColumn<QString>("fail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("calls");

    // Only keyboards and uinput are triggered, not every input device.
    const QStringList all {u"modprobe uinput"_s, u"udevadm control --reload"_s,
        u"udevadm trigger --action=change --subsystem-match=input --property-match=ID_INPUT_KEYBOARD=1"_s,
        u"udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput"_s,
        u"udevadm settle --timeout=10"_s};
    QTest::addRow("all well") << QString() << 0 << all;
    QTest::addRow("reload fails: stop, report") << u"control"_s << 1 << all.mid(0, 2);
    QTest::addRow("trigger fails: stop, report") << u"trigger"_s << 1 << all.mid(0, 3);
    // Waiting for udev is a courtesy: the poll sees the access whenever it comes.
    QTest::addRow("settle times out: still done") << u"settle"_s << 0 << all;
}

void TestEvdevPermission::script()
{
    QFETCH(QString, fail);
    QFETCH(int, exitCode);
    QFETCH(QStringList, calls);

    Shims shims;
    std::optional<std::pair<int, QString>> result;
    shims.run(shims.scriptArguments(), fail, [&](int code, const QString &output) { result = {code, output}; });
    QTRY_VERIFY(result);
    QCOMPARE(result->first, exitCode);
    QCOMPARE(shims.calls(), calls);
    if (exitCode != 0)
        QVERIFY2(result->second.contains(fail + u" failed"_s), qPrintable(result->second));

    QFile installed(shims.rulesDir() + u"/70-tovrin-local.rules"_s);
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(installed.readAll()), KeyboardPermission::rule());
    QCOMPARE(installed.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    QVERIFY(installed.permissions().testFlag(QFile::ReadOther));
    // Nothing else is left in udev's directory (the file written before the rename included).
    QCOMPARE(QDir(shims.rulesDir()).entryList(QDir::Files | QDir::Hidden), QStringList {u"70-tovrin-local.rules"_s});
    QVERIFY(shims.read(shims.quirksFile()).contains(KeyboardPermission::quirk()));
}

void TestEvdevPermission::quirkJoinsLocalOverridesOnce()
{
    Shims shims;
    QDir().mkpath(QFileInfo(shims.quirksFile()).path());
    const QString mine = u"[Touchpad of this laptop]\nMatchName=Foo\nAttrPalmPressureThreshold=60\n"_s;
    {
        QFile file(shims.quirksFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mine.toUtf8());
    }
    for (int run = 0; run < 2; ++run) {
        std::optional<int> result;
        shims.run(shims.scriptArguments(), {}, [&](int code, const QString &) { result = code; });
        QTRY_VERIFY(result);
        QCOMPARE(*result, 0);
    }
    const QString quirks = shims.read(shims.quirksFile());
    // The administrator's own quirks stay; ours is there once, however often it is installed.
    QVERIFY(quirks.startsWith(mine));
    QCOMPARE(quirks.count(u"[Tovrin virtual keyboard]"_s), 1);
}

void TestEvdevPermission::installEndToEndWithoutRoot()
{
    Shims shims;
    QString program;
    QStringList given;
    // Stands in for pkexec: runs the command as this user, into the temporary directories.
    KeyboardPermission permission([&](const QString &p, const QStringList &arguments, Done done) {
        program = p;
        given = arguments;
        QStringList redirected = arguments;
        QCOMPARE(redirected.size(), 8);
        QCOMPARE(redirected.at(6), u"/etc/udev/rules.d"_s);
        QCOMPARE(redirected.at(7), KeyboardPermission::quirksPath());
        redirected[6] = shims.rulesDir();
        redirected[7] = shims.quirksFile();
        shims.run(redirected, {}, std::move(done));
    });
    QSignalSpy finished(&permission, &KeyboardPermission::finished);
    QSignalSpy busy(&permission, &KeyboardPermission::busyChanged);

    permission.install();
    QVERIFY(permission.busy());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(program, u"pkexec"_s);
    QCOMPARE(finished.first(), (QVariantList {true, u"键盘权限已开启。"_s}));
    QVERIFY(!permission.busy());
    QCOMPARE(busy.size(), 2);
    QCOMPARE(shims.read(shims.rulesDir() + u"/70-tovrin-local.rules"_s), KeyboardPermission::rule());
    // Root is handed the texts themselves, not a file that another program of the user could
    // rewrite (a RUN+= line) while the password dialog is open.
    QCOMPARE(given.at(4), KeyboardPermission::rule());
    QCOMPARE(given.at(5), KeyboardPermission::quirk());
}

void TestEvdevPermission::outcomes_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::addRow("installed") << 0 << QString() << true << u"键盘权限已开启。"_s;
    QTest::addRow("password dialog dismissed")
        << KeyboardPermission::dismissed << QString() << false << u"已取消，没有做任何改动。"_s;
    QTest::addRow("not authorized") << KeyboardPermission::notAuthorized
                                    << u"Error executing command as another user: Not authorized"_s << false
                                    << u"没有得到管理员授权，没有做任何改动。"_s;
    QTest::addRow("no pkexec") << KeyboardPermission::notStarted << u"execvp: No such file or directory"_s << false
                               << u"找不到 pkexec，无法请求管理员权限。"_s;
    QTest::addRow("script failed, with what it said")
        << 1 << u"udevadm: control failed\n"_s << false << u"安装键盘权限失败（退出码 1）：udevadm: control failed"_s;
    QTest::addRow("script failed silently") << 4 << QString() << false << u"安装键盘权限失败（退出码 4）"_s;
}

void TestEvdevPermission::outcomes()
{
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    KeyboardPermission permission([&](const QString &, const QStringList &, Done done) { done(exitCode, output); });
    QSignalSpy finished(&permission, &KeyboardPermission::finished);
    permission.install();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList {ok, message}));
    QVERIFY(!permission.busy());
}

void TestEvdevPermission::onlyOneInstallAtATime()
{
    int runs = 0;
    Done pending;
    KeyboardPermission permission([&](const QString &, const QStringList &, Done done) {
        ++runs;
        pending = std::move(done);
    });
    QSignalSpy finished(&permission, &KeyboardPermission::finished);
    permission.install();
    permission.install();
    QCOMPARE(runs, 1);
    pending(0, {});
    QCOMPARE(finished.size(), 1);
    // Done: a new attempt may start.
    permission.install();
    QCOMPARE(runs, 2);
}

void TestEvdevPermission::processRunnerReports()
{
    QObject context;
    const KeyboardPermission::Runner runner = KeyboardPermission::processRunner(&context);
    std::optional<std::pair<int, QString>> exited;
    std::optional<std::pair<int, QString>> missing;
    std::optional<std::pair<int, QString>> killed;
    runner(u"/bin/sh"_s, {u"-c"_s, u"echo out; echo err >&2; exit 3"_s}, [&](int code, const QString &output) {
        exited = {code, output};
    });
    runner(u"/nonexistent/tovrin-no-such-program"_s, {}, [&](int code, const QString &output) {
        missing = {code, output};
    });
    runner(u"/bin/sh"_s, {u"-c"_s, u"kill -9 $$"_s}, [&](int code, const QString &output) { killed = {code, output}; });
    // Nothing is waited for on the calling thread.
    QVERIFY(!exited && !missing && !killed);
    QTRY_VERIFY(exited && missing && killed);
    QCOMPARE(*exited, (std::pair<int, QString> {3, u"out\nerr\n"_s}));
    QCOMPARE(missing->first, KeyboardPermission::notStarted);
    QCOMPARE(killed->first, KeyboardPermission::crashed);
}

void TestEvdevPermission::destroyedWhileRunning()
{
    Done pending;
    auto permission = std::make_unique<KeyboardPermission>(
        [&](const QString &, const QStringList &, Done done) { pending = std::move(done); });
    QPointer<KeyboardPermission> watched = permission.get();
    permission->install();
    permission.reset();
    // The answer comes after the window (and the helper) went away: it lands nowhere.
    pending(0, {});
    QVERIFY(!watched);
}

QTEST_GUILESS_MAIN(TestEvdevPermission)
#include "tst_evdevpermission.moc"
