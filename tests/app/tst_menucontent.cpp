/*
 * Checks the menu's wording, marks and effects against a real AppModel talking to the fixture's
 * simulated console. A test first puts saved settings and timers into the AppFixture, then takes
 * the model from it, then builds AppActions on the model and MenuContent on both. From there it
 * changes the model or triggers menu items and reads the menu again as a list of strings. Changes
 * from the network, devices or timers arrive through the event loop, so those checks use the QTRY
 * macros, while plain QCOMPARE marks what must hold at once.
 */
#include "AppFixture.h"
#include "VirtualGamepad.h"
#include "app/AppActions.h"
#include "app/MenuContent.h"
#include "i18n/Translation.h"
#include "keyboard/KeyNames.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QWebSocket>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// The menu as a person reads it: "[x] " marks a checked item, "-" a separator, "(off) " an item
// that cannot be chosen.
QStringList read(const QMenu &menu)
{
    QStringList items;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            items << u"-"_s;
            continue;
        }
        QString item = action->text();
        if (action->isCheckable())
            item.prepend(action->isChecked() ? u"[x] "_s : u"[ ] "_s);
        // Prepended after the check mark, so a disabled checkable item would read "(off) [ ]
        // text", with "(off) " outermost.
        if (!action->isEnabled())
            item.prepend(u"(off) "_s);
        items << item;
    }
    return items;
}

// Compares the bare action text, without the marks read() adds, and returns the first match or
// null. It looks at one level only: an entry of a submenu needs a second find() on that submenu.
// Callers that use the result directly rely on the item being there in the current language.
QAction *find(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class TestMenuContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notLinked();
    void linkedWithPhones_data();
    void linkedWithPhones();
    void attachedControllers_data();
    void attachedControllers();
    void linkHealth_data();
    void linkHealth();
    void itemsAct();
    void macrosPlayFromTheMenu();
};

// Having a saved host is not enough to show a connected console: until a link is made, the second
// line stays a disabled notice.
void TestMenuContent::notLinked()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    AppActions actions(
        model, [] {}, [] {});
    MenuContent menu(model, actions);
    QCOMPARE(read(*menu.menu()),
        (QStringList {u"[ ] 一键连接"_s, u"(off) 游戏机未连接"_s, u"-"_s, u"[ ] 用键盘玩（Ctrl+`）"_s,
            u"(off) 键位：默认"_s, u"重置虚拟手柄"_s, u"复制诊断报告"_s, u"-"_s, u"打开Tovrin"_s, u"退出"_s}));
    QCOMPARE(find(*menu.menu(), u"退出"_s)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Connecting or failing reads the same.
    app.console.setRefusingConnections(true);
    // Drives the console directly instead of through setLinked(), and the refusing simulated
    // console turns the attempt into a failure. Waiting for unreachable makes sure the menu is
    // read after that failure and not before it.
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_COMPARE(model.console()->status().kind(), ConsoleStatus::Kind::unreachable);
    QCOMPARE(read(*menu.menu()).at(1), u"(off) 游戏机未连接"_s);

    // A new chord shows at once.
    model.keymap()->setToggleKey(49);
    const QString chord = KeyNames::chord(49, model.keymap()->toggleModifiers());
    // If the new chord had the old one's text, the comparison below would pass without any update
    // of the menu.
    QVERIFY(chord != u"Ctrl+`"_s);
    // Index 3 is the keyboard item while no phone or gamepad line is present: link, console,
    // separator, keyboard.
    QTRY_COMPARE(read(*menu.menu()).at(3), u"[ ] 用键盘玩（%1）"_s.arg(chord));
}

void TestMenuContent::linkedWithPhones_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<int>("phones");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("two phones") << TextLanguage::chinese << 2
                                << QStringList {u"[x] 一键连接"_s, u"(off) 游戏机已连接 · 127.0.0.1"_s,
                                       u"(off) 2 台手机已连接"_s, u"-"_s, u"[x] 用键盘玩（Ctrl+`）"_s,
                                       u"(off) 键位：默认"_s, u"重置虚拟手柄"_s, u"复制诊断报告"_s, u"-"_s,
                                       u"打开Tovrin"_s, u"退出"_s};
    // The language column also covers the plural: one phone gives "1 phone connected", while the
    // row above counts two.
    QTest::newRow("English, one phone") << TextLanguage::english << 1
                                        << QStringList {u"[x] Link"_s, u"(off) Console connected · 127.0.0.1"_s,
                                               u"(off) 1 phone connected"_s, u"-"_s,
                                               u"[x] Play with the Keyboard (Ctrl+`)"_s, u"(off) Keys: default map"_s,
                                               u"Reset Virtual Controller"_s, u"Copy Diagnostic Report"_s, u"-"_s,
                                               u"Open Tovrin"_s, u"Quit"_s};
}

