#pragma once

#include "gamepad/GamepadService.h"
#include "model/PadOutput.h"

#include <QByteArrayList>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <chrono>
#include <utility>

namespace tovrin::test {

// The console's end of the pad: every line with when it was written.
class StampedOutput final : public PadOutput
{
public:
    struct Line
    {
        std::chrono::steady_clock::time_point at;
        QByteArray text;
    };
    void send(QByteArrayView line) override { lines.append({std::chrono::steady_clock::now(), line.toByteArray()}); }

    QByteArrayList take()
    {
        QByteArrayList texts;
        for (const Line &line : std::exchange(lines, {}))
            texts << line.text;
        return texts;
    }

    // The lines starting with prefix, in order.
    QList<Line> starting(QByteArrayView prefix) const
    {
        QList<Line> found;
        for (const Line &line : lines) {
            if (line.text.startsWith(prefix))
                found << line;
        }
        return found;
    }

    QList<Line> lines;
};

// Runs the event loop until every stick window of the service open now has ended: a window's
// timer is never longer than the interval, and of two timers due at once the older fires first.
inline void stickWindowsEnded()
{
    QEventLoop loop;
    QTimer::singleShot(GamepadService::stickInterval, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tovrin::test
