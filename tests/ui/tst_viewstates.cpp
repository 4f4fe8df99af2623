/*
 * Checks what the cards of the play tab show for given states of the model, and that their
 * controls act back on it. Pure text rules are called on ViewTexts directly, several of them from
 * data tables. The other tests build an AppFixture, load one QML view at a time through the View
 * helper, change the model or raise QML signals, and read properties back. Fixture settings that
 * must hold from the start are made before app.model() is first called. Checks without a QTRY
 * macro demand that the change has happened by the time the call returns.
 */
#include "AppFixture.h"
#include "VirtualGamepad.h"
#include "i18n/Translation.h"
#include "ui/ViewTexts.h"
#ifdef TOVRIN_HAVE_EVDEV
#include "keyboard/KeyboardPermission.h"
#endif

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

#include <functional>

using namespace tovrin;
using test::RecordingOpener;
using namespace Qt::StringLiterals;
using Step = AppModel::LinkStep;

// Everything the link bar's line depends on.
struct Inputs
{
    // The with helpers fill these members by position, so their order must match the braces there.
    bool linked = false;
    Step linkStep = Step::idle;
    ConsoleStatus status;
    QString host;
    // Empty when no search has left a message; orNull turns that into a null value for ViewTexts.
    std::optional<QString> discoverMessage;
    bool capturing = false;
    QString chord;
};

namespace {

// The console status carries this text itself, and the rules must hand it back unchanged.
const QString timeout = u"连接超时：游戏机可能休眠或不在这个网络"_s;
const QString notFound = u"局域网里没找到游戏机。"_s;

// An empty optional becomes an invalid QVariant, which differs from one that holds an empty
// string.
QVariant orNull(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// One of the play tab's views (LinkBar, ConsoleCard, ...) over the model, in an offscreen window.
class View
{
public:
    View(const QString &name, AppModel &model)
    {
        // Initial properties have to be in place before setSource, which creates the root object.
        // The view gets a pointer to the model, so the fixture must outlive it; tests declare the
        // fixture first for that reason.
        m_view.setInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
        m_view.setSource(QUrl(u"qrc:/Tovrin/Ui/%1.qml"_s.arg(name)));
        m_view.show();
    }
    // False when the QML did not load. Tests check this before using at(), which goes through the
    // root without a test for null.
    bool ready() const { return m_view.status() == QQuickView::Ready && m_view.rootObject(); }
    QObject *root() const { return m_view.rootObject(); }
    // The object of that name; fails the test when there is none.
    QObject *at(const QString &name) const
    {
        QObject *found = root()->findChild<QObject *>(name);
        // qFatal ends the whole test program, not just the current test, so callers can use the
        // result of at() without checking it.
        if (!found)
            qFatal("no object %s in the view", qPrintable(name));
        return found;
    }
    QString text(const QString &name) const { return at(name)->property("text").toString(); }
    // An unknown property reads as false, and in text() as an empty string, so the names must
    // match the QML exactly.
    bool is(const QString &name, const char *property) const { return at(name)->property(property).toBool(); }
    // Emits the signal without a pointer event, so it also works on a hidden or disabled button. A
    // failed check here marks the test as failed but returns only to the caller.
    void click(const QString &name) const { QVERIFY(QMetaObject::invokeMethod(at(name), "clicked")); }

private:
    QQuickView m_view;
};

const QColor green(u"#34C759"_s);
const QColor red(u"#FF3B30"_s);

} // namespace

// Qt Test runs a slot once for each row made by the slot of the same name with _data added, and
// gives each row its own result.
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
    void knownConsoles();
    void resetLetsGoFirst();
    void networkSettings();
    void captureCard();
    void permissionInstallGoesThroughOpener();
    void phoneCard();
    void gamepadCard();
    void screenCard();
    void english_data();
    void english();
};

