#pragma once

#include "RecordingOutput.h"
#include "keyboard/KeyMap.h"
#include "model/PadState.h"

#include <QSettings>
#include <QString>

namespace tovrin::test {

// What every keyboard test and benchmark stands on: settings in a file of the test's own, the key
// map read from them, and a pad whose lines go to Output. Rigs add their capture on top.
template<typename Output = RecordingOutput> struct PadRig
{
    explicit PadRig(const QString &settingsPath)
        : settings(settingsPath, QSettings::IniFormat), keymap(settings), pad(output)
    { }

    QSettings settings;
    KeyMap keymap;
    Output output;
    PadState pad;
};

} // namespace tovrin::test
