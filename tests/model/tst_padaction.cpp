#include "model/PadAction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestPadAction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodes_data();
    void decodes();
    void failures_data();
    void failures();
    void encodesExactly();
    void roundTripsEveryCase();
};

static QJsonValue parse(const QByteArray &json)
{
    // Wrapped in an array so that scalars such as null parse too.
    return QJsonDocument::fromJson("[" + json + "]").array().first();
}

void TestPadAction::decodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<PadAction>("expected");
    QTest::newRow("button") << R"({"button":{"_0":"A"}})"_ba << PadAction::button(PadButton::a);
    QTest::newRow("extra members ignored")
        << R"({"button":{"_0":"A"},"extra":1})"_ba << PadAction::button(PadButton::a);
    QTest::newRow("payload extras ignored")
        << R"({"button":{"_0":"DRIGHT","_1":"x"}})"_ba << PadAction::button(PadButton::dright);
    QTest::newRow("stick") << R"({"stick":{"_0":"LEFT","_1":"up"}})"_ba
                           << PadAction::stick(StickSide::left, StickDirection::up);
    QTest::newRow("stick, members reordered")
        << R"({"stick":{"_1":"up","_0":"RIGHT"}})"_ba << PadAction::stick(StickSide::right, StickDirection::up);
    QTest::newRow("slow") << R"({"slow":{}})"_ba << PadAction::slow();
    QTest::newRow("slow with members") << R"({"slow":{"x":1}})"_ba << PadAction::slow();
    QTest::newRow("turbo") << R"({"button":{"_0":"B","turbo":12}})"_ba << PadAction::turbo(PadButton::b, 12);
    QTest::newRow("turbo too fast") << R"({"button":{"_0":"B","turbo":500}})"_ba << PadAction::turbo(PadButton::b, 30);
    QTest::newRow("turbo too slow") << R"({"button":{"_0":"B","turbo":2}})"_ba << PadAction::turbo(PadButton::b, 5);
    // An unreadable rate leaves the key playing its button.
    QTest::newRow("turbo unreadable") << R"({"button":{"_0":"B","turbo":"fast"}})"_ba
                                      << PadAction::button(PadButton::b);
    QTest::newRow("turbo zero") << R"({"button":{"_0":"B","turbo":0}})"_ba << PadAction::button(PadButton::b);
    QTest::newRow("macro") << R"({"macro":{"_0":7}})"_ba << PadAction::macro(7);
}

void TestPadAction::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(PadAction, expected);
    const auto result = PadAction::fromJson(parse(json));
    const auto *action = std::get_if<PadAction>(&result);
    QVERIFY(action);
    QCOMPARE(*action, expected);
}

void TestPadAction::failures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("description");

    const QString wrongCount = u"Invalid number of keys found, expected one."_s;
    QTest::newRow("two cases") << R"({"button":{"_0":"A"},"slow":{}})"_ba << u"keyBindings.0"_s << wrongCount;
    QTest::newRow("all three") << R"({"button":{},"stick":{},"slow":{}})"_ba << u"keyBindings.0"_s << wrongCount;
    QTest::newRow("empty") << "{}"_ba << u"keyBindings.0"_s << wrongCount;
    QTest::newRow("only unknown") << R"({"Button":{"_0":"A"}})"_ba << u"keyBindings.0"_s << wrongCount;
    QTest::newRow("slow null") << R"({"slow":null})"_ba << u"keyBindings.0.slow"_s << QString();
    QTest::newRow("not an object") << R"("A")"_ba << u"keyBindings.0"_s << QString();
    QTest::newRow("lower-case button") << R"({"button":{"_0":"a"}})"_ba << u"keyBindings.0.button._0"_s << QString();
    QTest::newRow("missing _0") << R"({"button":{}})"_ba << u"keyBindings.0.button._0"_s << QString();
    QTest::newRow("missing _1") << R"({"stick":{"_0":"LEFT"}})"_ba << u"keyBindings.0.stick._1"_s << QString();
    QTest::newRow("number payload") << R"({"button":{"_0":1}})"_ba << u"keyBindings.0.button._0"_s << QString();
    QTest::newRow("bad side") << R"({"stick":{"_0":"left","_1":"up"}})"_ba << u"keyBindings.0.stick._0"_s << QString();
    QTest::newRow("macro without id") << R"({"macro":{}})"_ba << u"keyBindings.0.macro._0"_s << QString();
    QTest::newRow("macro id text") << R"({"macro":{"_0":"7"}})"_ba << u"keyBindings.0.macro._0"_s << QString();
    QTest::newRow("macro id zero") << R"({"macro":{"_0":0}})"_ba << u"keyBindings.0.macro._0"_s << QString();
    QTest::newRow("macro id fraction") << R"({"macro":{"_0":1.5}})"_ba << u"keyBindings.0.macro._0"_s << QString();
    QTest::newRow("macro id huge") << R"({"macro":{"_0":1e12}})"_ba << u"keyBindings.0.macro._0"_s << QString();
    QTest::newRow("bad direction") << R"({"stick":{"_0":"LEFT","_1":"UP"}})"_ba << u"keyBindings.0.stick._1"_s
                                   << QString();
}

void TestPadAction::failures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);
    QFETCH(QString, description);
    const auto result = PadAction::fromJson(parse(json), u"keyBindings.0"_s);
    QVERIFY(std::holds_alternative<PadActionDecodeError>(result));
    const auto &error = std::get<PadActionDecodeError>(result);
    QCOMPARE(error.codingPath, path);
    if (!description.isEmpty())
        QCOMPARE(error.description, description);
    else
        QVERIFY(!error.description.isEmpty());
}

void TestPadAction::encodesExactly()
{
    const auto compact
        = [](const PadAction &action) { return QJsonDocument(action.toJson()).toJson(QJsonDocument::Compact); };
    QCOMPARE(compact(PadAction::button(PadButton::a)), R"({"button":{"_0":"A"}})"_ba);
    QCOMPARE(compact(PadAction::button(PadButton::dright)), R"({"button":{"_0":"DRIGHT"}})"_ba);
    QCOMPARE(compact(PadAction::stick(StickSide::left, StickDirection::up)), R"({"stick":{"_0":"LEFT","_1":"up"}})"_ba);
    QCOMPARE(compact(PadAction::slow()), R"({"slow":{}})"_ba);
    QCOMPARE(compact(PadAction::turbo(PadButton::a, 10)), R"({"button":{"_0":"A","turbo":10}})"_ba);
    QCOMPARE(compact(PadAction::macro(3)), R"({"macro":{"_0":3}})"_ba);
}

void TestPadAction::roundTripsEveryCase()
{
    const QList<PadAction> cases = PadAction::allCases();
    QCOMPARE(cases.size(), 18 + 8 + 1);
    for (const PadAction &action : cases + QList {PadAction::turbo(PadButton::zr, 30), PadAction::macro(64)}) {
        const auto back = PadAction::fromJson(action.toJson());
        QVERIFY(std::holds_alternative<PadAction>(back));
        QCOMPARE(std::get<PadAction>(back), action);
    }
}

QTEST_GUILESS_MAIN(TestPadAction)
#include "tst_padaction.moc"