void TestMenuContent::linkedWithPhones()
{
    QFETCH(TextLanguage, language);
    QFETCH(int, phones);
    QFETCH(QStringList, items);
    // Declared before the fixture and the menu, so it is destroyed after them and the language
    // holds for the whole test.
    const Translation translation(language);
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    // No heartbeat, and so no round trip line, while the phones connect.
    app.consoleTimers.heartbeatInterval = std::chrono::minutes(1);
    AppModel &model = app.model();
    model.start();
    AppActions actions(
        model, [] {}, [] {});
    MenuContent menu(model, actions);
    model.setLinked(true);
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());

    // Keeps the sockets open until the test ends; a socket destroyed inside the loop would close
    // its connection and lower the phone count.
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    const QUrl url(u"ws://127.0.0.1:%1/"_s.arg(model.phone()->webSocketPort()));
    for (int i = 0; i < phones; ++i) {
        sockets.push_back(std::make_unique<QWebSocket>());
        sockets.back()->open(url);
    }
    // The server has to count each handshake before the menu can show the number, so the count is
    // awaited first. A failure here points at the connections, one on the next line at the menu.
    QTRY_COMPARE(model.phone()->phones(), phones);
    QTRY_COMPARE(read(*menu.menu()), items);
}

void TestMenuContent::attachedControllers_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<QString>("inUse");
    QTest::addColumn<QString>("notInUse");
    QTest::newRow("Chinese") << TextLanguage::chinese << u"(off) 1 个手柄已连接"_s
                             << u"(off) 1 个手柄已连接（未启用）"_s;
    QTest::newRow("English") << TextLanguage::english << u"(off) 1 gamepad attached"_s
                             << u"(off) 1 gamepad attached (not in use)"_s;
}

void TestMenuContent::attachedControllers()
{
    QFETCH(TextLanguage, language);
    QFETCH(QString, inUse);
    QFETCH(QString, notInUse);
    const Translation translation(language);
    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    AppActions actions(
        model, [] {}, [] {});
    MenuContent menu(model, actions);
    // With no phone and no gamepad the separator directly follows the link and console lines, at
    // index 2.
    QCOMPARE(read(*menu.menu()).at(2), u"-"_s);

    // Below the console's line (and the phones'), and whether they are in use.
    test::VirtualGamepad pad(model.inputCore().gamepads);
    // Taking two entries shows that the gamepad line was inserted and the separator pushed from
    // index 2 to 3, not replaced.
    QTRY_COMPARE(read(*menu.menu()).mid(2, 2), (QStringList {inUse, u"-"_s}));
    // Disabling gamepads keeps the attached one counted and changes only the wording; the line
    // goes when the pad is unplugged.
    model.gamepads()->setEnabled(false);
    QTRY_COMPARE(read(*menu.menu()).at(2), notInUse);
    pad.unplug();
    QTRY_COMPARE(read(*menu.menu()).at(2), u"-"_s);
}

// The %1 in each line stays open here, since the measured time is known only during the test. A
// measured 125 ms turns the slow English row into "(off) The console answers slowly: 125 ms".
void TestMenuContent::linkHealth_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<QString>("line");
    QTest::newRow("answering") << TextLanguage::chinese << 0 << u"(off) 响应 %1 ms"_s;
    QTest::newRow("slow") << TextLanguage::chinese << 120 << u"(off) 游戏机响应慢：%1 ms"_s;
    QTest::newRow("English, slow") << TextLanguage::english << 120 << u"(off) The console answers slowly: %1 ms"_s;
}

// Under the console's line, each heartbeat's round trip, as the console card shows it.
void TestMenuContent::linkHealth()
{
    QFETCH(TextLanguage, language);
    QFETCH(int, replyDelayMs);
    QFETCH(QString, line);
    const Translation translation(language);
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    // Short enough for several beats within one QTRY wait, yet longer than the 120 ms reply delay
    // of the slow rows.
    app.consoleTimers.heartbeatInterval = std::chrono::milliseconds(300);
    AppModel &model = app.model();
    model.start();
    AppActions actions(
        model, [] {}, [] {});
    MenuContent menu(model, actions);
    model.setLinked(true);
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    // Read straight after connecting, before the first heartbeat is due, so there is no round trip
    // line yet and the separator is still at index 2.
    QCOMPARE(read(*menu.menu()).at(2), u"-"_s);
    app.console.setReplyDelayMs(replyDelayMs);
    // Skips measurements made before the delay took effect: with 120 the wait ends at the first
    // value above 120, with 0 at the first of at least 1 ms.
    QTRY_VERIFY(model.health()->roundTripMs() > replyDelayMs);
    // Both sides are evaluated again on each retry, so a further heartbeat that changes the number
    // between menu and model does not break the comparison.
    QTRY_COMPARE(read(*menu.menu()).at(2), line.arg(model.health()->roundTripMs()));
}

