#include "AppFixture.h"
#include "i18n/Translation.h"
#include "ui/CaptureCardState.h"
#include "ui/ConsoleCardState.h"
#include "ui/LinkBarState.h"
#include "ui/PhoneCardState.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Step = AppModel::LinkStep;
using Inputs = LinkBarState::Inputs;

namespace {

// A fake opener that remembers what it was asked to open.
class RecordingOpener final : public Opener
{
public:
    bool openUrl(const QUrl &url) override
    {
        urls << url;
        return true;
    }
    bool launch(const QString &program, const QStringList &arguments) override
    {
        launched << (QStringList {program} + arguments);
        return true;
    }
    std::optional<Command> networkSettings() const override { return settings; }
    void run(const QString &program, const QStringList &arguments, RunDone done) override
    {
        launched << (QStringList {program} + arguments);
        pending = std::move(done);
    }
    RunDone pending;

    std::optional<Command> settings;
    QList<QUrl> urls;
    QList<QStringList> launched;
};

const QString timeout = u"连接超时：游戏机可能休眠或不在这个网络"_s;
const QString notFound = u"局域网里没找到游戏机。"_s;

} // namespace

class TestViewStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void subtitle_data();
    void subtitle();
    void linkBarFollowsModel();
    void detail_data();
    void detail();
    void statusText();
    void applyTrimsAndLinks();
    void applyUnchangedHost();
    void blankFieldAppliesNothing();
    void hostFieldFollowsHost();
    void resetLetsGoFirst();
    void networkSettings();
    void captureCard();
    void permissionInstallGoesThroughOpener();
    void phoneCard();
    void english_data();
    void english();
};

void TestViewStates::subtitle_data()
{
    QTest::addColumn<Inputs>("in");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("orange");

    const auto with
        = [](bool linked, Step step, ConsoleStatus status, std::optional<QString> message = {}, bool capturing = true) {
              return Inputs {linked, step, status, u"10.0.0.7"_s, message, capturing, u"Ctrl+`"_s};
          };
    const ConsoleStatus down = ConsoleStatus::unreachable(timeout);
    QTest::newRow("not linked, whatever the console") << with(false, Step::idle, ConsoleStatus::connected())
                                                      << u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s << false;
    QTest::newRow("not linked, unreachable")
        << with(false, Step::idle, down) << u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s << false;
    QTest::newRow("connecting step") << with(true, Step::connecting, down) << u"正在连接 10.0.0.7…"_s << false;
    QTest::newRow("searching step") << with(true, Step::searching, ConsoleStatus::idle())
                                    << u"正在局域网里查找游戏机…"_s << false;
    QTest::newRow("idle console") << with(true, Step::idle, ConsoleStatus::idle()) << u"未连接"_s << false;
    QTest::newRow("session retrying") << with(true, Step::idle, ConsoleStatus::connecting()) << u"正在连接 10.0.0.7…"_s
                                      << false;
    QTest::newRow("connected, capturing") << with(true, Step::idle, ConsoleStatus::connected())
                                          << u"已连接 10.0.0.7 · 键盘接管中（Ctrl+` 切换）"_s << false;
    QTest::newRow("connected, paused") << with(true, Step::idle, ConsoleStatus::connected(), {}, false)
                                       << u"已连接 10.0.0.7 · 键盘接管已暂停（Ctrl+` 切换）"_s << false;
    QTest::newRow("unreachable") << with(true, Step::idle, down) << timeout << true;
    QTest::newRow("unreachable after a search") << with(true, Step::idle, down, notFound) << notFound << true;
    QTest::newRow("search message while connected") << with(true, Step::idle, ConsoleStatus::connected(), notFound)
                                                    << u"已连接 10.0.0.7 · 键盘接管中（Ctrl+` 切换）"_s << false;
}

void TestViewStates::subtitle()
{
    QFETCH(Inputs, in);
    QFETCH(QString, text);
    QFETCH(bool, orange);
    QCOMPARE(LinkBarState::subtitle(in), text);
    QCOMPARE(LinkBarState::subtitleOrange(in), orange);
}

