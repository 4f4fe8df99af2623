#include "model/StickPacer.h"

#include <QTest>

using namespace tovrin;

namespace {

constexpr qint64 ms = 1'000'000;
const InputSource first = InputSource::gamepad(1);
const InputSource second = InputSource::gamepad(2);

using Pacer = StickPacer<LineInterval>;

QList<std::pair<InputSource, StickPoint>> list(const Pacer::Pushes &pushes)
{
    return {pushes.cbegin(), pushes.cend()};
}

} // namespace

class TestStickPacer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quietStickGoesAtOnce();
    void movesInAWindowWaitNewestPerSource();
    void releaseOnlyOnceTheGateOpens();
    void forgottenSourceLeavesNothingWaiting();
};

void TestStickPacer::quietStickGoesAtOnce()
{
    LineInterval gate(std::chrono::milliseconds(8));
    Pacer pacer(gate);
    QCOMPARE(list(pacer.move(first, {0.5, 0}, 0)), (QList<std::pair<InputSource, StickPoint>> {{first, {0.5, 0}}}));
    QVERIFY(!pacer.waiting());
    // A window later, the next one goes at once too.
    QCOMPARE(pacer.move(first, {1, 0}, 8 * ms).size(), 1);
}

void TestStickPacer::movesInAWindowWaitNewestPerSource()
{
    LineInterval gate(std::chrono::milliseconds(8));
    Pacer pacer(gate);
    pacer.move(first, {0.1, 0}, 0);
    // Within the window: nothing goes; each source's newest waits.
    QVERIFY(pacer.move(first, {0.2, 0}, 1 * ms).isEmpty());
    QVERIFY(pacer.move(second, {0, 0.5}, 2 * ms).isEmpty());
    QVERIFY(pacer.move(first, {0.3, 0}, 3 * ms).isEmpty());
    QVERIFY(pacer.waiting());
    QCOMPARE(pacer.due(3 * ms), 5 * ms);
    QCOMPARE(list(pacer.release(8 * ms)),
        (QList<std::pair<InputSource, StickPoint>> {{first, {0.3, 0}}, {second, {0, 0.5}}}));
    QVERIFY(!pacer.waiting());
}

void TestStickPacer::releaseOnlyOnceTheGateOpens()
{
    LineInterval gate(std::chrono::milliseconds(8));
    Pacer pacer(gate);
    pacer.move(first, {0.1, 0}, 0);
    pacer.move(first, {0.9, 0}, 1 * ms);
    QVERIFY(pacer.release(7 * ms).isEmpty());
    QVERIFY(pacer.waiting());
    QCOMPARE(pacer.release(8 * ms).size(), 1);
    // The release opened a window of its own.
    QVERIFY(pacer.move(first, {0, 0}, 9 * ms).isEmpty());
    QCOMPARE(pacer.due(9 * ms), 7 * ms);
}

void TestStickPacer::forgottenSourceLeavesNothingWaiting()
{
    LineInterval gate(std::chrono::milliseconds(8));
    Pacer pacer(gate);
    pacer.move(first, {0.1, 0}, 0);
    pacer.move(first, {0.2, 0}, 1 * ms);
    pacer.move(second, {0.3, 0}, 1 * ms);
    pacer.forget(first);
    QCOMPARE(list(pacer.release(8 * ms)), (QList<std::pair<InputSource, StickPoint>> {{second, {0.3, 0}}}));
    pacer.move(first, {0.4, 0}, 9 * ms);
    pacer.forget(first);
    QVERIFY(!pacer.waiting());
    QVERIFY(pacer.release(20 * ms).isEmpty());
}

QTEST_APPLESS_MAIN(TestStickPacer)
#include "tst_stickpacer.moc"