// The rows fix an order of precedence: the link switch first, then the running step, then the
// console status. A search message counts only when the console is unreachable.
void TestViewStates::subtitle_data()
{
    QTest::addColumn<Inputs>("in");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("orange");

    // Host and chord are the same in all rows, so rows differ only in what decides the text.
    // Leaving out the last two arguments means no search message and capturing on.
    const auto with
        = [](bool linked, Step step, ConsoleStatus status, std::optional<QString> message = {}, bool capturing = true) {
              return Inputs {linked, step, status, u"10.0.0.7"_s, message, capturing, u"Ctrl+`"_s};
          };
    const ConsoleStatus down = ConsoleStatus::unreachable(timeout);
    QTest::newRow("not linked, whatever the console") << with(false, Step::idle, ConsoleStatus::connected())
                                                      << u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s << false;
    QTest::newRow("not linked, unreachable")
        << with(false, Step::idle, down) << u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s << false;
    // The console is unreachable here, yet the running step hides that: the text says connecting
    // and the colour stays plain.
    QTest::newRow("connecting step") << with(true, Step::connecting, down) << u"正在连接 10.0.0.7…"_s << false;
    QTest::newRow("searching step") << with(true, Step::searching, ConsoleStatus::idle())
                                    << u"正在局域网里查找游戏机…"_s << false;
    QTest::newRow("idle console") << with(true, Step::idle, ConsoleStatus::idle()) << u"未连接"_s << false;
    // No step is running, but the session itself is trying again; the words are the same as for
    // the connecting step.
    QTest::newRow("session retrying") << with(true, Step::idle, ConsoleStatus::connecting()) << u"正在连接 10.0.0.7…"_s
                                      << false;
    QTest::newRow("connected, capturing") << with(true, Step::idle, ConsoleStatus::connected())
                                          << u"已连接 10.0.0.7 · 键盘接管中（Ctrl+` 切换）"_s << false;
    // The empty braces stand for the search message and are there only to reach the capturing
    // argument.
    QTest::newRow("connected, paused") << with(true, Step::idle, ConsoleStatus::connected(), {}, false)
                                       << u"已连接 10.0.0.7 · 键盘接管已暂停（Ctrl+` 切换）"_s << false;
    QTest::newRow("unreachable") << with(true, Step::idle, down) << timeout << true;
    // Both texts are available, and the search result replaces the timeout. Orange still comes
    // from the unreachable status.
    QTest::newRow("unreachable after a search") << with(true, Step::idle, down, notFound) << notFound << true;
    // A message left over from an earlier search must not show once the console is connected.
    QTest::newRow("search message while connected") << with(true, Step::idle, ConsoleStatus::connected(), notFound)
                                                    << u"已连接 10.0.0.7 · 键盘接管中（Ctrl+` 切换）"_s << false;
}

void TestViewStates::subtitle()
{
    QFETCH(Inputs, in);
    QFETCH(QString, text);
    QFETCH(bool, orange);
    const ViewTexts texts;
    QCOMPARE(texts.linkSubtitle(
                 in.linked, in.linkStep, in.status, in.host, orNull(in.discoverMessage), in.capturing, in.chord),
        text);
    // The colour rule takes only the switch, the step and the status, so host, message and
    // capturing cannot affect it.
    QCOMPARE(texts.linkSubtitleOrange(in.linked, in.linkStep, in.status), orange);
}

void TestViewStates::linkBarFollowsModel()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    View bar(u"LinkBar"_s, model);
    QVERIFY(bar.ready());
    // The text item's type exists only in QML, so the signal is connected by its string signature
    // and not by a member pointer.
    QSignalSpy subtitles(bar.at(u"linkSubtitle"_s), SIGNAL(textChanged(QString)));
    QCOMPARE(bar.text(u"linkSubtitle"_s), u"打开后自动连接游戏机、重置虚拟手柄、开启键盘接管"_s);

    model.setLinked(true);
    // The progress indicator must first be seen running; waiting only for it to stop would pass
    // before the link had begun.
    QTRY_VERIFY(bar.is(u"linkProgress"_s, "running"));
    QCOMPARE(bar.text(u"linkSubtitle"_s), u"正在连接 127.0.0.1…"_s);
    QTRY_VERIFY(!bar.is(u"linkProgress"_s, "running"));
    QTRY_COMPARE(bar.text(u"linkSubtitle"_s), u"已连接 127.0.0.1 · 键盘接管中（Ctrl+` 切换）"_s);

    model.keyboard()->setCapturing(false);
    QCOMPARE(bar.text(u"linkSubtitle"_s), u"已连接 127.0.0.1 · 键盘接管已暂停（Ctrl+` 切换）"_s);
    const int before = subtitles.count();
    // Both modifier bits change in one call, shown as Ctrl+Shift, and the line must be notified
    // once, not once for each bit.
    model.keymap()->setToggleModifiers(0x40000 | 0x20000);
    QVERIFY(bar.text(u"linkSubtitle"_s).contains(u"Ctrl+Shift+`"_s));
    QCOMPARE(subtitles.count(), before + 1);
    // Nothing the text depends on changed: no notification.
    model.setTab(AppModel::MainTab::keys);
    QCOMPARE(subtitles.count(), before + 1);
}

