#pragma once

#include <QMetaType>

namespace tovrin {

// A stick position: x grows to the right, y upward, (0, 0) is centred. Equality is exact on
// purpose: a merged position that differs in the last bit is a change worth sending.
struct StickPoint
{
    Q_GADGET
    Q_PROPERTY(double x MEMBER x)
    Q_PROPERTY(double y MEMBER y)

public:
    double x = 0;
    double y = 0;

    constexpr bool isCentred() const { return x == 0 && y == 0; }
    friend constexpr bool operator==(StickPoint, StickPoint) = default;
};

// The merged position of both sticks; both sides are always present.
struct PadSticks
{
    Q_GADGET
    Q_PROPERTY(tovrin::StickPoint left MEMBER left)
    Q_PROPERTY(tovrin::StickPoint right MEMBER right)

public:
    StickPoint left;
    StickPoint right;

    friend constexpr bool operator==(const PadSticks &, const PadSticks &) = default;
};

} // namespace tovrin
