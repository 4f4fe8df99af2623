#pragma once

// The program as shipped (TovrinProcess.h) linked to a simulated console on 127.0.0.1:6000 whose
// lines carry their time in microseconds, and a phone on its WebSocket: for the benchmarks that
// time a phone's messages to the console's lines. Run them under scripts/in-netns.sh.

#include "TovrinProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <optional>

namespace tovrin::bench {

class PhoneRig
{
public:
    static constexpr quint16 programWebSocketPort = 8788;

    // Empty once linked and the phone is in, else why not.
    QString start()
    {
        if (const QString problem = program.startLinked(console); !problem.isEmpty())
            return problem;
        phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(programWebSocketPort)));
        if (!waitUntil([&] { return phone.state() == QAbstractSocket::ConnectedState; }, 5000))
            return QStringLiteral("the phone could not connect");
        return {};
    }

    void send(const QJsonObject &message)
    {
        phone.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        phone.flush();
    }

    QList<sim::SimulatedConsole::Line> lines() { return console.lines(); }

    // Sends the message and waits up to ms for the first line `wanted` the console handles after
    // it: the microseconds from the send to that line, on the console's clock.
    std::optional<double> timeToLine(const QJsonObject &message, const QByteArray &wanted, int ms = 2000)
    {
        const auto [consoleNow, now] = console.clocks();
        const std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
        send(message);
        const qint64 sentUs = consoleNow + std::chrono::duration_cast<std::chrono::microseconds>(sent - now).count();
        qint64 at = -1;
        waitUntil(
            [&] {
                const QList<sim::SimulatedConsole::Line> all = lines();
                for (auto it = all.crbegin(); it != all.crend() && it->us >= sentUs; ++it) {
                    if (it->text == wanted)
                        at = it->us;
                }
                return at >= 0;
            },
            ms);
        if (at < 0)
            return std::nullopt;
        return double(at - sentUs);
    }

    ConsoleThread console {6000};
    TovrinProcess program;
    QWebSocket phone;
};

} // namespace tovrin::bench