// The detail line joins the version and the game with a dot. A missing part takes its separator
// with it, so no row ends up with a stray dot.
void TestViewStates::detail_data()
{
    QTest::addColumn<std::optional<QString>>("version");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("titleID");
    QTest::addColumn<QString>("detail");
    // A typed empty optional, since the row's stream operator needs the exact column type.
    const std::optional<QString> none;
    QTest::newRow("version and game") << std::optional(u"2.5"_s) << u"Sim Quest"_s << u"0100ABF008968000"_s
                                      << u"sys-botbase 2.5 · Sim Quest"_s;
    // The title ID is only a fallback: it appears when the name is empty and is left out when
    // there is one, as in the row above.
    QTest::newRow("a game without a name: its title") << std::optional(u"2.5"_s) << QString() << u"0100ABF008968000"_s
                                                      << u"sys-botbase 2.5 · 游戏 0100ABF008968000"_s;
    QTest::newRow("no game") << std::optional(u"2.5"_s) << QString() << QString() << u"sys-botbase 2.5"_s;
    QTest::newRow("game only") << none << u"Sim Quest"_s << u"0100ABF008968000"_s << u"Sim Quest"_s;
    QTest::newRow("nothing") << none << QString() << QString() << QString();
}

void TestViewStates::detail()
{
    QFETCH(std::optional<QString>, version);
    QFETCH(QString, name);
    QFETCH(QString, titleID);
    QFETCH(QString, detail);
    QCOMPARE(ViewTexts().consoleDetail(orNull(version), name, titleID), detail);
}

void TestViewStates::statusText()
{
    const QString host = u"10.0.0.7"_s;
    const ViewTexts texts;
    QCOMPARE(texts.consoleText(ConsoleStatus::idle(), host), u"未连接"_s);
    QCOMPARE(texts.consoleText(ConsoleStatus::connecting(), host), u"正在连接 10.0.0.7…"_s);
    QCOMPARE(texts.consoleText(ConsoleStatus::connected(), host), u"已连接 10.0.0.7"_s);
    QCOMPARE(texts.consoleText(ConsoleStatus::unreachable(timeout), host), timeout);
    // Idle and unreachable share red, so the text alone tells them apart.
    QCOMPARE(texts.consoleColor(ConsoleStatus::idle()), ViewTexts::Red);
    QCOMPARE(texts.consoleColor(ConsoleStatus::connecting()), ViewTexts::Yellow);
    QCOMPARE(texts.consoleColor(ConsoleStatus::connected()), ViewTexts::Green);
    QCOMPARE(texts.consoleColor(ConsoleStatus::unreachable(timeout)), ViewTexts::Red);
}

void TestViewStates::applyTrimsAndLinks()
{
    test::AppFixture app;
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    QCOMPARE(card.text(u"hostField"_s), QString());
    QVERIFY(!card.is(u"applyButton"_s, "enabled"));

    // Spaces, a tab and an ideographic space around it; line breaks are not trimmed.
    card.at(u"hostField"_s)->setProperty("text", u" \t127.0.0.1\u3000 "_s);
    QVERIFY(card.is(u"applyButton"_s, "enabled"));
    // One click does three things: it stores the trimmed address, writes it back into the field
    // and switches the link on.
    card.click(u"applyButton"_s);
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
    QCOMPARE(card.text(u"hostField"_s), u"127.0.0.1"_s);
    QVERIFY(model.linked());
    QTRY_COMPARE(card.text(u"consoleStatus"_s), u"已连接 127.0.0.1"_s);
    QCOMPARE(card.at(u"consoleDot"_s)->property("color").value<QColor>(), green);
    // Awaited separately from the status, because version and game are asked for once the
    // connection stands.
    QTRY_COMPARE(card.text(u"consoleDetail"_s), u"sys-botbase 2.5 · Sim Quest"_s);
    QCOMPARE(ViewTexts().trimmedHost(u"\n10.0.0.1 "_s), u"\n10.0.0.1"_s);
}

