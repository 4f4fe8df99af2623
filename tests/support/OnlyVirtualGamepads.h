#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tovrin::test {

// The vendor and product ids of tests' virtual game controllers (VirtualGamepad).
inline constexpr quint16 virtualGamepadVendor = 0x7476;
inline constexpr quint16 virtualGamepadProduct = 0x0001;

// Lets SDL see no game controller but the virtual ones, so a machine's real controllers stay out
// of tests. Before the first gamepad service starts: SDL reads its hints from the environment.
inline void onlyVirtualGamepads()
{
    const auto hex = [](quint16 id) { return QByteArray::number(id, 16).rightJustified(4, '0'); };
    QByteArray ids("0x");
    ids.append(hex(virtualGamepadVendor)).append("/0x").append(hex(virtualGamepadProduct));
    qputenv("SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT", ids);
}

} // namespace tovrin::test
