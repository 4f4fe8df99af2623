#include "StickSide.h"

#include <QCoreApplication>

namespace tovrin {

QLatin1StringView rawValue(StickSide side)
{
    return side == StickSide::left ? QLatin1StringView("LEFT") : QLatin1StringView("RIGHT");
}

std::optional<StickSide> stickSideFromRawValue(QStringView name)
{
    for (StickSide side : allStickSides) {
        if (name == rawValue(side))
            return side;
    }
    return std::nullopt;
}

QString label(StickSide side)
{
    return side == StickSide::left ? QCoreApplication::translate("StickSide", "左摇杆")
                                   : QCoreApplication::translate("StickSide", "右摇杆");
}

} // namespace tovrin
