/*
 * Runs the macro page and the library behind it from end to end, over a fixture that supplies the
 * model, a simulated console and a settings file. Each test builds its own AppFixture, so no state
 * passes from one to the next, and reaches the library through model.macros(). Input goes in
 * through QML objects, settings keys, files, a WebSocket or pad presses; results are read from the
 * library, the console or the stored settings. Stored keys are saved before the model is first
 * asked for, and whatever crosses a socket or a timer is awaited with the QTRY macros.
 */
#include "AppFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked in as a static plugin. Without this import nothing would refer to it,
// and the page under qrc:/Tovrin/Ui could not be relied on to load.
Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestMacroView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Made on the page, written with an error that the page shows where it is, fixed, played on
    // the linked console and stopped; kept in the settings.
    void editPlayAndKeep()
    {
        test::AppFixture app;
        app.save(u"switchHost"_s, u"127.0.0.1"_s);
        AppModel &model = app.model();
        model.start();
        model.setLinked(true);
        // The link comes up in the background. A known version means that the console has
        // answered, so the page is built over a live connection.
        QTRY_VERIFY(model.console()->version().has_value());
        MacroLibrary &library = *model.macros();

        QQuickView view;
        view.setInitialProperties({{u"model"_s, QVariant::fromValue(&model)}});
        view.setSource(QUrl(u"qrc:/Tovrin/Ui/MacroView.qml"_s));
        QVERIFY(view.rootObject());
        // Searches the tree below the root by objectName, so the names used in this test are a
        // contract with MacroView.qml.
        const auto at
            = [&](const char *name) { return view.rootObject()->findChild<QObject *>(QString::fromLatin1(name)); };
        // Raises the button's signal directly, with no mouse event and no shown window. A disabled
        // button would fire as well, which is why the enabled state is checked separately further
        // down.
        QVERIFY(QMetaObject::invokeMethod(at("newMacro"), "clicked"));
        QCOMPARE(library.entries().size(), 1);
        const int id = library.entries().first().id;
        QVERIFY(library.error(id).isEmpty());

        QObject *text = at("macroText");
        // The second line is wrong at its third column: B is column 1, the space column 2 and Q
        // column 3, both counts starting at 1. The library has parsed the text by the time
        // setProperty returns, so no wait follows.
        text->setProperty("text", u"A 0.05s\nB Q 0.1s\n"_s);
        QCOMPARE(at("macroError")->property("text").toString(), library.error(id));
        QVERIFY(library.error(id).startsWith(u"第 2 行第 3 列："_s));
        QVERIFY(!at("playMacro")->property("enabled").toBool());

        // Loops until stopped: A for a moment, then B held.
        text->setProperty("text", u"LOOP\n    A 0.02s\n    B 0.5s\nEND\n"_s);
        QVERIFY(at("macroError")->property("text").toString().isEmpty());
        QVERIFY(at("playMacro")->property("enabled").toBool());
        app.console.clearLines();
        // Created before the click so that the first change is counted. Starting makes one signal
        // and stopping a second; passes through the loop must add none.
        QSignalSpy playing(&library, &MacroLibrary::playingChanged);
        QVERIFY(QMetaObject::invokeMethod(at("playMacro"), "clicked"));
        QTRY_COMPARE(playing.size(), 1);
        QVERIFY(library.isPlaying(id));
        // A lasts only 20 ms, B half a second in each pass, which leaves the polling a wide window
        // in which to see B held.
        QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("B")));
        QCOMPARE(at("playMacro")->property("text").toString(), u"停止"_s);
        QVERIFY(QMetaObject::invokeMethod(at("playMacro"), "clicked"));
        QTRY_COMPARE(playing.size(), 2);
        QVERIFY(!library.isPlaying(id));
        // Stopping must also let go of what the macro was holding, and the simulated console is
        // asked, not the library.
        QTRY_VERIFY(!app.console.controller().isHeld(QLatin1StringView("B")));

        // The settings keep it for the next launch.
        QSettings stored(app.settings->fileName(), QSettings::IniFormat);
        QCOMPARE(stored.beginReadArray(u"macros"_s), 1);
        stored.setArrayIndex(0);
        QCOMPARE(stored.value(u"text"_s).toString(), u"LOOP\n    A 0.02s\n    B 0.5s\nEND\n"_s);
        stored.endArray();
    }

    void importExportAndBadSettings()
    {
        QTemporaryDir dir;
        test::AppFixture app;
        // A hand-edited file: a repeated id, an id that is no number, a repeat out of range.
        app.save(u"macros/size"_s, u"3"_s);
        app.save(u"macros/1/id"_s, u"2"_s);
        app.save(u"macros/1/name"_s, u"first"_s);
        app.save(u"macros/1/text"_s, u"A 1s"_s);
        app.save(u"macros/1/repeat"_s, u"99999999"_s);
        app.save(u"macros/2/id"_s, u"2"_s);
        app.save(u"macros/2/text"_s, u"B 1s"_s);
        app.save(u"macros/3/id"_s, u"two"_s);
        MacroLibrary &library = *app.model().macros();
        // Three entries leave one. The first takes id 2, the second is dropped as a repeat of it,
        // and the third has no usable id. The surviving name shows that the earlier entry wins;
        // its repeat count is cut to the maximum, not rejected.
        QCOMPARE(library.entries().size(), 1);
        QCOMPARE(library.name(2), u"first"_s);
        QCOMPARE(library.repeat(2), MacroScript::maxLoopCount);

        const QUrl file = QUrl::fromLocalFile(dir.filePath(u"jump twice.txt"_s));
        QVERIFY(library.exportTo(2, file));
        const int imported = library.importFrom(file);
        // Zero is the failure value, and an id other than 2 shows that importing adds a macro and
        // does not overwrite the exported one.
        QVERIFY(imported != 0 && imported != 2);
        // The name comes from the file name without its suffix; the exported macro itself was
        // called "first".
        QCOMPARE(library.name(imported), u"jump twice"_s);
        QCOMPARE(library.text(imported), u"A 1s"_s);
        QVERIFY(library.fileError().isEmpty());

        QCOMPARE(library.importFrom(QUrl::fromLocalFile(dir.filePath(u"missing.txt"_s))), 0);
        QVERIFY(library.fileError().contains(u"missing.txt"_s));
        QFile big(dir.filePath(u"big.txt"_s));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Ten bytes more than four times the limit, four being the longest UTF-8 form of a
        // character. The letters take one byte each, so the text is over the limit by count as
        // well.
        big.write(QByteArray(MacroScript::maxTextLength * 4 + 10, 'A'));
        big.close();
        QCOMPARE(library.importFrom(QUrl::fromLocalFile(big.fileName())), 0);
        QVERIFY(library.fileError().contains(u"big.txt"_s));
    }

    // A phone hears the macros that can play and which do, and starts and stops one.
    void phonesPlayMacros()
    {
        test::AppFixture app;
        AppModel &model = app.model();
        model.start();
        MacroLibrary &library = *model.macros();
        const int id = library.create();
        // The angle brackets must reach the phone unchanged: the list carries the plain name, not
        // escaped markup.
        library.rename(id, u"tap <b>"_s);
        library.setText(id, u"A 10s"_s);
        // This text does not parse, so the macro must be absent from the list sent to the phone.
        library.setText(library.create(), u"not a macro"_s);

        QWebSocket phone;
        QList<QJsonObject> heard;
        // The macro lists alone; a phone also hears of the screen.
        connect(&phone, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(u"t"_s) == u"macros"_s)
                heard.append(message);
        });
        // The port stays 0 until the server listens, and the address below needs the real one.
        QTRY_VERIFY(model.phone()->webSocketPort() != 0);
        phone.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(model.phone()->webSocketPort())));
        QTRY_COMPARE(heard.size(), 1);
        const QJsonObject list = heard.first();
        QCOMPARE(list.value(u"t"_s).toString(), u"macros"_s);
        QCOMPARE(
            list.value(u"list"_s).toArray(), (QJsonArray {QJsonObject {{u"id"_s, id}, {u"name"_s, u"tap <b>"_s}}}));
        QCOMPARE(list.value(u"playing"_s).toArray(), QJsonArray());

        phone.sendTextMessage(u"{\"t\":\"m\",\"id\":%1,\"on\":true}"_s.arg(id));
        QTRY_VERIFY(library.isPlaying(id));
        // One message for the start and one for the stop, after the one on connecting. The macro
        // holds A for ten seconds, so it cannot end by itself in between.
        QTRY_COMPARE(heard.size(), 2);
        QCOMPARE(heard.last().value(u"playing"_s).toArray(), QJsonArray {id});
        phone.sendTextMessage(u"{\"t\":\"m\",\"id\":%1,\"on\":false}"_s.arg(id));
        QTRY_VERIFY(!library.isPlaying(id));
        QTRY_COMPARE(heard.size(), 3);
        QCOMPARE(heard.last().value(u"playing"_s).toArray(), QJsonArray());
    }

    void recordingBecomesAMacro()
    {
        test::AppFixture app;
        AppModel &model = app.model();
        MacroLibrary &library = *model.macros();
        QSignalSpy recorded(&library, &MacroLibrary::recorded);
        library.startRecording();
        QVERIFY(library.recording());
        model.pad()->press(PadButton::x, InputSource::keyboard());
        // The wait becomes the recorded length: about 0.03 s, so the text begins with "X 0.0" as
        // long as the press stays under a tenth of a second.
        QTest::qWait(30);
        model.pad()->release(PadButton::x, InputSource::keyboard());
        library.stopRecording();
        // At once on the fixture's one thread, queued on the program's two.
        QTRY_COMPARE(recorded.size(), 1);
        QVERIFY(!library.recording());
        const int id = recorded.first().first().toInt();
        QVERIFY(library.error(id).isEmpty());
        QVERIFY(library.text(id).contains(u"X 0.0"_s));

        // Nothing moved: no macro.
        library.startRecording();
        QVERIFY(library.recording());
        library.stopRecording();
        // The flag is awaited before the count is read; otherwise the count could still be 1
        // merely because the recording had not finished.
        QTRY_VERIFY(!library.recording());
        QCOMPARE(recorded.size(), 1);
    }
};

QTEST_MAIN(TestMacroView)
#include "tst_macroview.moc"
