// Frame cost of the controller drawing while one phone streams stick moves at 120 messages a
// second, offscreen with the software renderer (what CI machines and most VMs have).
//   idle     1 s without input: how many frames the drawing renders when nothing changes;
//   sticks   6 s of stick moves along a circle, as a phone's thumb would make them;
//   buttons  3 s of A pressed and released in turn, 120 changes a second;
//   1khz     3 s of stick moves at 1,000 a second, as a game controller streams them: the
//            drawing should still take the pad once per frame, at the screen's refresh rate;
//   hidden   3 s of the same 1 kHz stream with the window hidden: no frame, no view work;
//   resize   2 s of one-point resizes, 120 a second: every frame drawn whole, for scale.
// Per phase: frames, frame time (synchronise, render and flush, on the GUI thread, which the
// software renderer shares) p50/p99/max, the interval between frames p50/p99, GUI thread CPU per
// message (the pad, the copies, the frames), and per PadState change: frames, view notifications
// (how many controls of the drawing reacted) and knob geometry updates; outline repaints.
// Usage: bench_ui
#include "LoopbackEnvironment.h"
#include "app/AppModel.h"
#include "keyboard/KeyMap.h"
#include "model/PadState.h"
#include "ui/ControllerShape.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tovrin_UiPlugin)

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int messagesPerSecond = 120;
constexpr int streamPerSecond = 1000;

class NullOutput final : public PadOutput
{
public:
    void send(QByteArrayView) override { }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Counters
{
    std::vector<double> frameMs;
    std::vector<double> intervalMs;
    long frames = 0;
    long padChanges = 0;
    long notifications = 0;
    long knobMoves = 0;
    double cpuSeconds = 0;
};

// Counts the controls that react in one frame: each control whose signals reach count() once,
// however many of its properties changed, until next(). The drawing's controls are QML items,
// whose notify signals are only known at run time.
class NotificationCounter : public QObject
{
    Q_OBJECT

public:
    explicit NotificationCounter(std::function<void()> counted) : m_counted(std::move(counted)) { }
    void next() { m_reacted.clear(); }

public Q_SLOTS:
    void count()
    {
        if (m_reacted.contains(sender()))
            return;
        m_reacted.insert(sender());
        m_counted();
    }

private:
    std::function<void()> m_counted;
    QSet<QObject *> m_reacted;
};

// Every object of type T in the drawing; Repeaters parent their delegates visually only.
template<typename T> QList<T *> objectsIn(QQuickItem *item)
{
    QList<T *> found;
    for (QObject *child : item->children()) {
        if (auto *match = qobject_cast<T *>(child))
            found.append(match);
    }
    for (QQuickItem *child : item->childItems()) {
        if (auto *match = qobject_cast<T *>(child); match && !found.contains(match))
            found.append(match);
        found += objectsIn<T>(child);
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    // --play-tab: the whole play tab (link bar, cards, drawing) over an application model that
    // talks to nothing; otherwise the drawing alone.
    const bool playTab = app.arguments().contains(u"--play-tab"_s);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings); // the classic preset: every hint shown
    NullOutput output;
    PadState drawingPad(output);
    PadFront drawingFront(drawingPad);
    std::unique_ptr<AppModel> model;
    if (playTab) {
        AppEnvironment environment = test::loopbackEnvironment(SysBotBase::consolePort, dir.path());
        environment.phone.lanAddresses = [] { return QStringList {u"192.168.1.23"_s}; };
        model = std::make_unique<AppModel>(settings, std::move(environment));
    }
    // The changes come from this thread, as the keyboard's do: through the pad's front.
    PadFront &pad = playTab ? *model->pad() : drawingFront;
    const InputSource phone = InputSource::phone(QUuid::createUuid());

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    if (playTab) {
        view.setInitialProperties({{u"model"_s, QVariant::fromValue(model.get())}});
        view.setSource(QUrl(u"qrc:/Tovrin/Ui/PlayView.qml"_s));
    } else {
        view.setInitialProperties({{u"pad"_s, QVariant::fromValue(&pad)}, {u"keymap"_s, QVariant::fromValue(&keymap)}});
        view.setSource(QUrl(u"qrc:/Tovrin/Ui/ControllerView.qml"_s));
    }
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        std::fprintf(stderr, "the view did not load\n");
        return 1;
    }
    view.resize(playTab ? QSize(900, 680) : QSize(640, 330));
    view.show();

    QQuickItem *root = view.rootObject();
    auto *shell = root->findChild<ControllerShape *>();
    QQuickItem *knob = nullptr;
    for (QQuickItem *item : objectsIn<QQuickItem>(root)) {
        if (item->objectName() == u"knob:LEFT")
            knob = item;
    }
    if (!shell || !knob) {
        std::fprintf(stderr, "the drawing has no outline or left knob\n");
        return 1;
    }

