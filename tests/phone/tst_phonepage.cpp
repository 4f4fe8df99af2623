// The phone page in headless Chromium against the real server, playing the simulated console:
// browser/drive.mjs touches the page and stops after each step; this side checks what reached the
// pad and the console, then lets it go on. browser/texts.mjs reads the page's texts in the phone's
// language.
#include "SimulatedConsole.h"
#include "console/SysBotBase.h"
#include "model/PadState.h"
#include "model/Turbo.h"
#include "phone/PhoneServer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// node running a script of browser/, spoken to line by line.
class Driver
{
public:
    ~Driver()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &script, const QStringList &arguments, QString *why)
    {
        const QString node = QStandardPaths::findExecutable(u"node"_s);
        const QDir dir(QStringLiteral(TOVRIN_BROWSER_TEST_DIR));
        if (node.isEmpty() || !QFileInfo::exists(dir.filePath(u"node_modules/playwright-core/package.json"_s))) {
            *why = u"node or playwright-core is missing: run scripts/deps.sh"_s;
            return false;
        }
        m_process.setWorkingDirectory(dir.path());
        m_process.start(node, QStringList {dir.filePath(script)} + arguments);
        if (!m_process.waitForStarted(10000)) {
            *why = m_process.errorString();
            return false;
        }
        return true;
    }

    // The name of the next step the page has reached; empty when the driver failed or went quiet.
    QString nextStep(int ms = 30000)
    {
        // Whether a line came or not is read from m_out below.
        (void)QTest::qWaitFor(
            [&] {
                m_out += m_process.readAllStandardOutput();
                return m_out.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            ms);
        m_out += m_process.readAllStandardOutput();
        const qsizetype end = m_out.indexOf('\n');
        if (end < 0)
            return {};
        const QByteArray line = m_out.left(end).trimmed();
        m_out.remove(0, end + 1);
        return line.startsWith("step ") ? QString::fromUtf8(line.mid(5)) : QString::fromUtf8(line);
    }

    void goOn() { m_process.write("ok\n"); }

    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_out;
};

// A screenshot as the console gives one: 1280 x 720, here of one colour the page can tell.
QByteArray screenshot(Qt::GlobalColor colour)
{
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

class TestPhonePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsThroughTheServer();
    void textsFollowThePhonesLanguage();

private:
    void startServer(quint16 httpPort, quint16 webSocketPort);
    // The console's lines since the last call, terminators removed, but for the link's heartbeat.
    QByteArrayList consoleLines();

    sim::SimulatedConsole m_console;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SysBotBase> m_session;
    std::unique_ptr<PadState> m_pad;
    std::unique_ptr<PhoneServer> m_server;
};

QByteArrayList TestPhonePage::consoleLines()
{
    QByteArrayList lines;
    for (const auto &line : m_console.lines()) {
        // Every few seconds, whatever the phone does.
        if (line.text.trimmed() != "getVersion")
            lines.append(line.text.trimmed());
    }
    m_console.clearLines();
    return lines;
}

void TestPhonePage::startServer(quint16 httpPort, quint16 webSocketPort)
{
    PhoneServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.httpPort = httpPort;
    options.webSocketPort = webSocketPort;
    m_server = std::make_unique<PhoneServer>(*m_pad, std::make_unique<NullDnsSdPublisher>(), options);
    m_server->start();
}

