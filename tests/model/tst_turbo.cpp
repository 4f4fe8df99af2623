#include "RecordingOutput.h"
#include "model/PadState.h"
#include "model/Turbo.h"

#include <QSignalSpy>
#include <QTest>

using namespace tovrin;
using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace {

const InputSource phone = InputSource::phone(QUuid(u"{00000000-0000-0000-0000-000000000001}"_s));

// The lines seen so far are presses and releases of one button in turn, starting with a press.
bool alternates(const QByteArrayList &lines, const QByteArray &button)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != (i % 2 == 0 ? "press " : "release ") + button)
            return false;
    }
    return true;
}

} // namespace

class TestTurbo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seriesRunsUntilLetGo()
    {
        test::RecordingOutput output;
        PadState pad(output);
        Turbo turbo(pad);
        pad.pressTurbo(PadButton::a, phone, PadTurbo::maxRate);
        // The first press goes out at once, not a period later.
        QCOMPARE(output.lines, QByteArrayList {"press A"});
        QTRY_VERIFY(output.lines.size() >= 5);
        pad.releaseTurbo(PadButton::a, phone);
        QVERIFY(alternates(output.lines, "A"));
        // Let go, the button is up whichever half of the period it was in.
        QCOMPARE(output.lines.constLast(), "release A");
        QCOMPARE(turbo.running(), 0);
        QVERIFY(!pad.pressed().contains(PadButton::a));
    }

    void holdsMergeWithTheSeries()
    {
        test::RecordingOutput output;
        PadState pad(output);
        Turbo turbo(pad);
        pad.press(PadButton::b, InputSource::keyboard());
        pad.pressTurbo(PadButton::b, phone, PadTurbo::maxRate);
        // The keyboard's plain hold keeps B down through every half period of the series.
        QTRY_COMPARE(turbo.running(), 1);
        pad.releaseTurbo(PadButton::b, phone);
        QCOMPARE(output.lines, QByteArrayList {"press B"});
        pad.release(PadButton::b, InputSource::keyboard());
        QCOMPARE(output.lines.constLast(), "release B");
    }

    void seriesEndWithTheirSource()
    {
        test::RecordingOutput output;
        PadState pad(output);
        Turbo turbo(pad);
        pad.pressTurbo(PadButton::x, phone, 10);
        pad.pressTurbo(PadButton::y, phone, 10);
        pad.pressTurbo(PadButton::a, InputSource::keyboard(), 10);
        // Holding again changes the rate, not the series: no second press.
        pad.pressTurbo(PadButton::a, InputSource::keyboard(), 20);
        QCOMPARE(output.take(), (QByteArrayList {"press X", "press Y", "press A"}));
        QCOMPARE(turbo.running(), 3);

        pad.releaseAll(phone);
        QCOMPARE(turbo.running(), 1);
        QCOMPARE(output.take(), (QByteArrayList {"release Y", "release X"}));

        pad.releaseEverything();
        QCOMPARE(turbo.running(), 0);
        QVERIFY(pad.pressed().isEmpty());
        // A release of a series that ended is nothing.
        output.take();
        pad.releaseTurbo(PadButton::a, InputSource::keyboard());
        QCOMPARE(output.lines, QByteArrayList());
    }

    void withoutTurboHoldsArePlain()
    {
        test::RecordingOutput output;
        PadState pad(output);
        {
            Turbo turbo(pad);
        }
        pad.pressTurbo(PadButton::a, phone, 10);
        pad.releaseTurbo(PadButton::a, phone);
        QCOMPARE(output.lines, (QByteArrayList {"press A", "release A"}));
    }

    void ratesAreClamped_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("periodMs");
        QTest::addRow("below") << 1 << 200;
        QTest::addRow("slowest") << 5 << 200;
        QTest::addRow("ten") << 10 << 100;
        QTest::addRow("fastest") << 30 << 33;
        QTest::addRow("above") << 1000 << 33;
        QTest::addRow("negative") << -4 << 200;
    }

    void ratesAreClamped()
    {
        QFETCH(int, rate);
        QFETCH(int, periodMs);
        QCOMPARE(duration_cast<milliseconds>(Turbo::period(rate)).count(), periodMs);
    }
};

QTEST_GUILESS_MAIN(TestTurbo)
#include "tst_turbo.moc"