void TestViewStates::applyUnchangedHost()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    QCOMPARE(card.text(u"hostField"_s), u"127.0.0.1"_s);

    // Not enabled: the session is left alone, only the link is asked for.
    QSignalSpy status(model.console(), &ConsoleFront::statusChanged);
    // Switches the session off first, so that the click below has to bring it up by way of the
    // link.
    model.console()->setEnabled(false);
    card.click(u"applyButton"_s);
    QVERIFY(model.linked());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    // The link sequence must be over before connections are counted, or a late one would be taken
    // for the result of the second click.
    QTRY_COMPARE(model.linkStep(), Step::idle);

    // Enabled and connected: one teardown and a fresh connection.
    const int accepted = app.console.connectionsAccepted();
    card.click(u"applyButton"_s);
    // Checked before events run again: the old connection is given up within the click itself. The
    // count then rises by exactly one, so applying does not connect twice.
    QCOMPARE(model.console()->status(), ConsoleStatus::connecting());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QCOMPARE(app.console.connectionsAccepted(), accepted + 1);
}

void TestViewStates::blankFieldAppliesNothing()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    // Blanks alone trim to nothing, so the field counts as empty although it holds characters.
    card.at(u"hostField"_s)->setProperty("text", u" \t "_s);
    QVERIFY(!card.is(u"applyButton"_s, "enabled"));
    // Return in the field applies too, whatever the button shows.
    QVERIFY(QMetaObject::invokeMethod(card.at(u"hostField"_s), "accepted"));
    // An empty address is refused as a whole: the link stays off and the stored host is not
    // overwritten.
    QVERIFY(!model.linked());
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
}

void TestViewStates::hostFieldFollowsHost()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"10.9.9.9"_s);
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    card.at(u"hostField"_s)->setProperty("text", u"10.1.1.1"_s);
    // A search that finds the console replaces the typing.
    card.click(u"searchButton"_s);
    // The button is disabled for as long as the search runs, so its return marks the end of the
    // search.
    QVERIFY(!card.is(u"searchButton"_s, "enabled"));
    QTRY_VERIFY_WITH_TIMEOUT(card.is(u"searchButton"_s, "enabled"), 5000);
    // Neither the stored address nor the typed one remains; the field takes the address that the
    // fixture's scan found.
    QCOMPARE(card.text(u"hostField"_s), u"127.0.0.1"_s);

    // Changed after the model was built, so the scan list has to be read at the start of each
    // search. With nothing to scan, the search ends in a message.
    app.scanAddresses = {};
    model.discover();
    QTRY_VERIFY(!card.text(u"discoverMessage"_s).isEmpty());
}

// The consoles linked before, on the card: the one linked now is shown by name; picking another
// links to it; renaming and forgetting act on the one shown.
void TestViewStates::knownConsoles()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    const HardwareAddress hardware = HardwareAddress::parse(u"98:e8:fa:00:00:01"_s).value();
    // Stands in for the system's neighbour table, which pairs a network address with a hardware
    // address. It is set before the model is made.
    app.neighbours = {{u"127.0.0.1"_s, hardware, u"eth0"_s}};
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    // The saved address of before is the first console, not linked yet.
    QVERIFY(card.is(u"knownConsoles"_s, "visible"));
    QCOMPARE(card.at(u"consolePicker"_s)->property("displayText").toString(), u"游戏机 1 · 127.0.0.1"_s);

    // Linked, it is known by its hardware address too.
    model.setLinked(true);
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    // The entry gains its hardware address in place; a second entry for the same console would
    // fail this comparison.
    QCOMPARE(model.consoles()->consoles(), (QList<KnownConsoles::Console> {{hardware, u"游戏机 1"_s, u"127.0.0.1"_s}}));

    // Renamed in place.
    card.click(u"renameButton"_s);
    QVERIFY(card.is(u"renameField"_s, "visible"));
    QVERIFY(!card.is(u"consolePicker"_s, "visible"));
    QCOMPARE(card.text(u"renameField"_s), u"游戏机 1"_s);
    // The outer spaces are there to be trimmed: the label below shows the bare name followed by
    // the address.
    card.at(u"renameField"_s)->setProperty("text", u"  客厅  "_s);
    QVERIFY(QMetaObject::invokeMethod(card.at(u"renameField"_s), "accepted"));
    QVERIFY(!card.is(u"renameField"_s, "visible"));
    QCOMPARE(card.at(u"consolePicker"_s)->property("displayText").toString(), u"客厅 · 127.0.0.1"_s);

    // A second console, elsewhere; picking the first again links back to it.
    model.applyHost(u"127.0.0.2"_s);
    // An index of -1 means that the host in use is none of the known consoles. The picker then
    // shows its prompt, and forgetting is disabled because it would have no target.
    QTRY_COMPARE(model.consoles()->current(), -1);
    QCOMPARE(card.at(u"consolePicker"_s)->property("displayText").toString(), u"选择游戏机"_s);
    QVERIFY(!card.is(u"forgetButton"_s, "enabled"));
    // Index 0 is the first known console. The signal carries the chosen row, as it does when a
    // user picks an entry.
    QVERIFY(QMetaObject::invokeMethod(card.at(u"consolePicker"_s), "activated", Q_ARG(int, 0)));
    QTRY_COMPARE(model.console()->host(), u"127.0.0.1"_s);
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QCOMPARE(card.at(u"consolePicker"_s)->property("currentIndex").toInt(), 0);

    // Forgotten: the list is empty and the row goes.
    card.click(u"forgetButton"_s);
    QVERIFY(model.consoles()->consoles().isEmpty());
    QVERIFY(!card.is(u"knownConsoles"_s, "visible"));
    // Linked again, it is learnt again under a new default name.
    model.console()->restart();
    QTRY_COMPARE(model.consoles()->labels(), QStringList {u"游戏机 1 · 127.0.0.1"_s});
}

