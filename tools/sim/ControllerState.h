#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tovrin::sim {

// What the console's one virtual controller is doing right now, as every client's input leaves it.
struct ControllerState
{
    // Protocol button names; bit i of `buttons` is buttonNames[i].
    static constexpr std::array<QLatin1StringView, 18> buttonNames = {
        QLatin1StringView("A"),
        QLatin1StringView("B"),
        QLatin1StringView("X"),
        QLatin1StringView("Y"),
        QLatin1StringView("L"),
        QLatin1StringView("R"),
        QLatin1StringView("ZL"),
        QLatin1StringView("ZR"),
        QLatin1StringView("PLUS"),
        QLatin1StringView("MINUS"),
        QLatin1StringView("HOME"),
        QLatin1StringView("CAPTURE"),
        QLatin1StringView("LSTICK"),
        QLatin1StringView("RSTICK"),
        QLatin1StringView("DUP"),
        QLatin1StringView("DDOWN"),
        QLatin1StringView("DLEFT"),
        QLatin1StringView("DRIGHT"),
    };

    // Exact, case-sensitive name match, as the console does it.
    static std::optional<int> buttonIndex(QByteArrayView name);

    bool attached = false;
    quint32 buttons = 0;
    int leftX = 0;
    int leftY = 0;
    int rightX = 0;
    int rightY = 0;

    bool isHeld(QLatin1StringView name) const;
    // Held buttons' names in alphabetical order, so comparisons don't depend on bit layout.
    QStringList heldButtons() const;
    // One line for logs and failure messages: "attached held=A,ZL L=(0,32767) R=(0,0)".
    QString describe() const;

    friend bool operator==(const ControllerState &, const ControllerState &) = default;
};

} // namespace tovrin::sim

Q_DECLARE_METATYPE(tovrin::sim::ControllerState)