void TestPhonePage::playsThroughTheServer()
{
    m_console.setPaceMs(0);
    QVERIFY(m_console.listen());
    m_settings = std::make_unique<QSettings>(m_dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    m_settings->setValue(u"switchHost"_s, u"127.0.0.1"_s);
    m_session = std::make_unique<SysBotBase>(*m_settings, SysBotBase::Options {m_console.port(), m_dir.path()});
    m_pad = std::make_unique<PadState>(*m_session);
    Turbo turbo(*m_pad);
    m_session->setEnabled(true);
    m_session->connect();
    QTRY_COMPARE(m_session->status(), ConsoleStatus::connected());

    startServer(0, 0);
    QVERIFY2(!m_server->error(), qPrintable(m_server->error().value_or(QString())));
    const quint16 httpPort = m_server->httpPort();
    const quint16 webSocketPort = m_server->webSocketPort();

    Driver driver;
    QString why;
    QVERIFY2(driver.start(u"drive.mjs"_s, {u"http://127.0.0.1:%1/"_s.arg(httpPort)}, &why), qPrintable(why));
    const auto expectStep = [&](const QString &name, int ms = 30000) {
        const QString step = driver.nextStep(ms);
        if (step != name)
            qWarning("%s", driver.errors().constData());
        return step == name;
    };

    QVERIFY(expectStep(u"online"_s, 90000));
    QTRY_COMPARE(m_server->phones(), 1);
    driver.goOn();

    QVERIFY(expectStep(u"holding"_s));
    QTRY_VERIFY(m_pad->pressed().contains(PadButton::a));
    QTRY_VERIFY(m_pad->sticks().left.x > 0.5 && m_pad->sticks().left.y > 0.5);
    QTRY_VERIFY(m_console.controller().isHeld(QLatin1StringView("A")));
    driver.goOn();

    QVERIFY(expectStep(u"lifted"_s));
    QTRY_VERIFY(m_pad->pressed().isEmpty());
    QTRY_VERIFY(m_pad->sticks().left.isCentred());
    driver.goOn();

    QVERIFY(expectStep(u"holding-again"_s));
    QTRY_VERIFY(m_pad->pressed().contains(PadButton::b));
    QTRY_VERIFY(m_pad->sticks().right.x < -0.5 && m_pad->sticks().right.y < 0);
    driver.goOn();

    // Let go by the page itself: the phone is still connected.
    QVERIFY(expectStep(u"hidden"_s));
    QTRY_VERIFY(m_pad->pressed().isEmpty());
    QTRY_VERIFY(m_pad->sticks().right.isCentred());
    QCOMPARE(m_server->phones(), 1);
    driver.goOn();

    QVERIFY(expectStep(u"drop"_s));
    m_server.reset();
    driver.goOn();
    QVERIFY(expectStep(u"offline"_s));
    startServer(httpPort, webSocketPort);
    QVERIFY2(!m_server->error(), qPrintable(m_server->error().value_or(QString())));
    driver.goOn();
    QVERIFY(expectStep(u"reconnected"_s, 40000));
    QTRY_COMPARE(m_server->phones(), 1);
    // Played through to the console: A and the left stick went there and came back.
    const QByteArrayList played = consoleLines();
    QVERIFY(played.contains("press A") && played.contains("release A"));
    QVERIFY(played.contains(PadState::stickCommand(StickSide::left, {})));
    QCOMPARE(m_console.controller().heldButtons(), QStringList());
    driver.goOn();

    QVERIFY(expectStep(u"tapped"_s));
    QByteArrayList tapped;
    QTRY_VERIFY((tapped += consoleLines(), tapped.size() >= 2));
    QCOMPARE(tapped, (QByteArrayList {"press X", "release X"}));
    driver.goOn();

    QVERIFY(expectStep(u"macros-wanted"_s));
    QSignalSpy asked(m_server.get(), &PhoneServer::macroAsked);
    // The page shows this name as it is, markup and all.
    const QString hostile = u"<b id=\"injected\">刷怪</b> \"quoted\"\nline"_s;
    m_server->setMacros({{3, u"刷怪"_s, false}, {9, hostile, true}});
    driver.goOn();
    QVERIFY(expectStep(u"macro-asked"_s));
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0), (QVariantList {3, true}));
    m_server->setMacros({{3, u"刷怪"_s, true}, {9, hostile, true}});
    driver.goOn();
    QVERIFY(expectStep(u"macro-stop-asked"_s));
    QTRY_COMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1), (QVariantList {3, false}));
    m_server->setMacros({});
    driver.goOn();

    // A held turbo reaches the console as presses again and again, for longer than a long-press.
    QVERIFY(expectStep(u"turbo-held"_s));
    QByteArrayList turboLines;
    QTRY_VERIFY_WITH_TIMEOUT((turboLines += consoleLines(), turboLines.count("press A"_ba) >= 10), 10000);
    QVERIFY(turboLines.count("release A"_ba) >= 9);
    driver.goOn();
    QVERIFY(expectStep(u"turbo-lifted"_s));
    QTRY_COMPARE(turbo.running(), 0);
    QTRY_VERIFY(!m_console.controller().isHeld(QLatin1StringView("A")));
    consoleLines();
    driver.goOn();

    // The screen: shared, viewed once opened, a frame after another, a reload, hidden, closed.
    const QByteArray red = screenshot(Qt::red);
    QVERIFY(red.startsWith("\xff\xd8"));
    QVERIFY(expectStep(u"screen-wanted"_s));
    QCOMPARE(m_server->screenViewers(), 0);
    m_server->setScreenShared(true);
    driver.goOn();
    QVERIFY(expectStep(u"screen-open"_s));
    QTRY_COMPARE(m_server->screenViewers(), 1);
    m_server->setScreen(red);
    driver.goOn();
    QVERIFY(expectStep(u"screen-shown"_s));
    m_server->setScreen(screenshot(Qt::yellow));
    m_server->setScreen(screenshot(Qt::blue));
    driver.goOn();
    QVERIFY(expectStep(u"screen-reloaded"_s));
    QTRY_COMPARE(m_server->phones(), 1);
    QTRY_COMPARE(m_server->screenViewers(), 1);
    driver.goOn();
    QVERIFY(expectStep(u"screen-hidden"_s));
    QTRY_COMPARE(m_server->screenViewers(), 0);
    m_server->setScreen(screenshot(Qt::green));
    driver.goOn();
    QVERIFY(expectStep(u"screen-seen"_s));
    QTRY_COMPARE(m_server->screenViewers(), 1);
    m_server->setScreenShared(false);
    driver.goOn();
    QVERIFY(expectStep(u"screen-unshared"_s));
    QCOMPARE(m_server->screenViewers(), 0);
    m_server->setScreenShared(true);
    driver.goOn();
    QVERIFY(expectStep(u"screen-closed"_s));
    QTRY_COMPARE(m_server->screenViewers(), 0);
    QCOMPARE(m_server->phones(), 1);
    m_server->setScreenShared(false);
    driver.goOn();

    QVERIFY(expectStep(u"done"_s));
    QVERIFY2(driver.finish(), driver.errors().constData());
}