void TestViewStates::linkBarFollowsModel()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    LinkBarState bar;
    bar.setModel(&model);
    QSignalSpy subtitles(&bar, &LinkBarState::subtitleChanged);
    QCOMPARE(bar.subtitle(), u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s);

    model.setLinked(true);
    QTRY_VERIFY(bar.busy());
    QCOMPARE(bar.subtitle(), u"正在连接 127.0.0.1…"_s);
    QTRY_VERIFY(!bar.busy());
    QTRY_COMPARE(bar.subtitle(), u"已连接 127.0.0.1 · 键盘接管中（Ctrl+` 切换）"_s);

    model.keyboard()->setCapturing(false);
    QCOMPARE(bar.subtitle(), u"已连接 127.0.0.1 · 键盘接管已暂停（Ctrl+` 切换）"_s);
    const int before = subtitles.count();
    model.keymap()->setToggleModifiers(0x40000 | 0x20000);
    QVERIFY(bar.subtitle().contains(u"Ctrl+Shift+`"_s));
    QCOMPARE(subtitles.count(), before + 1);
    // Nothing the text depends on changed: no notification.
    model.setTab(AppModel::MainTab::keys);
    QCOMPARE(subtitles.count(), before + 1);
}

void TestViewStates::detail_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<std::optional<QString>>("titleID");
    QTest::addColumn<QString>("detail");
    const std::optional<QString> none;
    QTest::newRow("version and game") << std::optional(u"2.5"_s) << std::optional(u"0100ABF008968000"_s)
                                      << u"sys-botbase 2.5 · 游戏 0100ABF008968000"_s;
    QTest::newRow("sixteen zeros: no game")
        << std::optional(u"2.4"_s) << std::optional(u"0000000000000000"_s) << u"sys-botbase 2.4"_s;
    QTest::newRow("empty title: no game")
        << std::optional(u"2.5"_s) << std::optional(QString()) << u"sys-botbase 2.5"_s;
    QTest::newRow("game only") << none << std::optional(u"0100ABF008968000"_s) << u"游戏 0100ABF008968000"_s;
    QTest::newRow("nothing") << none << std::optional(u"0000000000000000"_s) << QString();
}

void TestViewStates::detail()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(std::optional<QString>, titleID);
    QFETCH(QString, detail);
    QCOMPARE(ConsoleCardState::detail(version, titleID), detail);
}

void TestViewStates::statusText()
{
    const QString host = u"10.0.0.7"_s;
    QCOMPARE(ConsoleCardState::text(ConsoleStatus::idle(), host), u"未连接"_s);
    QCOMPARE(ConsoleCardState::text(ConsoleStatus::connecting(), host), u"正在连接 10.0.0.7…"_s);
    QCOMPARE(ConsoleCardState::text(ConsoleStatus::connected(), host), u"已连接 10.0.0.7"_s);
    QCOMPARE(ConsoleCardState::text(ConsoleStatus::unreachable(timeout), host), timeout);
}

void TestViewStates::applyTrimsAndLinks()
{
    test::AppFixture app;
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    QCOMPARE(card.hostField(), QString());
    QVERIFY(!card.canApply());

    // Spaces, a tab and an ideographic space around it; line breaks are not trimmed.
    card.setHostField(u" \t127.0.0.1\u3000 "_s);
    QVERIFY(card.canApply());
    card.apply();
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
    QCOMPARE(card.hostField(), u"127.0.0.1"_s);
    QVERIFY(model.linked());
    QTRY_COMPARE(card.statusText(), u"已连接 127.0.0.1"_s);
    QCOMPARE(card.dotColor(), u"green"_s);
    QTRY_COMPARE(card.detail(), u"sys-botbase 2.5 · 游戏 0100ABF008968000"_s);
    QCOMPARE(ConsoleCardState::trimmedHost(u"\n10.0.0.1 "_s), u"\n10.0.0.1"_s);
}

void TestViewStates::applyUnchangedHost()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    QCOMPARE(card.hostField(), u"127.0.0.1"_s);

    // Not enabled: the session is left alone, only the link is asked for.
    QSignalSpy status(model.console(), &SysBotBase::statusChanged);
    model.console()->setEnabled(false);
    card.apply();
    QVERIFY(model.linked());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QTRY_COMPARE(model.linkStep(), Step::idle);

    // Enabled and connected: one teardown and a fresh connection.
    const int accepted = app.console.connectionsAccepted();
    card.apply();
    QCOMPARE(model.console()->status(), ConsoleStatus::connecting());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QCOMPARE(app.console.connectionsAccepted(), accepted + 1);
}