void TestViewStates::resetLetsGoFirst()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    // The session is started directly, without the link switch, so the link's own reset of the
    // controller does not mix with the one under test.
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_VERIFY(card.is(u"resetButton"_s, "visible"));
    model.pad()->press(PadButton::y, InputSource::phone(QUuid::createUuid()));
    // The press must have reached the console before the reset, or there would be no button for it
    // to release.
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("Y")));
    // Drops the lines sent so far, so that the first line left is the first one the reset sends.
    app.console.clearLines();
    card.click(u"resetButton"_s);
    QVERIFY(model.pad()->pressed().isEmpty());
    // The order matters: Y is released first and the controller detached last, so the console is
    // not left with a button down.
    QTRY_VERIFY(!app.lines().isEmpty() && app.lines().last() == "detachController");
    QCOMPARE(app.lines().first(), "release Y"_ba);
    QVERIFY(!app.console.controller().attached);
}

void TestViewStates::networkSettings()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    auto opener = std::make_unique<RecordingOpener>();
    // Ownership moves to the fixture two lines below; this reference keeps the recorder reachable
    // for the checks.
    RecordingOpener &recorded = *opener;
    app.opener = std::move(opener);
    AppModel &model = app.model();
    // The recorder has no settings command yet, so the model must report that there is nothing to
    // open, and the click in the block below must launch nothing.
    QVERIFY(!model.canOpenNetworkSettings());
    {
        View card(u"ConsoleCard"_s, model);
        QVERIFY(card.ready());
        card.click(u"networkSettingsButton"_s);
        QVERIFY(recorded.launched.isEmpty());
    }

    recorded.settings = Opener::Command {u"/usr/bin/nm-connection-editor"_s, {}};
    QVERIFY(model.canOpenNetworkSettings());
    View card(u"ConsoleCard"_s, model);
    QVERIFY(card.ready());
    // A command exists now, but the console has not failed, so the button stays hidden. The click
    // is still delivered, because it bypasses visibility.
    QVERIFY(!card.is(u"networkSettingsButton"_s, "visible"));
    card.click(u"networkSettingsButton"_s);
    // The recorder has kept everything since the start, so a single entry also proves that the
    // earlier click launched nothing. The entry is the program alone, without arguments.
    QCOMPARE(recorded.launched, (QList<QStringList> {{u"/usr/bin/nm-connection-editor"_s}}));

    // Refusal is set before connecting so that the first attempt already fails. The button then
    // shows, having both a command and an unreachable console.
    app.console.setRefusingConnections(true);
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_VERIFY(card.is(u"networkSettingsButton"_s, "visible"));
    QCOMPARE(card.at(u"consoleDot"_s)->property("color").value<QColor>(), red);
}

