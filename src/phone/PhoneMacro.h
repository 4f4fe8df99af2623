#pragma once

#include <QString>

namespace tovrin {

// A macro as phones see it: its number, which a phone names to start or stop it, its name and
// whether it plays now.
struct PhoneMacro
{
    int id = 0;
    QString name;
    bool playing = false;

    friend bool operator==(const PhoneMacro &, const PhoneMacro &) = default;
};

} // namespace tovrin
