#include "phone/PhoneMessage.h"

#include <QTest>

#include <optional>

using namespace tovrin;
using namespace Qt::StringLiterals;

using Parsed = std::optional<PhoneMessage>;
Q_DECLARE_METATYPE(Parsed)

namespace tovrin {

// Readable failures: QCOMPARE finds this by argument-dependent lookup.
char *toString(const Parsed &parsed)
{
    if (!parsed)
        return qstrdup("ignored");
    const PhoneMessage &m = *parsed;
    switch (m.kind) {
    case PhoneMessage::Kind::press:
        return qstrdup(
            QByteArray("press " + QByteArray(rawValue(m.button).data()) + " rate " + QByteArray::number(m.turboRate))
                .constData());
    case PhoneMessage::Kind::release:
        return qstrdup(QByteArray("release " + QByteArray(rawValue(m.button).data())).constData());
    case PhoneMessage::Kind::stick:
        return qstrdup(QByteArray("stick " + QByteArray(rawValue(m.side).data()) + " " + QByteArray::number(m.point.x)
            + " " + QByteArray::number(m.point.y))
                           .constData());
    case PhoneMessage::Kind::macro:
        return qstrdup(QByteArray("macro " + QByteArray::number(m.macroId) + (m.macroOn ? " on" : " off")).constData());
    case PhoneMessage::Kind::view:
        return qstrdup(m.viewOn ? "view on" : "view off");
    }
    return qstrdup("?");
}

} // namespace tovrin

class TestPhoneMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void everyButtonName_data();
    void everyButtonName();
};