void TestViewStates::captureCard()
{
    const ViewTexts texts;
    QCOMPARE(texts.switchLabel(true), u"正在用键盘玩"_s);
    QCOMPARE(texts.switchLabel(false), u"键盘接管已关闭"_s);
    QCOMPARE(texts.chordHint(u"Ctrl+`"_s), u"按 Ctrl+` 开关"_s);

    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    View card(u"CaptureCard"_s, model);
    QVERIFY(card.ready());
    // The fixture's system-wide backend is not usable at first, so the card starts with the
    // window-only explanation.
    QVERIFY(!card.root()->property("systemWide").toBool());
    QCOMPARE(card.text(u"captureExplanation"_s),
        u"现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。"_s);
    QCOMPARE(card.text(u"chordHint"_s), u"按 Ctrl+` 开关"_s);

    // Capture switched on elsewhere (the link bar, the menu): the card follows.
    model.keyboard()->setCapturing(true);
    QVERIFY(card.is(u"captureSwitch"_s, "checked"));
    QCOMPARE(card.text(u"captureLabel"_s), u"正在用键盘玩"_s);
    // Setting checked from code does not emit toggled, which is kept for user actions. Both steps
    // are needed to act as a user would.
    card.at(u"captureSwitch"_s)->setProperty("checked", false);
    QVERIFY(QMetaObject::invokeMethod(card.at(u"captureSwitch"_s), "toggled"));
    QVERIFY(!model.keyboard()->capturing());

    // The permission arrives: the poll starts the system-wide backend and the card says so.
    app.keyboardBackends->usable = true;
    card.click(u"grantButton"_s);
    QTRY_VERIFY_WITH_TIMEOUT(card.root()->property("systemWide").toBool(), 3000);
    QCOMPARE(card.text(u"captureExplanation"_s),
        u"在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。"_s);

    // A key remapper holds every keyboard: its own state, not "works everywhere".
    app.keyboardBackends->systemWide->setHeldElsewhere(true);
    QTRY_VERIFY(card.text(u"captureExplanation"_s).startsWith(u"键盘被其他程序占用"_s));
    // The state must also clear again: once the keyboards are free, the card goes back to the
    // system-wide text without another grant.
    app.keyboardBackends->systemWide->setHeldElsewhere(false);
    QTRY_VERIFY(card.text(u"captureExplanation"_s).startsWith(u"在任何应用里都能用"_s));
}

void TestViewStates::permissionInstallGoesThroughOpener()
{
    const ViewTexts texts;
    // An empty name means that no system-wide backend is running, and the text names the window as
    // the limit.
    QCOMPARE(texts.backendText(QString()), u"当前方式：仅在Tovrin窗口里"_s);
    QVERIFY(texts.backendText(u"evdev"_s) != texts.backendText(u"x11"_s));

    test::AppFixture app;
    auto opener = std::make_unique<RecordingOpener>();
    RecordingOpener &recorded = *opener;
    app.opener = std::move(opener);
    AppModel &model = app.model();
    View card(u"CaptureCard"_s, model);
    QVERIFY(card.ready());
    if (!KeyboardPermission::available())
        QSKIP("this build has no evdev backend, so nothing to install");
#ifdef TOVRIN_HAVE_EVDEV
    // The dialog shows the rule that is installed, as it is installed.
    QVERIFY(card.text(u"udevRule"_s).contains(KeyboardPermission::rule()));
    // The text opens with the rule's path as a comment line, so the user sees where the file goes
    // as well as what it holds.
    QVERIFY(card.text(u"udevRule"_s).startsWith(u"# "_s + KeyboardPermission::rulePath() + u'\n'));
#endif

    card.click(u"installRuleButton"_s);
    // Never pkexec itself: the opener was asked, and the card waits for its answer.
    QCOMPARE(recorded.launched.size(), 1);
    QCOMPARE(recorded.launched.first().first(), u"pkexec"_s);
    // Disabled while the answer is outstanding, which keeps a second click from launching another
    // prompt.
    QVERIFY(!card.is(u"installRuleButton"_s, "enabled"));
    QVERIFY(recorded.pending);
    // The recorder holds the callback and the test answers it by hand. A non-zero exit code stands
    // for a failed install: the button comes back and a message appears.
    recorded.pending(126, QString());
    QVERIFY(card.is(u"installRuleButton"_s, "enabled"));
    QVERIFY(!card.text(u"installMessage"_s).isEmpty());
}

void TestViewStates::phoneCard()
{
    // Zero has a sentence of its own; the other counts share one pattern with the number put in.
    QCOMPARE(ViewTexts().phonesText(0), u"还没有手机连接"_s);
    QCOMPARE(ViewTexts().phonesText(1), u"1 台手机已连接"_s);
    QCOMPARE(ViewTexts().phonesText(12), u"12 台手机已连接"_s);

    test::AppFixture app;
    app.lanAddresses = {u"192.168.7.20"_s};
    AppModel &model = app.model();
    model.start();
    View card(u"PhoneCard"_s, model);
    QVERIFY(card.ready());
    // The port is read from the running server and not written as a constant, so the address must
    // show the one really in use.
    QCOMPARE(card.text(u"phoneUrl"_s), u"http://192.168.7.20:%1"_s.arg(model.phone()->httpPort()));
    QCOMPARE(card.text(u"phonesText"_s), u"还没有手机连接"_s);
    QCOMPARE(card.text(u"phoneError"_s), QString());
}

