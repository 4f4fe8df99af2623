#include "i18n/Translation.h"
#include "model/InputSource.h"
#include "model/PadAction.h"

#include <QSet>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestVocabulary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buttons_data();
    void buttons();
    void buttonOrder();
    void namesAreExact_data();
    void namesAreExact();
    void sticks();
    void actionLabels_data();
    void actionLabels();
    void sourcesAsKeys();
    void buttonSet();
};

void TestVocabulary::buttons_data()
{
    QTest::addColumn<PadButton>("button");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("label");

    const QList<std::tuple<PadButton, QString, QString>> rows = {
        {PadButton::a, u"A"_s, u"A"_s},
        {PadButton::b, u"B"_s, u"B"_s},
        {PadButton::x, u"X"_s, u"X"_s},
        {PadButton::y, u"Y"_s, u"Y"_s},
        {PadButton::l, u"L"_s, u"L"_s},
        {PadButton::r, u"R"_s, u"R"_s},
        {PadButton::zl, u"ZL"_s, u"ZL"_s},
        {PadButton::zr, u"ZR"_s, u"ZR"_s},
        {PadButton::plus, u"PLUS"_s, u"+"_s},
        {PadButton::minus, u"MINUS"_s, u"\u2212"_s},
        {PadButton::home, u"HOME"_s, u"HOME"_s},
        {PadButton::capture, u"CAPTURE"_s, u"截图"_s},
        {PadButton::lstick, u"LSTICK"_s, u"按下左摇杆"_s},
        {PadButton::rstick, u"RSTICK"_s, u"按下右摇杆"_s},
        {PadButton::dup, u"DUP"_s, u"十字键 \u2191"_s},
        {PadButton::ddown, u"DDOWN"_s, u"十字键 \u2193"_s},
        {PadButton::dleft, u"DLEFT"_s, u"十字键 \u2190"_s},
        {PadButton::dright, u"DRIGHT"_s, u"十字键 \u2192"_s},
    };
    for (const auto &[button, raw, text] : rows)
        QTest::addRow("%s", qPrintable(raw)) << button << raw << text;
}

void TestVocabulary::buttons()
{
    QFETCH(PadButton, button);
    QFETCH(QString, raw);
    QFETCH(QString, label);

    QCOMPARE(QString(rawValue(button)), raw);
    QCOMPARE(tovrin::label(button), label);
    QCOMPARE(padButtonFromRawValue(raw), std::optional(button));
    QCOMPARE(PadAction::button(button).label(), label);
}

void TestVocabulary::buttonOrder()
{
    QStringList names;
    for (PadButton button : allPadButtons)
        names << QString(rawValue(button));
    QCOMPARE(names.join(u' '), u"A B X Y L R ZL ZR PLUS MINUS HOME CAPTURE LSTICK RSTICK DUP DDOWN DLEFT DRIGHT"_s);
}

void TestVocabulary::namesAreExact_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower-case button") << u"a"_s;
    QTest::newRow("capitalised") << u"Left"_s;
    QTest::newRow("upper-case direction") << u"UP"_s;
    QTest::newRow("padded") << u" A"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("label instead of name") << u"+"_s;
}

void TestVocabulary::namesAreExact()
{
    QFETCH(QString, name);
    QCOMPARE(padButtonFromRawValue(name), std::nullopt);
    QCOMPARE(stickSideFromRawValue(name), std::nullopt);
    QCOMPARE(stickDirectionFromRawValue(name), std::nullopt);
}

void TestVocabulary::sticks()
{
    QCOMPARE(stickSideFromRawValue(u"LEFT"), std::optional(StickSide::left));
    QCOMPARE(stickSideFromRawValue(u"RIGHT"), std::optional(StickSide::right));
    QCOMPARE(label(StickSide::left), u"左摇杆"_s);
    QCOMPARE(label(StickSide::right), u"右摇杆"_s);
    QStringList directions;
    for (StickDirection direction : allStickDirections) {
        directions << QString(rawValue(direction));
        QCOMPARE(stickDirectionFromRawValue(directions.last()), std::optional(direction));
    }
    QCOMPARE(directions.join(u' '), u"up down left right"_s);
}

void TestVocabulary::actionLabels_data()
{
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<PadAction>("action");
    QTest::addColumn<QString>("label");
    const TextLanguage zh = TextLanguage::chinese;
    QTest::newRow("right stick left") << zh << PadAction::stick(StickSide::right, StickDirection::left)
                                      << u"右摇杆 ←"_s;
    QTest::newRow("left stick up") << zh << PadAction::stick(StickSide::left, StickDirection::up) << u"左摇杆 ↑"_s;
    QTest::newRow("left stick down") << zh << PadAction::stick(StickSide::left, StickDirection::down) << u"左摇杆 ↓"_s;
    QTest::newRow("right stick right") << zh << PadAction::stick(StickSide::right, StickDirection::right)
                                       << u"右摇杆 →"_s;
    QTest::newRow("slow") << zh << PadAction::slow() << u"摇杆半推（慢走）"_s;

    const TextLanguage en = TextLanguage::english;
    QTest::newRow("English Latin label") << en << PadAction::button(PadButton::zl) << u"ZL"_s;
    QTest::newRow("English capture") << en << PadAction::button(PadButton::capture) << u"Screenshot"_s;
    QTest::newRow("English left stick click") << en << PadAction::button(PadButton::lstick) << u"Left Stick Click"_s;
    QTest::newRow("English d-pad left") << en << PadAction::button(PadButton::dleft) << u"D-Pad \u2190"_s;
    QTest::newRow("English right stick up")
        << en << PadAction::stick(StickSide::right, StickDirection::up) << u"Right Stick \u2191"_s;
    QTest::newRow("English slow") << en << PadAction::slow() << u"Half Tilt (Walk Slowly)"_s;
}

void TestVocabulary::actionLabels()
{
    QFETCH(TextLanguage, language);
    QFETCH(PadAction, action);
    QFETCH(QString, label);
    const Translation translation(language);
    QCOMPARE(action.label(), label);
}

void TestVocabulary::sourcesAsKeys()
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    QSet<InputSource> sources {InputSource::phone(first), InputSource::phone(QUuid(first.toString())),
        InputSource::phone(second), InputSource::keyboard(), InputSource::keyboard()};
    QCOMPARE(sources.size(), 3);
    QVERIFY(InputSource::phone(first) != InputSource::phone(second));
    // A phone whose id happens to be null is still not the keyboard.
    QVERIFY(InputSource::phone(QUuid()) != InputSource::keyboard());

    QSet<PadAction> actions;
    for (const PadAction &action : PadAction::allCases())
        actions.insert(action);
    actions.insert(PadAction::button(PadButton::a));
    QCOMPARE(actions.size(), 27);
}

void TestVocabulary::buttonSet()
{
    PadButtonSet set;
    QVERIFY(set.isEmpty());
    set.insert(PadButton::dright);
    set.insert(PadButton::a);
    set.insert(PadButton::a);
    QCOMPARE(set.count(), 2);
    QVERIFY(set.contains(PadButton::dright));
    QVERIFY(!set.contains(PadButton::ddown));
    set.remove(PadButton::a);
    set.remove(PadButton::b);
    QCOMPARE(set.count(), 1);
    PadButtonSet other;
    other.insert(PadButton::dright);
    QCOMPARE(set, other);
}

QTEST_GUILESS_MAIN(TestVocabulary)
#include "tst_vocabulary.moc"