void TestPhoneMessage::parse_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Parsed>("expected");

    const Parsed ignored;
    const auto left = [](double x, double y) { return Parsed(PhoneMessage::stick(StickSide::left, {x, y})); };

    QTest::addRow("press") << R"({"t":"d","b":"A"})"_ba << Parsed(PhoneMessage::press(PadButton::a));
    QTest::addRow("release") << R"({"t":"u","b":"A"})"_ba << Parsed(PhoneMessage::release(PadButton::a));
    QTest::addRow("two-letter name") << R"({"t":"d","b":"ZL"})"_ba << Parsed(PhoneMessage::press(PadButton::zl));
    QTest::addRow("white space around") << " \n{ \"b\" : \"DRIGHT\", \"t\" : \"u\" }\r\n"_ba
                                        << Parsed(PhoneMessage::release(PadButton::dright));
    QTest::addRow("unknown keys ignored")
        << R"({"t":"d","b":"B","side":"LEFT","x":1,"n":7})"_ba << Parsed(PhoneMessage::press(PadButton::b));

    const auto turboA = [](int rate) { return Parsed(PhoneMessage::press(PadButton::a, rate)); };
    const Parsed plainA = PhoneMessage::press(PadButton::a);
    QTest::addRow("turbo press") << R"({"t":"d","b":"A","r":10})"_ba << turboA(10);
    QTest::addRow("turbo rate rounded down") << R"({"t":"d","b":"A","r":12.4})"_ba << turboA(12);
    QTest::addRow("turbo rate rounded up") << R"({"t":"d","b":"A","r":12.5})"_ba << turboA(13);
    QTest::addRow("turbo rate at its least") << R"({"t":"d","b":"A","r":5})"_ba << turboA(5);
    QTest::addRow("turbo rate at its most") << R"({"t":"d","b":"A","r":30})"_ba << turboA(30);
    QTest::addRow("turbo rate too low") << R"({"t":"d","b":"A","r":4.4})"_ba << turboA(5);
    QTest::addRow("turbo rate zero") << R"({"t":"d","b":"A","r":0})"_ba << turboA(5);
    QTest::addRow("turbo rate negative") << R"({"t":"d","b":"A","r":-1e300})"_ba << turboA(5);
    QTest::addRow("turbo rate too high") << R"({"t":"d","b":"A","r":30.6})"_ba << turboA(30);
    QTest::addRow("turbo rate far too high") << R"({"t":"d","b":"A","r":1e300})"_ba << turboA(30);
    QTest::addRow("turbo rate text") << R"({"t":"d","b":"A","r":"10"})"_ba << plainA;
    QTest::addRow("turbo rate null") << R"({"t":"d","b":"A","r":null})"_ba << plainA;
    QTest::addRow("turbo rate boolean") << R"({"t":"d","b":"A","r":true})"_ba << plainA;
    QTest::addRow("turbo rate array") << R"({"t":"d","b":"A","r":[10]})"_ba << plainA;
    QTest::addRow("turbo rate on a release")
        << R"({"t":"u","b":"A","r":10})"_ba << Parsed(PhoneMessage::release(PadButton::a));
    QTest::addRow("turbo rate, unknown button") << R"({"t":"d","b":"TURBO","r":10})"_ba << ignored;

    QTest::addRow("macro on") << R"({"t":"m","id":3,"on":true})"_ba << Parsed(PhoneMessage::macro(3, true));
    QTest::addRow("macro off") << R"({"t":"m","id":3,"on":false})"_ba << Parsed(PhoneMessage::macro(3, false));
    QTest::addRow("macro id 1") << R"({"t":"m","id":1,"on":true})"_ba << Parsed(PhoneMessage::macro(1, true));
    QTest::addRow("macro largest id") << R"({"t":"m","id":2147483647,"on":true})"_ba
                                      << Parsed(PhoneMessage::macro(2147483647, true));
    QTest::addRow("macro id written with a fraction")
        << R"({"t":"m","id":7.0,"on":false})"_ba << Parsed(PhoneMessage::macro(7, false));
    QTest::addRow("macro id 0") << R"({"t":"m","id":0,"on":true})"_ba << ignored;
    QTest::addRow("macro id negative") << R"({"t":"m","id":-3,"on":true})"_ba << ignored;
    QTest::addRow("macro id past int") << R"({"t":"m","id":2147483648,"on":true})"_ba << ignored;
    QTest::addRow("macro id huge") << R"({"t":"m","id":1e300,"on":true})"_ba << ignored;
    QTest::addRow("macro id fraction") << R"({"t":"m","id":3.5,"on":true})"_ba << ignored;
    QTest::addRow("macro id text") << R"({"t":"m","id":"3","on":true})"_ba << ignored;
    QTest::addRow("macro id missing") << R"({"t":"m","on":true})"_ba << ignored;
    QTest::addRow("macro on missing") << R"({"t":"m","id":3})"_ba << ignored;
    QTest::addRow("macro on a number") << R"({"t":"m","id":3,"on":1})"_ba << ignored;
    QTest::addRow("macro on text") << R"({"t":"m","id":3,"on":"true"})"_ba << ignored;
    QTest::addRow("macro on null") << R"({"t":"m","id":3,"on":null})"_ba << ignored;
    QTest::addRow("macro type upper case") << R"({"t":"M","id":3,"on":true})"_ba << ignored;

    QTest::addRow("view on") << R"({"t":"v","on":true})"_ba << Parsed(PhoneMessage::view(true));
    QTest::addRow("view off") << R"({"t":"v","on":false})"_ba << Parsed(PhoneMessage::view(false));
    QTest::addRow("view, other keys ignored")
        << R"({"t":"v","on":true,"id":3,"b":"A"})"_ba << Parsed(PhoneMessage::view(true));
    QTest::addRow("view on missing") << R"({"t":"v"})"_ba << ignored;
    QTest::addRow("view on a number") << R"({"t":"v","on":1})"_ba << ignored;
    QTest::addRow("view on text") << R"({"t":"v","on":"true"})"_ba << ignored;
    QTest::addRow("view on null") << R"({"t":"v","on":null})"_ba << ignored;
    QTest::addRow("view type upper case") << R"({"t":"V","on":true})"_ba << ignored;

    QTest::addRow("stick as sent") << R"({"t":"s","side":"RIGHT","x":0.25,"y":-0.5})"_ba
                                   << Parsed(PhoneMessage::stick(StickSide::right, {0.25, -0.5}));
    QTest::addRow("stick clamped") << R"({"t":"s","side":"LEFT","x":2,"y":-3})"_ba << left(1, -1);
    QTest::addRow("stick clamped far") << R"({"t":"s","side":"LEFT","x":-1e300,"y":1e300})"_ba << left(-1, 1);
    QTest::addRow("stick ends kept") << R"({"t":"s","side":"LEFT","x":-1,"y":1})"_ba << left(-1, 1);
    QTest::addRow("stick without values") << R"({"t":"s","side":"LEFT"})"_ba << left(0, 0);
    QTest::addRow("stick text value") << R"({"t":"s","side":"LEFT","x":"0.5","y":0.5})"_ba << left(0, 0.5);
    QTest::addRow("stick null value") << R"({"t":"s","side":"LEFT","x":0.5,"y":null})"_ba << left(0.5, 0);
    QTest::addRow("stick boolean value") << R"({"t":"s","side":"LEFT","x":true,"y":[1]})"_ba << left(0, 0);

    QTest::addRow("side lower case") << R"({"t":"s","side":"left","x":1,"y":1})"_ba << ignored;
    QTest::addRow("side missing") << R"({"t":"s","x":1,"y":1})"_ba << ignored;
    QTest::addRow("side unknown") << R"({"t":"s","side":"MIDDLE"})"_ba << ignored;
    QTest::addRow("side not text") << R"({"t":"s","side":0})"_ba << ignored;
    QTest::addRow("button lower case") << R"({"t":"d","b":"a"})"_ba << ignored;
    QTest::addRow("button unknown") << R"({"t":"d","b":"TURBO"})"_ba << ignored;
    QTest::addRow("button missing") << R"({"t":"u"})"_ba << ignored;
    QTest::addRow("button not text") << R"({"t":"d","b":1})"_ba << ignored;
    QTest::addRow("type unknown") << R"({"t":"x","b":"A"})"_ba << ignored;
    QTest::addRow("type upper case") << R"({"t":"D","b":"A"})"_ba << ignored;
    QTest::addRow("type missing") << R"({"b":"A"})"_ba << ignored;
    QTest::addRow("type not text") << R"({"t":1,"b":"A"})"_ba << ignored;
    QTest::addRow("type null") << R"({"t":null,"b":"A"})"_ba << ignored;
    QTest::addRow("array") << R"([{"t":"d","b":"A"}])"_ba << ignored;
    QTest::addRow("string") << R"("d")"_ba << ignored;
    QTest::addRow("number") << "42"_ba << ignored;
    QTest::addRow("plain text") << "press A"_ba << ignored;
    QTest::addRow("trailing garbage") << R"({"t":"d","b":"A"}x)"_ba << ignored;
    QTest::addRow("two objects") << R"({"t":"d","b":"A"}{"t":"d","b":"B"})"_ba << ignored;
    QTest::addRow("empty") << QByteArray() << ignored;
}