    Counters *current = nullptr;
    Clock::time_point syncStart;
    Clock::time_point lastFrame;
    bool haveLastFrame = false;
    QObject::connect(
        &view, &QQuickWindow::beforeSynchronizing, &view, [&] { syncStart = Clock::now(); }, Qt::DirectConnection);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [&] {
            const auto now = Clock::now();
            if (current) {
                ++current->frames;
                current->frameMs.push_back(std::chrono::duration<double, std::milli>(now - syncStart).count());
                if (haveLastFrame)
                    current->intervalMs.push_back(std::chrono::duration<double, std::milli>(now - lastFrame).count());
            }
            lastFrame = now;
            haveLastFrame = true;
        },
        Qt::DirectConnection);

    // Counted where the pad lives, the input path's thread in the play tab.
    PadState &counted = playTab ? model->inputCore().pad : drawingPad;
    std::atomic<long> padChanges {0};
    for (const auto changed : {&PadState::sticksChanged, &PadState::pressedChanged})
        QObject::connect(
            &counted, changed, &counted, [&] { ++padChanges; }, Qt::DirectConnection);
    const auto countNotification = [&] {
        if (current)
            ++current->notifications;
    };
    // A control reacts when its own lit state or knob position changes, in the frame that takes
    // the pad's state.
    NotificationCounter counter(countNotification);
    // After the drawing's copy of the pad, which connected first.
    QObject::connect(&view, &QQuickWindow::afterAnimating, &counter, &NotificationCounter::next);
    const QMetaMethod countSlot = counter.metaObject()->method(counter.metaObject()->indexOfSlot("count()"));
    for (QQuickItem *control : objectsIn<QQuickItem>(root)) {
        if (!control->objectName().startsWith(u"control:"))
            continue;
        for (const char *property : {"lit", "pointX", "pointY"}) {
            const int index = control->metaObject()->indexOfProperty(property);
            if (index >= 0)
                QObject::connect(control, control->metaObject()->property(index).notifySignal(), &counter, countSlot);
        }
    }
    const auto countKnob = [&] {
        if (current)
            ++current->knobMoves;
    };
    QObject::connect(knob, &QQuickItem::xChanged, &pad, countKnob);
    QObject::connect(knob, &QQuickItem::yChanged, &pad, countKnob);

    // Settle: the first frames build the scene graph and rasterise the outline.
    {
        QEventLoop settle;
        QTimer::singleShot(500ms, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const int shellPaintsBefore = shell->paintCount();

    // Runs one phase: `step(n)` makes the n-th message, at `rate` a second for `length`. Messages
    // are sent on schedule, not per timer tick, so a late tick catches up instead of slowing the
    // rate; the loop ends after `length` whatever happens.
    const auto runPhase = [&](const char *name, std::chrono::milliseconds length, const std::function<void(long)> &step,
                              int rate = messagesPerSecond) {
        Counters counters;
        current = &counters;
        const long changesBefore = padChanges.load();
        haveLastFrame = false;
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(2);
        long sent = 0;
        const auto start = Clock::now();
        const double cpuBefore = threadCpuSeconds();
        const long total = step ? static_cast<long>(length.count()) * rate / 1000 : 0;
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            const long due = std::min(total, static_cast<long>(msSince(start) * rate / 1000.0) + 1);
            while (step && sent < due)
                step(sent++);
            if (msSince(start) >= static_cast<double>(length.count()))
                loop.quit();
        });
        ticker.start();
        loop.exec();
        current = nullptr;
        counters.padChanges = padChanges.load() - changesBefore;
        counters.cpuSeconds = threadCpuSeconds() - cpuBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        const double changes = static_cast<double>(std::max(counters.padChanges, 1L));
        std::printf("%-8s messages %5ld  changes %5ld  frames %5ld (%.0f/s)", name, sent, counters.padChanges,
            counters.frames, static_cast<double>(counters.frames) / seconds);
        if (counters.frames > 0) {
            std::printf("  frame ms p50 %.2f p99 %.2f max %.2f  interval ms p50 %.1f p99 %.1f",
                percentile(counters.frameMs, 0.5), percentile(counters.frameMs, 0.99),
                percentile(counters.frameMs, 1.0), percentile(counters.intervalMs, 0.5),
                percentile(counters.intervalMs, 0.99));
        }
        std::printf("\n");
        if (counters.padChanges > 0) {
            std::printf("         per change: frames %.2f  view notifications %.2f  knob geometry updates %.2f  "
                        "GUI thread CPU %.1f us (ticker included)\n",
                static_cast<double>(counters.frames) / changes, static_cast<double>(counters.notifications) / changes,
                static_cast<double>(counters.knobMoves) / changes, counters.cpuSeconds * 1e6 / changes);
        }
    };

    runPhase("idle", 1000ms, {});
    runPhase("sticks", 6000ms, [&](long n) {
        // One turn every two seconds, at full deflection.
        const double angle = 2 * std::numbers::pi * static_cast<double>(n) / (2.0 * messagesPerSecond);
        pad.setStick(StickSide::left, {std::cos(angle), std::sin(angle)}, phone);
    });
    runPhase("buttons", 3000ms, [&](long n) {
        if (n % 2 == 0)
            pad.press(PadButton::a, phone);
        else
            pad.release(PadButton::a, phone);
    });
    std::printf("outline repaints during the run: %d\n", shell->paintCount() - shellPaintsBefore);
    const auto circle = [&](long n) {
        const double angle = 2 * std::numbers::pi * static_cast<double>(n) / (2.0 * streamPerSecond);
        pad.setStick(StickSide::left, {std::cos(angle), std::sin(angle)}, phone);
    };
    runPhase("1khz", 3000ms, circle, streamPerSecond);
    view.hide();
    runPhase("hidden", 3000ms, circle, streamPerSecond);
    view.show();
    {
        QEventLoop settle;
        QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
        settle.exec();
    }

    // For scale: whole frames, as after a resize or a theme change, when the software renderer
    // repaints everything, outline included. The width alternates by one point.
    const int shellPaintsBeforeResizes = shell->paintCount();
    const QSize size = view.size();
    runPhase("resize", 2000ms, [&](long n) { view.resize(size.width() + static_cast<int>(n % 2), size.height()); });
    std::printf("outline repaints while resizing: %d\n", shell->paintCount() - shellPaintsBeforeResizes);
    return 0;
}

#include "bench_ui.moc"
