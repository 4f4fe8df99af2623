#pragma once

#include "ControllerState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <optional>

namespace tovrin::sim {

// The simulated console's screen, as pixelPeek captures it: a frame number and what the virtual
// controller does, drawn in solid cells a test can read back from the JPEG, beside a big number and
// two stick boxes for a person, and a patch of noise so the JPEG weighs what a game's screen does.
struct ConsoleScreen
{
    static constexpr int width = 1280;
    static constexpr int height = 720;
    // The 2.x build's capture buffer; the 3.x rewrite's holds 524,288 bytes.
    static constexpr qsizetype maxJpegBytes = 512'000;

    quint32 frame = 0;
    quint32 buttons = 0; // bit i is ControllerState::buttonNames[i]
    int leftX = 0;
    int leftY = 0;
    int rightX = 0;
    int rightY = 0;

    static ConsoleScreen showing(quint32 frame, const ControllerState &controller);

    QImage draw() const;
    // Same screen, same bytes.
    QByteArray toJpeg() const;

    // std::nullopt for a picture that is not one of ours, or too damaged to read.
    static std::optional<ConsoleScreen> read(const QImage &image);
    static std::optional<ConsoleScreen> fromJpeg(QByteArrayView jpeg);

    friend bool operator==(const ConsoleScreen &, const ConsoleScreen &) = default;
};

} // namespace tovrin::sim