// One page for every phone; its texts follow the phone's languages: Chinese or English, whichever
// comes first, and English for any other.
void TestPhonePage::textsFollowThePhonesLanguage()
{
    m_server.reset();
    m_pad.reset();
    m_session.reset();
    m_settings = std::make_unique<QSettings>(m_dir.filePath(u"texts.conf"_s), QSettings::IniFormat);
    m_session = std::make_unique<SysBotBase>(*m_settings, SysBotBase::Options {m_console.port(), m_dir.path()});
    m_pad = std::make_unique<PadState>(*m_session);
    startServer(0, 0);
    QVERIFY2(!m_server->error(), qPrintable(m_server->error().value_or(QString())));
    // Its chip, and the note of a picture opened before there is any.
    m_server->setScreenShared(true);

    const QJsonObject english {{u"lang"_s, u"en"_s}, {u"title"_s, u"Tovrin Controller"_s},
        {u"status"_s, u"Connected"_s},
        {u"labels"_s, QJsonArray {u"Full screen"_s, u"Screenshot"_s, u"Left stick click"_s, u"Right stick click"_s}},
        {u"turn"_s, QJsonArray {u"Turn your phone sideways"_s, u"Held sideways, both thumbs reach every button"_s}},
        {u"turbo"_s,
            QJsonArray {u"Turbo"_s, u"Slower turbo"_s, u"Faster turbo"_s, u"10/s"_s,
                u"Long-press a button to make it turbo; long-press again to undo"_s, u"T"_s}},
        {u"macros"_s, u"Macros"_s}, {u"screen"_s, QJsonArray {u"Screen"_s, u"No picture"_s}}};
    const QJsonObject chinese {{u"lang"_s, u"zh-CN"_s}, {u"title"_s, u"Tovrin 手柄"_s}, {u"status"_s, u"已连接"_s},
        {u"labels"_s, QJsonArray {u"全屏"_s, u"截图"_s, u"按下左摇杆"_s, u"按下右摇杆"_s}},
        {u"turn"_s, QJsonArray {u"请把手机横过来"_s, u"横着拿，两只手都能按到所有按键"_s}},
        {u"turbo"_s,
            QJsonArray {u"连发"_s, u"降低连发速度"_s, u"提高连发速度"_s, u"10/秒"_s,
                u"长按按键设为连发，再长按一次取消"_s, u"连"_s}},
        {u"macros"_s, u"宏"_s}, {u"screen"_s, QJsonArray {u"画面"_s, u"暂无画面"_s}}};
    const QList<std::pair<QString, QJsonObject>> expected
        = {{u"en-US"_s, english}, {u"zh-CN"_s, chinese}, {u"zh-TW"_s, chinese}, {u"fr-FR"_s, english}};

    QStringList arguments {u"http://127.0.0.1:%1/"_s.arg(m_server->httpPort())};
    for (const auto &[locale, texts] : expected)
        arguments << locale;
    Driver driver;
    QString why;
    QVERIFY2(driver.start(u"texts.mjs"_s, arguments, &why), qPrintable(why));
    for (const auto &[locale, texts] : expected) {
        const QString line = driver.nextStep(60000);
        QJsonObject shown = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(shown.value(u"locale"_s) == locale, qPrintable(line + QString::fromUtf8(driver.errors())));
        // The browser gives the page the language asked for.
        QCOMPARE(shown.value(u"languages"_s).toArray().first().toString(), locale);
        for (const QString &key : {u"locale"_s, u"languages"_s})
            shown.remove(key);
        QVERIFY2(shown == texts, qPrintable(locale + u": "_s + line));
    }
    QVERIFY2(driver.finish(), driver.errors().constData());
}

QTEST_GUILESS_MAIN(TestPhonePage)
#include "tst_phonepage.moc"
