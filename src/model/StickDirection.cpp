#include "StickDirection.h"

namespace tovrin {

QLatin1StringView rawValue(StickDirection direction)
{
    switch (direction) {
    case StickDirection::up:
        return QLatin1StringView("up");
    case StickDirection::down:
        return QLatin1StringView("down");
    case StickDirection::left:
        return QLatin1StringView("left");
    case StickDirection::right:
        return QLatin1StringView("right");
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<StickDirection> stickDirectionFromRawValue(QStringView name)
{
    for (StickDirection direction : allStickDirections) {
        if (name == rawValue(direction))
            return direction;
    }
    return std::nullopt;
}

QStringView arrow(StickDirection direction)
{
    switch (direction) {
    case StickDirection::up:
        return u"\u2191";
    case StickDirection::down:
        return u"\u2193";
    case StickDirection::left:
        return u"\u2190";
    case StickDirection::right:
        return u"\u2192";
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace tovrin
