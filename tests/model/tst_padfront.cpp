// The pad as another thread sees it: input forwarded in order, a copy kept current, and a notice
// that wakes its reader once per copy whatever the input rate.
#include "RecordingOutput.h"
#include "model/CrossThread.h"
#include "model/PadFront.h"
#include "model/PadState.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// A pad living on a thread of its own, as the input path's is, with a front on the test's.
class ThreadedPad
{
public:
    ThreadedPad()
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        onThreadOfAndWait(&m_anchor, [this] { m_pad = std::make_unique<PadState>(m_output); });
        m_front = std::make_unique<PadFront>(*m_pad);
    }
    ~ThreadedPad()
    {
        onThreadOfAndWait(&m_anchor, [this] { m_pad.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    PadFront &front() { return *m_front; }
    // Runs work with the pad on its thread and waits.
    template<typename Work> void onPad(Work work)
    {
        onThreadOfAndWait(&m_anchor, [&] { work(*m_pad); });
    }
    // Once everything the pad's thread posted here so far has been delivered, as everything sent
    // there before it has been done.
    bool caughtUp()
    {
        const auto done = std::make_shared<bool>(false);
        QObject *here = m_front.get();
        onThreadOf(&m_anchor, [here, done] { onThreadOf(here, [done] { *done = true; }); });
        return QTest::qWaitFor([&] { return *done; }, 5000);
    }
    QByteArrayList lines()
    {
        QByteArrayList lines;
        onPad([&](PadState &) { lines = m_output.lines; });
        return lines;
    }

private:
    QThread m_thread;
    QObject m_anchor;
    test::RecordingOutput m_output;
    std::unique_ptr<PadState> m_pad;
    std::unique_ptr<PadFront> m_front;
};

} // namespace

class TestPadFront : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forwardsInOrderAndKeepsTheCopy();
    void oneNoticePerWatch();
    void padGoneForwardsNothing();
};

void TestPadFront::forwardsInOrderAndKeepsTheCopy()
{
    ThreadedPad pad;
    PadFront &front = pad.front();
    const InputSource keyboard = InputSource::keyboard();
    const InputSource phone = InputSource::phone(QUuid::createUuid());
    front.press(PadButton::a, keyboard);
    front.setStick(StickSide::left, {0.5, 0}, keyboard);
    front.press(PadButton::b, phone);
    front.release(PadButton::a, keyboard);
    front.releaseAll(phone);
    front.press(PadButton::x, keyboard);
    QVERIFY(pad.caughtUp());
    QCOMPARE(pad.lines(),
        (QByteArrayList {"press A", "setStick LEFT 16384 0", "press B", "release A", "release B", "press X"}));
    PadButtonSet x;
    x.insert(PadButton::x);
    QCOMPARE(front.pressed(), x);
    QCOMPARE(front.sticks().left, (StickPoint {0.5, 0}));

    // A reset from here lets go of everything the pad holds, whoever holds it.
    front.releaseEverything();
    QVERIFY(pad.caughtUp());
    QVERIFY(front.pressed().isEmpty());
    QVERIFY(front.sticks().left.isCentred());
    QCOMPARE(pad.lines().mid(6, 1), QByteArrayList {"release X"});
}

void TestPadFront::oneNoticePerWatch()
{
    ThreadedPad pad;
    PadFront &front = pad.front();
    QSignalSpy stale(&front, &PadFront::stale);
    const quint64 before = front.copy().version;

    // A burst on the pad's thread, as a streaming stick gives it: one notice.
    pad.onPad([](PadState &p) {
        for (int i = 1; i <= 200; ++i)
            p.setStick(StickSide::right, {0, i / 200.0}, InputSource::keyboard());
    });
    QVERIFY(pad.caughtUp());
    QCOMPARE(stale.count(), 1);
    const PadFront::Copy copy = front.copy();
    QCOMPARE(copy.sticks.right, (StickPoint {0, 1}));
    QCOMPARE(copy.version, before + 200);

    // Input while nobody watches costs no notice.
    pad.onPad([](PadState &p) { p.press(PadButton::a, InputSource::keyboard()); });
    QVERIFY(pad.caughtUp());
    QCOMPARE(stale.count(), 1);

    // Watching from an older copy: already stale, and no notice is asked for.
    QVERIFY(front.watchSince(copy.version));
    pad.onPad([](PadState &p) { p.press(PadButton::b, InputSource::keyboard()); });
    QVERIFY(pad.caughtUp());
    QCOMPARE(stale.count(), 1);

    // Watching from the current copy asks for the next change's notice, once.
    QVERIFY(!front.watchSince(front.copy().version));
    pad.onPad([](PadState &p) {
        p.release(PadButton::a, InputSource::keyboard());
        p.release(PadButton::b, InputSource::keyboard());
    });
    QVERIFY(pad.caughtUp());
    QCOMPARE(stale.count(), 2);
    QVERIFY(front.pressed().isEmpty());
}

void TestPadFront::padGoneForwardsNothing()
{
    test::RecordingOutput output;
    auto pad = std::make_unique<PadState>(output);
    PadFront front(*pad);
    // On the pad's own thread a call goes through at once.
    front.press(PadButton::a, InputSource::keyboard());
    QCOMPARE(output.take(), QByteArrayList {"press A"});
    QVERIFY(front.pressed().contains(PadButton::a));
    pad.reset();
    front.release(PadButton::a, InputSource::keyboard());
    front.releaseEverything();
    QVERIFY(output.lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestPadFront)
#include "tst_padfront.moc"
