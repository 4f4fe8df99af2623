#pragma once

#include <QLatin1StringView>
#include <QStringView>

#include <array>
#include <optional>

namespace tovrin {

// A direction a bound key pushes a stick in. It has no label of its own, only an arrow that
// appears inside an action's label.
enum class StickDirection : quint8 { up, down, left, right };

inline constexpr std::array<StickDirection, 4> allStickDirections
    = {StickDirection::up, StickDirection::down, StickDirection::left, StickDirection::right};

// "up", "down", "left", "right": the form stored in saved key bindings.
QLatin1StringView rawValue(StickDirection direction);
std::optional<StickDirection> stickDirectionFromRawValue(QStringView name);
QStringView arrow(StickDirection direction);

} // namespace tovrin