void TestMenuContent::itemsAct()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    int shown = 0;
    int quits = 0;
    AppActions actions(
        model, [&] { ++shown; }, [&] { ++quits; });
    MenuContent menu(model, actions);

    find(*menu.menu(), u"一键连接"_s)->trigger();
    QVERIFY(model.linked());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QTRY_VERIFY(find(*menu.menu(), u"一键连接"_s)->isChecked());
    find(*menu.menu(), u"一键连接"_s)->trigger();
    // The wish to be linked drops at once, while the console's status follows only later, hence
    // the wait below.
    QVERIFY(!model.linked());
    // The link ends once the detach has left; the connection below is a new one.
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::idle());

    find(*menu.menu(), u"打开Tovrin"_s)->trigger();
    find(*menu.menu(), u"退出"_s)->trigger();
    QCOMPARE(shown, 1);
    QCOMPARE(quits, 1);

    // Reset is offered in every state; with the console connected it lets go of the pad too.
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    model.pad()->press(PadButton::x, InputSource::keyboard());
    // The button must have reached the console before the reset; otherwise there might be no
    // release to send. Clearing the lines afterwards makes first() below the first line the reset
    // caused.
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("X")));
    app.console.clearLines();
    find(*menu.menu(), u"重置虚拟手柄"_s)->trigger();
    QVERIFY(model.pad()->pressed().isEmpty());
    // The pad is empty as soon as trigger() returns, but the console's lines arrive over the
    // connection. The release must come first and the detach last.
    QTRY_VERIFY(!app.lines().isEmpty() && app.lines().last() == "detachController");
    QCOMPARE(app.lines().first(), "release X"_ba);

    // The report goes to the clipboard, for a bug report.
    QGuiApplication::clipboard()->clear();
    find(*menu.menu(), u"复制诊断报告"_s)->trigger();
    QVERIFY(QGuiApplication::clipboard()->text().contains(u"Console: 127.0.0.1, port 6000"_s));
}

void TestMenuContent::macrosPlayFromTheMenu()
{
    test::AppFixture app;
    AppModel &model = app.model();
    AppActions actions(
        model, [] {}, [] {});
    MenuContent menu(model, actions);
    // No macro that can play, no submenu.
    QVERIFY(!find(*menu.menu(), u"宏"_s));

    MacroLibrary &library = *model.macros();
    const int held = library.create();
    library.rename(held, u"hold A"_s);
    // Ten seconds leave time to see the macro playing and then to stop it by hand before it would
    // end by itself.
    library.setText(held, u"A 10s"_s);
    const int broken = library.create();
    library.setText(broken, u"A"_s);
    // Rebuilt on each change: looked up afresh each time.
    const auto macros = [&]() -> QStringList {
        // Returns an empty list while the submenu does not exist, so a QTRY comparison can keep
        // polling instead of dereferencing null.
        const QAction *item = find(*menu.menu(), u"宏"_s);
        return item ? read(*item->menu()) : QStringList();
    };
    // The one with an error is not offered.
    QTRY_COMPARE(macros(), QStringList {u"[ ] hold A"_s});

    find(*find(*menu.menu(), u"宏"_s)->menu(), u"hold A"_s)->trigger();
    QTRY_VERIFY(library.isPlaying(held));
    QTRY_VERIFY(model.pad()->pressed().contains(PadButton::a));
    // The separator and the stop-all item appear only while something plays; before the trigger
    // the submenu held just the macro.
    QTRY_COMPARE(macros(), (QStringList {u"[x] hold A"_s, u"-"_s, u"全部停止"_s}));
    find(*find(*menu.menu(), u"宏"_s)->menu(), u"全部停止"_s)->trigger();
    QTRY_VERIFY(!library.isPlaying(held));
    QTRY_VERIFY(!model.pad()->pressed().contains(PadButton::a));
}

QTEST_MAIN(TestMenuContent)
#include "tst_menucontent.moc"