void TestPhoneMessage::parse()
{
    QFETCH(QByteArray, payload);
    QFETCH(Parsed, expected);
    QCOMPARE(PhoneMessage::parse(payload), expected);
}

void TestPhoneMessage::everyButtonName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("button");
    const char *names[] = {"A", "B", "X", "Y", "L", "R", "ZL", "ZR", "PLUS", "MINUS", "HOME", "CAPTURE", "LSTICK",
        "RSTICK", "DUP", "DDOWN", "DLEFT", "DRIGHT"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        QTest::addRow("%s", names[i]) << QString::fromLatin1(names[i]) << int(allPadButtons[i]);
}

void TestPhoneMessage::everyButtonName()
{
    QFETCH(QString, name);
    QFETCH(int, button);
    const QByteArray down = R"({"t":"d","b":")" + name.toLatin1() + R"("})";
    const QByteArray up = R"({"t":"u","b":")" + name.toLatin1() + R"("})";
    QCOMPARE(PhoneMessage::parse(down), Parsed(PhoneMessage::press(PadButton(button))));
    QCOMPARE(PhoneMessage::parse(up), Parsed(PhoneMessage::release(PadButton(button))));
}

QTEST_GUILESS_MAIN(TestPhoneMessage)
#include "tst_phonemessage.moc"