void TestViewStates::blankFieldAppliesNothing()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    card.setHostField(u" \t "_s);
    QVERIFY(!card.canApply());
    card.apply();
    QVERIFY(!model.linked());
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
}

void TestViewStates::hostFieldFollowsHost()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"10.9.9.9"_s);
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    card.setHostField(u"10.1.1.1"_s);
    // A search that finds the console replaces the typing.
    model.discover();
    QVERIFY(card.discovering());
    QTRY_VERIFY_WITH_TIMEOUT(!card.discovering(), 5000);
    QCOMPARE(card.hostField(), u"127.0.0.1"_s);

    app.scanAddresses = {};
    model.discover();
    QTRY_VERIFY(!card.discoverMessage().isEmpty());
}

void TestViewStates::resetLetsGoFirst()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_VERIFY(card.connected());
    model.pad()->press(PadButton::y, InputSource::phone(QUuid::createUuid()));
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("Y")));
    app.console.clearLines();
    card.resetController();
    QVERIFY(model.pad()->pressed().isEmpty());
    QTRY_VERIFY(!app.lines().isEmpty() && app.lines().last() == "detachController");
    QCOMPARE(app.lines().first(), "release Y"_ba);
    QVERIFY(!app.console.controller().attached);
}

void TestViewStates::networkSettings()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    auto opener = std::make_unique<RecordingOpener>();
    RecordingOpener &recorded = *opener;
    app.opener = std::move(opener);
    AppModel &model = app.model();
    ConsoleCardState card;
    card.setModel(&model);
    QVERIFY(!card.canOpenNetworkSettings());
    card.openNetworkSettings();
    QVERIFY(recorded.launched.isEmpty());

    recorded.settings = Opener::Command {u"/usr/bin/nm-connection-editor"_s, {}};
    QVERIFY(card.canOpenNetworkSettings());
    card.openNetworkSettings();
    QCOMPARE(recorded.launched, (QList<QStringList> {{u"/usr/bin/nm-connection-editor"_s}}));

    app.console.setRefusingConnections(true);
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_VERIFY(card.unreachable());
    QCOMPARE(card.dotColor(), u"red"_s);
}

void TestViewStates::captureCard()
{
    QCOMPARE(CaptureCardState::switchLabel(true), u"正在用键盘玩"_s);
    QCOMPARE(CaptureCardState::switchLabel(false), u"键盘接管已关闭"_s);
    QCOMPARE(CaptureCardState::chordHint(u"Ctrl+`"_s), u"按 Ctrl+` 开关"_s);

    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    CaptureCardState card;
    card.setModel(&model);
    QVERIFY(!card.systemWide());
    QCOMPARE(card.explanation(), u"现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。"_s);

    // Capture switched on elsewhere (the link bar, the menu): the card follows.
    model.keyboard()->setCapturing(true);
    QVERIFY(card.capturing());
    QCOMPARE(card.switchLabel(), u"正在用键盘玩"_s);
    card.setCapturing(false);
    QVERIFY(!model.keyboard()->capturing());

    // The permission arrives: the poll starts the system-wide backend and the card says so.
    app.keyboardBackends->usable = true;
    card.watchPermission();
    QTRY_VERIFY_WITH_TIMEOUT(card.systemWide(), 3000);
    QCOMPARE(
        card.explanation(), u"在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。"_s);

    // A key remapper holds every keyboard: its own state, not "works everywhere".
    app.keyboardBackends->systemWide->setHeldElsewhere(true);
    QTRY_VERIFY(card.heldElsewhere());
    QVERIFY(card.explanation().startsWith(u"键盘被其他程序占用"_s));
    app.keyboardBackends->systemWide->setHeldElsewhere(false);
    QTRY_VERIFY(!card.heldElsewhere());
    QVERIFY(card.explanation().startsWith(u"在任何应用里都能用"_s));
}