// Unlinked it says how to see the screen; linked and in view the screenshot shows without a
// click, and its controls act on the model and the settings.
void TestViewStates::screenCard()
{
    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    View card(u"ScreenCard"_s, model);
    QVERIFY(card.ready());
    QVERIFY(card.is(u"screenPlaceholder"_s, "visible"));
    QCOMPARE(card.text(u"screenPlaceholder"_s), u"连接游戏机后，这里显示它的画面"_s);
    QVERIFY(!card.is(u"screenSave"_s, "enabled"));
    // Watching follows from the card being in view, even before there is a link. The display size
    // is reported by then too, and the first frame is decoded to it.
    QVERIFY(model.screen()->watching());
    QVERIFY(model.screen()->displaySize().width() > 0);

    model.setLinked(true);
    QTRY_VERIFY(!card.is(u"screenPlaceholder"_s, "visible"));
    QVERIFY(card.is(u"screenSave"_s, "enabled"));
    // Exactly one screenshot was asked for on linking; showing the card and connecting must not
    // each fetch their own.
    QCOMPARE(app.console.queries("pixelPeek"), 1);
    QCOMPARE(card.text(u"screenAge"_s), u"刚刚"_s);
    const QImage shown = card.at(u"screenPicture"_s)->property("image").value<QImage>();
    // Decoded to the panel's size, not the console's 1280 by 720.
    QVERIFY(!shown.isNull());
    QVERIFY(shown.width() <= model.screen()->displaySize().width());
    QVERIFY(shown.height() <= model.screen()->displaySize().height());

    // Created before the click so that a quick frame is not missed. The count of two then shows
    // that one click makes one request.
    QSignalSpy frames(model.screen(), &ScreenFront::frameChanged);
    card.click(u"screenRefreshNow"_s);
    QVERIFY(frames.wait(5000));
    QCOMPARE(app.console.queries("pixelPeek"), 2);

    QObject *rate = card.at(u"screenRefresh"_s);
    // The rows of the box stand in the order of the enum, so an index converts straight to a
    // refresh setting and back.
    QCOMPARE(rate->property("currentIndex").toInt(), int(ScreenWatch::Refresh::every5s));
    QVERIFY(QMetaObject::invokeMethod(rate, "activated", Q_ARG(int, int(ScreenWatch::Refresh::off))));
    QCOMPARE(model.screen()->refresh(), ScreenWatch::Refresh::off);
    // The setting is stored by name, so reordering the enum would not change what a saved file
    // means.
    QCOMPARE(app.settings->value(u"screenRefresh"_s).toString(), u"off"_s);

    QVERIFY(!card.is(u"screenOnPhones"_s, "checked"));
    // toggle flips the state without reporting a user action, and toggled then reports it. The
    // card writes the setting on the second one.
    QVERIFY(QMetaObject::invokeMethod(card.at(u"screenOnPhones"_s), "toggle"));
    QVERIFY(QMetaObject::invokeMethod(card.at(u"screenOnPhones"_s), "toggled"));
    QVERIFY(model.phone()->screenShared());
    QCOMPARE(app.settings->value(u"phoneScreen"_s).toBool(), true);
}

void TestViewStates::gamepadCard()
{
    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    View card(u"GamepadCard"_s, model);
    QVERIFY(card.ready());
    QVERIFY(card.is(u"noGamepad"_s, "visible"));
    QVERIFY(card.is(u"gamepadSwitch"_s, "checked"));

    // Plugged in after the card is built, so the card has to notice the arrival and not only what
    // was there at the start.
    test::VirtualGamepad pad(model.inputCore().gamepads);
    QTRY_VERIFY(!card.is(u"noGamepad"_s, "visible"));
    QCOMPARE(model.gamepads()->names().size(), 1);
    QVERIFY(!model.gamepads()->names().first().isEmpty());
    // With a single gamepad the text is exactly its name, with no count or separator around it.
    QCOMPARE(card.text(u"gamepadNames"_s), model.gamepads()->names().first());

    // The switch is the saved setting.
    QVERIFY(QMetaObject::invokeMethod(card.at(u"gamepadSwitch"_s), "toggle"));
    QVERIFY(QMetaObject::invokeMethod(card.at(u"gamepadSwitch"_s), "toggled"));
    QVERIFY(!model.gamepads()->enabled());
    QCOMPARE(app.settings->value(u"gamepadsEnabled"_s).toBool(), false);
    // Changed from the model's side this time: the switch must still follow after it has been
    // operated by hand.
    model.gamepads()->setEnabled(true);
    QVERIFY(card.is(u"gamepadSwitch"_s, "checked"));

    pad.unplug();
    QTRY_VERIFY(card.is(u"noGamepad"_s, "visible"));
}

