#include "PadButton.h"

#include <QCoreApplication>

namespace tovrin {

namespace {

constexpr std::array<QLatin1StringView, 18> rawValues = {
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

} // namespace

QLatin1StringView rawValue(PadButton button)
{
    return rawValues[static_cast<std::size_t>(button)];
}

std::optional<PadButton> padButtonFromRawValue(QStringView name)
{
    for (PadButton button : allPadButtons) {
        if (name == rawValue(button))
            return button;
    }
    return std::nullopt;
}

QString label(PadButton button)
{
    switch (button) {
    case PadButton::plus:
        return QStringLiteral("+");
    case PadButton::minus:
        return QStringLiteral("\u2212");
    case PadButton::capture:
        return QCoreApplication::translate("PadButton", "截图");
    case PadButton::lstick:
        return QCoreApplication::translate("PadButton", "按下左摇杆");
    case PadButton::rstick:
        return QCoreApplication::translate("PadButton", "按下右摇杆");
    case PadButton::dup:
        return QCoreApplication::translate("PadButton", "十字键 ↑");
    case PadButton::ddown:
        return QCoreApplication::translate("PadButton", "十字键 ↓");
    case PadButton::dleft:
        return QCoreApplication::translate("PadButton", "十字键 ←");
    case PadButton::dright:
        return QCoreApplication::translate("PadButton", "十字键 →");
    default:
        return QString(rawValue(button));
    }
}

} // namespace tovrin
