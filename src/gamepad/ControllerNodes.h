#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovrin {

// Whether bit `bit` is set in a sysfs capability mask ("1f0000 0 0 0", most significant word
// first, each word as wide as the kernel's long).
bool hasCapability(QByteArrayView mask, int bit);

// The names of game controllers the kernel has an event device for that this user cannot read,
// from sysfs (sysInput: /sys/class/input) and the device nodes (devInput: /dev/input). A
// controller is an event device with the joystick's or the gamepad's buttons.
QStringList unreadableControllers(
    const QString &sysInput, const QString &devInput, const std::function<bool(const QString &)> &readable);

// Whether this process may open path for reading.
bool canRead(const QString &path);

} // namespace tovrin