void TestViewStates::permissionInstallGoesThroughOpener()
{
    QCOMPARE(CaptureCardState::backendText(QString()), u"当前方式：仅在Tovrin窗口里"_s);
    QVERIFY(CaptureCardState::backendText(u"evdev"_s) != CaptureCardState::backendText(u"x11"_s));

    test::AppFixture app;
    auto opener = std::make_unique<RecordingOpener>();
    RecordingOpener &recorded = *opener;
    app.opener = std::move(opener);
    AppModel &model = app.model();
    CaptureCardState card;
    card.setModel(&model);
    if (!card.canInstallPermission())
        QSKIP("this build has no evdev backend, so nothing to install");

    card.installPermission();
    // Never pkexec itself: the opener was asked, and the card waits for its answer.
    QCOMPARE(recorded.launched.size(), 1);
    QCOMPARE(recorded.launched.first().first(), u"pkexec"_s);
    QVERIFY(card.installing());
    QVERIFY(recorded.pending);
    recorded.pending(126, QString());
    QVERIFY(!card.installing());
    QVERIFY(!card.installMessage().isEmpty());
}

void TestViewStates::phoneCard()
{
    QCOMPARE(PhoneCardState::phonesText(0), u"还没有手机连接"_s);
    QCOMPARE(PhoneCardState::phonesText(1), u"1 台手机已连接"_s);
    QCOMPARE(PhoneCardState::phonesText(12), u"12 台手机已连接"_s);

    test::AppFixture app;
    app.lanAddresses = {u"192.168.7.20"_s};
    AppModel &model = app.model();
    model.start();
    PhoneCardState card;
    card.setModel(&model);
    QCOMPARE(card.url(), u"http://192.168.7.20:%1"_s.arg(model.phone()->httpPort()));
    QVERIFY(!card.anyPhone());
    QCOMPARE(card.error(), QString());
}

// A few rows of each text rule above, in English.
void TestViewStates::english_data()
{
    QTest::addColumn<std::function<QString()>>("text");
    QTest::addColumn<QString>("english");

    const auto with = [](bool linked, Step step, ConsoleStatus status, bool capturing = true) {
        return Inputs {linked, step, status, u"10.0.0.7"_s, std::nullopt, capturing, u"Ctrl+`"_s};
    };
    const auto row = [](const char *name, std::function<QString()> text, const QString &english) {
        QTest::newRow(name) << std::move(text) << english;
    };
    row(
        "link bar, not linked", [&] { return LinkBarState::subtitle(with(false, Step::idle, ConsoleStatus::idle())); },
        u"When on, connects to the console, resets the virtual controller and captures the keyboard"_s);
    row(
        "link bar, searching",
        [&] { return LinkBarState::subtitle(with(true, Step::searching, ConsoleStatus::idle())); },
        u"Searching the local network for the console…"_s);
    row(
        "link bar, connected, paused",
        [&] { return LinkBarState::subtitle(with(true, Step::idle, ConsoleStatus::connected(), false)); },
        u"Connected to 10.0.0.7 · keyboard capture paused (Ctrl+` toggles)"_s);
    row(
        "console, connecting", [] { return ConsoleCardState::text(ConsoleStatus::connecting(), u"10.0.0.7"_s); },
        u"Connecting to 10.0.0.7…"_s);
    row(
        "console, detail", [] { return ConsoleCardState::detail(u"2.5"_s, u"0100ABF008968000"_s); },
        u"sys-botbase 2.5 · Game 0100ABF008968000"_s);
    row(
        "console, not answering", [] { return SysBotBase::notAnswering(); },
        u"The console is not answering (it may be asleep)"_s);
    row(
        "capture, off", [] { return CaptureCardState::switchLabel(false); }, u"Keyboard Capture Off"_s);
    row(
        "capture, chord", [] { return CaptureCardState::chordHint(u"Ctrl+`"_s); }, u"Ctrl+` toggles"_s);
    row(
        "capture, other backend", [] { return CaptureCardState::backendText(u"libei"_s); }, u"Method: libei"_s);
    row(
        "no phone", [] { return PhoneCardState::phonesText(0); }, u"No phone connected yet"_s);
    row(
        "one phone", [] { return PhoneCardState::phonesText(1); }, u"1 phone connected"_s);
    row(
        "two phones", [] { return PhoneCardState::phonesText(2); }, u"2 phones connected"_s);
    row(
        "presets", [] { return KeyMap::label(KeyMap::Preset::action3D); }, u"3D Action (arrow keys = right stick)"_s);
}

void TestViewStates::english()
{
    QFETCH(std::function<QString()>, text);
    QFETCH(QString, english);
    const Translation translation(TextLanguage::english);
    QCOMPARE(text(), english);
}

QTEST_MAIN(TestViewStates)
#include "tst_viewstates.moc"