// A few rows of each text rule above, in English.
void TestViewStates::english_data()
{
    const auto subtitleOf = [](const Inputs &in) {
        return ViewTexts().linkSubtitle(
            in.linked, in.linkStep, in.status, in.host, orNull(in.discoverMessage), in.capturing, in.chord);
    };
    // The column holds a function, not a finished string. Rows are made before the test body
    // installs English, so a text built here would come out in the language of that moment.
    QTest::addColumn<std::function<QString()>>("text");
    QTest::addColumn<QString>("english");

    const auto with = [](bool linked, Step step, ConsoleStatus status, bool capturing = true) {
        return Inputs {linked, step, status, u"10.0.0.7"_s, std::nullopt, capturing, u"Ctrl+`"_s};
    };
    // Naming the parameter types turns each lambda into the std::function that the column expects;
    // streaming a bare lambda would not match its type.
    const auto row = [](const char *name, std::function<QString()> text, const QString &english) {
        QTest::newRow(name) << std::move(text) << english;
    };
    row(
        "link bar, not linked", [=] { return subtitleOf(with(false, Step::idle, ConsoleStatus::idle())); },
        u"When on, connects to the console, resets the virtual controller and captures the keyboard"_s);
    row(
        "link bar, searching", [=] { return subtitleOf(with(true, Step::searching, ConsoleStatus::idle())); },
        u"Searching the local network for the console…"_s);
    row(
        "link bar, connected, paused",
        [=] { return subtitleOf(with(true, Step::idle, ConsoleStatus::connected(), false)); },
        u"Connected to 10.0.0.7 · keyboard capture paused (Ctrl+` toggles)"_s);
    row(
        "console, connecting", [] { return ViewTexts().consoleText(ConsoleStatus::connecting(), u"10.0.0.7"_s); },
        u"Connecting to 10.0.0.7…"_s);
    row(
        "console, detail", [] { return ViewTexts().consoleDetail(u"2.5"_s, QString(), u"0100ABF008968000"_s); },
        u"sys-botbase 2.5 · Game 0100ABF008968000"_s);
    // This text comes from SysBotBase and not from ViewTexts, so the row shows that the
    // translation reaches beyond the views.
    row(
        "console, not answering", [] { return SysBotBase::notAnswering(); },
        u"The console is not answering (it may be asleep)"_s);
    row(
        "capture, off", [] { return ViewTexts().switchLabel(false); }, u"Keyboard Capture Off"_s);
    row(
        "capture, chord", [] { return ViewTexts().chordHint(u"Ctrl+`"_s); }, u"Ctrl+` toggles"_s);
    // No wording of its own is expected for this backend; the general form with the bare name is
    // used.
    row(
        "capture, other backend", [] { return ViewTexts().backendText(u"libei"_s); }, u"Method: libei"_s);
    row(
        "no phone", [] { return ViewTexts().phonesText(0); }, u"No phone connected yet"_s);
    // English separates one from many, so both forms get a row: "1 phone" here and "2 phones"
    // below.
    row(
        "one phone", [] { return ViewTexts().phonesText(1); }, u"1 phone connected"_s);
    row(
        "two phones", [] { return ViewTexts().phonesText(2); }, u"2 phones connected"_s);
    row(
        "presets", [] { return KeyMap::label(KeyMap::Preset::action3D); }, u"3D Action (arrow keys = right stick)"_s);
}

void TestViewStates::english()
{
    QFETCH(std::function<QString()>, text);
    QFETCH(QString, english);
    // Must exist before text() is called, and is a named object so that it lives through the
    // comparison; a temporary would be gone at the end of its own line.
    const Translation translation(TextLanguage::english);
    QCOMPARE(text(), english);
}

// The views need the GUI application that this macro creates before the tests run.
QTEST_MAIN(TestViewStates)
#include "tst_viewstates.moc"
