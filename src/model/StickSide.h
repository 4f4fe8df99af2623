#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tovrin {

enum class StickSide : quint8 { left, right };

inline constexpr std::array<StickSide, 2> allStickSides = {StickSide::left, StickSide::right};

// "LEFT" or "RIGHT", as sys-botbase and the phones spell it.
QLatin1StringView rawValue(StickSide side);
std::optional<StickSide> stickSideFromRawValue(QStringView name);
QString label(StickSide side);

} // namespace tovrin
