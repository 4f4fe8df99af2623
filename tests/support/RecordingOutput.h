#pragma once

#include "model/PadOutput.h"

#include <QByteArrayList>

namespace tovrin::test {

// A console session stand-in that keeps every line it is asked to send.
class RecordingOutput final : public PadOutput
{
public:
    void send(QByteArrayView line) override { lines.append(line.toByteArray()); }

    // The lines sent so far, then forgets them.
    QByteArrayList take() { return std::exchange(lines, {}); }

    QByteArrayList lines;
};

} // namespace tovrin::test
